// CPU cost of playing, from /proc, in one run: (1) a track playing against the same track paused,
// in the window as the program decides its rendering on this machine, all processes, the program
// (UI) and its web processes apart; (2) on the hardware override (composited), the level loop
// running over a silent track, where it draws nothing, against the loop stopped by its switches,
// with the full look's own figure beside them.
// Usage: node player_cpu.mjs BINARY [SECONDS]; needs an X display and the run's sound server.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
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
const { startPage } = await import('../../../tests/harness/webdriver.mjs');
const { dataWithTrack } = await import('../../../tests/harness/sound.mjs');
const { cpuByName, tree } = await import('../../../tests/harness/proc_cpu.mjs');

const sum = (m) => [...m.values()].reduce((a, b) => a + b, 0);
const web = (m) => [...m].filter(([n]) => n.startsWith('WebKit')).reduce((a, [, v]) => a + v, 0);
const show = (m) => `${sum(m).toFixed(2)} % (UI ${(m.get('marnovik') || 0).toFixed(2)}, web ${web(m).toFixed(2)})`;

const work = mkdtempSync(join(tmpdir(), 'orv-player-cpu-'));

// A window on its own data folder, with one generated track in its music folder, playing.
async function playingWindow(name, synth, env = {}) {
  process.env.XDG_DATA_HOME = dataWithTrack(join(work, name), { seconds: seconds * 4 + 30, synth, title: 'Banco di prova', bitrate: '192' });
  const saved = { ...process.env };
  Object.assign(process.env, env);
  let w;
  try {
    w = await startPage();
  } finally {
    for (const k of Object.keys(env)) if (saved[k] === undefined) delete process.env[k]; else process.env[k] = saved[k];
  }
  await w.session.setContentSize(1200, 800);
  const start = await w.session.run(async () => {
    const tracks = await window.MarnovikAPI.scanLibrary();
    window.Marnovik.tracks = tracks;
    await window.MarnovikCatalog.playFast(tracks.map((t) => t.id));
  });
  if (start.err) throw new Error(`the track did not start (${start.err})`);
  await w.session.waitFor(() => document.getElementById('playPauseBtn').classList.contains('suona'), 'playback', 20000);
  await sleep(2000);
  w.pids = tree(w.driver.child.pid);
  w.light = (await w.session.run(() => document.documentElement.classList.contains('orv-leggero'))).ok;
  return w;
}

async function close(w) {
  await w?.session.close().catch(() => {});
  await w?.driver.stop();
}

// Unmaps or maps the program's window as a window manager does when it minimises it.
function mapWindow(how) {
  execFileSync('python3', ['-c', `
import ctypes, re, subprocess, sys
tree = subprocess.run(['xwininfo', '-root', '-tree'], capture_output=True, text=True).stdout
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None))
for m in re.finditer(r'^\\s+(0x[0-9a-f]+) "Orvalin"', tree, re.M):
    (x.XUnmapWindow if sys.argv[1] == 'unmap' else x.XMapWindow)(d, ctypes.c_ulong(int(m.group(1), 16)))
x.XFlush(d)
x.XCloseDisplay(d)
`, how]);
}

let w;
try {
  w = await playingWindow('decided', ['sine', '220:1760', 'pinknoise', 'vol', '0.3']);
  const playing = await cpuByName(w.pids, seconds);
  mapWindow('unmap');
  await sleep(2000);
  const hidden = (await w.session.run(() => document.visibilityState)).ok;
  const unmapped = await cpuByName(w.pids, seconds);
  mapWindow('map');
  await sleep(2000);
  await w.session.run(() => window.MarnovikAPI.pause());
  await w.session.waitFor(() => !document.getElementById('playPauseBtn').classList.contains('suona'), 'the pause', 10000);
  await sleep(2000);
  const paused = await cpuByName(w.pids, seconds);
  console.log(`playing against paused over ${seconds} s each, as decided here (${w.light ? 'software GL: the light page' : 'composited'}), % of one core`);
  console.log(`  playing: ${show(playing)}`);
  console.log(`  paused:  ${show(paused)}`);
  console.log(`  playing, window unmapped (page ${hidden}): ${show(unmapped)}`);
  console.log(`  added by playing: ${(sum(playing) - sum(paused)).toFixed(2)} % (UI ${((playing.get('marnovik') || 0) - (paused.get('marnovik') || 0)).toFixed(2)}, web ${(web(playing) - web(paused)).toFixed(2)}; target <= 5 %)`);
  await close(w);
  w = undefined;

  // Silence: the loop runs and every frame draws the same resting bars and level. The play
  // button's pulse would keep the compositor busy by itself, so it is stilled for the loop's rows.
  w = await playingWindow('composited', ['sine', '440', 'vol', '0'], { ORVALIN_RENDERING: 'hardware' });
  const full = await cpuByName(w.pids, seconds);
  await w.session.run(() => document.getElementById('playPauseBtn').classList.remove('suona'));
  await sleep(2000);
  const looping = await cpuByName(w.pids, seconds);
  await w.session.run(() => window.MarnovikSettings.set({ visualizer: false, sfondoVivo: false }));
  await sleep(2000);
  const stopped = await cpuByName(w.pids, seconds);
  console.log(`hardware override (${w.light ? 'NOT composited' : 'composited'}), silent track playing, over ${seconds} s each, % of one core`);
  console.log(`  full look, the halo pulsing:         ${show(full)}`);
  console.log(`  halo still, level loop drawing nothing: ${show(looping)}`);
  console.log(`  halo still, level loop stopped:         ${show(stopped)}`);
  console.log(`  the loop's own cost: ${(sum(looping) - sum(stopped)).toFixed(2)} % (a GPU desktop pays it too)`);
} finally {
  await close(w);
  rmSync(work, { recursive: true, force: true });
}
