// Two real windows on one account control each other: each its own data folder, WebDriver and
// null sink, both signed in to a loopback music server of this file's own whose remote-control
// service holds heartbeats briefly. A plays, B mirrors it and pauses and resumes it, also on a
// relay that answers late, B takes the sound over; closing B's window signs B off, and A, left
// mirroring a device that is gone, goes back to its own music folder and plays it at once.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { Driver, binary, runCli, signInWithCli, stopProcess, until } from '../harness/webdriver.mjs';
import { heard as heardOn, soundServer, writeTracks } from '../harness/sound.mjs';

const noSound = !soundServer();
const skip = !binary ? 'no program to run (scripts/e2e sets it)' : noSound ? 'no sound server: scripts/test starts one' : false;

const work = mkdtempSync(join(tmpdir(), 'orv-remote-e2e-'));
let fake;
let server;
const modules = [];
const devices = {};

async function startFake(toneFile) {
  fake = spawn(join(dirname(binary), 'orv_fake_music_server'), ['--remote-hold-ms=2000', `--stream-file=${toneFile}`], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  fake.stdout.on('data', (d) => (out += d));
  return until(() => out.includes('\n') && out.split('\n')[0], 'the fake music server', 10000);
}

// One instance: its own folder, signed in through marnovik-cli, its own sink and driver.
async function startDevice(name, folder) {
  const home = join(work, name);
  mkdirSync(home, { recursive: true });
  const env = { ...process.env, XDG_DATA_HOME: home };
  signInWithCli(server, env);
  if (folder) {
    const chosen = runCli([{ dialog: [folder] }, { id: 1, cmd: 'set_music_folder' }], env);
    if (JSON.stringify(chosen) !== JSON.stringify([{ id: 1, ok: folder }])) throw new Error(`choosing the music folder: ${JSON.stringify(chosen)}`);
  }
  const sink = `orv_remote_${name}`;
  modules.push(execFileSync('pactl', ['load-module', 'module-null-sink', `sink_name=${sink}`, 'norewinds=1'], { encoding: 'utf8' }).trim());
  // The driver hands its environment to the program it starts.
  const saved = { XDG_DATA_HOME: process.env.XDG_DATA_HOME, PULSE_SINK: process.env.PULSE_SINK };
  Object.assign(process.env, { XDG_DATA_HOME: home, PULSE_SINK: sink });
  try {
    const driver = await Driver.start();
    const session = await driver.newSession();
    devices[name] = { driver, session, sink };
    await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the end of start-up', 30000);
    await session.setContentSize(1200, 800);
    devices[name].id = (await session.run(() => localStorage.getItem('orvalin_device_id'))).ok;
  } finally {
    for (const [k, v] of Object.entries(saved)) {
      if (v === undefined) delete process.env[k];
      else process.env[k] = v;
    }
  }
  return devices[name];
}

// The RMS of what `sink` plays now.
const heard = (sink) => heardOn(sink, join(work, `${sink}.raw`));

const bar = () => ({
  title: document.getElementById('title').textContent,
  artist: document.getElementById('artist').textContent,
  icon: document.querySelector('#playPauseBtn use').getAttribute('href'),
  mirroring: document.getElementById('devicesBtn').classList.contains('active'),
});
// The program that a driver started: its child process.
function childOf(parent) {
  for (const entry of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      // pid (comm) state ppid …; the name may hold spaces or parentheses.
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === parent) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  throw new Error(`no process started by ${parent}`);
}
const listed = async () => (await (await fetch(server + '/api/remote/devices')).json());

before(async () => {
  if (skip) return;
  const tone = join(work, 'tone.mp3');
  writeTracks(work, work, [{ file: 'tone.mp3' }], { tone: ['120', 'sine', '440', 'vol', '0.5'], bitrate: '64' });
  server = await startFake(tone);
  // A's own folder: one album, another tone than the server's.
  const music = join(work, 'Musica');
  const tracks = [['uno.mp3', 'Locale Uno', '1'], ['due.mp3', 'Locale Due', '2']].map(([file, title, number]) => ({ file, title, artist: 'Gruppo Locale', album: 'Disco Locale', number }));
  writeTracks(work, music, tracks, { tone: ['60', 'sine', '660', 'vol', '0.5'], bitrate: '64' });
  await startDevice('a', music);
  await startDevice('b');
});

after(async () => {
  for (const d of Object.values(devices)) {
    await d.session?.close().catch(() => {});
    await d.driver?.stop();
  }
  for (const m of modules) spawnSync('pactl', ['unload-module', m]);
  await stopProcess(fake);
  rmSync(work, { recursive: true, force: true });
});

describe('two devices of one account', { skip }, () => {
  test('B mirrors what A plays and pauses and resumes it', async () => {
    const { a, b } = devices;
    await a.session.run(() => window.MarnovikCatalog.playFast(['srv-1', 'srv-2'], 0, false));
    const mirrored = await b.session.waitFor(() => {
      const artist = document.getElementById('artist').textContent;
      return artist.endsWith('  ·  su Computer') && document.getElementById('title').textContent === 'Brano del server 1' ? artist : null;
    }, 'B showing A’s track', 30000);
    assert.equal(mirrored, 'Artista 1  ·  su Computer');
    assert.ok((await heard(a.sink)) > 0.1, 'A plays into its own sink');
    assert.ok((await heard(b.sink)) < 0.01, 'B stays silent');
    await b.session.keepScreenshot('remote-mirrored-bar.png');
    // B's panel at 900 × 600 in a dark and the light theme of this run's look: A's track alone.
    const look = process.env.ORVALIN_RENDERING === 'software' ? 'light' : 'full';
    await b.session.setContentSize(900, 600);
    await b.session.run(() => window.MarnovikPlayer.setNowPanel(true));
    await b.session.waitFor(() => document.getElementById('npTitle').textContent === 'Brano del server 1' && document.getElementById('npArtist').textContent.endsWith('su Computer'), 'B’s panel on A’s track');
    for (const tema of ['grafite', 'avorio']) {
      await b.session.run((t) => window.MarnovikSettings.set({ tema: t }), tema);
      await b.session.keepScreenshot(`remote-mirrored-panel-${look}-${tema}-900x600.png`);
    }
    await b.session.run(() => window.MarnovikSettings.set({ tema: 'grafite' }));
    await b.session.setContentSize(1200, 800);

    await b.session.click('#playPauseBtn');
    await a.session.waitFor(() => document.querySelector('#playPauseBtn use').getAttribute('href') === '#icon-play', 'A paused by B');
    await b.session.waitFor(() => document.querySelector('#playPauseBtn use').getAttribute('href') === '#icon-play', 'B showing the pause');
    // B shows the pause at once, on its own guess; a device list read before A's paused state
    // reached the server may still say "playing" after it, and a click then would send "pause"
    // again. Click once B holds A's real paused state.
    await until(async () => {
      const state = (await listed()).find((d) => d.id === a.id)?.state;
      if (!state || state.isPlaying !== false) return false;
      return (await b.session.run(() => JSON.stringify(window.MarnovikRemote.statoRemoto))).ok === JSON.stringify(state);
    }, 'B holding A’s paused state', 20000);
    await b.session.click('#playPauseBtn');
    await a.session.waitFor(() => document.getElementById('playPauseBtn').classList.contains('suona'), 'A resumed by B');
    // The take-over that follows carries A's state as the server holds it.
    await until(async () => (await listed()).find((d) => d.id === a.id)?.state?.isPlaying === true, 'A playing at the server', 20000);
    // B learns it at its next heartbeat reply, which may come a moment after the server has it.
    await b.session.waitFor(() => document.querySelector('#playPauseBtn use').getAttribute('href') === '#icon-pause', 'B showing A playing again');
    const shown = (await b.session.run(bar)).ok;
    assert.deepEqual(shown, { title: 'Brano del server 1', artist: 'Artista 1  ·  su Computer', icon: '#icon-pause', mirroring: true });
  });

  test('on a relay that answers 1.5 s late no press on B is shown undone: play, pause, play 1 s apart end playing', async () => {
    const { a, b } = devices;
    const icon = () => document.querySelector('#playPauseBtn use').getAttribute('href');
    await a.session.click('#playPauseBtn');
    await until(async () => (await listed()).find((d) => d.id === a.id)?.state?.isPlaying === false, 'A paused at the server', 20000);
    await b.session.waitFor(() => document.querySelector('#playPauseBtn use').getAttribute('href') === '#icon-play', 'B showing A paused', 20000);
    const slow = async (ms) => assert.equal((await fetch(server + '/e2e/remote-answer-ms', { method: 'PUT', body: String(ms) })).status, 204);
    await slow(1500);
    try {
      // B's own clock presses and watches its button: what the user sees, every 50 ms.
      await b.session.run(() => {
        const seen = (window.__premute = { samples: [], done: false });
        const button = document.getElementById('playPauseBtn');
        const href = () => button.querySelector('use').getAttribute('href');
        const t0 = performance.now();
        [0, 1000, 2000].forEach((ms, i) => setTimeout(() => {
          button.click();
          seen.samples.push({ press: i, at: performance.now() - t0, icon: href() });
        }, ms));
        const timer = setInterval(() => {
          const at = performance.now() - t0;
          seen.samples.push({ at, icon: href() });
          if (at > 14000) {
            clearInterval(timer);
            seen.done = true;
          }
        }, 50);
      });
      await until(async () => (await b.session.run(() => window.__premute.done)).ok === true, 'B watching its presses', 30000);
      const samples = (await b.session.run(() => window.__premute.samples)).ok;
      // After each press the button shows that press until the next one: pause after a play.
      const wanted = ['#icon-pause', '#icon-play', '#icon-pause'];
      let press = -1;
      const undone = [];
      for (const s of samples) {
        if (s.press !== undefined) press = s.press;
        if (press >= 0 && s.icon !== wanted[press]) undone.push(s);
      }
      assert.deepEqual(undone, [], 'no press shown undone');
      await a.session.waitFor(() => document.getElementById('playPauseBtn').classList.contains('suona'), 'A playing after the last press', 20000);
      assert.equal((await listed()).find((d) => d.id === a.id)?.state?.isPlaying, true);
      assert.equal((await b.session.run(icon)).ok, '#icon-pause');
    } finally {
      await slow(0);
    }
  });

  test('choosing B in its devices dialog moves the sound to B', async () => {
    const { a, b } = devices;
    await b.session.click('#devicesBtn');
    await b.session.waitFor(() => document.querySelectorAll('#devicesList .dv-riga').length === 2, 'both devices listed');
    await b.session.keepScreenshot('remote-devices-dialog.png');
    await b.session.click('#devicesList .dv-io');
    await b.session.waitFor(() => document.getElementById('devicesModal').classList.contains('hidden') && !document.getElementById('devicesBtn').classList.contains('active'), 'B as the output', 30000);
    await b.session.waitFor(() => document.getElementById('playPauseBtn').classList.contains('suona'), 'B playing the take-over', 30000);
    await a.session.waitFor(() => document.getElementById('devicesBtn').classList.contains('active') && document.getElementById('artist').textContent.endsWith('su Computer'), 'A mirroring B');
    await until(async () => (await heard(b.sink)) > 0.1, 'the tone in B’s sink', 20000);
    await until(async () => (await heard(a.sink)) < 0.01, 'A silent', 20000);
    const list = await listed();
    assert.deepEqual(list.map((d) => [d.id, d.online, d.isOutput]), [[a.id, true, false], [b.id, true, true]]);
  });

  test('closing B’s window signs B off', async () => {
    const { a, b } = devices;
    // The window manager's close request, as a person closing the window sends it.
    execFileSync(join(dirname(binary), 'orv_close_window'), [String(childOf(b.driver.child.pid))]);
    await until(async () => (await listed()).find((d) => d.id === b.id)?.online === false, 'B offline at the server', 10000);
    assert.equal((await listed()).find((d) => d.id === a.id).online, true);
    b.session = null;
  });

  test('A, still mirroring the closed B, goes back to its own folder and plays it at once', async () => {
    const { a } = devices;
    assert.equal((await a.session.run(bar)).ok.mirroring, true);
    await a.session.run(() => document.getElementById('useDeviceBtn').click());
    await a.session.waitFor(() => window.Marnovik.activeSource === 'device' && window.Marnovik.tracks.some((t) => t.title === 'Locale Uno'), 'the device library', 20000);
    const shown = (await a.session.run(() => ({
      mirroring: document.getElementById('devicesBtn').classList.contains('active'),
      devicesButton: !document.getElementById('devicesBtn').classList.contains('hidden'),
      onB: document.getElementById('artist').textContent.endsWith('su Computer'),
    }))).ok;
    assert.deepEqual(shown, { mirroring: false, devicesButton: false, onB: false });
    await a.session.run(() => window.MarnovikCatalog.openAlbum('Gruppo Locale', 'Disco Locale'));
    await a.session.click('#albumPlayBtn');
    // Well inside the 20 s after which a silent output would be given up on anyway.
    await a.session.waitFor(() => document.getElementById('title').textContent.startsWith('Locale ') && document.getElementById('playPauseBtn').classList.contains('suona'), 'A playing its album', 10000);
    assert.ok((await heard(a.sink)) > 0.1, 'the album in A’s sink');
    await a.session.keepScreenshot('remote-back-to-device.png');
  });
});
