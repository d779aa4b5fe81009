// The real page in the real window: it starts, shows Home, switches views on a real click and
// tells a command's failure in the user's words. Screenshots are kept for people to look at.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from '../harness/webdriver.mjs';

let driver;
let session;
before(async () => {
  ({ driver, session } = await startPage());
});
after(async () => {
  await session?.close().catch(() => {});
  await driver?.stop();
});

describe('the page in the program window', () => {
  test('starts with its modules, Home the one active view and its tab current', async () => {
    const r = await session.run(() => ({
      globals: ['Marnovik', 'MarnovikVuoto', 'MarnovikAPI', 'MarnovikPlayer', 'MarnovikPlaylists', 'MarnovikQueue',
        'MarnovikCatalog', 'MarnovikSettings', 'MarnovikRemote', 'MarnovikUI'].filter((g) => !window[g]),
      views: [...document.querySelectorAll('.view.active')].map((v) => v.id),
      tabs: [...document.querySelectorAll('.tab[aria-current="page"]')].map((t) => t.dataset.tab),
      currentView: window.Marnovik.currentView,
      styled: getComputedStyle(document.getElementById('view-queue')).display,
      sprite: document.querySelector('svg.icon-sprite').getBoundingClientRect().width,
    }));
    assert.deepEqual(r.ok, { globals: [], views: ['view-home'], tabs: ['home'], currentView: 'home', styled: 'none', sprite: 0 });
    await session.setContentSize(1200, 800);
    await session.keepScreenshot('page-wide.png');
  });

  test('a click on a tab switches the view and the current tab', async () => {
    await session.click('.tab[data-tab="queue"]');
    const r = await session.run(() => ({
      views: [...document.querySelectorAll('.view.active')].map((v) => v.id),
      shown: [...document.querySelectorAll('.view')].filter((v) => getComputedStyle(v).display !== 'none').map((v) => v.id),
      tabs: [...document.querySelectorAll('.tab[aria-current="page"]')].map((t) => t.dataset.tab),
    }));
    assert.deepEqual(r.ok, { views: ['view-queue'], shown: ['view-queue'], tabs: ['queue'] });
    await session.click('.tab[data-tab="profile"]');
    await session.waitFor(() => document.getElementById('view-profile').classList.contains('active'), 'the Profile view');
    await session.keepScreenshot('page-profile.png');
    await session.click('.tab[data-tab="home"]');
  });

  test('a command failure reaches the user as the bridge words it', async () => {
    // The test hook refuses a call without its arguments with the shell's own error text.
    const r = await session.run(async () => {
      const api = window.MarnovikAPI;
      let raw;
      try {
        await window.__orvHost.call('__orv_test_emit', {});
      } catch (e) {
        raw = e;
      }
      window.MarnovikPlayer.showToast(api.umano(raw));
      const toast = document.getElementById('toast');
      return { raw, text: toast.textContent, visible: toast.classList.contains('visible') };
    });
    assert.match(r.ok.raw, /^shell error: /);
    assert.deepEqual({ text: r.ok.text, visible: r.ok.visible }, { text: 'Qualcosa non ha funzionato. Riprova.', visible: true });
    await session.keepScreenshot('page-toast.png');
  });

  test('the confirmation dialog answers through its buttons', async () => {
    const r = await session.run(() => {
      window.__risposta = window.MarnovikUI.confirm('Svuota la cronologia', 'Vengono cancellati tutti gli ascolti.', 'Svuota');
      return !document.getElementById('confirmModal').classList.contains('hidden');
    });
    assert.equal(r.ok, true);
    await session.keepScreenshot('page-confirm.png');
    await session.click('#confirmOkBtn');
    const answer = await session.run(() => window.__risposta);
    assert.equal(answer.ok, true);
  });

  test('the narrow layout keeps two columns and hides the panel', async () => {
    await session.setContentSize(700, 600);
    const r = await session.run(() => ({
      width: window.innerWidth,
      panel: getComputedStyle(document.getElementById('nowPanel')).display,
      favourites: getComputedStyle(document.querySelector('.tab[data-tab="favorites"]')).display,
    }));
    assert.ok(r.ok.width <= 780, `content width ${r.ok.width}`);
    assert.equal(r.ok.panel, 'none');
    assert.notEqual(r.ok.favourites, 'none');
    await session.keepScreenshot('page-narrow.png');
  });
});
