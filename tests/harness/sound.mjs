// The run's sound server as the window tests hear it.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { stopProcess } from './webdriver.mjs';

// True when a sound server answers (scripts/test starts one); a run that says it started one
// and finds none fails at once rather than skipping.
export function soundServer() {
  try {
    execFileSync('pactl', ['info'], { stdio: 'ignore' });
    return true;
  } catch {
    if (process.env.ORVALIN_SOUND_SERVER_REQUIRED === '1') throw new Error('the run said a sound server is there, and none answers');
    return false;
  }
}

// Records the monitor of `sink` into `file` while `during` runs (once a second is recorded);
// answers the RMS of the last half second: what plays now, not what the sink held before.
export async function heard(sink, file, during = async () => {}) {
  rmSync(file, { force: true });
  const rec = spawn('parec', [`--device=${sink}.monitor`, '--format=float32le', '--rate=44100', '--channels=2', '--raw', '--latency-msec=20', file], { stdio: 'ignore' });
  try {
    const end = Date.now() + 10000;
    while (Date.now() < end) {
      let size = 0;
      try {
        size = statSync(file).size;
      } catch {
        // not created yet
      }
      if (size > 44100 * 8) break;
      await sleep(50);
    }
    await during();
  } finally {
    await stopProcess(rec);
  }
  const bytes = readFileSync(file);
  const samples = new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
  const tail = samples.subarray(Math.max(0, samples.length - 44100));
  let sum = 0;
  for (const s of tail) sum += s * s;
  return Math.sqrt(sum / Math.max(1, tail.length));
}

// Encodes each track into `music` from one tone made by sox (`tone`: the arguments after "synth",
// length first; a track may name its own): lame, or flac for a ".flac" file. A track: `file`, and
// the tags `title`, `artist`, `album`, `year`, `genre`, `number` and `picture` (an image file for
// an MP3's cover).
export function writeTracks(work, music, tracks, { tone, bitrate = '128' }) {
  mkdirSync(music, { recursive: true });
  const tags = { title: '--tt', artist: '--ta', album: '--tl', year: '--ty', genre: '--tg', number: '--tn', picture: '--ti' };
  const comments = { title: 'TITLE', artist: 'ARTIST', album: 'ALBUM', year: 'DATE', genre: 'GENRE', number: 'TRACKNUMBER' };
  const made = new Map();
  for (const track of tracks) {
    const synth = track.tone ?? tone;
    const key = synth.join(' ');
    if (!made.has(key)) {
      const wav = join(work, `tone${made.size}.wav`);
      execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', ...synth]);
      made.set(key, wav);
    }
    const out = join(music, track.file);
    mkdirSync(dirname(out), { recursive: true });
    if (track.file.endsWith('.flac')) {
      const options = Object.entries(comments).flatMap(([name, field]) => (track[name] === undefined ? [] : ['-T', `${field}=${track[name]}`]));
      execFileSync('flac', ['--silent', '-f', '-o', out, ...options, made.get(key)]);
    } else {
      const options = Object.entries(tags).flatMap(([name, flag]) => (track[name] === undefined ? [] : [flag, String(track[name])]));
      execFileSync('lame', ['--quiet', '-b', track.bitrate ?? bitrate, ...options, made.get(key), out]);
    }
  }
}

// Settings under the data folder `data` that name `music`; answers `data`, for XDG_DATA_HOME.
export function settingsNaming(data, music) {
  const app = join(data, 'com.marnovik.app');
  mkdirSync(app, { recursive: true });
  writeFileSync(join(app, 'settings.json'), JSON.stringify({ music_folder: music }, null, 2));
  return data;
}

// A data folder under `work` whose settings name a music folder holding one MP3 made by sox
// (`synth`: the effect after "synth SECONDS") and lame with the given tags; answers the folder
// to use as XDG_DATA_HOME.
export function dataWithTrack(work, { seconds, synth, title, artist = '', bitrate = '128' }) {
  const music = join(work, 'musica');
  writeTracks(work, music, [{ file: 'brano.mp3', title, artist }], { tone: [String(seconds), ...synth], bitrate });
  return settingsNaming(join(work, 'data'), music);
}
