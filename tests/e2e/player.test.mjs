// The player bar in the real window: a track started from the page plays into the run's null
// sink, and the bar, the visualiser and the queue view follow what the engine reports.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startPage } from '../harness/webdriver.mjs';
import { heard as heardOn, settingsNaming, soundServer, writeTracks } from '../harness/sound.mjs';

const TITLE = 'Tono di prova';
const ARTIST = 'Orchestra del Collaudo';

const noSound = !soundServer();

let work;
let driver;
let session;

before(async () => {
  if (noSound) return;
  // A data folder of this file's own, whose settings name a music folder with one generated track.
  work = mkdtempSync(join(tmpdir(), 'orv-player-e2e-'));
  const music = join(work, 'musica');
  writeTracks(work, music, [{ file: 'tono.mp3', title: TITLE, artist: ARTIST, genre: 'Classical' }], { tone: ['30', 'sine', '440', 'vol', '0.5'] });
  process.env.XDG_DATA_HOME = settingsNaming(join(work, 'data'), music);
  ({ driver, session } = await startPage());
  await session.setContentSize(1200, 800);
});

after(async () => {
  await session?.close().catch(() => {});
  await driver?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

// Records the null sink's monitor while `during` runs; answers the RMS of what was heard.
const heard = (during) => heardOn('orvalin_null', join(work, 'monitor.raw'), during);

const bar = () => ({
  title: document.getElementById('title').textContent,
  artist: document.getElementById('artist').textContent,
  icon: document.querySelector('#playPauseBtn use').getAttribute('href'),
  suona: document.getElementById('playPauseBtn').classList.contains('suona'),
  viz: document.getElementById('playerViz').classList.contains('playing'),
  time: document.getElementById('currentTime').textContent,
  duration: document.getElementById('duration').textContent,
});

describe('the audio-adjustment panel', { skip: noSound && 'no sound server: scripts/test starts one' }, () => {
  test('shows the four adjustments, or the note when the engine does not offer them', async () => {
    const r = await session.run(async () => {
      document.getElementById('settingsModal').classList.remove('hidden');
      await window.MarnovikSettings.costruisciAudio();
      return {
        sliders: [...document.querySelectorAll('#setAudio input[type="range"]')].map((i) => [i.dataset.audio, i.value]),
        switches: document.querySelectorAll('#setAudio input[type="checkbox"]').length,
        note: document.getElementById('setAudioNota').textContent,
      };
    });
    if (r.ok.sliders.length === 0) {
      assert.deepEqual(r.ok, { sliders: [], switches: 0, note: 'Le regolazioni audio richiedono il motore della 4.0.0.' });
    } else {
      // The factory adjustments of a fresh settings file.
      assert.deepEqual(r.ok, { sliders: [['spazialita', '35'], ['bassi', '0'], ['chiarezza', '25']], switches: 1, note: '' });
    }
    await session.run(() => document.getElementById('settingsAudio')?.scrollIntoView() ?? document.getElementById('setAudio').scrollIntoView());
    await session.keepScreenshot('player-audio-panel.png');
    await session.run(() => document.getElementById('settingsModal').classList.add('hidden'));
  });
});

describe('playing from the page', { skip: noSound && 'no sound server: scripts/test starts one' }, () => {
  test('a track started from the page is heard, and the bar follows the engine', async () => {
    const scan = await session.run(async () => {
      const tracks = await window.MarnovikAPI.scanLibrary();
      window.Marnovik.tracks = tracks;
      return tracks.map((x) => ({ id: x.id, title: x.title }));
    });
    assert.ok(scan.ok, 'scan: ' + scan.err);
    assert.deepEqual(scan.ok.map((x) => x.title), [TITLE]);
    const start = await session.run(() => window.MarnovikCatalog.playFast(window.Marnovik.tracks.map((x) => x.id)));
    assert.equal(start.err, undefined);

    let shown;
    const rms = await heard(async () => {
      shown = await session.waitFor(() => {
        const b = { title: document.getElementById('title').textContent, time: document.getElementById('currentTime').textContent };
        return b.time !== '0:00' && b.title !== 'Nessun brano' ? b : null;
      }, 'the bar to show the track moving');
    });
    assert.ok(rms > 0.05, `the null sink heard an RMS of ${rms}`);
    const playing = await session.run(bar);
    assert.deepEqual({ ...playing.ok, time: undefined }, { title: TITLE, artist: ARTIST, icon: '#icon-pause', suona: true, viz: true, duration: '0:30', time: undefined });
    assert.equal(shown.title, TITLE);
    // The visualiser drives the page-wide level while the track plays.
    await session.waitFor(() => Number(getComputedStyle(document.documentElement).getPropertyValue('--livello')) > 0, 'the level visualiser');
    await session.keepScreenshot('player-playing-wide.png');

    // The volume slider reaches the engine, and its echo leaves the knob where the user put it.
    const vol = await session.run(async () => {
      const s = document.getElementById('volumeSlider');
      s.value = '40';
      s.dispatchEvent(new Event('input'));
      s.dispatchEvent(new Event('change'));
      for (let i = 0; i < 50; i++) {
        const snap = await window.MarnovikAPI.getSnapshot();
        if (Math.abs(snap.volume - 0.4) < 1e-6) return [s.value, snap.volume];
        await new Promise((r) => setTimeout(r, 40));
      }
      return [s.value, null];
    });
    assert.deepEqual([vol.ok[0], Math.round(vol.ok[1] * 100)], ['40', 40]);

    // The queue view shows it as the track now playing.
    await session.click('.tab[data-tab="queue"]');
    const queue = await session.waitFor(() => {
      const now = document.querySelector('#queueList .item.now-playing .item-title');
      return now && [now.textContent, document.querySelector('#queueList .stato-vuoto .sv-titolo').textContent];
    }, 'the queue view');
    assert.deepEqual(queue, [TITLE, 'La coda è vuota']);
    await session.keepScreenshot('player-queue-wide.png');
    await session.setContentSize(700, 700);
    await session.keepScreenshot('player-queue-narrow.png');
    await session.setContentSize(1200, 800);

    // A click on pause: the engine pauses and the bar says so; the visualiser rests.
    await session.click('#playPauseBtn');
    const paused = await session.waitFor(() => {
      const b = document.querySelector('#playPauseBtn use').getAttribute('href');
      return b === '#icon-play' && [b, document.getElementById('playerViz').classList.contains('playing'), getComputedStyle(document.documentElement).getPropertyValue('--livello').trim()];
    }, 'the paused bar');
    assert.deepEqual(paused, ['#icon-play', false, '0']);
    const snap = await session.run(() => window.MarnovikAPI.getSnapshot());
    assert.equal(snap.ok.status, 'paused');
  });
});
