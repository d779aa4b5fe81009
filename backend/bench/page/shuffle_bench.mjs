// The player bar's Shuffle over a queue of 20,000 tracks against the same with 200, in the real
// window through WebDriver: the time per item shuffled, the program's memory growth (from /proc),
// the slowest answer to a trivial script while it runs (against the idle window's) and the page's
// longest stall. The library is generated as tiny tagged MP3 files. Usage: node shuffle_bench.mjs
// [tracks] [small] (under an X display with a sound server, ORVALIN_E2E_BINARY naming the program).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver } from '../../../tests/harness/webdriver.mjs';
import { generate, writeTaggedLibrary } from '../../../tests/harness/generated_library.mjs';
import { tree } from '../../../tests/harness/proc_cpu.mjs';

const LARGE = Number(process.argv[2]) || 20000;
const SMALL = Number(process.argv[3]) || 200;

const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const program = (driver) => tree(driver.child.pid).find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'marnovik');

async function shuffle(work, n, audio) {
  const music = join(work, 'musica-' + n);
  const app = join(work, 'data-' + n, 'com.marnovik.app');
  mkdirSync(app, { recursive: true });
  await writeTaggedLibrary(music, generate(n), audio);
  writeFileSync(join(app, 'settings.json'), JSON.stringify({ music_folder: music }, null, 2));
  process.env.XDG_DATA_HOME = join(work, 'data-' + n);
  const driver = await Driver.start();
  let session;
  try {
    session = await driver.newSession();
    await session.setContentSize(1200, 800);
    await session.waitFor(() => window.Marnovik.tracks.length, 'the library', 120000);
    await session.run(() => window.MarnovikCatalog.playFast(window.Marnovik.tracks.map((t) => t.id), 0, true));
    await session.waitFor(`() => window.Marnovik.queue.length >= ${n - 5}`, 'the whole queue', 60000);
    await session.run(() => window.MarnovikAPI.pause());
    await sleep(1000);
    // The floor: the slowest answer to the same script from the idle window, over two seconds.
    let idle = 0;
    for (const end = Date.now() + 2000; Date.now() < end; await sleep(20)) {
      const s = Date.now();
      await session.run(() => document.getElementById('toast').textContent);
      idle = Math.max(idle, Date.now() - s);
    }
    const pid = program(driver);
    const start = rssMb(pid);
    let peak = start;
    let slowest = 0;
    // The page's longest gap between the turns of a 4 ms timer, from the click to the toast.
    await session.run(() => {
      const w = window;
      w.__stall = { longest: 0, last: performance.now(), on: true };
      const tick = () => {
        const now = performance.now();
        w.__stall.longest = Math.max(w.__stall.longest, now - w.__stall.last);
        w.__stall.last = now;
        if (w.__stall.on) setTimeout(tick, 4);
      };
      setTimeout(tick, 4);
      const toast = document.getElementById('toast');
      toast.textContent = '';
      // The time from the click to the toast, taken in the page: a small queue is done between
      // two looks from here.
      const t = performance.now();
      new MutationObserver((_, o) => {
        if (toast.textContent !== 'Coda mescolata 🔀') return;
        w.__shuffleMs = performance.now() - t;
        o.disconnect();
      }).observe(toast, { childList: true, characterData: true, subtree: true });
      document.getElementById('shuffleBtn').click();
    });
    const t0 = Date.now();
    for (;;) {
      const s = Date.now();
      const r = await session.run(() => document.getElementById('toast').textContent);
      slowest = Math.max(slowest, Date.now() - s);
      peak = Math.max(peak, rssMb(pid));
      if (r.ok === 'Coda mescolata 🔀') break;
      if (Date.now() - t0 > 600000) throw new Error('the shuffle did not end within ten minutes');
      await sleep(20);
    }
    const [ms, stall] = (await session.run(() => {
      window.__stall.on = false;
      return [window.__shuffleMs, window.__stall.longest];
    })).ok;
    const secs = ms / 1000;
    return { secs, perItemMs: (secs * 1000) / n, growthMb: peak - start, slowest, idle, stall };
  } finally {
    await session?.close().catch(() => {});
    await driver.stop();
  }
}

const work = mkdtempSync(join(tmpdir(), 'orv-shuffle-bench-'));
try {
  execFileSync('sox', ['-n', '-r', '8000', '-c', '1', '-b', '16', join(work, 't.wav'), 'synth', '1', 'sine', '440', 'vol', '0.3']);
  execFileSync('lame', ['--quiet', '-b', '8', '-m', 'm', join(work, 't.wav'), join(work, 't.mp3')]);
  const audio = readFileSync(join(work, 't.mp3'));
  const small = await shuffle(work, SMALL, audio);
  const large = await shuffle(work, LARGE, audio);
  for (const [n, r] of [[SMALL, small], [LARGE, large]]) {
    console.log(`shuffle ${n}: ${r.secs.toFixed(2)} s, ${(r.perItemMs * 1000).toFixed(1)} µs per item, memory +${r.growthMb.toFixed(1)} MB, ` +
      `slowest trivial script ${r.slowest} ms (idle window ${r.idle} ms), longest page stall ${r.stall.toFixed(0)} ms`);
  }
  console.log(`shuffle ratio (time per item ${LARGE} / ${SMALL}): ${(large.perItemMs / small.perItemMs).toFixed(2)}x (target ≤ 2x); ` +
    `${LARGE}: ${large.secs.toFixed(2)} s against the 5 s target, memory +${large.growthMb.toFixed(1)} MB against 100 MB, ` +
    `slowest script ${large.slowest} ms against 100 ms`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
