// The page with a large library, in the real window through WebDriver: the longest main-thread
// stall of each action (start-up until the first Home, open the queue with the whole library
// queued, one track change on it, open a 5,000-track playlist, the favourites with 3,000, the
// library reload on Home) against the same action with 100 tracks in the same run, and the web
// process's memory at rest after 200 track changes against after 10. The library is generated as
// tiny tagged MP3 files of one second. Usage: node large_library_bench.mjs [tracks] (under an X
// display with a sound server, ORVALIN_E2E_BINARY naming the program).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Driver } from '../../../tests/harness/webdriver.mjs';
import { generate, writeTaggedLibrary } from '../../../tests/harness/generated_library.mjs';
import { tree } from '../../../tests/harness/proc_cpu.mjs';
import { size } from './bench_size.mjs';

const LARGE = Number(process.argv[2]) || 50000;
const SMALL = size(100, 20);
const PLAYLIST = size(5000, 50);
const FAVOURITES = size(3000, 30);
const CHANGES = size(200, 12);
const TARGET_MS = 100;
const TARGET_MB = 10;

// A data folder whose music folder holds n generated tracks and whose playlists file holds one
// playlist of the first tracks.
async function library(work, n, audio) {
  const music = join(work, 'musica');
  const app = join(work, 'data', 'com.marnovik.app');
  mkdirSync(app, { recursive: true });
  const ids = await writeTaggedLibrary(music, generate(n), audio);
  writeFileSync(join(app, 'settings.json'), JSON.stringify({ music_folder: music }, null, 2));
  const playlist = { id: 'lunga', title: 'Lunga', description: '', tracks: ids.slice(0, PLAYLIST) };
  writeFileSync(join(app, 'playlists.json'), JSON.stringify({ playlists: [playlist] }, null, 2));
  return join(work, 'data');
}

// Runs in the page: the longest gap between the turns of a 4 ms timer while `action` runs and
// for `settleMs` after it, so the slices drawn after the action count as well.
async function stall(what, settleMs) {
  const until = async (cond, ms = 60000) => {
    const end = performance.now() + ms;
    while (!cond()) {
      if (performance.now() > end) throw new Error('timed out: ' + what);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  const store = window.Marnovik;
  const actions = {
    async queue() {
      window.MarnovikUI.switchView('home');
      window.MarnovikCatalog.playFast(store.tracks.map((t) => t.id), 0, true);
      await until(() => store.queue.length >= store.tracks.length - 5);
      await new Promise((r) => setTimeout(r, 300));
      return () => document.querySelector('.tab[data-tab="queue"]').click();
    },
    async change() {
      const id = () => (store.queue[store.currentTrackIndex] || {}).id;
      const before = id();
      return async () => {
        window.MarnovikAPI.next();
        await until(() => id() !== before);
      };
    },
    async playlist() {
      return () => window.MarnovikPlaylists.openPlaylistById('lunga');
    },
    async favourites(n) {
      localStorage.setItem('orvalin_favorites', JSON.stringify(store.tracks.slice(0, n).map((t) => t.id)));
      return () => window.MarnovikUI.switchView('favorites');
    },
    async reload() {
      document.querySelector('.tab[data-tab="home"]').click();
      await new Promise((r) => setTimeout(r, 500));
      const b = document.getElementById('refreshLibraryBtn');
      return async () => {
        b.click();
        await until(() => !b.disabled);
      };
    },
  };
  const [name, arg] = what.split(':');
  const act = await actions[name](Number(arg));
  let longest = 0;
  let last = performance.now();
  let on = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (on) setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
  await new Promise((r) => setTimeout(r, 50));
  longest = 0;
  await act();
  await new Promise((r) => setTimeout(r, settleMs));
  on = false;
  return longest;
}

function webProcess(driverPid) {
  for (const pid of tree(driverPid)) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'WebKitWebProces') return pid;
    } catch {
      // gone
    }
  }
  return null;
}

const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

// Track changes through player_next, each waited for; then, with playback paused so that the
// one-second tracks stop changing by themselves, the web process's resident memory just after and
// at rest: the lowest of ten readings a second apart. Freed memory goes back to the system some
// seconds after a collection, so a single early reading counts garbage as growth.
async function changes(session, n, pid) {
  // In runs of ten, each well within the driver's script time-out.
  for (let done = 0; done < n; done += 10) await changeRun(session, Math.min(10, n - done));
  await session.run(() => window.MarnovikAPI.pause());
  const readings = [];
  for (let i = 0; i < 10; i++) {
    await session.run(() => new Promise((r) => setTimeout(r, 1000)));
    readings.push(rssMb(pid));
  }
  return { early: readings[0], rest: Math.min(...readings) };
}

async function changeRun(session, n) {
  await session.run(async (count) => {
    const store = window.Marnovik;
    const id = () => (store.queue[store.currentTrackIndex] || {}).id;
    for (let i = 0; i < count; i++) {
      const before = id();
      window.MarnovikAPI.next();
      const end = performance.now() + 10000;
      while (id() === before && performance.now() < end) await new Promise((r) => setTimeout(r, 10));
    }
  }, n);
}

async function measure(n, audio) {
  const work = mkdtempSync(join(tmpdir(), 'orv-large-bench-'));
  // The driver hands its environment to the program.
  process.env.XDG_DATA_HOME = await library(work, n, audio);
  const driver = await Driver.start();
  let session;
  try {
    session = await driver.newSession();
    // Start-up: a 4 ms timer watched from as early as the driver can reach the page until Home's
    // first drawing has settled; the figure counts only if the watch began before the library
    // arrived.
    const early = await session.run(() => {
      const w = { longest: 0, last: performance.now(), before: !(window.Marnovik && window.Marnovik.tracks.length) };
      const tick = () => {
        const now = performance.now();
        w.longest = Math.max(w.longest, now - w.last);
        w.last = now;
        if (!w.done) setTimeout(tick, 4);
      };
      setTimeout(tick, 4);
      window.__avvio = w;
      return w.before;
    });
    await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the page start-up', 120000);
    await session.setContentSize(1280, 800);
    await session.waitFor(() => window.Marnovik.tracks.length, 'the library', 120000);
    await session.waitFor(() => document.getElementById('homeContent').dataset.loaded === 'true', 'the first Home', 120000);
    const startup = await session.run(async () => {
      await new Promise((r) => setTimeout(r, 1500));
      window.__avvio.done = true;
      return window.__avvio.before ? window.__avvio.longest : null;
    });
    // A failed action is told and leaves its figure out; the others still run.
    const run = async (what, settleMs = 1500) => {
      try {
        const r = await session.run(`async function (what, settleMs) { return (${stall})(what, settleMs); }`, what, settleMs);
        if (r.err) throw new Error(r.err);
        return r.ok;
      } catch (e) {
        console.error(`${n} tracks, ${what}: ${e.message}`);
        return NaN;
      }
    };
    const out = {};
    out.startup = early.ok && startup.ok !== null ? startup.ok : NaN;
    out.reload = await run('reload', 2500);
    out.playlist = await run('playlist');
    out.favourites = await run('favourites:' + Math.min(n, FAVOURITES));
    out.queue = await run('queue');
    out.change = await run('change');
    if (n === LARGE) {
      const pid = webProcess(driver.child.pid);
      out.after10 = await changes(session, 10, pid);
      out.after200 = await changes(session, CHANGES - 10, pid);
    }
    return out;
  } finally {
    await session?.close().catch(() => {});
    await driver.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

const work = mkdtempSync(join(tmpdir(), 'orv-large-audio-'));
execFileSync('sox', ['-n', '-r', '8000', '-c', '1', '-b', '16', join(work, 't.wav'), 'synth', '1', 'sine', '440', 'vol', '0.3']);
execFileSync('lame', ['--quiet', '-b', '8', '-m', 'm', join(work, 't.wav'), join(work, 't.mp3')]);
const audio = readFileSync(join(work, 't.mp3'));
rmSync(work, { recursive: true, force: true });

const small = await measure(SMALL, audio);
const large = await measure(LARGE, audio);
const rows = [
  ['queue', `open the queue with the library queued (${LARGE} against ${SMALL})`],
  ['change', 'one track change on the queue'],
  ['playlist', `open a playlist of ${Math.min(LARGE, PLAYLIST)} tracks (against ${SMALL})`],
  ['favourites', `favourites with ${Math.min(LARGE, FAVOURITES)} (against ${SMALL})`],
  ['startup', `start-up until the first Home (${LARGE} against ${SMALL} tracks)`],
  ['reload', `library reload on Home (${LARGE} against ${SMALL} tracks)`],
];
console.log(`longest main-thread stall per action, ${LARGE} tracks against ${SMALL} (target ${TARGET_MS} ms):`);
for (const [k, label] of rows) {
  const verdict = large[k] <= TARGET_MS ? 'within' : 'OVER';
  console.log(`  ${label}: ${large[k].toFixed(0)} ms against ${small[k].toFixed(0)} ms, ${(large[k] / small[k]).toFixed(2)}x (${verdict} the target)`);
}
const grew = large.after200.rest - large.after10.rest;
console.log(`web process memory with ${LARGE} tracks at rest: ${large.after10.rest.toFixed(1)} MB after 10 track changes, ` +
  `${large.after200.rest.toFixed(1)} MB after ${CHANGES}: ${grew >= 0 ? '+' : ''}${grew.toFixed(1)} MB ` +
  `(${grew <= TARGET_MB ? 'within' : 'OVER'} the +${TARGET_MB} MB target); a second after the changes ` +
  `${large.after10.early.toFixed(1)} and ${large.after200.early.toFixed(1)} MB`);
