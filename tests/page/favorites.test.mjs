// Favourites and the listening history: the two keys by source, the hearts, the alignment with
// the account, the listening log and the history view by day.
process.env.TZ = 'Europe/Rome';
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { deferred, framesUntil, openPage, settle } from './page.mjs';
import { clockAt } from './clock.mjs';

const DAY = 86400000;
const inside = ['logListen', 'loadListenLog', 'loadFavs', 'etichettaGiorno'];

async function open({ answers = {}, storage = {}, now = { value: Date.UTC(2026, 5, 15, 10) } } = {}) {
  const page = await openPage({
    answers: { get_active_source: () => 'device', get_playlists: () => [], ...answers },
    before: (w) => {
      for (const [k, v] of Object.entries(storage)) w.localStorage.setItem(k, v);
      clockAt(now)(w);
    },
    expose: { 'catalog.js': inside },
  });
  await settle(30);
  page.now = now;
  page.cat = page.window.MarnovikCatalog;
  page.in = page.window.__inner;
  page.get = (k) => page.window.localStorage.getItem(k);
  return page;
}

const tracks = (n, f = (i) => ({})) =>
  Array.from({ length: n }, (_, i) => ({ id: 't' + i, title: 'Brano ' + i, artist: 'Artista', ...f(i) }));

describe('favourites', () => {
  test('the profile key starts as a copy of the device key, which stays', async () => {
    const page = await open({ storage: { orvalin_favorites: '["a","b"]' } });
    try {
      page.window.Marnovik.activeSource = 'profile';
      assert.equal(page.cat.isFavorite('a'), true);
      assert.equal(page.get('orvalin_favorites_profile'), '["a","b"]');
      page.cat.toggleFavorite('a');
      assert.equal(page.get('orvalin_favorites_profile'), '["b"]');
      assert.equal(page.get('orvalin_favorites'), '["a","b"]');
      page.window.Marnovik.activeSource = 'device';
      assert.equal(page.cat.isFavorite('a'), true);
      // Unreadable storage reads as no favourite.
      page.window.localStorage.setItem('orvalin_favorites', '{oops');
      assert.equal(page.in.loadFavs().size, 0);
    } finally {
      await page.close();
    }
  });

  test('a heart tells the account only on the profile source, without waiting, and toasts', async () => {
    const page = await open({
      answers: { set_favorite: () => Promise.reject('errore di rete: giù') },
      storage: { orvalin_favorites_profile: '[]' },
    });
    try {
      const toasts = [];
      page.window.MarnovikPlayer.showToast = (t) => toasts.push(t);
      assert.equal(page.cat.toggleFavorite('t1'), true);
      assert.equal(page.host.calls.filter((c) => c.cmd === 'set_favorite').length, 0);
      page.window.Marnovik.activeSource = 'profile';
      assert.equal(page.cat.toggleFavorite('t1'), true);
      assert.equal(page.cat.toggleFavorite('t1'), false);
      await settle();
      const sent = page.host.calls.filter((c) => c.cmd === 'set_favorite').map((c) => [c.args.trackId, c.args.on]);
      assert.deepEqual(sent, [['t1', true], ['t1', false]]);
      assert.deepEqual(toasts, ['Aggiunto ai preferiti ♥', 'Aggiunto ai preferiti ♥', 'Rimosso dai preferiti']);
      // The failed request keeps the local list as it is.
      assert.equal(page.get('orvalin_favorites_profile'), '[]');
      assert.equal(page.get('orvalin_favorites'), '["t1"]');
    } finally {
      await page.close();
    }
  });

  test('the alignment replaces the profile list only, and only on the profile source', async () => {
    const cases = [
      // [get_favorites, get_active_source, profile key after]
      [() => null, () => 'device', '["local"]'],
      [() => [{ trackId: 's1' }], () => 'device', '["local"]'],
      [() => [{ trackId: 's2' }, { trackId: 's1' }], () => 'profile', '["s2","s1"]'],
      [() => [{ trackId: 's3' }], () => Promise.reject('io error: x'), '["s3"]'],
      [() => Promise.reject('errore di rete: x'), () => 'profile', '["local"]'],
    ];
    for (const [favs, source, after] of cases) {
      let aligned = false;
      const page = await open({
        answers: { get_favorites: () => (aligned ? favs() : null), get_active_source: () => (aligned ? source() : 'device') },
        storage: { orvalin_favorites: '["dev"]', orvalin_favorites_profile: '["local"]' },
      });
      try {
        aligned = true;
        await page.cat.syncFavoritesFromServer();
        assert.equal(page.get('orvalin_favorites_profile'), after, String(favs));
        assert.equal(page.get('orvalin_favorites'), '["dev"]');
      } finally {
        await page.close();
      }
    }
  });

  test('the view lists favourites in library order, and the empty state', async () => {
    const page = await open({ storage: { orvalin_favorites: '["t2","gone","t0"]' } });
    try {
      page.window.Marnovik.tracks = tracks(3, (i) => ({ cover: i === 0 ? '/covers/a.jpg' : '' }));
      page.window.Marnovik.currentView = 'favorites';
      page.cat.renderFavorites();
      const titles = () => [...page.$('favoritesTracks').querySelectorAll('.item-title')].map((e) => e.textContent);
      assert.deepEqual(titles(), ['Brano 0', 'Brano 2']);
      assert.equal(page.$('favoritesMeta').textContent, '2 brani');
      // With more tracks than hearts the hearts are looked up by id rather than the library walked.
      page.window.Marnovik.tracks = tracks(4, (i) => ({ cover: i === 0 ? '/covers/a.jpg' : '' }));
      page.cat.renderFavorites();
      assert.deepEqual(titles(), ['Brano 0', 'Brano 2']);
      assert.equal(page.$('favoritesCover').classList.contains('con-foto'), true);
      page.window.localStorage.setItem('orvalin_favorites', '["gone"]');
      page.cat.renderFavorites();
      assert.equal(page.$('favoritesMeta').textContent, '0 brani');
      assert.equal(page.$('favoritesCover').classList.contains('con-foto'), false);
      assert.equal(page.$('favoritesTracks').querySelector('.sv-titolo').textContent, 'Nessun preferito, per ora');
    } finally {
      await page.close();
    }
  });
});

describe('listening log', () => {
  test('one entry within 45 s, two from 45 s on or with another in between; off records nothing', async () => {
    const page = await open();
    try {
      const t0 = page.now.value;
      const ids = () => [...page.in.loadListenLog()].map((e) => e.id + '@' + (e.at - t0) / 1000);
      page.in.logListen('a');
      page.now.value = t0 + 44999;
      page.in.logListen('a');
      assert.deepEqual(ids(), ['a@0']);
      page.now.value = t0 + 45000;
      page.in.logListen('a');
      page.now.value = t0 + 46000;
      page.in.logListen('b');
      page.in.logListen('a');
      assert.deepEqual(ids(), ['a@46', 'b@46', 'a@45', 'a@0']);
      page.in.logListen('');
      page.window.MarnovikSettings.get = () => ({ cronologia: false });
      page.now.value = t0 + DAY;
      page.in.logListen('c');
      assert.equal(ids().length, 4);
    } finally {
      await page.close();
    }
  });

  test('at 3,000 entries a new one drops the oldest', async () => {
    const full = JSON.stringify(Array.from({ length: 3000 }, (_, i) => ({ id: 'x' + i, at: i })));
    const page = await open({ storage: { orvalin_listen_log: full } });
    try {
      page.in.logListen('nuovo');
      const log = page.in.loadListenLog();
      assert.equal(log.length, 3000);
      assert.equal(log[0].id, 'nuovo');
      assert.equal(log[2999].id, 'x2998');
    } finally {
      await page.close();
    }
  });
});

describe('history view', () => {
  const local = (y, m, d, h = 12) => new Date(y, m - 1, d, h).getTime();
  const days = (page) => [...page.$('historyContent').querySelectorAll('.history-day')];
  const more = (page) => page.$('historyContent').querySelector('button.btn.ghost');

  async function showHistory(answers, storage) {
    const page = await open({ answers, storage, now: { value: local(2026, 6, 15, 18) } });
    page.window.Marnovik.tracks = tracks(500);
    page.window.Marnovik.currentView = 'history';
    return page;
  }

  test('eight days draw seven, then "Mostra altro (1 giorni)", then the last day', async () => {
    const entries = Array.from({ length: 8 }, (_, d) => ({ trackId: 't' + d, at: local(2026, 6, 15 - d) }));
    const page = await showHistory({ get_listen_history: () => entries });
    try {
      await page.cat.renderHistory();
      assert.equal(days(page).length, 7);
      assert.equal(more(page).textContent, 'Mostra altro (1 giorni)');
      const first = days(page)[0];
      more(page).click();
      assert.equal(days(page).length, 8);
      assert.equal(days(page)[0], first, 'drawn blocks are kept');
      assert.equal(more(page), null);
      const heads = days(page).map((d) => d.querySelector('h3').textContent);
      assert.deepEqual(heads.slice(0, 2), ['Oggi', 'Ieri']);
      assert.equal(days(page)[0].querySelector('.history-conto').textContent, '1 brano ascoltato');
      assert.match(days(page)[0].querySelector('.item-sub').textContent, /^12:00 · Artista$/);
    } finally {
      await page.close();
    }
  });

  test('one day of 400 entries is drawn whole; slices stop at 300 entries before a day', async () => {
    const entries = [
      ...Array.from({ length: 400 }, (_, i) => ({ trackId: 't' + i, at: local(2026, 6, 15, 10) })),
      { trackId: 't1', at: local(2026, 6, 14) },
    ];
    const page = await showHistory({ get_listen_history: () => entries });
    try {
      await page.cat.renderHistory();
      assert.equal(days(page).length, 1);
      await framesUntil(page.window, () => days(page)[0].querySelectorAll('.item').length >= 400, 'the 400 rows');
      assert.equal(days(page)[0].querySelectorAll('.item').length, 400);
      assert.equal(days(page)[0].querySelector('.history-conto').textContent, '400 brani ascoltati');
      assert.equal(more(page).textContent, 'Mostra altro (1 giorni)');
    } finally {
      await page.close();
    }
  });

  test('the account entries stand in for tracks the library lacks; untitled ones are left out', async () => {
    const entries = [
      { trackId: 'fuori', at: local(2026, 6, 15), title: 'Dal server', artist: 'Ospite' },
      { trackId: 'senza', at: local(2026, 6, 15) },
      { trackId: 't3', at: 'non una data' },
      { trackId: 't4', at: local(2026, 6, 15) },
    ];
    const page = await showHistory({ get_listen_history: () => entries });
    try {
      await page.cat.renderHistory();
      const titles = [...page.$('historyContent').querySelectorAll('.item-title')].map((e) => e.textContent);
      assert.deepEqual(titles, ['Dal server', 'Brano 4']);
      assert.equal(page.$('historyContent').querySelector('.history-nota'), null);
    } finally {
      await page.close();
    }
  });

  test('off the profile source, or on a failure, the local log; with recording off a note', async () => {
    const log = JSON.stringify([{ id: 't1', at: local(2026, 6, 15) }, { id: 'gone', at: local(2026, 6, 15) }]);
    for (const answer of [() => null, () => Promise.reject('max_required')]) {
      const page = await showHistory({ get_listen_history: answer }, { orvalin_listen_log: log });
      try {
        await page.cat.renderHistory();
        const titles = [...page.$('historyContent').querySelectorAll('.item-title')].map((e) => e.textContent);
        assert.deepEqual(titles, ['Brano 1']);
        page.window.MarnovikSettings.get = () => ({ cronologia: false });
        await page.cat.renderHistory();
        assert.equal(page.$('historyContent').firstElementChild.className, 'history-nota');
      } finally {
        await page.close();
      }
    }
  });

  test('only the latest request draws, and only while the view is shown', async () => {
    const answers = [];
    const page = await showHistory({
      get_listen_history: () => {
        const d = deferred();
        answers.push(d);
        return d.promise;
      },
    });
    try {
      const first = page.cat.renderHistory();
      const second = page.cat.renderHistory();
      assert.equal(page.$('historyContent').querySelector('.sto-caricando').textContent, 'Carico la cronologia…');
      answers[1].resolve([{ trackId: 't2', at: local(2026, 6, 15) }]);
      await second;
      answers[0].resolve([{ trackId: 't1', at: local(2026, 6, 15) }]);
      await first;
      const titles = () => [...page.$('historyContent').querySelectorAll('.item-title')].map((e) => e.textContent);
      assert.deepEqual(titles(), ['Brano 2']);
      const third = page.cat.renderHistory();
      page.window.Marnovik.currentView = 'home';
      answers[2].resolve([{ trackId: 't3', at: local(2026, 6, 15) }]);
      await third;
      assert.equal(page.$('historyContent').querySelector('.sto-caricando') !== null, true);
    } finally {
      await page.close();
    }
  });

  test('day labels count rounded midnights across both clock changes', async () => {
    const page = await open({ now: { value: local(2026, 3, 30, 0, 30) } });
    try {
      const label = page.in.etichettaGiorno;
      const cases = [
        // the day after the spring change (a 23-hour day in between)
        [local(2026, 3, 30, 0, 30), local(2026, 3, 30, 0), 'Oggi'],
        [local(2026, 3, 30, 0, 30), new Date(2026, 2, 29, 23, 59).getTime(), 'Ieri'],
        [local(2026, 3, 30, 0, 30), new Date(2026, 2, 28, 1).getTime(), 'Sab 28 mar 2026'],
        // the day after the autumn change (a 25-hour day in between)
        [new Date(2026, 9, 26, 23, 30).getTime(), new Date(2026, 9, 25, 0, 10).getTime(), 'Ieri'],
        [new Date(2026, 9, 26, 23, 30).getTime(), new Date(2026, 9, 24, 23, 50).getTime(), 'Sab 24 ott 2026'],
        // a day in the future is written out
        [local(2026, 3, 30), local(2026, 4, 1), 'Mer 1 apr 2026'],
      ];
      for (const [now, at, expected] of cases) {
        page.now.value = now;
        assert.equal(label(at), expected, new Date(at).toString());
      }
    } finally {
      await page.close();
    }
  });

  // The view drawn as the user sees it, then its clear button pressed: the toasts that follow.
  async function pressClear(page) {
    const toasts = [];
    page.window.MarnovikPlayer.showToast = (t) => toasts.push(t);
    await page.cat.renderHistory();
    page.$('clearListenHistoryBtn').click();
    await settle();
    return toasts;
  }

  test('"Svuota cronologia" on an empty log only says so; otherwise it asks first', async () => {
    const page = await showHistory({ get_listen_history: () => null, clear_listen_history: () => false });
    try {
      assert.deepEqual(await pressClear(page), ['La cronologia è già vuota.']);
      assert.equal(page.host.calls.some((c) => c.cmd === 'clear_listen_history'), false);
      // A track starting while the view is open is logged and redrawn.
      page.in.logListen('t1');
      const toasts = await pressClear(page);
      assert.equal(page.$('confirmTitle').textContent, 'Svuota la cronologia');
      page.$('confirmOkBtn').click();
      await settle();
      assert.equal(page.in.loadListenLog().length, 0);
      assert.equal(page.host.calls.some((c) => c.cmd === 'clear_listen_history'), true);
      assert.deepEqual(toasts, ['Cronologia svuotata.']);
    } finally {
      await page.close();
    }
  });

  test('"Svuota cronologia" goes by what the view shows, and on the account says every device loses it', async () => {
    const DEVICE = 'Vengono cancellati tutti gli ascolti registrati su questo dispositivo. I brani e le playlist non si toccano.';
    const ACCOUNT =
      'Vengono cancellati tutti gli ascolti del tuo account, su ogni dispositivo, e quelli registrati su questo. I brani e le playlist non si toccano.';
    const listen = JSON.stringify([{ id: 't1', at: local(2026, 6, 15) }]);
    // [source, the account's history, this device's log, dialog text or the toast]
    const cases = [
      ['profile', [{ trackId: 't2', at: local(2026, 6, 15) }], '[]', ACCOUNT],
      ['profile', [], listen, 'La cronologia è già vuota.'],
      ['device', null, listen, DEVICE],
      ['device', null, JSON.stringify([{ id: 'gone', at: local(2026, 6, 15) }]), 'La cronologia è già vuota.'],
    ];
    for (const [source, account, log, expected] of cases) {
      const page = await showHistory(
        { get_active_source: () => source, get_listen_history: () => account, clear_listen_history: () => true },
        { orvalin_listen_log: log },
      );
      const what = source + ' ' + JSON.stringify(account) + ' ' + log;
      try {
        const toasts = await pressClear(page);
        if (expected === 'La cronologia è già vuota.') {
          assert.deepEqual(toasts, [expected], what);
          assert.equal(page.$('confirmModal').classList.contains('hidden'), true, what);
          continue;
        }
        assert.equal(page.$('confirmMessage').textContent, expected, what);
        page.$('confirmOkBtn').click();
        await settle();
        assert.equal(page.host.calls.filter((c) => c.cmd === 'clear_listen_history').length, 1, what);
        assert.deepEqual(toasts, ['Cronologia svuotata.'], what);
        // The settings dialog's clear does the same, so it says the same.
        page.$('setClearListen').click();
        await settle();
        assert.equal(page.$('confirmMessage').textContent, expected, what);
      } finally {
        await page.close();
      }
    }
  });
});
