// Adding songs in the real window on the profile source, against the loopback music server that
// scripts/e2e runs: the search modal adds a song found by the server, and "Aggiungi canzone"
// sends two generated MP3 files picked in the dialog, answered through the test hook as
// marnovik-cli answers it. The sign-in goes through marnovik-cli on this suite's own data folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Driver, signInWithCli } from '../harness/webdriver.mjs';
import { writeTracks } from '../harness/sound.mjs';

const server = process.env.ORVALIN_E2E_MUSIC_SERVER;
const skip = server ? false : 'no loopback music server (scripts/e2e starts it)';

const home = mkdtempSync(join(tmpdir(), 'orvalin-songs-'));
process.env.XDG_DATA_HOME = home;
const work = mkdtempSync(join(tmpdir(), 'orvalin-songs-files-'));

// Two short MP3 files with different tones, so their bytes differ.
const files = [
  { name: 'Prima prova.mp3', freq: 440 },
  { name: 'Città blu.mp3', freq: 660 },
].map((f) => {
  const path = join(work, f.name);
  return { ...f, path };
});

let driver;
let session;
before(async () => {
  if (skip) return;
  writeTracks(work, work, files.map((f) => ({ file: f.name, tone: ['1', 'sine', String(f.freq), 'vol', '0.5'] })), {});
  signInWithCli(server);
  driver = await Driver.start();
  session = await driver.newSession();
  await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the end of start-up', 30000);
  await session.setContentSize(1200, 800);
});
after(async () => {
  await session?.close().catch(() => {});
  await driver?.stop();
  rmSync(home, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
});

const titles = () => session.run(() => window.Marnovik.tracks.map((t) => t.title));

describe('adding songs in the program window', { skip }, () => {
  test('"Cerca canzone" shows the server\'s message and the song joins the library', async () => {
    const before = (await titles()).ok;
    await session.waitFor(() => !document.getElementById('fetchSongBtn').classList.contains('hidden'), 'the top-bar buttons');
    await session.click('#fetchSongBtn');
    const field = await session.element('#fetchQuery');
    const focused = await session.run(() => document.activeElement && document.activeElement.id);
    assert.equal(focused.ok, 'fetchQuery');
    await session.send('POST', `/element/${field}/value`, { text: "Sere d'estate Lina Ferri" });
    await session.keepScreenshot('songs-fetch-typed.png');
    await session.click('#fetchGo');
    const stato = await session.waitFor(() => {
      const s = document.getElementById('fetchStato');
      return s.classList.contains('ok') ? [s.className, s.textContent] : null;
    }, 'the outcome of the search', 20000);
    assert.deepEqual(stato, ['fetch-stato ok', "Trovato e aggiunto: «Sere d'estate Lina Ferri»"]);
    await session.keepScreenshot('songs-fetch-found.png');
    await session.waitFor(() => window.Marnovik.tracks.some((t) => t.title === "Sere d'estate Lina Ferri"), 'the new track in the library', 15000);
    assert.equal((await titles()).ok.length, before.length + 1);

    // The waiting state and the failure state, as drawn in each layout and the light theme.
    await session.run(() => {
      const s = document.getElementById('fetchStato');
      s.className = 'fetch-stato attesa';
      s.textContent = "Cerco «Sere d'estate Lina Ferri»… può volerci qualche secondo.";
      document.getElementById('fetchBeam').classList.remove('hidden');
    });
    await session.keepScreenshot('songs-fetch-waiting.png');
    await session.setContentSize(600, 800);
    await session.keepScreenshot('songs-fetch-narrow.png');
    await session.setContentSize(1200, 800);
    const tema = await session.run(() => {
      const was = window.MarnovikSettings.get().tema;
      window.MarnovikSettings.set({ tema: 'avorio' });
      const s = document.getElementById('fetchStato');
      s.className = 'fetch-stato no';
      s.textContent = 'Non sono riuscito a trovarla.';
      document.getElementById('fetchBeam').classList.add('hidden');
      return was;
    });
    await session.keepScreenshot('songs-fetch-light.png');
    await session.run((was) => window.MarnovikSettings.set({ tema: was }), tema.ok);
    await session.click('#fetchClose');
    const closed = await session.run(() => document.getElementById('fetchModal').classList.contains('hidden'));
    assert.equal(closed.ok, true);
  });

  test('"Aggiungi canzone" sends the two picked files and sums up', async () => {
    const queued = await session.run((paths) => window.__orvHost.call('__orv_test_dialog', { dialog: paths }), files.map((f) => f.path));
    assert.deepEqual(queued, { ok: null });
    await session.click('#addSongBtn');
    const toast = await session.waitFor(() => {
      const t = document.getElementById('toast');
      return t && t.classList.contains('visible') && /aggiunt/.test(t.textContent) ? t.textContent : null;
    }, 'the summary toast', 20000);
    assert.equal(toast, '2 brani aggiunti.');
    // The toast comes before the library reload that ends the run: wait for the button back on.
    const label = await session.waitFor(() => {
      const b = document.getElementById('addSongBtn');
      return b.disabled ? null : [b.querySelector('span').textContent, b.disabled];
    }, 'the end of the run', 15000);
    assert.deepEqual(label, ['Aggiungi canzone', false]);

    const uploads = await (await fetch(server + '/__fake/uploads')).json();
    assert.deepEqual(uploads.map((u) => u.filename), files.map((f) => f.name));
    for (let i = 0; i < files.length; i++) {
      assert.ok(Buffer.from(uploads[i].base64, 'base64').equals(readFileSync(files[i].path)), `the bytes of ${files[i].name}`);
    }
    await session.waitFor(() => ['Prima prova', 'Città blu'].every((n) => window.Marnovik.tracks.some((t) => t.title === n)), 'the uploads in the library', 15000);
    await session.keepScreenshot('songs-upload-toast.png');
  });
});
