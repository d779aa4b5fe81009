// syncLyrics per position tick over a 300-line song in the real view, against an empty tick
// handler, each followed by the style and layout it causes. Usage: node lyrics_sync_bench.mjs
// (under an X display, with ORVALIN_E2E_BINARY naming a test-hook build and ORVALIN_TEST_HOOKS=1).
import { Driver } from '../../../tests/harness/webdriver.mjs';
import { size } from './bench_size.mjs';

const LINES = size(300, 20);
const TICK = 0.25;

const driver = await Driver.start();
let session;
try {
  session = await driver.newSession();
  await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the page start-up', 30000);
  // The song's lyrics come from the page's own bridge, answered here; the track comes as the
  // engine would announce it.
  const drawn = await session.run(async (lines) => {
    let lrc = '';
    for (let i = 0; i < lines; i++) {
      const t = i * 1.1;
      const mm = String(Math.floor(t / 60)).padStart(2, '0');
      const ss = (t % 60).toFixed(2).padStart(5, '0');
      lrc += `[${mm}:${ss}]Riga numero ${i} della canzone, cantata piano\n`;
    }
    window.MarnovikAPI.getLyrics = () => Promise.resolve({ plain: null, synced: lrc, synced_checked: true });
    const track = { id: 'bench', title: 'Canzone lunga', artist: 'Voce', durationSecs: lines * 1.1 + 5, cover: null, manual: false };
    await window.__orvHost.call('__orv_test_emit', {
      event: 'player://state-changed',
      payload: { status: 'paused', currentTrack: track, positionSecs: 0, durationSecs: track.durationSecs, volume: 1, buffering: false },
    });
    for (let i = 0; i < 100 && document.querySelectorAll('#npLyrics .np-line').length !== lines; i++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    return document.querySelectorAll('#npLyrics .np-line').length;
  }, LINES);
  if (drawn.ok !== LINES) throw new Error(`the view drew ${JSON.stringify(drawn)} lines`);

  const result = await session.run(async (lines, tick) => {
    const sync = window.MarnovikPlayer.syncLyrics;
    const empty = () => {};
    const ticks = Math.ceil((lines * 1.1) / tick);
    // The clock of the page is coarse: each pass is timed whole.
    const time = (f) => {
      const s = performance.now();
      for (let k = 0; k <= ticks; k++) {
        f(k * tick);
        void document.body.offsetHeight;
      }
      return (performance.now() - s) / (ticks + 1);
    };
    // Passes interleaved; the median of five each.
    const ours = [];
    const floor = [];
    for (let round = 0; round < 6; round++) {
      const a = time(sync);
      const b = time(empty);
      if (round > 0) {
        ours.push(a);
        floor.push(b);
      }
    }
    const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
    return { ticks, ours: median(ours), floor: median(floor) };
  }, LINES, TICK);
  const r = result.ok;
  const us = (ms) => (ms * 1000).toFixed(1) + ' us';
  console.log(`syncLyrics over ${LINES} lines, ${r.ticks} ticks of ${TICK} s, with the style and layout it causes: ${us(r.ours)} per tick`);
  console.log(`empty tick handler, the same: ${us(r.floor)} per tick`);
  console.log(`syncLyrics / empty handler: ${(r.ours / Math.max(r.floor, 1e-6)).toFixed(1)}x; extra per tick ${us(r.ours - r.floor)}, ` +
    `${(((r.ours - r.floor) / (1000 * TICK)) * 100).toFixed(3)} % of a core at one tick every ${TICK} s`);
} finally {
  await session?.close().catch(() => {});
  await driver.stop();
}
