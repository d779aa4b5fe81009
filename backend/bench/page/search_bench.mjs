// Search per keystroke over generated libraries of 9,000 and 50,000 tracks: in the real web view
// through WebDriver (with the results drawn and laid out, and the scoring alone), and the same
// catalogue module in node for comparison. Usage: node search_bench.mjs (under an X display, with
// ORVALIN_E2E_BINARY naming the program).
import { readFileSync } from 'node:fs';
import { Driver } from '../../../tests/harness/webdriver.mjs';
import { generate } from '../../../tests/harness/generated_library.mjs';
import { size } from './bench_size.mjs';

const SIZES = size([9000, 50000], [300]);
const QUERY = 'luna d’argento'.replace('’', ' ');
const ROUNDS = size(12, 1);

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
    // The page toolkit, which the scoring never reaches: nothing is drawn here.
    MarnovikAttrezzi: { $: () => null, toast: () => {}, elemento: () => null, chiama: () => undefined },
  };
  const document = { getElementById: () => null, addEventListener: () => {} };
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
