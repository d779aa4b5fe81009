// The search in the page: scores, ranking, caps, the drawing of the search view, the stale-search
// token over a large library, the search field's events and the history of recent searches.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { framesUntil, key, openPage, settle } from './page.mjs';
import { installClock } from './clock.mjs';

function tr(id, title, artist = '', album = '') {
  return { id, title, artist, album, genre: '', year: null, durationSecs: 180, cover: null, addedAt: 0, sampleRate: 44100, format: 'mp3' };
}

async function open(tracks = [], opts = {}) {
  const page = await openPage({ expose: { 'catalog.js': ['punteggioTesto', 'punteggioBrano', 'cercaBrani'] }, ...opts });
  page.window.Marnovik.tracks = tracks;
  page.cat = page.window.MarnovikCatalog;
  page.inner = page.window.__inner;
  return page;
}

const texts = (root, sel) => [...root.querySelectorAll(sel)].map((e) => e.textContent);
const history = (page) => JSON.parse(page.window.localStorage.getItem('orvalin_search_history') || '[]');

describe('scores', () => {
  test('a text against a token', async () => {
    const page = await open();
    try {
      const cases = [
        ['Alba', 'a', 80],
        ['The Apple', 'a', 62],
        ['Banana', 'a', 0],
        ['Banana', 'an', 0],
        ['Banana', 'ana', 33.75],
        ['x'.repeat(24) + 'abc', 'abc', 28],
        ['x'.repeat(40) + 'abc', 'abc', 28],
        ['x'.repeat(10) + 'abc', 'abc', 31.5],
        ['Hello', 'hello', 100],
        ['Hello Again', 'hello', 80],
        ['Blue Sea Tales', 'sea', 62],
        ['rock-n-roll', 'roll', 62],
        ['l’amore', 'amore', 33.5],
        ['', 'a', 0],
        [null, 'a', 0],
      ];
      for (const [text, token, score] of cases) assert.equal(page.inner.punteggioTesto(text, token), score, `${text} / ${token}`);
    } finally {
      await page.close();
    }
  });

  test('a track: every token must match; weights per field; bonuses for favourites and starts', async () => {
    const page = await open();
    try {
      const score = (t, tokens, favs = [], counts = {}) => page.inner.punteggioBrano(t, tokens, new page.window.Set(favs), counts);
      const blue = tr('b', 'Blue Sea Tales');
      assert.equal(score(blue, ['blue', 'tales']), 142);
      assert.equal(score(tr('m', 'Blue Moon'), ['blue', 'tales']), 0);
      assert.equal(score(tr('x', 'Zeta', 'Alfa', 'Alfa'), ['alfa']), 92);
      assert.equal(score(tr('x', 'Zeta', 'Beta', 'Alfa'), ['alfa']), 70);
      assert.equal(score(blue, ['blue'], ['b']), 85);
      for (const [c, bonus] of [[1, 0.4], [12, 4.8], [20, 4.8], [0, 0]]) {
        assert.ok(Math.abs(score(blue, ['blue'], [], { b: { c, at: 1 } }) - 80 - bonus) < 1e-9, `${c} starts`);
      }
    } finally {
      await page.close();
    }
  });
});

describe('the search view', () => {
  test('ranking: equal scores keep library order, artists keep alphabetical order, favourites lead', async () => {
    const tracks = [tr('1', 'Zero Rosa'), tr('2', 'Rosa'), tr('3', 'Una rosa'), tr('4', 'Rosa Nera', 'Rosalia'), tr('5', 'Rosso', 'Rosa & Rosetta')];
    const page = await open(tracks);
    try {
      await page.cat.renderSearch('rosa');
      assert.deepEqual(texts(page.$('searchResults'), '.item-title'), ['Rosa', 'Rosa Nera', 'Rosso', 'Zero Rosa', 'Una rosa']);
      assert.deepEqual(texts(page.$('searchResults'), '.section-count'), ['5 risultati']);
      assert.deepEqual(texts(page.$('searchArtists'), '.cat-name'), ['Rosa', 'Rosalia']);
      assert.deepEqual(texts(page.$('searchArtists'), 'h3'), ['Artisti']);
      page.window.localStorage.setItem('orvalin_favorites', JSON.stringify(['3']));
      await page.cat.renderSearch('rosa');
      assert.deepEqual(texts(page.$('searchResults'), '.item-title').slice(0, 3), ['Rosa', 'Rosa Nera', 'Rosso']);
      assert.deepEqual(texts(page.$('searchResults'), '.item-title').slice(3), ['Una rosa', 'Zero Rosa'], 'the heart lifts 62 above 62');
    } finally {
      await page.close();
    }
  });

  test('counts, the caps of 120 tracks and 12 artists, and the empty result with its term as typed', async () => {
    const many = Array.from({ length: 130 }, (_, i) => tr('t' + i, 'Canzone ' + i, 'Artista ' + i));
    const page = await open([...many, tr('solo', 'Unica')]);
    try {
      await page.cat.renderSearch('Canzone');
      assert.deepEqual(texts(page.$('searchResults'), '.section-count'), ['primi 120']);
      // The first screen at once, the rest one slice a frame.
      await framesUntil(page.window, () => page.$('searchResults').querySelectorAll('.item').length >= 120, 'the 120 rows');
      assert.equal(page.$('searchResults').querySelectorAll('.item').length, 120);
      assert.equal(page.$('searchArtists').querySelectorAll('.cat-card').length, 0);
      await page.cat.renderSearch('artista');
      assert.equal(page.$('searchArtists').querySelectorAll('.cat-card').length, 12);
      await page.cat.renderSearch('unica');
      assert.deepEqual(texts(page.$('searchResults'), '.section-count'), ['1 risultato']);
      await page.cat.renderSearch('  Nessuno <b>  ');
      assert.deepEqual(texts(page.$('searchResults'), 'p.empty-state'), ['Nessun brano per “  Nessuno <b>  ”.']);
      assert.equal(page.$('searchResults').querySelector('.empty-action'), null, 'no fetch button on the device source');
      assert.equal(page.$('searchArtists').children.length, 0);

      page.$('fetchSongBtn').classList.remove('hidden');
      let opened = 0;
      page.$('fetchSongBtn').addEventListener('click', () => opened++);
      await page.cat.renderSearch('Nessuno');
      const b = page.$('searchResults').querySelector('button.btn.primary.empty-action');
      assert.equal(b.textContent, 'Cercala online e aggiungila');
      b.click();
      assert.equal(opened, 1);
    } finally {
      await page.close();
    }
  });

  test('a query of separators only is an empty field: no stale results, recent searches shown', async () => {
    const page = await open([tr('1', 'Alba')]);
    try {
      page.window.localStorage.setItem('orvalin_search_history', JSON.stringify(['alba']));
      for (const q of ['-', '...', '&', '   ', '']) {
        await page.cat.renderSearch('alba');
        assert.equal(page.$('searchRecent').classList.contains('hidden'), true);
        assert.equal(texts(page.$('searchResults'), '.item-title').length, 1);
        await page.cat.renderSearch(q);
        assert.equal(page.$('searchResults').children.length, 0, q);
        assert.equal(page.$('searchArtists').children.length, 0, q);
        assert.equal(page.$('searchRecent').classList.contains('hidden'), false, q);
        assert.deepEqual(texts(page.$('searchRecent'), '.chip'), ['alba']);
        assert.equal(page.$('searchLoading').classList.contains('hidden'), true);
      }
    } finally {
      await page.close();
    }
  });

  test('typing fast over 10,000 tracks draws only the last text, and the notice is gone at the end', async () => {
    const tracks = Array.from({ length: 10000 }, (_, i) => tr('t' + i, `Brano ${i} ${i % 7 === 0 ? 'notte' : 'giorno'}`, 'Artista ' + (i % 50)));
    const page = await open(tracks);
    try {
      const results = page.$('searchResults');
      let drawn = 0;
      const real = results.replaceChildren.bind(results);
      results.replaceChildren = (...a) => {
        drawn++;
        return real(...a);
      };
      const typed = ['n', 'no', 'not', 'nott', 'notte'];
      const runs = typed.map((q) => page.cat.renderSearch(q));
      await Promise.all(runs);
      assert.equal(drawn, 1);
      assert.deepEqual(texts(results, '.section-count'), ['primi 120']);
      assert.ok(texts(results, '.item-title').every((t) => t.endsWith('notte')));
      assert.equal(page.$('searchLoading').classList.contains('hidden'), true);
    } finally {
      await page.close();
    }
  });

  test('the next keystroke reuses the result rows and the artist row, writing only what differs', async () => {
    const many = Array.from({ length: 60 }, (_, i) => tr('t' + i, (i % 2 ? 'Mare ' : 'Marea ') + i, 'Artista ' + (i % 3)));
    const page = await open(many);
    try {
      const results = page.$('searchResults');
      const whole = (n) => framesUntil(page.window, () => results.querySelectorAll('.item').length === n, n + ' rows');
      await page.cat.renderSearch('mar');
      await page.cat.renderSearch('artista');
      await whole(60);
      const list = results.querySelector('.items');
      const rows = [...list.querySelectorAll('.item')];
      const cards = [...page.$('searchArtists').querySelectorAll('.cat-card')];
      const changes = [];
      const watch = new page.window.MutationObserver((m) => changes.push(...m));
      watch.observe(page.$('view-all'), { subtree: true, childList: true, characterData: true, attributes: true });
      // One more letter: the same artists, the same tracks in the same order.
      await page.cat.renderSearch('artist');
      await whole(60);
      assert.equal(results.querySelector('.items'), list);
      const same = (now, before) => now.length === before.length && now.every((r, i) => r === before[i]);
      assert.ok(same([...list.querySelectorAll('.item')], rows));
      assert.ok(same([...page.$('searchArtists').querySelectorAll('.cat-card')], cards));
      assert.deepEqual(changes.filter((m) => m.target.id !== 'searchLoading').map((m) => [m.attributeName, m.target.id || m.target.className]), [], 'nothing written');
      // Another text: the rows are reused for other tracks, the count follows.
      await page.cat.renderSearch('marea');
      await whole(30);
      assert.equal(results.querySelector('.items'), list);
      assert.deepEqual(texts(results, '.section-count'), ['30 risultati']);
      assert.deepEqual(texts(list, '.item-title').slice(0, 3), ['Marea 0', 'Marea 2', 'Marea 4']);
      assert.ok([...list.querySelectorAll('.item')].every((r, i) => r === rows[i]));
      watch.disconnect();
    } finally {
      await page.close();
    }
  });

  test('a search yields only once a slice has worked 8 ms; the notice is shown by the newest search timer only', async () => {
    const page = await open(Array.from({ length: 8001 }, (_, i) => tr('t' + i, 'Brano ' + i)));
    const w = page.window;
    const notice = () => !page.$('searchLoading').classList.contains('hidden');
    const realTimeout = w.setTimeout;
    try {
      // The page's clock and timers are the test's: each look at the clock is 3 ms later.
      let clock = 0;
      let step = 0;
      Object.defineProperty(w, 'performance', { value: { now: () => (clock += step) }, configurable: true, writable: true });
      const timers = [];
      w.setTimeout = (fn, ms) => {
        timers.push({ fn, ms });
        return timers.length;
      };
      const run = (ms) => {
        const i = timers.findIndex((t) => t.ms === ms);
        const [t] = timers.splice(i, 1);
        t.fn();
      };
      const zeros = () => timers.filter((t) => t.ms === 0).length;

      // A clock that stands still: 8,001 tracks in one go.
      await page.cat.renderSearch('brano 1');
      assert.equal(zeros(), 0);
      timers.length = 0;

      step = 3;
      const first = page.cat.renderSearch('brano');
      await settle();
      assert.deepEqual(timers.map((t) => t.ms), [160, 0], 'a yield after the slice of 1,500 tracks that took 9 ms');
      run(160);
      assert.equal(notice(), true);
      const second = page.cat.renderSearch('brano 8000');
      await settle();
      run(160);
      assert.equal(notice(), true);
      let yields = 0;
      while (zeros()) {
        run(0);
        yields++;
        await settle();
      }
      await Promise.all([first, second]);
      assert.equal(yields, 10, 'five yields for each search of 8,001 tracks');
      assert.equal(notice(), false);
      assert.deepEqual(texts(page.$('searchResults'), '.item-title'), ['Brano 8000']);
    } finally {
      w.setTimeout = realTimeout;
      await page.close();
    }
  });

  test("an older search's timer never shows the notice once a newer search began", async () => {
    const page = await open(Array.from({ length: 4001 }, (_, i) => tr('t' + i, 'Brano ' + i)));
    const w = page.window;
    const realTimeout = w.setTimeout;
    try {
      let clock = 0;
      Object.defineProperty(w, 'performance', { value: { now: () => (clock += 10) }, configurable: true, writable: true });
      const timers = [];
      w.setTimeout = (fn, ms) => {
        timers.push({ fn, ms });
        return timers.length;
      };
      const first = page.cat.renderSearch('brano');
      await settle();
      const older = timers.find((t) => t.ms === 160);
      const second = page.cat.renderSearch('brano 4');
      older.fn();
      assert.equal(page.$('searchLoading').classList.contains('hidden'), true);
      for (let t = timers.findIndex((x) => x.ms === 0); t >= 0; t = timers.findIndex((x) => x.ms === 0)) {
        timers.splice(t, 1)[0].fn();
        await settle();
      }
      await Promise.all([first, second]);
      assert.equal(page.$('searchLoading').classList.contains('hidden'), true);
    } finally {
      w.setTimeout = realTimeout;
      await page.close();
    }
  });

  test('a search keeps the library it started with when a new one arrives while it yields', async () => {
    const page = await open(Array.from({ length: 4500 }, (_, i) => tr('t' + i, 'Vecchio ' + i)));
    try {
      let clock = 0;
      Object.defineProperty(page.window, 'performance', { value: { now: () => (clock += 10) }, configurable: true, writable: true });
      const run = page.cat.renderSearch('vecchio 4499');
      page.window.Marnovik.tracks = [tr('n', 'Nuovo')];
      await run;
      assert.deepEqual(texts(page.$('searchResults'), '.item-title'), ['Vecchio 4499']);
    } finally {
      await page.close();
    }
  });
});

describe('the search field and the history', () => {
  test('typing opens the search view with no tab lit; the clear button empties and refocuses', async () => {
    const page = await open([tr('1', 'Alba'), tr('2', 'Bosco')]);
    const input = page.$('searchInput');
    try {
      assert.equal(page.window.Marnovik.currentView, 'home');
      input.value = 'bo';
      input.dispatchEvent(new page.window.Event('input', { bubbles: true }));
      await settle();
      assert.equal(page.window.Marnovik.currentView, 'all');
      assert.equal(page.document.querySelectorAll('.tab.active, .tab[aria-current]').length, 0);
      assert.deepEqual(texts(page.$('searchResults'), '.item-title'), ['Bosco']);
      input.value = 'al';
      input.dispatchEvent(new page.window.Event('input', { bubbles: true }));
      await settle();
      assert.deepEqual(texts(page.$('searchResults'), '.item-title'), ['Alba']);

      page.$('searchClearBtn').click();
      await settle();
      assert.equal(input.value, '');
      assert.equal(page.$('searchResults').children.length, 0);
      assert.equal(page.document.activeElement, input);

      // Back on the view after another one shows the field's current text.
      input.value = 'bosco';
      page.window.MarnovikUI.activateTab('queue');
      page.window.MarnovikUI.switchView('all');
      await settle();
      assert.deepEqual(texts(page.$('searchResults'), '.item-title'), ['Bosco']);
    } finally {
      await page.close();
    }
  });

  test('on the light page the results wait for a pause in the typing and show the whole term; composited they follow every key', async () => {
    const word = 'albatro';
    for (const light of [true, false]) {
      let clock;
      const page = await open([tr('1', 'Alba'), tr('2', 'Albatro'), tr('3', 'Bosco')], {
        before(w) {
          clock = installClock(w);
          if (light) w.document.documentElement.classList.add('orv-leggero');
        },
      });
      const input = page.$('searchInput');
      try {
        page.window.MarnovikUI.switchView('all');
        await clock.advance(0);
        const searched = [];
        const real = page.cat.renderSearch;
        page.cat.renderSearch = (term) => {
          searched.push(term);
          return real(term);
        };
        for (let i = 1; i <= word.length; i++) {
          input.value = word.slice(0, i);
          input.dispatchEvent(new page.window.Event('input', { bubbles: true }));
          await clock.advance(35);
        }
        if (light) {
          assert.deepEqual(searched, [], 'no drawing while the keys come');
          await clock.advance(200);
          assert.deepEqual(searched, [word]);
        } else {
          assert.deepEqual(searched, [...word].map((_, i) => word.slice(0, i + 1)));
        }
        assert.deepEqual(texts(page.$('searchResults'), '.item-title'), ['Albatro']);
        assert.equal(page.$('searchResults').querySelector('.section-count').textContent, '1 risultato');
      } finally {
        await page.close();
      }
    }
  });

  test("on the light page a new library's search indices are made in slices while the keys come: the search after the pause reads only the tracks it draws", async () => {
    let clock;
    const page = await open([], {
      before(w) {
        clock = installClock(w);
        w.document.documentElement.classList.add('orv-leggero');
      },
    });
    const w = page.window;
    const input = page.$('searchInput');
    try {
      // Each track counts the reads of its title: making the search's keys reads every one.
      let reads = 0;
      w.Marnovik.tracks = Array.from({ length: 6000 }, (_, i) => {
        const t = tr('t' + i, `Brano ${i}${i % 200 === 0 ? ' sole' : ''}`, 'Artista ' + (i % 40));
        const title = t.title;
        Object.defineProperty(t, 'title', { get: () => (reads++, title), enumerable: true });
        return t;
      });
      w.MarnovikUI.switchView('all');
      await clock.advance(0);
      // Each look at the page's clock is 3 ms later: a slice of the making ends after 1,500 tracks.
      let now = 0;
      Object.defineProperty(w, 'performance', { value: { now: () => (now += 3) }, configurable: true, writable: true });
      const timeout = w.setTimeout;
      let turns = 0;
      w.setTimeout = (fn, ms) => {
        if (!ms) turns++;
        return timeout(fn, ms);
      };
      const word = 'sole';
      for (let i = 1; i <= word.length; i++) {
        input.value = word.slice(0, i);
        input.dispatchEvent(new w.Event('input', { bubbles: true }));
        await clock.advance(35);
      }
      const turnsWhileTyping = turns;
      assert.equal(texts(page.$('searchResults'), '.item-title').length, 0, 'nothing drawn while the keys come');
      reads = 0;
      await clock.advance(200);
      assert.equal(texts(page.$('searchResults'), '.section-count')[0], '30 risultati');
      assert.deepEqual(texts(page.$('searchResults'), '.item-title').slice(0, 2), ['Brano 0 sole', 'Brano 200 sole']);
      assert.ok(reads <= 30, `the search after the pause read ${reads} titles`);
      assert.equal(turnsWhileTyping, 3, 'the 6,000 tracks made in four slices');
    } finally {
      await page.close();
    }
  });

  test('history: case-insensitive de-duplication, 15 entries, blanks never stored, Enter then blur stores once', async () => {
    const page = await open([tr('1', 'Rock')]);
    const input = page.$('searchInput');
    try {
      page.cat.commitSearch('Rock');
      page.cat.commitSearch('rock');
      page.cat.commitSearch('   ');
      assert.deepEqual(history(page), ['rock']);
      for (let i = 1; i <= 15; i++) page.cat.commitSearch('q' + i);
      assert.equal(history(page).length, 15);
      assert.equal(history(page)[0], 'q15');
      assert.ok(!history(page).includes('rock'), 'the 16th distinct search drops the oldest');

      page.cat.clearHistory();
      input.focus();
      input.value = '  Jazz ';
      key(page.window, input, 'Enter');
      await settle();
      assert.notEqual(page.document.activeElement, input);
      assert.deepEqual(history(page), ['Jazz']);
      input.focus();
      input.blur();
      assert.deepEqual(history(page), ['Jazz']);

      page.window.localStorage.setItem('orvalin_search_history', '{not json');
      assert.doesNotThrow(() => page.cat.renderRecent());
      assert.equal(page.$('searchRecent').children.length, 0);
    } finally {
      await page.close();
    }
  });

  test('recent chips fill the field and search without committing; Cancella empties the history', async () => {
    const page = await open([tr('1', 'Alba'), tr('2', 'Bosco')]);
    try {
      page.window.localStorage.setItem('orvalin_search_history', JSON.stringify(['bosco', 'alba']));
      page.cat.renderRecent();
      assert.deepEqual(texts(page.$('searchRecent'), '.recent-head span'), ['Ricerche recenti']);
      assert.deepEqual(texts(page.$('searchRecent'), '.chip'), ['bosco', 'alba']);
      page.$('searchRecent').querySelectorAll('.chip')[1].click();
      await settle();
      assert.equal(page.$('searchInput').value, 'alba');
      assert.deepEqual(texts(page.$('searchResults'), '.item-title'), ['Alba']);
      assert.deepEqual(history(page), ['bosco', 'alba'], 'a chip does not commit by itself');
      page.$('searchRecent').querySelector('.linklike').click();
      assert.deepEqual(history(page), []);
      assert.equal(page.$('searchRecent').children.length, 0);
    } finally {
      await page.close();
    }
  });
});
