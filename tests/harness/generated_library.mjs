// A generated library for the page benchmarks, the same for a given size in every run: Italian
// and English words, artists shared by a few dozen tracks, some with credits, albums of about ten
// tracks. Self-contained, since the benchmarks also hand its source to the web view.
export function generate(n) {
  let seed = 12345;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = (a) => a[Math.floor(rnd() * a.length)];
  const words = ('luna sole notte stella mare vento cuore amore strada città fuoco pioggia cielo sogno tempo ' +
    'silenzio argento oro blue river night heart light fire dream road summer winter rain stone city ' +
    'shadow ocean dance love song wild golden electric paper glass neon velvet midnight morning eco ' +
    'lontano vicino ancora sempre mai dove quando come perché domani ieri oggi piano forte').split(' ');
  const names = ('Nina Leo Marco Giulia Sara Luca Anna Paolo Elena Davide Chiara Matteo Laura Simone Alice Ivan ' +
    'Mia Noah Eva Otto Ray June Max Lou Kai Zoe').split(' ');
  const surnames = ('Rossi Bianchi Ferri Greco Conti Marini Gallo Costa Fontana Moretti Barbieri Lombardi Riva Serra ' +
    'Vitale Sala Bruno Caruso Parker Hill Stone Lane Wood Gray').split(' ');
  const artists = [];
  for (let i = 0; i < Math.max(20, Math.floor(n / 30)); i++) {
    artists.push(rnd() < 0.2 ? 'The ' + pick(words)[0].toUpperCase() + pick(words).slice(1) + 's' : pick(names) + ' ' + pick(surnames));
  }
  const cap = (w) => w[0].toUpperCase() + w.slice(1);
  const title = (k) => Array.from({ length: k }, (_, i) => (i === 0 ? cap(pick(words)) : pick(words))).join(' ');
  const tracks = [];
  let album = '';
  let artist = '';
  for (let i = 0; i < n; i++) {
    if (i % 10 === 0) {
      artist = pick(artists);
      album = title(1 + Math.floor(rnd() * 3));
    }
    const credit = rnd() < 0.1 ? ' feat. ' + pick(artists) : '';
    tracks.push({
      id: 'dev:' + i.toString(36) + '/' + album.replace(/\s/g, '_') + '/' + i + '.mp3',
      title: title(1 + Math.floor(rnd() * 4)) + (rnd() < 0.05 ? ' (Live)' : ''),
      artist: artist + credit,
      album,
      genre: pick(['Pop', 'Rock', 'Jazz', 'Elettronica', 'Cantautori', '']),
      year: 1970 + Math.floor(rnd() * 55),
      durationSecs: 120 + rnd() * 240,
      cover: rnd() < 0.7 ? '/home/utente/.local/share/com.marnovik.app/covers/' + (i % 997) + '.jpg' : null,
      addedAt: 1700000000 + i,
      sampleRate: 44100,
      format: rnd() < 0.2 ? 'flac' : 'mp3',
    });
  }
  return tracks;
}

// The generated tracks as tagged MP3 files in folders of 500 below `music`, each an ID3v2.3 tag of
// UTF-16 text frames (accents survive) in front of the same short `audio`; answers the ids the
// device source gives them (their paths below the folder). Node only.
export async function writeTaggedLibrary(music, tracks, audio) {
  const { mkdirSync, writeFileSync } = await import('node:fs');
  const { join } = await import('node:path');
  const ids = [];
  tracks.forEach((t, i) => {
    const folder = 'cartella ' + Math.floor(i / 500);
    if (i % 500 === 0) mkdirSync(join(music, folder), { recursive: true });
    const tag = id3({ TIT2: t.title, TPE1: t.artist, TALB: t.album, TYER: t.year });
    writeFileSync(join(music, folder, i + '.mp3'), Buffer.concat([tag, audio]));
    ids.push(folder + '/' + i + '.mp3');
  });
  return ids;
}

function id3(frames) {
  const parts = Object.entries(frames).map(([id, text]) => {
    const body = Buffer.concat([Buffer.from([1, 0xff, 0xfe]), Buffer.from(String(text), 'utf16le')]);
    const head = Buffer.alloc(10);
    head.write(id, 0, 'latin1');
    head.writeUInt32BE(body.length, 4);
    return Buffer.concat([head, body]);
  });
  const all = Buffer.concat(parts);
  const head = Buffer.from([0x49, 0x44, 0x33, 3, 0, 0, 0, 0, 0, 0]);
  for (let i = 0; i < 4; i++) head[6 + i] = (all.length >> (7 * (3 - i))) & 0x7f;
  return Buffer.concat([head, all]);
}
