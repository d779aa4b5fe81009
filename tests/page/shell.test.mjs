// The page shell: views and tabs, Esc and focus, the confirmation dialog, the track menu, the
// start-up sequence, the reserved-access panel, tooltips and the floating bars.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { deferred, key, openPage, settle } from './page.mjs';

const activeViews = (page) => [...page.document.querySelectorAll('.view.active')].map((v) => v.id);
const litTabs = (page) =>
  [...page.document.querySelectorAll('.tab')]
    .filter((t) => t.classList.contains('active') || t.hasAttribute('aria-current'))
    .map((t) => [t.dataset.tab, t.classList.contains('active'), t.getAttribute('aria-current')]);
const hidden = (el) => el.classList.contains('hidden');
const plain = (v) => JSON.parse(JSON.stringify(v));

// Stand-ins for what the other modules offer, recording every call by name.
function standIns(log, extra = {}) {
  const rec = (name, result) => (...args) => {
    log.push([name, ...args]);
    return typeof result === 'function' ? result(...args) : result;
  };
  return (w) => {
    w.MarnovikCatalog = {
      renderHome: rec('renderHome'),
      renderFavorites: rec('renderFavorites'),
      renderHistory: rec('renderHistory'),
      syncFavoritesFromServer: rec('syncFavoritesFromServer'),
      smartShuffle: rec('smartShuffle'),
      shareTrack: rec('shareTrack'),
      showTrackInfo: rec('showTrackInfo'),
      shuffleOrRadio: rec('shuffleOrRadio'),
      ...extra.catalog,
    };
    w.MarnovikPlaylists = {
      renderPlaylists: rec('renderPlaylists'),
      renderShortcuts: rec('renderShortcuts'),
      renderPlaylistSubmenu: rec('renderPlaylistSubmenu'),
      removeTrackFromPlaylistById: rec('removeTrackFromPlaylistById'),
    };
    w.MarnovikQueue = { renderQueue: rec('renderQueue') };
    w.MarnovikRemote = { avvia: rec('avvia') };
    w.MarnovikPlayer = { showToast: rec('showToast', (t) => w.__toasts.push(t)), setDefaultCover: rec('setDefaultCover') };
    w.__toasts = [];
  };
}

describe('views and tabs', () => {
  test('Home is the one view and the one lit tab at start; a tab click moves both', async () => {
    const log = [];
    const page = await openPage({ partners: standIns(log) });
    try {
      assert.deepEqual(activeViews(page), ['view-home']);
      assert.deepEqual(litTabs(page), [['home', true, 'page']]);
      const cases = [
        ['queue', 'view-queue', 'renderQueue'],
        ['favorites', 'view-favorites', 'renderFavorites'],
        ['history', 'view-history', 'renderHistory'],
        ['playlists', 'view-playlists', null],
        ['home', 'view-home', 'renderHome'],
      ];
      for (const [tab, view, drawn] of cases) {
        log.length = 0;
        page.document.querySelector(`.tab[data-tab="${tab}"]`).click();
        assert.deepEqual(activeViews(page), [view], tab);
        assert.deepEqual(litTabs(page), [[tab, true, 'page']], tab);
        assert.equal(page.window.Marnovik.currentView, tab);
        const names = log.map((l) => l[0]);
        assert.ok(names.includes('renderShortcuts'), `${tab} redraws the shortcuts`);
        if (drawn) assert.ok(names.includes(drawn), `${tab} draws ${drawn}`);
        for (const lazy of ['renderQueue', 'renderFavorites', 'renderHistory']) {
          if (lazy !== drawn) assert.ok(!names.includes(lazy), `${tab} does not draw ${lazy}`);
        }
      }
    } finally {
      await page.close();
    }
  });

  test('switchView shows only the named view, touches no tab, and shows none for an unknown name', async () => {
    const page = await openPage();
    try {
      const ui = page.window.MarnovikUI;
      ui.switchView('artist');
      assert.deepEqual(activeViews(page), ['artistView']);
      assert.deepEqual(litTabs(page), [['home', true, 'page']]);
      for (const name of ['nowhere', 'toString', '']) {
        ui.switchView(name);
        assert.deepEqual(activeViews(page), [], name);
      }
      ui.activateTab('all');
      assert.deepEqual(activeViews(page), ['view-all']);
      assert.deepEqual(litTabs(page), [], 'the search results light no tab');
      ui.openFavorites();
      assert.deepEqual(activeViews(page), ['view-favorites']);
      assert.deepEqual(litTabs(page), [['favorites', true, 'page']]);
    } finally {
      await page.close();
    }
  });

  test('every view opens from its top, whatever the one before was scrolled to', async () => {
    const page = await openPage();
    try {
      const scroller = page.document.querySelector('main.content');
      const ui = page.window.MarnovikUI;
      const cases = [
        ['artist', () => ui.switchView('artist')],
        ['queue', () => ui.activateTab('queue')],
        ['album', () => ui.switchView('album')],
        ['home', () => page.$('albumBackBtn').click()],
      ];
      for (const [view, open] of cases) {
        scroller.scrollTop = 731;
        open();
        assert.equal(page.window.Marnovik.currentView, view);
        assert.equal(scroller.scrollTop, 0, view);
      }
    } finally {
      await page.close();
    }
  });

  test('back buttons return to the recorded view, or to their default', async () => {
    const page = await openPage();
    try {
      const m = page.window.Marnovik;
      const cases = [
        ['playlistBackBtn', '_plOrigin', undefined, 'view-playlists', 'playlists'],
        ['playlistBackBtn', '_plOrigin', 'favorites', 'view-favorites', 'favorites'],
        ['artistBackBtn', '_artistOrigin', undefined, 'view-home', 'home'],
        ['artistBackBtn', '_artistOrigin', 'all', 'view-all', null],
        ['albumBackBtn', '_albumOrigin', 'artist', 'artistView', 'keep'],
        ['albumBackBtn', '_albumOrigin', '', 'view-home', 'home'],
      ];
      for (const [button, field, origin, view, tab] of cases) {
        page.window.MarnovikUI.activateTab('queue');
        m[field] = origin;
        page.$(button).click();
        assert.deepEqual(activeViews(page), [view], `${button} ${origin}`);
        const expected = tab === 'keep' ? [['queue', true, 'page']] : tab ? [[tab, true, 'page']] : [];
        assert.deepEqual(litTabs(page), expected, `${button} ${origin}`);
      }
    } finally {
      await page.close();
    }
  });
});

describe('Esc, dialogs and focus', () => {
  test('one Esc closes the last open dialog only; with nothing open the key goes on', async () => {
    const page = await openPage();
    try {
      const seen = [];
      page.document.body.addEventListener('keydown', (e) => seen.push(e.key));
      page.$('infoModal').classList.remove('hidden');
      const answer = page.window.MarnovikUI.confirm('Elimina playlist', 'Sei sicuro?');
      key(page.window, page.document.body, 'Escape');
      assert.equal(await answer, false, 'Esc on the confirmation answers no');
      assert.ok(hidden(page.$('confirmModal')));
      assert.ok(!hidden(page.$('infoModal')), 'the dialog under it stays');
      key(page.window, page.document.body, 'Escape');
      assert.ok(hidden(page.$('infoModal')));
      assert.deepEqual(seen, [], 'later handlers never see an Esc that closed something');
      key(page.window, page.document.body, 'Escape');
      key(page.window, page.document.body, 'Enter');
      assert.deepEqual(seen, ['Escape', 'Enter']);
    } finally {
      await page.close();
    }
  });

  test('a dialog without a close button in its head is hidden directly', async () => {
    const page = await openPage();
    try {
      page.$('fetchClose').remove();
      page.$('fetchModal').classList.remove('hidden');
      key(page.window, page.document.body, 'Escape');
      assert.ok(hidden(page.$('fetchModal')));
    } finally {
      await page.close();
    }
  });

  test('closing returns the focus to where it was, unless the user moved it elsewhere', async () => {
    const page = await openPage();
    try {
      const before = page.$('refreshLibraryBtn');
      before.focus();
      page.$('infoModal').classList.remove('hidden');
      page.$('infoClose').focus();
      page.$('infoClose').click();
      await settle();
      assert.equal(page.document.activeElement, before);

      page.$('infoModal').classList.remove('hidden');
      page.$('infoClose').focus();
      page.$('searchInput').focus();
      page.$('infoModal').classList.add('hidden');
      await settle();
      assert.equal(page.document.activeElement, page.$('searchInput'));
    } finally {
      await page.close();
    }
  });

  test('the information dialog closes on its backdrop, not on its content', async () => {
    const page = await openPage();
    try {
      const d = page.$('infoModal');
      d.classList.remove('hidden');
      page.$('infoRows').click();
      assert.ok(!hidden(d));
      d.click();
      assert.ok(hidden(d));
    } finally {
      await page.close();
    }
  });
});

describe('the confirmation dialog', () => {
  test('answers true on OK and false on cancel or close, with its texts as text', async () => {
    const page = await openPage();
    try {
      const ui = page.window.MarnovikUI;
      const probe = '<img src=x onerror="window.__pwned=1">';
      const cases = [
        ['confirmOkBtn', 'Svuota', 'Svuota', true],
        ['confirmOkBtn', undefined, 'Elimina', true],
        ['confirmCancelBtn', '', 'Elimina', false],
        ['confirmClose', 'Esci', 'Esci', false],
      ];
      for (const [button, label, shown, expected] of cases) {
        const answer = ui.confirm(probe, 'Brano "' + probe + '"', label);
        assert.ok(!hidden(page.$('confirmModal')));
        assert.equal(page.$('confirmTitle').textContent, probe);
        assert.equal(page.$('confirmMessage').textContent, 'Brano "' + probe + '"');
        assert.equal(page.$('confirmOkBtn').textContent, shown);
        assert.equal(page.$('confirmModal').querySelector('img'), null);
        page.$(button).click();
        assert.equal(await answer, expected, `${button} ${label}`);
        assert.ok(hidden(page.$('confirmModal')));
      }
      page.$('confirmOkBtn').click();
      assert.ok(hidden(page.$('confirmModal')), 'a click with nothing pending only hides');
      assert.equal(page.window.__pwned, undefined);
    } finally {
      await page.close();
    }
  });

  test('a second question answers the first one no, then waits for its own answer', async () => {
    const page = await openPage();
    try {
      const ui = page.window.MarnovikUI;
      const first = ui.confirm('Uno', 'primo');
      const second = ui.confirm('Due', 'secondo', 'Svuota');
      assert.equal(await first, false);
      assert.equal(page.$('confirmTitle').textContent, 'Due');
      assert.ok(!hidden(page.$('confirmModal')));
      page.$('confirmOkBtn').click();
      assert.equal(await second, true);
    } finally {
      await page.close();
    }
  });
});

describe('the track menu', () => {
  const track = { id: 't1', title: 'Notte <b>chiara</b>', artist: 'A' };

  async function menuPage(options = {}) {
    const log = [];
    const favourite = { on: false };
    const page = await openPage({
      height: 1000,
      width: 1000,
      answers: { get_active_source: () => options.source ?? 'device', ...options.answers },
      partners: standIns(log, {
        catalog: {
          isFavorite: () => favourite.on,
          toggleFavorite: (id) => {
            log.push(['toggleFavorite', id]);
            favourite.on = !favourite.on;
            return favourite.on;
          },
        },
      }),
    });
    const menu = page.$('contextMenu');
    Object.defineProperty(menu, 'offsetWidth', { value: 240, configurable: true });
    Object.defineProperty(menu, 'offsetHeight', { value: 300, configurable: true });
    return { page, log, favourite, menu };
  }

  test('opens inside the window with the entries of its source and place', async () => {
    const { page, menu, favourite } = await menuPage({ source: 'profile' });
    try {
      favourite.on = true;
      page.window.Marnovik._ctxPlaylistId = 'p1';
      await page.window.MarnovikUI.openContextMenu(5, 10000, track);
      assert.ok(!hidden(menu));
      assert.ok(!hidden(page.$('ctxBackdrop')));
      assert.deepEqual([menu.style.left, menu.style.top, menu.dataset.x, menu.dataset.y], ['8px', '692px', '5', '10000']);
      assert.ok(!hidden(page.$('contextDownloadBtn')));
      assert.ok(!hidden(page.$('ctxRemoveBtn')));
      assert.equal(page.$('ctxFavBtn').innerHTML, '<span class="ctx-ico" dir="auto">♥</span> Togli dai preferiti');

      await page.window.MarnovikUI.openContextMenu(400, 200, track);
      assert.deepEqual([menu.style.left, menu.style.top], ['400px', '200px']);
    } finally {
      await page.close();
    }
  });

  test('on the device source, outside a playlist, the profile and playlist entries stay hidden', async () => {
    const { page, log } = await menuPage();
    try {
      page.window.Marnovik._ctxPlaylistId = null;
      await page.window.MarnovikUI.openContextMenu(10, 10, track);
      assert.ok(hidden(page.$('contextDownloadBtn')));
      assert.ok(hidden(page.$('ctxRemoveBtn')));
      assert.equal(page.$('ctxFavBtn').innerHTML, '<span class="ctx-ico" dir="auto">♡</span> Aggiungi ai preferiti');
      assert.deepEqual(log.filter((l) => l[0] === 'renderPlaylistSubmenu'), [['renderPlaylistSubmenu', 't1']]);
    } finally {
      await page.close();
    }
  });

  test('a click outside closes it; an opener that stops its click keeps it open', async () => {
    const { page, menu } = await menuPage();
    try {
      const row = page.$('homeContent');
      const kebab = page.document.createElement('button');
      row.append(kebab);
      kebab.addEventListener('click', (e) => {
        e.stopPropagation();
        page.window.MarnovikUI.openContextMenu(20, 20, track);
      });
      kebab.click();
      await settle();
      assert.ok(!hidden(menu));
      page.$('homeGreeting').click();
      assert.ok(hidden(menu));
      kebab.click();
      await settle();
      page.$('ctxBackdrop').click();
      assert.ok(hidden(menu) && hidden(page.$('ctxBackdrop')));
      kebab.click();
      await settle();
      key(page.window, page.document.body, 'Escape');
      assert.ok(hidden(menu));
    } finally {
      await page.close();
    }
  });

  test('the submenu button toggles its list and leaves the menu open', async () => {
    const { page, menu } = await menuPage();
    try {
      await page.window.MarnovikUI.openContextMenu(20, 20, track);
      const sub = menu.querySelector('.submenu');
      menu.querySelector('.submenu-btn .ctx-ico').click();
      assert.ok(sub.classList.contains('open'));
      assert.ok(!hidden(menu));
      await page.window.MarnovikUI.openContextMenu(20, 20, track);
      assert.ok(!sub.classList.contains('open'), 'a new opening starts with the lists closed');
    } finally {
      await page.close();
    }
  });

  test('each entry closes the menu first, then acts and says so', async () => {
    const { page, log, menu } = await menuPage({ source: 'profile' });
    const toasts = page.window.__toasts;
    try {
      const cases = [
        ['play', ['player_play_tracks', { trackIds: ['t1'], startIndex: 0, shuffle: false }], ['In riproduzione: "\u2068Notte <b>chiara</b>\u2069".']],
        ['addQueue', ['player_enqueue', { trackId: 't1', manual: true }], ['"\u2068Notte <b>chiara</b>\u2069" aggiunto alla coda.']],
        ['playNext', ['player_play_next_track', { trackId: 't1' }], ['"\u2068Notte <b>chiara</b>\u2069" sara\' riprodotto dopo questo.']],
        ['toggleFav', null, ['"\u2068Notte <b>chiara</b>\u2069" aggiunto ai preferiti.']],
        ['toggleFav', null, ['"\u2068Notte <b>chiara</b>\u2069" tolto dai preferiti.']],
        ['smartShuffle', null, []],
        ['share', null, []],
        ['info', null, []],
        ['downloadOffline', ['download_track_offline', { trackId: 't1' }],
          ['Scarico "\u2068Notte <b>chiara</b>\u2069"...', '"\u2068Notte <b>chiara</b>\u2069" scaricato per l\'ascolto offline.']],
      ];
      for (const [action, command, said] of cases) {
        await page.window.MarnovikUI.openContextMenu(20, 20, track);
        page.host.calls.length = 0;
        toasts.length = 0;
        log.length = 0;
        menu.querySelector(`[data-action="${action}"]`).click();
        assert.ok(hidden(menu), `${action} closes the menu`);
        await settle();
        if (command) assert.deepEqual(plain(page.host.calls.map((c) => [c.cmd, c.args])), [command], action);
        assert.deepEqual(toasts, said, action);
      }
      assert.equal(page.$('toast').querySelector('b'), null);
      page.window.Marnovik._ctxPlaylistId = 'p7';
      await page.window.MarnovikUI.openContextMenu(20, 20, track);
      log.length = 0;
      menu.querySelector('[data-action="removeFromPlaylist"]').click();
      assert.deepEqual(plain(log), [['removeTrackFromPlaylistById', 'p7', 't1']]);
    } finally {
      await page.close();
    }
  });

  test('a failed offline download is told and logged', async () => {
    const { page, menu } = await menuPage({ source: 'profile', answers: { download_track_offline: () => { throw 'errore di rete: x'; } } });
    try {
      await page.window.MarnovikUI.openContextMenu(20, 20, track);
      menu.querySelector('[data-action="downloadOffline"]').click();
      await settle();
      assert.deepEqual(page.window.__toasts, ['Scarico "\u2068Notte <b>chiara</b>\u2069"...', 'Download non riuscito.']);
      assert.deepEqual(page.errors.at(-1), ['Download offline brano t1 fallito:', 'errore di rete: x']);
    } finally {
      await page.close();
    }
  });

  test('an opening still waiting for its source never shows a dead menu', async () => {
    const answers = [];
    const { page, menu } = await menuPage({ answers: { get_active_source: () => { const d = deferred(); answers.push(d); return d.promise; } } });
    try {
      const ui = page.window.MarnovikUI;
      answers.length = 0;

      // Closed while it waited: it stays closed.
      const closed = ui.openContextMenu(30, 30, track);
      await settle();
      key(page.window, page.document.body, 'Escape');
      page.$('homeGreeting').click();
      ui.closeContextMenu();
      answers.shift().resolve('device');
      await closed;
      assert.ok(hidden(menu) && hidden(page.$('ctxBackdrop')));

      // Two openings: the later one wins, whichever answer comes first.
      for (const order of [[0, 1], [1, 0]]) {
        answers.length = 0;
        const first = ui.openContextMenu(40, 40, { id: 'a', title: 'A' });
        const second = ui.openContextMenu(300, 300, { id: 'b', title: 'B' });
        await settle();
        for (const i of order) answers[i].resolve('device');
        await Promise.all([first, second]);
        assert.ok(!hidden(menu));
        assert.deepEqual([menu.style.left, menu.style.top], ['300px', '300px'], `order ${order}`);
        page.window.__toasts.length = 0;
        menu.querySelector('[data-action="addQueue"]').click();
        assert.deepEqual(page.window.__toasts, ['"\u2068B\u2069" aggiunto alla coda.'], `order ${order}`);
      }
    } finally {
      await page.close();
    }
  });
});

// The start-up's own calls, without those the player and queue modules make when they load.
const shellOnly = ['store.js', 'api.js', 'playlists.js', 'catalog.js', 'remote.js', 'app.js'];

describe('start-up', () => {
  test('runs its steps in order and ends on Home, ready', async () => {
    const log = [];
    const page = await openPage({
      answers: { get_active_source: () => 'device', get_music_folder: () => null, get_playlists: () => [{ id: 'p1' }], list_downloaded_track_ids: () => ['x', 'y'] },
      partners: standIns(log),
      modules: shellOnly,
    });
    try {
      // Then the source label and the profile page, from the back end's state.
      assert.deepEqual(page.host.calls.map((c) => c.cmd), [
        'get_active_source', 'get_music_folder', 'get_playlists', 'list_downloaded_track_ids',
        'get_active_source', 'get_active_source', 'get_music_folder', 'get_server_url',
      ]);
      assert.deepEqual(log.map((l) => l[0]), ['renderPlaylists', 'renderShortcuts', 'syncFavoritesFromServer', 'avvia', 'renderQueue', 'setDefaultCover', 'renderHome']);
      const m = page.window.Marnovik;
      assert.deepEqual(plain(m.playlists), [{ id: 'p1' }]);
      assert.deepEqual([...m.downloadedIds], ['x', 'y']);
      assert.equal(m.currentView, 'home');
      assert.deepEqual(activeViews(page), ['view-home']);
      assert.equal(page.document.documentElement.dataset.pronto, '1');
      assert.deepEqual(page.errors, []);
      assert.deepEqual(page.failures, []);
      assert.ok(hidden(page.$('modal')) && hidden(page.$('settingsModal')), 'no dialog opens at start');
    } finally {
      await page.close();
    }
  });

  test('on the profile source it loads the library without asking for a folder, and logs nothing', async () => {
    const page = await openPage({ answers: { get_active_source: () => 'profile' }, modules: shellOnly });
    try {
      assert.deepEqual(page.host.calls.map((c) => c.cmd), [
        'get_active_source', 'scan_library', 'get_playlists', 'list_downloaded_track_ids',
        // the favourites' alignment, the source label and the profile page
        'get_favorites', 'get_active_source',
        // the remote control starts beside them, unawaited, and its calls (source, name, first
        // heartbeat, device list) interleave with theirs
        'get_app_info', 'get_active_source', 'remote_heartbeat', 'remote_devices',
        'get_profile_username',
        'get_active_source', 'get_music_folder', 'get_profile_username', 'get_server_url', 'get_plan', 'get_storage_usage',
        // and the drawing of Home that ends it
        'get_profile_username', 'get_stats', 'get_plan',
      ]);
      assert.equal(page.document.documentElement.dataset.pronto, '1');
      assert.deepEqual(page.errors, []);
    } finally {
      await page.close();
    }
  });

  test('a failing step is logged and the rest still runs', async () => {
    const log = [];
    const page = await openPage({
      answers: {
        get_playlists: () => { throw 'errore di rete: error sending request'; },
        list_downloaded_track_ids: () => { throw 'shell error: no offline folder'; },
      },
      partners: standIns(log),
    });
    try {
      assert.deepEqual(log.map((l) => l[0]), ['renderPlaylists', 'renderShortcuts', 'syncFavoritesFromServer', 'avvia', 'renderQueue', 'setDefaultCover', 'renderHome']);
      assert.deepEqual(plain(page.window.Marnovik.playlists), []);
      assert.equal(page.window.Marnovik.downloadedIds.size, 0);
      assert.equal(page.window.Marnovik.currentView, 'home');
      assert.equal(page.document.documentElement.dataset.pronto, '1');
      assert.deepEqual(page.errors, [['Avvio: playlist non riuscito:', 'errore di rete: error sending request']]);
    } finally {
      await page.close();
    }
  });
});

describe('reserved access', () => {
  test('__orvIsMaxRequired knows the text in a string or a message', async () => {
    const page = await openPage();
    try {
      const cases = [['max_required', true], ['errore: max_required (402)', true], [{ message: 'max_required' }, true],
        ['MAX_REQUIRED', false], ['', false], [null, false], [{}, false], [402, false]];
      for (const [err, expected] of cases) assert.equal(page.window.__orvIsMaxRequired(err), expected, JSON.stringify(err));
    } finally {
      await page.close();
    }
  });

  test('__orvShowPaywall replaces the container with the one panel', async () => {
    const page = await openPage();
    try {
      const home = page.$('homeContent');
      home.innerHTML = '<p>vecchio</p><p>contenuto</p>';
      page.window.__orvShowPaywall(home);
      page.window.__orvShowPaywall(null);
      assert.equal(home.children.length, 1);
      const panel = home.firstElementChild;
      assert.deepEqual([...panel.children].map((c) => `${c.tagName}.${c.className}`),
        ['DIV.paywall-badge', 'H2.paywall-title', 'P.paywall-text', 'P.paywall-note']);
      assert.equal(panel.className, 'paywall');
      assert.equal(panel.children[0].textContent, 'Riservato');
      assert.equal(panel.children[1].textContent, 'Questa libreria è ad accesso riservato');
      assert.equal(panel.children[2].innerHTML,
        'La libreria condivisa del server è disponibile solo su invito e non è acquistabile. Il tuo account resta <strong dir="auto">gratuito per sempre</strong> per ascoltare la musica che hai sul tuo dispositivo.');
      assert.equal(panel.children[3].innerHTML,
        'Presto arriverà <strong dir="auto">Cloud</strong>: uno spazio personale sul server dove caricare i tuoi file e ritrovarli ovunque.');
    } finally {
      await page.close();
    }
  });
});

describe('tooltips, shuffle, lyrics swap, measures', () => {
  test('a hovered title shows at once as text, and a title set later shows on the next hover', async () => {
    const page = await openPage();
    try {
      const tip = page.document.querySelector('body > .app-tooltip');
      const btn = page.$('refreshLibraryBtn');
      btn.querySelector('svg').dispatchEvent(new page.window.MouseEvent('mouseover', { bubbles: true }));
      assert.ok(tip.classList.contains('show'));
      assert.equal(tip.textContent, 'Ricarica libreria');
      assert.equal(btn.getAttribute('title'), null);
      assert.equal(btn.dataset.tip, 'Ricarica libreria');
      page.document.dispatchEvent(new page.window.MouseEvent('mousedown', { bubbles: true }));
      assert.ok(!tip.classList.contains('show'));

      btn.title = '<i>Ricarico</i>';
      page.$('homeGreeting').dispatchEvent(new page.window.MouseEvent('mouseover', { bubbles: true }));
      btn.dispatchEvent(new page.window.MouseEvent('mouseover', { bubbles: true }));
      assert.equal(tip.textContent, '<i>Ricarico</i>');
      assert.equal(tip.children.length, 0);
      page.$('homeGreeting').dispatchEvent(new page.window.MouseEvent('mouseover', { bubbles: true }));
      assert.ok(!tip.classList.contains('show'));
      assert.equal(page.document.querySelectorAll('.app-tooltip').length, 1);
    } finally {
      await page.close();
    }
  });

  test('a row\'s title or artist cut by its ellipsis shows whole on hover, measured each time', async () => {
    const long = (i) => ({ id: 's' + i, title: 'Server brano ' + i + ' dal titolo lunghissimo', artist: 'Orchestra Verdiana ' + i, album: '', durationSecs: 200, cover: null });
    const page = await openPage({ ahead: { 'player.js': (w) => { w.Marnovik.tracks = [long(1), long(2)]; } } });
    try {
      const w = page.window;
      await w.MarnovikCatalog.renderSearch('server');
      await settle();
      const tip = page.document.querySelector('body > .app-tooltip');
      const row = () => page.$('searchResults').querySelector('.item');
      // As laid out: a text is cut when it is wider than its box.
      const width = (el, whole, box) => {
        Object.defineProperty(el, 'scrollWidth', { configurable: true, get: () => whole });
        Object.defineProperty(el, 'clientWidth', { configurable: true, get: () => box });
      };
      const hover = (el) => el.dispatchEvent(new w.MouseEvent('mouseover', { bubbles: true }));
      const [title, sub] = row().querySelector('.item-info').children;
      width(title, 400, 180);
      width(sub, 150, 180);
      hover(title);
      assert.deepEqual([tip.classList.contains('show'), tip.textContent], [true, 'Server brano 1 dal titolo lunghissimo']);
      hover(sub);
      assert.equal(tip.classList.contains('show'), false, 'a whole text has no tip');
      width(sub, 400, 180);
      hover(row());
      hover(sub);
      assert.deepEqual([tip.classList.contains('show'), tip.textContent], [true, sub.textContent]);
      // The window widens: the same title whole, no tip.
      width(title, 400, 420);
      hover(row());
      hover(title);
      assert.equal(tip.classList.contains('show'), false);
      assert.equal(title.hasAttribute('data-tip') || title.hasAttribute('title'), false, 'nothing kept on the row');
    } finally {
      await page.close();
    }
  });

  test('no tooltips where nothing can hover', async () => {
    const page = await openPage({ hover: false });
    try {
      assert.equal(page.document.querySelector('.app-tooltip'), null);
    } finally {
      await page.close();
    }
  });

  test('the shuffle button flashes until 600 ms after the shuffle is done', async () => {
    const done = deferred();
    const page = await openPage({ partners: standIns([], { catalog: { shuffleOrRadio: () => done.promise } }) });
    try {
      const btn = page.$('shuffleBtn');
      btn.click();
      assert.ok(btn.classList.contains('active'));
      await new Promise((r) => setTimeout(r, 700));
      assert.ok(btn.classList.contains('active'), 'still waiting for the shuffle');
      done.resolve();
      await settle();
      await new Promise((r) => setTimeout(r, 300));
      assert.ok(btn.classList.contains('active'));
      await new Promise((r) => setTimeout(r, 450));
      assert.ok(!btn.classList.contains('active'));
    } finally {
      await page.close();
    }
  });

  test('the lyrics swap toggles the shell class, the pressed state and the title', async () => {
    const page = await openPage();
    try {
      const btn = page.$('lyricsSwapBtn');
      const shell = page.document.querySelector('.app-shell');
      btn.click();
      assert.deepEqual([shell.classList.contains('lyrics-swap'), btn.getAttribute('aria-pressed'), btn.title],
        [true, 'true', 'Torna alla libreria al centro']);
      btn.click();
      assert.deepEqual([shell.classList.contains('lyrics-swap'), btn.getAttribute('aria-pressed'), btn.title],
        [false, 'false', 'Testo in grande (scambia con la libreria)']);
    } finally {
      await page.close();
    }
  });

  test('the floating bars are measured without animation frames', async () => {
    let frames = 0;
    const page = await openPage({
      before: (w) => {
        w.requestAnimationFrame = () => {
          frames++;
          return 0;
        };
      },
    });
    try {
      const root = page.document.documentElement.style;
      for (const p of ['--topbar-h', '--player-h', '--tabbar-h']) assert.match(root.getPropertyValue(p), /^\d+(\.\d+)?px$/, p);
      assert.equal(root.getPropertyValue('--tabbar-h'), '0px');
      // The player bar's marquees measure on a frame at start; the bars never wait for one.
      const atStart = frames;
      page.window.dispatchEvent(new page.window.Event('resize'));
      assert.equal(frames, atStart);
    } finally {
      await page.close();
    }
  });
});
