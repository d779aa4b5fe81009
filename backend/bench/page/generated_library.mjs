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
