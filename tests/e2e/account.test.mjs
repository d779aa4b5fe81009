// The account in the real window, against the loopback music server that scripts/e2e runs: the
// profile page signed in, a heart that reaches the server, the account's history by day and the
// question before clearing it, and signing out while an account track plays, in both looks. The
// sign-in itself goes through marnovik-cli on this suite's own data folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Driver, signInWithCli, until } from '../harness/webdriver.mjs';
import { soundServer, writeTracks } from '../harness/sound.mjs';

const server = process.env.ORVALIN_E2E_MUSIC_SERVER;
const skip = server ? false : 'no loopback music server (scripts/e2e starts it)';

// Its own data folder, so that the other suites keep their signed-out device source.
const home = mkdtempSync(join(tmpdir(), 'orvalin-account-'));
process.env.XDG_DATA_HOME = home;

let driver;
let session;
const ACCOUNT_CLEAR =
  'Vengono cancellati tutti gli ascolti del tuo account, su ogni dispositivo, e quelli registrati su questo. I brani e le playlist non si toccano.';
before(async () => {
  if (skip) return;
  signInWithCli(server);
  driver = await Driver.start();
  session = await driver.newSession();
  await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the end of start-up', 30000);
  // The page's own start-up loads the account's library.
  const loaded = await session.run(() => window.Marnovik.tracks.length);
  assert.equal(loaded.ok, 12);
  await session.setContentSize(1200, 800);
});
after(async () => {
  await session?.close().catch(() => {});
  await driver?.stop();
  rmSync(home, { recursive: true, force: true });
});

async function element(selector) {
  const el = await session.send('POST', '/element', { using: 'css selector', value: selector });
  return Object.values(el)[0];
}
async function click(selector) {
  await session.send('POST', `/element/${await element(selector)}/click`, {});
}
const favourites = async () => (await (await fetch(server + '/api/me/favorites')).json()).map((f) => f.trackId);

describe('the account in the program window', { skip }, () => {
  test('the profile page shows the account, the banner and the storage box', async () => {
    await click('.tab[data-tab="profile"]');
    const r = await session.waitFor(() => {
      const $ = (id) => document.getElementById(id);
      if ($('profileStatus').textContent !== 'Connesso' || $('cloudSpace').classList.contains('hidden')) return null;
      return {
        name: $('profileConnectedUsername').textContent,
        label: $('librarySourceLabel').textContent,
        banner: getComputedStyle($('maxBanner')).display !== 'none',
        space: $('cloudSpaceText').textContent,
        full: $('cloudSpaceFill').classList.contains('full'),
        grace: $('cloudGrace').textContent,
        panel: !$('panel-profile').classList.contains('hidden'),
        source: window.Marnovik.activeSource,
      };
    }, 'the signed-in profile page', 15000);
    assert.deepEqual(r, {
      name: 'mario',
      label: 'mario',
      banner: true,
      space: '0.93 GB di 1.0 GB',
      full: true,
      grace: 'Il tuo piano Cloud e’ scaduto. Puoi scaricare i tuoi file dal sito entro il 5 marzo 2026; dopo quella data verranno eliminati.',
      panel: true,
      source: 'profile',
    });
    await session.keepScreenshot('account-profile-wide.png');
    // The light theme as the settings apply it, then the theme the page had.
    const before = await session.run(() => {
      const tema = window.MarnovikSettings.get().tema;
      window.MarnovikSettings.set({ tema: 'avorio' });
      return tema;
    });
    await session.keepScreenshot('account-profile-light.png');
    await session.run((tema) => window.MarnovikSettings.set({ tema }), before.ok);
    await session.setContentSize(600, 800);
    await session.keepScreenshot('account-profile-narrow.png');
    await session.setContentSize(1200, 800);
  });

  test("the history view shows the account's days", async () => {
    await click('.tab[data-tab="history"]');
    const r = await session.waitFor(() => {
      const days = [...document.querySelectorAll('#historyContent .history-day')];
      if (!days.length) return null;
      return days.map((d) => [
        d.querySelector('h3').textContent,
        [...d.querySelectorAll('.item-title')].map((t) => t.textContent),
      ]);
    }, 'the history by day', 15000);
    assert.equal(r.length, 3);
    assert.deepEqual(r[0], ['Oggi', ['Brano del server 1', 'Brano del server 2']]);
    assert.deepEqual(r[1], ['Ieri', ['Brano del server 3']]);
    assert.deepEqual(r[2][1], ['Brano del server 4', 'Ascoltato altrove']);
    await session.keepScreenshot('account-history.png');
  });

  test("with this device's log empty, \"Svuota cronologia\" asks about the account's history on every device", async () => {
    await askToClearHistory('full');
  });

  test('a heart from the track menu reaches the server and shows in the favourites view', async () => {
    assert.deepEqual(await favourites(), []);
    await click('#historyContent .history-day .item-kebab');
    await session.waitFor(() => !document.getElementById('contextMenu').classList.contains('hidden'), 'the track menu');
    await click('#ctxFavBtn');
    await until(async () => (await favourites()).length > 0, 'the heart at the server');
    assert.deepEqual(await favourites(), ['srv-1']);
    await session.run(() => window.MarnovikUI.openFavorites());
    const r = await session.waitFor(() => {
      const titles = [...document.querySelectorAll('#favoritesTracks .item-title')].map((t) => t.textContent);
      return titles.length ? { titles, meta: document.getElementById('favoritesMeta').textContent } : null;
    }, 'the favourites view');
    assert.deepEqual(r, { titles: ['Brano del server 1'], meta: '1 brano' });
  });
});

// Pictures of what the window shows now, wide and at 900 × 600, in the page's theme and the light one.
async function shots(name) {
  const tema = (await session.run(() => window.MarnovikSettings.get().tema)).ok;
  for (const [w, h] of [[1200, 800], [900, 600]]) {
    await session.setContentSize(w, h);
    for (const t of [tema, 'avorio']) {
      await session.run((x) => window.MarnovikSettings.set({ tema: x }), t);
      await session.keepScreenshot(`${name}-${w}x${h}-${t}.png`);
    }
    await session.run((x) => window.MarnovikSettings.set({ tema: x }), tema);
  }
  await session.setContentSize(1200, 800);
}

// The history view lists the account's listens; the question says where they go, and is let be.
async function askToClearHistory(look) {
  await click('.tab[data-tab="history"]');
  await session.waitFor(() => document.querySelector('#historyContent .history-day') !== null, 'the history by day', 15000);
  await click('#clearListenHistoryBtn');
  const asked = await session.waitFor(() => {
    const $ = (id) => document.getElementById(id);
    return !$('confirmModal').classList.contains('hidden') && [$('confirmTitle').textContent, $('confirmMessage').textContent];
  }, 'the question');
  assert.deepEqual(asked, ['Svuota la cronologia', ACCOUNT_CLEAR]);
  await shots(`account-history-clear-${look}`);
  await click('#confirmCancelBtn');
  await session.waitFor(() => document.getElementById('confirmModal').classList.contains('hidden'), 'the question let be');
}

async function signOut(look) {
  const me = (await session.run(() => localStorage.getItem('orvalin_device_id'))).ok;
  const atRelay = async () => ((await (await fetch(server + '/api/remote/devices')).json()).find((d) => d.id === me) || {}).online;
  await until(async () => (await atRelay()) === true, 'this device at the relay');
  // Where sound can play, an account track plays while the user signs out.
  const sound = soundServer();
  if (sound) {
    writeTracks(home, home, [{ file: 'stream.mp3', title: 'Flusso' }], { tone: ['60', 'sine', '500', 'vol', '0.4'], bitrate: '64' });
    const put = await fetch(server + '/e2e/stream', { method: 'PUT', body: readFileSync(join(home, 'stream.mp3')) });
    assert.equal(put.status, 204);
    await session.run(() => window.MarnovikCatalog.playFast(window.Marnovik.tracks.map((t) => t.id), 0, false));
    await session.waitFor(async () => {
      const s = await window.MarnovikAPI.getSnapshot();
      return s.status === 'playing' && document.getElementById('title').textContent === s.currentTrack.title;
    }, 'an account track playing', 20000);
  }
  await click('.tab[data-tab="profile"]');
  await session.waitFor(() => document.getElementById('profileStatus').textContent === 'Connesso', 'the signed-in profile page');
  await click('#profileLogoutBtn');
  if (sound) {
    // The player's events reach the page after its snapshot has stopped: wait for the page too.
    const r = await session.waitFor(async () => {
      const s = await window.MarnovikAPI.getSnapshot();
      if (s.status !== 'stopped') return null;
      const $ = (id) => document.getElementById(id);
      const seen = { current: s.currentTrack, queue: s.queue.length, bar: $('title').textContent, panel: $('npTitle').textContent, lyrics: $('npLyrics').textContent, shown: window.Marnovik.queue.length };
      return seen.bar === 'Nessun brano' && seen.shown === 0 && seen.lyrics === 'Nessun brano in riproduzione.' ? seen : null;
    }, 'the player stopped at the sign-out, and the page empty', 15000).catch((e) => e.message);
    assert.deepEqual(r, { current: null, queue: 0, bar: 'Nessun brano', panel: 'Nessun brano', lyrics: 'Nessun brano in riproduzione.', shown: 0 });
  }
  await until(async () => (await atRelay()) === false, 'this device gone from the relay');
  const r = await session.waitFor(() => {
    const $ = (id) => document.getElementById(id);
    // The label is redrawn before the profile view and the store's source: wait for all three.
    if ($('librarySourceLabel').textContent !== 'Utente Locale') return null;
    if ($('profileStatus').textContent === 'Connesso' || window.Marnovik.activeSource !== 'device') return null;
    return {
      status: $('profileStatus').textContent,
      signedOut: !$('profileLoggedOut').classList.contains('hidden'),
      notice: !$('localSourceNotice').classList.contains('hidden'),
      source: window.Marnovik.activeSource,
    };
  }, 'the device source after signing out', 15000);
  assert.deepEqual(r, { status: 'Non connesso', signedOut: true, notice: true, source: 'device' });
  await click('.tab[data-tab="home"]');
  await shots(`account-signed-out-${look}`);
}

describe('signing out', { skip }, () => {
  test('"Disconnetti" gives "Utente Locale", stops the account\'s track with an empty bar, panel and queue, and leaves the relay', async () => {
    await signOut('full');
  });
});

// The same question and sign-out in a window that paints the light page in software.
describe('the light page', { skip }, () => {
  before(async () => {
    await session.close().catch(() => {});
    await driver.stop();
    signInWithCli(server);
    driver = await Driver.start({ rendering: 'software' });
    session = await driver.newSession();
    await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the end of start-up', 30000);
    await session.setContentSize(1200, 800);
  });

  test('asks about the account\'s history on every device, and signs out to an empty bar', async () => {
    assert.equal((await session.run(() => document.documentElement.classList.contains('orv-leggero'))).ok, true);
    await askToClearHistory('light');
    await signOut('light');
  });
});
