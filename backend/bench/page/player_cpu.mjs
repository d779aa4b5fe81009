// CPU cost of the player bar: the program and its web processes, a track playing with the level
// visualiser on, against the same page with that track paused, in the same run (from /proc).
// Usage: node player_cpu.mjs BINARY [SECONDS]; needs an X display and the run's sound server.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const [binary, secondsArg] = process.argv.slice(2);
if (!binary) {
  console.error('usage: player_cpu.mjs BINARY [SECONDS]');
  process.exit(2);
}
const seconds = Number(secondsArg) || 30;
process.env.ORVALIN_E2E_BINARY = binary;
process.env.ORVALIN_TEST_HOOKS = '1';
const { startPage } = await import('../../../tests/e2e/webdriver.mjs');
const { ticksPerSecond, tree, ticksOf } = await import('./proc_cpu.mjs');

// Percent of one core over the window, summed over the processes alive at both ends.
async function measure(root) {
  const pids = tree(root);
  const t0 = ticksOf(pids);
  const start = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  const t1 = ticksOf(pids);
  let used = 0;
  for (const [pid, t] of t1) if (t0.has(pid)) used += t - t0.get(pid);
  return (used / ticksPerSecond / elapsed) * 100;
}

const work = mkdtempSync(join(tmpdir(), 'orv-player-cpu-'));
let driver;
let session;
try {
  const music = join(work, 'musica');
  const app = join(work, 'data', 'com.marnovik.app');
  mkdirSync(music, { recursive: true });
  mkdirSync(app, { recursive: true });
  const length = String(seconds * 2 + 30);
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', join(work, 'src.wav'), 'synth', length, 'sine', '220:1760', 'pinknoise', 'vol', '0.3']);
  execFileSync('lame', ['--quiet', '-b', '192', '--tt', 'Banco di prova', join(work, 'src.wav'), join(music, 'prova.mp3')]);
  writeFileSync(join(app, 'settings.json'), JSON.stringify({ music_folder: music }, null, 2));
  process.env.XDG_DATA_HOME = join(work, 'data');

  ({ driver, session } = await startPage());
  await session.setContentSize(1200, 800);
  const start = await session.run(async () => {
    const tracks = await window.MarnovikAPI.scanLibrary();
    window.Marnovik.tracks = tracks;
    await window.MarnovikCatalog.playFast(tracks.map((t) => t.id));
    return tracks.length;
  });
  if (start.err) {
    console.log(`player bar CPU: skipped, the track did not start (${start.err})`);
  } else {
    await session.waitFor(() => document.getElementById('playPauseBtn').classList.contains('suona'), 'playback', 20000);
    await sleep(2000);
    const playing = await measure(driver.child.pid);
    const polls = await session.run(() => getComputedStyle(document.documentElement).getPropertyValue('--livello'));
    await session.run(() => window.MarnovikAPI.pause());
    await session.waitFor(() => document.querySelector('#playPauseBtn use').getAttribute('href') === '#icon-play', 'the pause', 10000);
    await sleep(2000);
    const paused = await measure(driver.child.pid);
    const added = playing - paused;
    console.log(`player bar CPU over ${seconds} s (program + web processes, % of one core; level now ${String(polls.ok).trim()})`);
    console.log(`  playing, visualiser on: ${playing.toFixed(2)} %`);
    console.log(`  paused (the floor):     ${paused.toFixed(2)} %`);
    console.log(`  added by playing:       ${added.toFixed(2)} % (target <= 3 %), ratio ${(playing / Math.max(paused, 0.01)).toFixed(2)}x`);
  }
} finally {
  await session?.close().catch(() => {});
  await driver?.stop();
  rmSync(work, { recursive: true, force: true });
}
