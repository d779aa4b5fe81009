// Search per keystroke over generated libraries of 9,000 and 50,000 tracks: in the real web view
// through WebDriver (with the results drawn and laid out, and the scoring alone), and the same
// catalogue module in node for comparison. Usage: node search_bench.mjs (under an X display, with
// ORVALIN_E2E_BINARY naming the program).
import { readFileSync } from 'node:fs';
import { Driver } from '../../../tests/e2e/webdriver.mjs';

const SIZES = [9000, 50000];
const QUERY = 'luna d’argento'.replace('’', ' ');
const ROUNDS = 12;

// Deterministic, realistic enough: Italian and English words, artists shared by a few dozen
// tracks, some with credits, albums of about ten tracks. Run as source in both engines.
function generate(n) {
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

// Runs in the page (or in node with stubs): per keystroke of the typed query, the time of one
// search. `draw` leaves the result areas in place and forces layout after each search.
async function measure(tracks, query, rounds, draw) {
  const cat = window.MarnovikCatalog;
  const ids = ['searchArtists', 'searchResults'];
  const areas = typeof document.getElementById === 'function' ? ids.map((id) => document.getElementById(id)) : [];
  if (!draw) for (const a of areas) if (a) a.id = a.id + '-off';
  window.Marnovik.tracks = tracks;
  const t0 = performance.now();
  await cat.renderSearch('a');
  const first = performance.now() - t0;
  const times = [];
  for (let r = 0; r < rounds; r++) {
    for (let len = 1; len <= Math.min(12, query.length); len++) {
      const q = query.slice(0, len);
      const s = performance.now();
      await cat.renderSearch(q);
      if (draw) void document.body.offsetHeight;
      times.push(performance.now() - s);
    }
  }
  if (!draw) for (const a of areas) if (a) a.id = a.id.replace(/-off$/, '');
  await cat.renderSearch('');
  times.sort((a, b) => a - b);
  const at = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))];
  return { first, median: at(0.5), p90: at(0.9), max: times[times.length - 1] };
}

function inNode(tracks) {
  const src = readFileSync(new URL('../../../src/catalog.js', import.meta.url), 'utf8');
  const storage = new Map();
  const window = {
    Marnovik: { tracks: [], activeSource: 'device' },
    MarnovikAPI: { getActiveSource: () => Promise.resolve('device'), coverCss: () => 'none', umano: String },
  };
  const document = { getElementById: () => null };
  const localStorage = { getItem: (k) => (storage.has(k) ? storage.get(k) : null), setItem: (k, v) => storage.set(k, String(v)) };
  new Function('window', 'document', 'localStorage', 'navigator', src)(window, document, localStorage, {});
  globalThis.window = window;
  globalThis.document = document;
  return measure(tracks, QUERY, ROUNDS, false);
}

const fmt = (r) => `median ${r.median.toFixed(2)} ms, p90 ${r.p90.toFixed(2)} ms, max ${r.max.toFixed(2)} ms (first search ${r.first.toFixed(1)} ms)`;

const driver = await Driver.start();
let session;
try {
  session = await driver.newSession();
  await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the page start-up', 30000);
  for (const n of SIZES) {
    const run = (draw) =>
      session.run(`async function (n, query, rounds, draw) {
        const generate = ${generate};
        const measure = ${measure};
        return measure(generate(n), query, rounds, draw);
      }`, n, QUERY, ROUNDS, draw);
    const drawn = (await run(true)).ok;
    const scored = (await run(false)).ok;
    const node = await inNode(generate(n));
    console.log(`search ${n} tracks, web view with results drawn: ${fmt(drawn)}`);
    console.log(`search ${n} tracks, web view scoring alone:     ${fmt(scored)}`);
    console.log(`search ${n} tracks, node scoring alone:         ${fmt(node)}`);
    console.log(`search ${n} tracks ratio (web view scoring / node scoring): ${(scored.median / node.median).toFixed(2)}x; ` +
      `drawn median against the 2 ms target: ${(drawn.median / 2).toFixed(2)}x`);
  }
} finally {
  await session?.close().catch(() => {});
  await driver.stop();
}
