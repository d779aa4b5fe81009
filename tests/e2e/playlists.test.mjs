// Playlists in the real window, on both sources: "Viaggio" made from the Playlist view, three
// tracks added through the dialog, played from its page, and still there after a restart. The
// device source keeps it in playlists.json, the profile source on the loopback music server.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { Driver, signInWithCli } from '../harness/webdriver.mjs';
import { settingsNaming, writeTracks } from '../harness/sound.mjs';

const server = process.env.ORVALIN_E2E_MUSIC_SERVER;

// Its own data folder: a music folder and playlists that the other suites must not see.
const work = mkdtempSync(join(tmpdir(), 'orv-e2e-playlists-'));
process.env.XDG_DATA_HOME = join(work, 'data');
const dataDir = join(process.env.XDG_DATA_HOME, 'com.marnovik.app');
const music = join(work, 'Musica');
const LIBRARY = [
  ['alba.mp3', 'Alba', 'Nina', 440],
  ['bosco.mp3', 'Bosco', 'Leo', 523],
  ['cielo.mp3', 'Cielo', 'Orsa', 330],
  ['duna.mp3', 'Duna', 'Nina', 660],
];

function tone(file, title, artist, freq) {
  writeTracks(work, dirname(file), [{ file: basename(file), title, artist }], { tone: ['8', 'sine', String(freq), 'vol', '0.4'] });
}

let driver;
let session;

async function start() {
  session = await driver.newSession();
  await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the end of start-up', 30000);
  await session.setContentSize(1200, 800);
}
async function restart() {
  await session.close();
  await start();
}

before(async () => {
  mkdirSync(music, { recursive: true });
  for (const [file, title, artist, freq] of LIBRARY) tone(join(music, file), title, artist, freq);
  settingsNaming(process.env.XDG_DATA_HOME, music);
  driver = await Driver.start();
  await start();
});
after(async () => {
  await session?.close().catch(() => {});
  await driver?.stop();
  rmSync(work, { recursive: true, force: true });
});

async function type(selector, text) {
  const id = await session.element(selector);
  await session.send('POST', `/element/${id}/clear`, {});
  await session.send('POST', `/element/${id}/value`, { text });
}

const shownPlaylists = () =>
  session.run(() => window.Marnovik.playlists.map((p) => [p.title, p.tracks.length]));

// Creates "Viaggio", adds the library's first three tracks and plays it; the screenshots carry
// `label` in their names.
async function makeAndPlay(label) {
  await session.click('.tab[data-tab="playlists"]');
  await session.click('#newPlaylistBtn');
  await type('#newPlaylistName', 'Viaggio');
  await type('#newPlaylistDesc', 'Tre brani per la strada');
  await session.click('#createPlaylistConfirm');
  await session.waitFor(
    () => [...document.querySelectorAll('#playlistList .item-title')].some((t) => t.textContent === 'Viaggio'),
    'the new playlist in the list',
  );
  await session.keepScreenshot(`playlists-${label}-list-wide.png`);
  await session.click('#plGridBtn');
  await session.waitFor(() => document.getElementById('playlistList').classList.contains('grid-view'), 'the grid');
  await session.keepScreenshot(`playlists-${label}-grid-wide.png`);
  await session.click('#plListBtn');

  await session.click('#playlistList .item');
  await session.waitFor(() => window.Marnovik.currentView === 'playlist', 'the playlist page');
  await session.click('#addTracksBtn');
  await session.waitFor(() => document.querySelectorAll('#addTracksList .item').length >= 3, 'the candidates');
  const picked = await session.run(() => [...document.querySelectorAll('#addTracksList .item')].slice(0, 3).map((r) => r.dataset.id));
  for (let i = 1; i <= 3; i++) await session.click(`#addTracksList .item:nth-child(${i})`);
  assert.equal((await session.run(() => document.getElementById('addTracksConfirm').textContent)).ok, 'Aggiungi (3)');
  await session.keepScreenshot(`playlists-${label}-add-tracks-wide.png`);
  await session.setContentSize(600, 800);
  await session.keepScreenshot(`playlists-${label}-add-tracks-narrow.png`);
  await session.setContentSize(1200, 800);
  await session.click('#addTracksConfirm');
  await session.waitFor(() => document.querySelectorAll('#playlistTracks .item').length === 3, 'three tracks on the page');
  await session.keepScreenshot(`playlists-${label}-detail-wide.png`);
  await session.setContentSize(600, 800);
  await session.keepScreenshot(`playlists-${label}-detail-narrow.png`);
  await session.setContentSize(1200, 800);

  const first = await session.run(() => document.querySelector('#playlistTracks .item-title').textContent);
  await session.click('#playlistPlayBtn');
  await session.waitFor(() => document.getElementById('title').textContent !== 'Nessun brano', 'the first track in the bar', 30000);
  assert.equal((await session.run(() => document.getElementById('title').textContent)).ok, first.ok);
  await session.run(() => window.MarnovikAPI.pause());
  return picked.ok;
}

describe('playlists in the program window', () => {
  test('on the device source a playlist is kept in playlists.json across a restart', async () => {
    const picked = await makeAndPlay('device');
    const stored = JSON.parse(readFileSync(join(dataDir, 'playlists.json'), 'utf8'));
    assert.deepEqual(stored.playlists.map((p) => [p.title, p.description, p.tracks]), [['Viaggio', 'Tre brani per la strada', picked]]);
    await session.setContentSize(600, 800);
    await session.click('.tab[data-tab="playlists"]').catch(() => {});
    await session.keepScreenshot('playlists-device-list-narrow.png');
    await restart();
    assert.deepEqual((await shownPlaylists()).ok, [['Viaggio', 3]]);
    const drawn = await session.run(() => [...document.querySelectorAll('#playlistList .item-title')].map((t) => t.textContent));
    assert.deepEqual(drawn.ok, ['Viaggio']);
  });

  test('on the profile source the account keeps its own, and the device collection stays apart', { skip: server ? false : 'no loopback music server (scripts/e2e starts it)' }, async () => {
    // Every server track streams this one file.
    const audio = join(work, 'stream.mp3');
    tone(audio, 'Flusso', 'Server', 500);
    const put = await fetch(server + '/e2e/stream', { method: 'PUT', body: readFileSync(audio) });
    assert.equal(put.status, 204);
    await session.close();
    signInWithCli(server);
    await start();
    assert.deepEqual((await shownPlaylists()).ok, []);
    const picked = await makeAndPlay('profile');
    const onServer = await (await fetch(server + '/api/playlists')).json();
    assert.deepEqual(onServer.map((p) => [p.title, p.tracks]), [['Viaggio', picked]]);
    assert.match(onServer[0].id, /^srv-pl-/);
    await restart();
    assert.deepEqual((await shownPlaylists()).ok, [['Viaggio', 3]]);
    const ids = await session.run(() => window.Marnovik.playlists.map((p) => p.id));
    assert.deepEqual(ids.ok, [onServer[0].id]);
    // The device's own "Viaggio" is still in its file, untouched.
    const stored = JSON.parse(readFileSync(join(dataDir, 'playlists.json'), 'utf8'));
    assert.equal(stored.playlists.length, 1);
  });
});
