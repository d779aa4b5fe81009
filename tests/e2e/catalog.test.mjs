// The catalogue in the real window: a small generated library in a music folder stored in the
// settings before start is loaded, searched, browsed by artist and album, and played from a list.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPage } from '../harness/webdriver.mjs';
import { settingsNaming, writeTracks } from '../harness/sound.mjs';

// This file's own data folder: the stored music folder must not reach the other files' runs.
const work = mkdtempSync(join(tmpdir(), 'orv-e2e-catalog-'));
process.env.XDG_DATA_HOME = join(work, 'data');
const music = join(work, 'Musica');

const LIBRARY = [
  { file: 'alba.mp3', title: 'Alba chiara', artist: 'Nina Rossi feat. Leo', album: 'Mattino', year: '2019', freq: 440 },
  { file: 'bosco.mp3', title: 'Bosco', artist: 'Nina Rossi', album: 'Mattino', year: '2019', freq: 523 },
  { file: 'notte.mp3', title: 'Notte <b>fonda</b>', artist: 'Leo', album: 'Sera', year: '2021', freq: 330 },
  { file: 'sub/zenit.flac', title: 'Zenit', artist: 'Orsa', album: 'Cielo', year: '2020', freq: 660 },
];

function makeLibrary() {
  writeTracks(work, music, LIBRARY.map((t) => ({ ...t, tone: ['6', 'sine', String(t.freq), 'vol', '0.5'] })), {});
  settingsNaming(process.env.XDG_DATA_HOME, music);
}

let driver;
let session;
before(async () => {
  makeLibrary();
  ({ driver, session } = await startPage());
});
after(async () => {
  await session?.close().catch(() => {});
  await driver?.stop();
  rmSync(work, { recursive: true, force: true });
});


const titles = (sel) => session.run((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), sel);

// The peak of the null sink's monitor over `ms`, as a share of full scale.
function sinkPeak(ms) {
  return new Promise((resolve, reject) => {
    const rec = spawn('parec', ['--device=orvalin_null.monitor', '--raw', '--format=s16le', '--rate=44100', '--channels=2', '--latency-msec=50']);
    const chunks = [];
    rec.stdout.on('data', (c) => chunks.push(c));
    rec.on('error', reject);
    rec.on('exit', () => {
      const pcm = Buffer.concat(chunks);
      let peak = 0;
      for (let i = 0; i + 1 < pcm.length; i += 2) peak = Math.max(peak, Math.abs(pcm.readInt16LE(i)));
      resolve(peak / 32768);
    });
    setTimeout(() => rec.kill('SIGTERM'), ms);
  });
}

describe('the catalogue in the program window', () => {
  test('the stored folder is loaded at start', async () => {
    await session.setContentSize(1200, 800);
    const r = await session.run(() => window.Marnovik.tracks.map((t) => [t.title, t.artist, t.album, t.format]).sort());
    assert.deepEqual(r.ok, [
      ['Alba chiara', 'Nina Rossi feat. Leo', 'Mattino', 'mp3'],
      ['Bosco', 'Nina Rossi', 'Mattino', 'mp3'],
      ['Notte <b>fonda</b>', 'Leo', 'Sera', 'mp3'],
      ['Zenit', 'Orsa', 'Cielo', 'flac'],
    ]);
  });

  test('typing in the search field shows ranked tracks and artists', async () => {
    await session.send('POST', `/element/${await session.element('#searchInput')}/value`, { text: 'leo' });
    await session.waitFor(() => document.querySelectorAll('#searchResults .item').length === 2, 'the results for "leo"');
    const r = await session.run(() => ({
      view: window.Marnovik.currentView,
      shown: getComputedStyle(document.getElementById('view-all')).display !== 'none',
      artists: [...document.querySelectorAll('#searchArtists .cat-name')].map((e) => e.textContent),
      count: document.querySelector('#searchResults .section-count').textContent,
      markup: document.querySelectorAll('#searchResults .item-title b').length,
    }));
    assert.deepEqual(r.ok, { view: 'all', shown: true, artists: ['Leo'], count: '2 risultati', markup: 0 });
    // The artist field ranks above the title's inner word: "Notte" is Leo's own track.
    assert.deepEqual((await titles('#searchResults .item-title')).ok, ['Notte <b>fonda</b>', 'Alba chiara']);
    await session.keepScreenshot('catalog-search-wide.png');
  });

  test('an artist page and an album page open from the cards, and Back returns', async () => {
    await session.click('#searchArtists .cat-card');
    await session.waitFor(() => window.Marnovik.currentView === 'artist', 'the artist page');
    let r = await session.run(() => [document.getElementById('artistName').textContent, document.getElementById('artistMeta').textContent]);
    assert.deepEqual(r.ok, ['Leo', '2 brani · 2 album']);
    await session.keepScreenshot('catalog-artist.png');

    await session.click('#artistAlbums .cat-card');
    await session.waitFor(() => window.Marnovik.currentView === 'album', 'the album page');
    r = await session.run(() => [document.getElementById('albumTitle').textContent, document.getElementById('albumMeta').textContent]);
    assert.deepEqual(r.ok, ['Mattino', 'Leo · 1 brano']);
    await session.keepScreenshot('catalog-album.png');

    await session.click('#albumBackBtn');
    await session.waitFor(() => window.Marnovik.currentView === 'artist', 'back on the artist page');
    await session.click('#artistBackBtn');
    await session.waitFor(() => window.Marnovik.currentView === 'all', 'back on the search view');
  });

  test('the information dialog tells the format of a FLAC track', async () => {
    const r = await session.run(() => {
      const t = window.Marnovik.tracks.find((x) => x.title === 'Zenit');
      window.MarnovikCatalog.showTrackInfo(t);
      return [...document.querySelectorAll('#infoRows .info-row')].map((row) => row.textContent);
    });
    assert.deepEqual(r.ok, ['AlbumCielo', 'Genere—', 'Anno2020', 'Durata0:06', 'FormatoFLAC · 44,1 kHz · senza perdita']);
    await session.keepScreenshot('catalog-info.png');
    await session.click('#infoClose');
  });

  test('the narrow layout keeps the results usable', async () => {
    await session.setContentSize(700, 600);
    await session.run(() => {
      const f = document.getElementById('searchInput');
      f.value = 'o';
      f.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await session.waitFor(() => document.querySelectorAll('#searchResults .item').length > 0, 'the results for "o"');
    const r = await session.run(() => {
      const row = document.querySelector('#searchResults .item').getBoundingClientRect();
      return row.width > 200 && row.right <= window.innerWidth;
    });
    assert.equal(r.ok, true);
    await session.keepScreenshot('catalog-search-narrow.png');
    await session.setContentSize(1200, 800);
  });

  test('a track played from the list is heard in the null sink', async (t) => {
    if (!process.env.ORVALIN_SOUND_SERVER_REQUIRED) return t.skip('no test sound server in this run');
    await session.run(() => {
      const f = document.getElementById('searchInput');
      f.value = 'bosco';
      f.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await session.waitFor(() => document.querySelectorAll('#searchResults .item').length === 1, 'the results for "bosco"');
    await session.click('#searchResults .item');
    await session.waitFor(async () => (await window.MarnovikAPI.getSnapshot()).status === 'playing', 'playback to start', 15000);
    const peak = await sinkPeak(1500);
    assert.ok(peak > 0.1, `peak ${peak}`);
    await session.run(() => window.MarnovikAPI.pause());
  });
});
