// Lyrics in the real view. First syncLyrics per position tick over a 300-line song against an empty
// tick handler, each followed by the style and layout it causes. Then the longest text the lookup
// passes on, 3,000 lines 10 ms apart, followed as the engine's ticks come (one every 250 ms) in a
// 1400 × 900 window, in both looks: the slowest answer to a trivial script from the lyrics' arrival
// on, against the same window at rest (the track announced, its lyrics not yet come) and against
// the 100 ms target. Usage: node
// lyrics_sync_bench.mjs (under an X display, with ORVALIN_E2E_BINARY naming a test-hook build and
// ORVALIN_TEST_HOOKS=1).
import { Driver } from '../../../tests/harness/webdriver.mjs';
import { size } from './bench_size.mjs';

const LINES = size(300, 20);
const TICK = 0.25;
const LONG_LINES = size(3000, 100);
const LONG_FOLLOW_MS = size(30000, 2000);
const TARGET_MS = 100;

// A window started, sized and ready, run through `work`, and closed.
async function inWindow(rendering, work) {
  const driver = await Driver.start({ rendering });
  let session;
  try {
    session = await driver.newSession();
    await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the page start-up', 30000);
    return await work(session);
  } finally {
    await session?.close().catch(() => {});
    await driver.stop();
  }
}

// The song's lyrics come from the page's own bridge, answered here (held until
// window.__benchLyrics() when `held`); the track comes as the engine would announce it. `gap` is
// the time between two lines in seconds.
function announce(session, lines, gap, status, held = false) {
  return session.run(async (n, step, stato, trattenuto) => {
    let lrc = '';
    for (let i = 0; i < n; i++) {
      const t = i * step;
      const mm = String(Math.floor(t / 60)).padStart(2, '0');
      const ss = (t % 60).toFixed(2).padStart(5, '0');
      lrc += `[${mm}:${ss}]Riga numero ${i} della canzone\n`;
    }
    const testo = { plain: null, synced: lrc, synced_checked: true };
    window.MarnovikAPI.getLyrics = () => (trattenuto ? new Promise((r) => { window.__benchLyrics = () => r(testo); }) : Promise.resolve(testo));
    const track = { id: 'bench-' + n, title: 'Canzone lunga', artist: 'Voce', durationSecs: n * step + 5, cover: null, manual: false };
    await window.__orvHost.call('__orv_test_emit', {
      event: 'player://state-changed',
      payload: { status: stato, currentTrack: track, positionSecs: 0, durationSecs: track.durationSecs, volume: 1, buffering: false },
    });
  }, lines, gap, status, held);
}

async function perTick(session) {
  await announce(session, LINES, 1.1, 'paused');
  const drawn = await session.waitFor(`() => document.querySelectorAll('#npLyrics .np-line').length === ${LINES} || null`, 'the lines', 30000);
  if (!drawn) throw new Error('the view did not draw the lines');
  return (await session.run((lines, tick) => {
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
  }, LINES, TICK)).ok;
}

// The long text followed: ticks from the page through the back end, as the engine sends them.
// The track change itself redraws much of the page: the lyrics arrive once it has settled.
async function followLong(session) {
  await session.setContentSize(1400, 900);
  await announce(session, LONG_LINES, 0.01, 'playing', true);
  await session.waitFor(() => typeof window.__benchLyrics === 'function', 'the lyrics request', 30000);
  const idle = await session.slowestAnswer(3000);
  await session.run((tick) => {
    window.__benchLyrics();
    const start = performance.now();
    window.__benchTicks = setInterval(() => {
      window.__orvHost.call('__orv_test_emit', { event: 'player://position-tick', payload: { positionSecs: (performance.now() - start) / 1000 } });
    }, tick * 1000);
  }, TICK);
  const slowest = await session.slowestAnswer(LONG_FOLLOW_MS);
  const end = (await session.run(() => {
    clearInterval(window.__benchTicks);
    const line = document.querySelector('#npLyrics .np-line.current');
    return [document.querySelectorAll('#npLyrics .np-line').length, line ? line.textContent : null];
  })).ok;
  if (end[0] !== LONG_LINES || !end[1]) throw new Error(`the long text was not followed: ${JSON.stringify(end)}`);
  return { idle, slowest };
}

const us = (ms) => (ms * 1000).toFixed(1) + ' us';
const r = await inWindow(undefined, perTick);
console.log(`syncLyrics over ${LINES} lines, ${r.ticks} ticks of ${TICK} s, with the style and layout it causes: ${us(r.ours)} per tick`);
console.log(`empty tick handler, the same: ${us(r.floor)} per tick`);
console.log(`syncLyrics / empty handler: ${(r.ours / Math.max(r.floor, 1e-6)).toFixed(1)}x; extra per tick ${us(r.ours - r.floor)}, ` +
  `${(((r.ours - r.floor) / (1000 * TICK)) * 100).toFixed(3)} % of a core at one tick every ${TICK} s`);

for (const [look, rendering] of [['light', 'software'], ['composited', 'hardware']]) {
  const f = await inWindow(rendering, followLong);
  console.log(`${LONG_LINES} synced lines 10 ms apart followed for ${LONG_FOLLOW_MS / 1000} s at 1400 x 900, ${look} look: ` +
    `slowest trivial script ${f.slowest} ms (the window at rest ${f.idle} ms, ratio ${(f.slowest / Math.max(f.idle, 1)).toFixed(2)}x); ` +
    `against the ${TARGET_MS} ms target: ${(f.slowest / TARGET_MS).toFixed(2)}x`);
}
