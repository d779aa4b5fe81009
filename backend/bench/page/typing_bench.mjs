// Ten characters typed into the search field at 35 ms a key with real key presses, on the light
// page (painting without GPU compositing) against the composited look in the same run: how long
// after the last key the field shows it, when the results of the whole term are first drawn and,
// on the light page, when the frame showing them is painted (the composited look paints on other
// threads); the same keys into a bare field of the page give the driver's own floor.
// Usage: node typing_bench.mjs (under an X display, ORVALIN_E2E_BINARY naming the program).
import { Driver } from '../../../tests/harness/webdriver.mjs';
import { prepareBare, prepareSearch, typeKeys, typingSeen } from '../../../tests/harness/typing.mjs';
import { size } from './bench_size.mjs';

const SIZES = size([285, 20000], [285]);
const TERM = 'sole notte';
const GAP_MS = 35;
const ROUNDS = size(5, 1);

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

async function look(rendering) {
  const driver = await Driver.start({ rendering });
  let session;
  const out = {};
  try {
    session = await driver.newSession();
    await session.setContentSize(1200, 800);
    await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the page start-up', 30000);
    const bare = [];
    for (let r = 0; r < ROUNDS; r++) {
      await prepareBare(session);
      bare.push((await typingSeen(session, await typeKeys(session, TERM, GAP_MS))).fieldMs);
    }
    out.bare = median(bare);
    for (const n of SIZES) {
      const field = [];
      const results = [];
      const painted = [];
      for (let r = 0; r < ROUNDS; r++) {
        await prepareSearch(session, n);
        const seen = await typingSeen(session, await typeKeys(session, TERM, GAP_MS));
        field.push(seen.fieldMs);
        results.push(seen.resultsMs);
        painted.push(seen.paintedMs);
      }
      out[n] = { field: median(field), results: median(results), painted: median(painted), worstField: Math.max(...field), worstPainted: Math.max(...painted) };
    }
  } finally {
    await session?.close().catch(() => {});
    await driver.stop();
  }
  return out;
}

const light = await look('software');
const full = await look('hardware');
console.log(`typing into a bare field (the driver's floor): light ${light.bare.toFixed(0)} ms, composited ${full.bare.toFixed(0)} ms after the last key`);
for (const n of SIZES) {
  for (const [name, r] of [['light', light[n]], ['composited', full[n]]]) {
    const painted = name === 'light' ? `, painted ${r.painted.toFixed(0)} ms (worst ${r.worstPainted.toFixed(0)} ms)` : '';
    console.log(`typing ${n} tracks, ${name}: field complete ${r.field.toFixed(0)} ms after the last key (worst ${r.worstField.toFixed(0)} ms), ` +
      `results of the whole term ${r.results.toFixed(0)} ms${painted}`);
  }
  console.log(`typing ${n} tracks ratio (light / composited, field complete): ${(light[n].field / Math.max(1, full[n].field)).toFixed(2)}x; ` +
    `light: field ${light[n].field.toFixed(0)} ms against the 100 ms target, results ${light[n].results.toFixed(0)} ms ` +
    `(painted ${light[n].painted.toFixed(0)} ms) against 300 ms`);
}
