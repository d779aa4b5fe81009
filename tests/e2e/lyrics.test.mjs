// The now-playing panel in the real window: a generated track that the run's fake lyrics service
// knows plays into the null sink, its synchronised lines follow the playback, and the cache
// answers afterwards, also after a restart, while the service turns connections away.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPage, until } from '../harness/webdriver.mjs';
import { settingsNaming, soundServer, writeTracks } from '../harness/sound.mjs';
import { LONG_LYRICS, checkLongLyrics } from '../harness/lyrics.mjs';

const ARTIST = 'Voce di prova';
const SYNCED = 'Canzone del testo';
const PLAIN = 'Brano di riserva';
const UNKNOWN = 'Senza parole';

const fakePid = Number(process.env.ORVALIN_E2E_FAKE_PID) || 0;
const skip = (!soundServer() && 'no sound server: scripts/test starts one') || (!fakePid && 'no fake lyrics service: scripts/e2e starts one');

let work;
let driver;
let session;

async function start() {
  ({ driver, session } = await startPage());
  await session.setContentSize(1200, 800);
  const scan = await session.run(async () => {
    window.Marnovik.tracks = await window.MarnovikAPI.scanLibrary();
    return window.Marnovik.tracks.map((t) => t.title).sort();
  });
  assert.deepEqual(scan.ok, [PLAIN, SYNCED, UNKNOWN, LONG_LYRICS.title].sort(), 'scan: ' + scan.err);
}

async function stop() {
  await session?.close().catch(() => {});
  await driver?.stop();
  session = undefined;
  driver = undefined;
}

// The fake service turns connections away (SIGUSR1) or takes them again (SIGUSR2); waits until it does.
async function service(on) {
  process.kill(fakePid, on ? 'SIGUSR2' : 'SIGUSR1');
  const root = process.env.ORVALIN_TEST_LRCLIB_URL;
  await until(async () => (await fetch(root + '/search?track_name=x&artist_name=y').then(() => true, () => false)) === on,
    'the fake lyrics service to turn ' + (on ? 'back' : 'away'));
}

const play = (title) => session.run((t) => {
  const track = window.Marnovik.tracks.find((x) => x.title === t);
  return window.MarnovikCatalog.playFast([track.id]);
}, title);

const panel = () => ({
  title: document.getElementById('npTitle').textContent,
  lines: [...document.querySelectorAll('#npLyrics .np-line')].map((l) => l.textContent),
  current: [...document.querySelectorAll('#npLyrics .np-line')].findIndex((l) => l.classList.contains('current')),
  text: document.getElementById('npLyrics').textContent,
  lyricsShown: !document.getElementById('npLyrics').classList.contains('hidden'),
  fallback: document.getElementById('npRipiego').classList.contains('hidden') ? null : document.getElementById('npRipiego').textContent,
  retry: !!document.querySelector('#npLyrics .np-riprova'),
});

// A screenshot between two line changes: while the lines move or the view scrolls smoothly to
// the sung one, the capture can miss lines that are being drawn again.
async function keepLyricsShot(name) {
  await session.waitFor(() => {
    const box = document.getElementById('npLyrics');
    const top = box.scrollTop;
    return new Promise((done) => setTimeout(() => done(box.scrollTop === top &&
      [...box.querySelectorAll('.np-line')].every((l) => l.getAnimations().length === 0)), 250));
  }, 'the lines at rest');
  await session.keepScreenshot(name);
}

before(async () => {
  if (skip) return;
  work = mkdtempSync(join(tmpdir(), 'orv-lyrics-e2e-'));
  const music = join(work, 'musica');
  const tracks = [['testo.mp3', SYNCED], ['riserva.mp3', PLAIN], ['senza.mp3', UNKNOWN]].map(([file, title]) => ({ file, title, artist: ARTIST, album: 'Prove' }));
  tracks.push(LONG_LYRICS);
  writeTracks(work, music, tracks, { tone: ['20', 'sine', '330', 'vol', '0.4'], bitrate: '96' });
  process.env.XDG_DATA_HOME = settingsNaming(join(work, 'data'), music);
  await start();
});

after(async () => {
  if (fakePid) await service(true).catch(() => {});
  await stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('lyrics in the now-playing panel', { skip }, () => {
  test('synchronised lines follow the playback; the cache answers afterwards, also after a restart', async () => {
    assert.equal((await play(SYNCED)).err, undefined);
    const first = await session.waitFor(() => {
      const lines = document.querySelectorAll('#npLyrics .np-line');
      const at = [...lines].findIndex((l) => l.classList.contains('current'));
      return lines.length && at >= 1 ? at : null;
    }, 'the synchronised lines', 20000);
    const drawn = await session.run(panel);
    assert.equal(drawn.ok.title, SYNCED);
    assert.deepEqual(drawn.ok.lines.slice(0, 2), ['Prima riga del testo', 'Seconda riga']);
    assert.equal(drawn.ok.lines.length, 8);
    await session.run((at) => {
      window.__orvLineaVista = at;
    }, first);
    const later = await session.waitFor(() => {
      const at = [...document.querySelectorAll('#npLyrics .np-line')].findIndex((l) => l.classList.contains('current'));
      return at > window.__orvLineaVista ? at : null;
    }, 'the sung line to move on', 10000);
    assert.ok(later > first);
    await keepLyricsShot('lyrics-panel.png');

    await session.click('#lyricsSwapBtn');
    await session.waitFor(() => document.querySelector('.app-shell').classList.contains('lyrics-swap'), 'the swap');
    // The capture right after the new layout can miss lines not yet drawn again: the next line first.
    await session.run(() => {
      window.__orvLineaVista = [...document.querySelectorAll('#npLyrics .np-line')].findIndex((l) => l.classList.contains('current'));
    });
    await session.waitFor(() => [...document.querySelectorAll('#npLyrics .np-line')].findIndex((l) => l.classList.contains('current')) !== window.__orvLineaVista, 'the next line in the swapped view');
    await keepLyricsShot('lyrics-swap.png');
    const light = await session.run(() => {
      const tema = window.MarnovikSettings.get().tema;
      window.MarnovikSettings.set({ tema: 'avorio' });
      return tema;
    });
    await keepLyricsShot('lyrics-swap-light.png');
    await session.click('#lyricsSwapBtn');
    await keepLyricsShot('lyrics-panel-light.png');
    await session.run((tema) => window.MarnovikSettings.set({ tema }), light.ok);

    // Unknown to the service: the related tracks instead.
    assert.equal((await play(UNKNOWN)).err, undefined);
    const fallback = await session.waitFor(() => {
      const r = document.getElementById('npRipiego');
      return !r.classList.contains('hidden') && r.querySelector('.np-rip-nota') ? r.textContent : null;
    }, 'the fallback', 20000);
    assert.match(fallback, /Per questo brano non c'è un testo\./);
    assert.match(fallback, /Dall'album «Prove»/);
    await session.keepScreenshot('lyrics-fallback.png');

    // The service turns everyone away: the cached lyrics still come, without a request.
    await service(false);
    assert.equal((await play(SYNCED)).err, undefined);
    await session.waitFor(() => document.querySelectorAll('#npLyrics .np-line').length === 8, 'the cached lines');

    await stop();
    const cache = JSON.parse(readFileSync(join(process.env.XDG_DATA_HOME, 'com.marnovik.app', 'lyrics_cache.json'), 'utf8'));
    assert.equal(Object.keys(cache.entries).length, 2);
    await start();
    assert.equal((await play(SYNCED)).err, undefined);
    await session.waitFor(() => document.querySelectorAll('#npLyrics .np-line').length === 8, 'the lines from the cache file');

    // A track never looked up needs the service: the retry box, which works once it is back.
    assert.equal((await play(PLAIN)).err, undefined);
    await session.waitFor(() => !!document.querySelector('#npLyrics .np-riprova'), 'the retry button', 20000);
    const failed = await session.run(panel);
    assert.equal(failed.ok.title, PLAIN);
    assert.match(failed.ok.text, /Impossibile scaricare il testo\. Controlla la connessione\./);
    await session.keepScreenshot('lyrics-retry.png');
    await service(true);
    await session.click('#npLyrics .np-riprova');
    const text = await session.waitFor(() => {
      const t = document.getElementById('npLyrics').textContent;
      return t.startsWith('Parole semplici') ? t : null;
    }, 'the plain lyrics after the retry', 20000);
    assert.equal(text, 'Parole semplici\nsenza tempi');
    await session.run(() => window.MarnovikAPI.pause());
  });

  test('the longest text follows the song while the window answers at once; a 900 × 600 window still shows three of its lines', async () => {
    await checkLongLyrics(session, 'lyrics');
  });
});
