// The new-version notice at start and the about section's manual check, on a hand-driven clock.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { moduleSource, openPage, settle } from './page.mjs';
import { installClock } from './clock.mjs';

const info = (latest, over = {}) => ({
  current: '4.4.0',
  latest,
  url: 'https://www.vey.example/orvalin/' + latest,
  notes: '',
  updateAvailable: true,
  ...over,
});

// `storage` is the local storage the page starts with (kept across "restarts" by the caller).
async function open({ answers, storage = {} }) {
  let clock;
  const page = await openPage({
    answers: { get_active_source: () => 'device', get_playlists: () => [], ...answers },
    before: (w) => {
      clock = installClock(w);
      for (const [k, v] of Object.entries(storage)) w.localStorage.setItem(k, v);
    },
  });
  await settle(20);
  return { page, clock };
}
const checks = (page) => page.host.calls.filter((c) => c.cmd === 'check_update').length;
const shown = (page) => !page.$('updateBanner').classList.contains('hidden');
const keep = (page) => ({ orvalin_update_ignorata: page.window.localStorage.getItem('orvalin_update_ignorata') ?? '' });

describe('the new-version banner', () => {
  test('one check 3 s after the module loads, then the banner with its texts', async () => {
    const { page, clock } = await open({ answers: { check_update: () => info('4.5.0') } });
    try {
      await clock.advance(2999);
      assert.equal(checks(page), 0);
      assert.equal(shown(page), false);
      await clock.advance(1);
      assert.equal(checks(page), 1);
      assert.equal(shown(page), true);
      assert.equal(page.$('updateTitolo').textContent, 'Orvalin \u20684.5.0\u2069 è disponibile');
      assert.equal(page.$('updateSotto').textContent, 'Hai la versione \u20684.4.0\u2069.');
      await clock.advance(600000);
      assert.equal(checks(page), 1, 'nothing repeats the check');
    } finally {
      await page.close();
    }
  });

  test('silent for no newer version, any rejection, and with the notices turned off (no request)', async () => {
    const cases = [
      { name: 'not newer', answers: { check_update: () => info('4.4.0', { updateAvailable: false }) }, checks: 1 },
      { name: 'truthy but not true', answers: { check_update: () => info('4.5.0', { updateAvailable: 'yes' }) }, checks: 1 },
      { name: 'null answer', answers: { check_update: () => null }, checks: 1 },
      { name: '404', answers: { check_update: () => { throw 'errore server: 404 Not Found'; } }, checks: 1 },
      { name: 'network', answers: { check_update: () => { throw 'errore di rete: giù'; } }, checks: 1 },
      {
        name: 'notices off',
        answers: { check_update: () => info('4.5.0') },
        storage: { orvalin_impostazioni: JSON.stringify({ avvisiAggiornamento: false }) },
        checks: 0,
      },
    ];
    for (const c of cases) {
      const { page, clock } = await open(c);
      const toast = page.window.MarnovikPlayer.showToast;
      const toasts = [];
      page.window.MarnovikPlayer.showToast = (t) => toasts.push(t);
      try {
        await clock.advance(3000);
        assert.equal(checks(page), c.checks, c.name);
        assert.equal(shown(page), false, c.name);
        assert.deepEqual(toasts, [], c.name);
      } finally {
        page.window.MarnovikPlayer.showToast = toast;
        await page.close();
      }
    }
  });

  test('"Non ora" on 4.5.0 keeps 4.5.0 away at the next start, but not 4.5.1', async () => {
    let latest = '4.5.0';
    const answers = { check_update: () => info(latest) };
    let run = await open({ answers });
    await run.clock.advance(3000);
    assert.equal(shown(run.page), true);
    run.page.$('updateChiudi').click();
    assert.equal(shown(run.page), false);
    const storage = keep(run.page);
    assert.deepEqual(storage, { orvalin_update_ignorata: '4.5.0' });
    assert.equal(run.page.host.calls.filter((c) => c.cmd === 'open_external').length, 0);
    await run.page.close();

    run = await open({ answers, storage });
    await run.clock.advance(3000);
    assert.equal(checks(run.page), 1);
    assert.equal(shown(run.page), false);
    await run.page.close();

    latest = '4.5.1';
    run = await open({ answers, storage });
    await run.clock.advance(3000);
    assert.equal(shown(run.page), true);
    assert.equal(run.page.$('updateTitolo').textContent, 'Orvalin \u20684.5.1\u2069 è disponibile');
    await run.page.close();
  });

  test('"Aggiorna" opens the address, hides the banner, stores nothing: it shows again at the next start', async () => {
    for (const url of ['https://www.vey.example/orvalin/4.5.0', '']) {
      const answers = { check_update: () => info('4.5.0', { url }) };
      let run = await open({ answers });
      await run.clock.advance(3000);
      run.page.$('updateApri').click();
      await settle(10);
      assert.equal(shown(run.page), false);
      const opened = run.page.host.calls.filter((c) => c.cmd === 'open_external').map((c) => c.args.url);
      assert.deepEqual(opened, url ? [url] : []);
      const storage = keep(run.page);
      assert.deepEqual(storage, { orvalin_update_ignorata: '' });
      await run.page.close();

      run = await open({ answers, storage });
      await run.clock.advance(3000);
      assert.equal(shown(run.page), true);
      await run.page.close();
    }
  });
});

describe('the about section', () => {
  test('"Controlla aggiornamenti" ignores the preference and the dismissed version, and leaves the banner', async () => {
    const cases = [
      { answer: () => info('4.5.0'), text: 'È disponibile la versione \u20684.5.0\u2069. Apri il sito per scaricarla.' },
      { answer: () => info('4.4.0', { updateAvailable: false }), text: "Hai già l'ultima versione." },
      { answer: () => { throw 'errore server: 404 Not Found'; }, text: 'Non riesco a contattare il sito: riprova più tardi.' },
    ];
    for (const c of cases) {
      const { page } = await open({
        answers: { check_update: c.answer, get_app_info: () => ({ name: 'Orvalin', version: '4.4.0', platform: 'linux' }) },
        storage: {
          orvalin_impostazioni: JSON.stringify({ avvisiAggiornamento: false }),
          orvalin_update_ignorata: '4.5.0',
        },
      });
      try {
        page.window.MarnovikSettings.apri();
        await settle(10);
        assert.equal(page.$('setUpdateEsito').textContent, '');
        page.$('setCheckUpdate').click();
        assert.equal(page.$('setUpdateEsito').textContent, 'Controllo in corso…');
        await settle(10);
        assert.equal(page.$('setUpdateEsito').textContent, c.text);
        assert.equal(checks(page), 1);
        assert.equal(shown(page), false);
        // Opening the dialog again empties the line.
        page.window.MarnovikSettings.chiudi();
        page.window.MarnovikSettings.apri();
        assert.equal(page.$('setUpdateEsito').textContent, '');
      } finally {
        await page.close();
      }
    }
  });

  test('"Apri il sito" opens the download page of the maker\'s site', async () => {
    const { page } = await open({ answers: {} });
    try {
      page.$('setOpenSite').click();
      await settle(10);
      const site = /const DOWNLOAD_SITE = '([^']*)';/.exec(moduleSource('settings.js'))[1];
      assert.deepEqual(page.host.calls.filter((c) => c.cmd === 'open_external').map((c) => c.args.url), [site + '/download']);
    } finally {
      await page.close();
    }
  });
});
