// The playlists page against a back end that keeps playlists as the device route does: the list
// and its layouts, shortcuts, the menu, the dialogs, the detail view, adding tracks, the track
// submenu, the offline download and the "Preferiti" mirror.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, settle } from './page.mjs';
import { installClock } from './clock.mjs';

const track = (i, extra = {}) => ({ id: 't' + i, title: 'Brano ' + i, artist: 'Artista ' + (i % 7), album: '', cover: null, ...extra });
const library = (n) => Array.from({ length: n }, (_, i) => track(i));

// The playlists as the back end keeps them; `fail` maps a command to a predicate of its args.
function backEnd(initial = []) {
  const b = { playlists: structuredClone(initial), fail: {}, next: 1 };
  const guard = (cmd, args) => {
    if (b.fail[cmd] && b.fail[cmd](args)) throw 'errore server: 500 Internal Server Error';
  };
  const find = (id) => b.playlists.find((p) => p.id === id);
  b.answers = {
    get_active_source: () => 'device',
    get_music_folder: () => null,
    get_playlists: (a) => (guard('get_playlists', a), structuredClone(b.playlists)),
    create_playlist: (a) => {
      guard('create_playlist', a);
      const p = { id: 'pl_' + b.next++, title: a.title, description: a.description, tracks: [] };
      b.playlists.push(p);
      return structuredClone(p);
    },
    update_playlist: (a) => {
      guard('update_playlist', a);
      Object.assign(find(a.playlistId) || {}, { title: a.title, description: a.description });
      return null;
    },
    delete_playlist: (a) => {
      guard('delete_playlist', a);
      b.playlists = b.playlists.filter((p) => p.id !== a.playlistId);
      return null;
    },
    add_track_to_playlist: (a) => {
      guard('add_track_to_playlist', a);
      const p = find(a.playlistId);
      if (p && !p.tracks.includes(a.trackId)) p.tracks.push(a.trackId);
      return null;
    },
    remove_track_from_playlist: (a) => {
      guard('remove_track_from_playlist', a);
      const p = find(a.playlistId);
      if (p) p.tracks = p.tracks.filter((t) => t !== a.trackId);
      return null;
    },
    download_track_offline: (a) => (guard('download_track_offline', a), null),
  };
  return b;
}

async function open({ playlists = [], tracks = library(5), storage = {}, width = 1200, height = 800, clock = false } = {}) {
  const back = backEnd(playlists);
  const page = {};
  Object.assign(page, await openPage({
    answers: back.answers,
    width,
    height,
    before: (w) => {
      for (const [k, v] of Object.entries(storage)) w.localStorage.setItem(k, v);
      if (clock) page.clock = installClock(w);
    },
  }));
  await settle(20);
  page.back = back;
  page.store = page.window.Marnovik;
  page.store.tracks = tracks;
  page.pl = page.window.MarnovikPlaylists;
  page.toasts = [];
  page.window.MarnovikPlayer.showToast = (t) => page.toasts.push(t);
  page.sent = (cmd) => plain(page.host.calls.filter((c) => c.cmd === cmd).map((c) => c.args));
  page.click = async (el) => {
    el.click();
    await settle(20);
  };
  await page.pl.refreshPlaylists();
  return page;
}

const plain = (v) => JSON.parse(JSON.stringify(v));
const texts = (root, sel) => [...root.querySelectorAll(sel)].map((e) => e.textContent);
const shown = (el) => !el.classList.contains('hidden');
const pl = (id, title, tracks = [], description = '') => ({ id, title, description, tracks });

describe('the playlist list', () => {
  test('rows in order, the cover of the first entry, the empty state leading to the create dialog', async () => {
    const tracks = [track(0, { cover: '/c/zero.jpg' }), track(1, { cover: '/c/uno.jpg' })];
    const page = await open({ tracks, playlists: [pl('a', 'Viaggio', ['t1', 't0'], 'in treno'), pl('b', '<b>Notte</b>', ['gone', 't0'])] });
    try {
      const list = page.$('playlistList');
      assert.deepEqual(texts(list, '.item-title'), ['Viaggio', '<b>Notte</b>']);
      assert.deepEqual(texts(list, '.item-sub'), ['in treno', '']);
      const covers = [...list.querySelectorAll('.item-cover')].map((c) => c.style.backgroundImage);
      assert.match(covers[0], /uno\.jpg/);
      // The first entry left the library: no picture, though another entry has one.
      assert.equal(covers[1], '');
      assert.equal(list.querySelector('b'), null);

      page.back.playlists = [];
      await page.pl.refreshPlaylists();
      assert.deepEqual(texts(list, '.sv-titolo'), ['Nessuna playlist']);
      await page.click(list.querySelector('.sv-azione'));
      assert.ok(shown(page.$('modal')));
      assert.equal(page.$('modalTitle').textContent, 'Nuova playlist');
      assert.equal(page.$('createPlaylistConfirm').textContent, 'Crea');
    } finally {
      await page.close();
    }
  });

  test('a long list shows its first rows at once and fills in; a newer drawing replaces it', async () => {
    const many = Array.from({ length: 450 }, (_, i) => pl('p' + i, 'Lista ' + i));
    const page = await open({ playlists: many });
    try {
      const list = page.$('playlistList');
      // The batches run as timers: wait for them rather than for a fixed time.
      for (let i = 0; i < 400 && list.children.length < many.length; i++) await new Promise((r) => setTimeout(r, 5));
      assert.deepEqual(texts(list, '.item-title'), many.map((p) => p.title));
      // A redraw over the whole list keeps its rows until each is replaced: drawn from empty.
      page.pl.renderPlaylists([]);
      page.pl.renderPlaylists();
      const first = list.children.length;
      assert.ok(first > 0 && first < many.length, String(first));
      page.pl.renderPlaylists([pl('x', 'Sola')]);
      // Long enough for the older drawing's batches to have run, had they not been stopped.
      await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(texts(list, '.item-title'), ['Sola']);
    } finally {
      await page.close();
    }
  });

  test('a collection at the reply\'s cap: the list and the track submenu draw a first screen, then a bounded slice a frame', async () => {
    const many = Array.from({ length: 99990 }, (_, i) => pl('p' + i, 'Lista ' + i, ['t' + (i % 5)]));
    const page = await open({ playlists: many, clock: true });
    try {
      const screen = page.window.MarnovikPrimaSchermata(false);
      for (const [host, draw] of [
        [page.$('playlistList'), () => page.pl.renderPlaylists()],
        [page.$('playlistSubmenu'), () => page.pl.renderPlaylistSubmenu('t0')],
      ]) {
        draw();
        const first = host.children.length;
        assert.ok(first > 0 && first <= screen, host.id + ': ' + first);
        // Nothing more without a frame to draw into, however long the page waits…
        await page.clock.advance(5000);
        assert.equal(host.children.length, first, host.id + ' between frames');
        // …and each frame adds a slice, in order.
        let before = first;
        for (let f = 0; f < 3; f++) {
          await page.clock.frame();
          const now = host.children.length;
          assert.ok(now > before && now - before <= 32, host.id + ' frame ' + f + ': ' + before + ' → ' + now);
          before = now;
        }
        const labels = [...host.children].map((e) => (e.querySelector('.item-title') || e).textContent);
        assert.deepEqual(labels, many.slice(0, before).map((p) => p.title));
      }
      // A refresh after a change gives the rows on screen their new content in place.
      const list = page.$('playlistList');
      const row = list.children[1];
      page.back.playlists[1].title = 'Rinominata';
      await page.pl.refreshPlaylists();
      assert.equal(list.children[1], row);
      assert.equal(row.querySelector('.item-title').textContent, 'Rinominata');
      row.click();
      assert.equal(page.$('playlistTitle').textContent, 'Rinominata');
      // The shortcuts find a pinned playlist deep in the collection.
      page.window.localStorage.setItem('orvalin_scorciatoie', JSON.stringify(['p99989']));
      page.pl.renderShortcuts();
      assert.deepEqual(texts(page.$('sidebarShortcuts'), '.shortcut span'), ['Preferiti', 'Lista 99989']);
    } finally {
      await page.close();
    }
  });

  test('the two layout buttons are one state', async () => {
    const page = await open({ playlists: [pl('a', 'A')] });
    try {
      const list = page.$('playlistList');
      const state = () => [
        list.className,
        page.$('plListBtn').classList.contains('active'),
        page.$('plListBtn').getAttribute('aria-pressed'),
        page.$('plGridBtn').classList.contains('active'),
        page.$('plGridBtn').getAttribute('aria-pressed'),
      ];
      assert.deepEqual(state(), ['items list-view', true, 'true', false, 'false']);
      await page.click(page.$('plGridBtn'));
      assert.deepEqual(state(), ['items grid-view', false, 'false', true, 'true']);
      assert.equal(list.querySelectorAll('.item').length, 1);
      await page.click(page.$('plListBtn'));
      assert.deepEqual(state(), ['items list-view', true, 'true', false, 'false']);
    } finally {
      await page.close();
    }
  });

  test('the menu stays 8 px inside the window at every corner', async () => {
    const page = await open({ playlists: [pl('a', 'A')], width: 1000, height: 700 });
    try {
      const menu = page.$('playlistMenu');
      Object.defineProperty(menu, 'offsetWidth', { value: 220 });
      Object.defineProperty(menu, 'offsetHeight', { value: 180 });
      const kebab = page.$('playlistList').querySelector('.item-kebab');
      const cases = [
        [[0, 0], ['8px', '8px']],
        [[990, 0], ['772px', '8px']],
        [[0, 695], ['8px', '512px']],
        [[990, 695], ['772px', '512px']],
        [[300, 200], ['300px', '200px']],
      ];
      for (const [[x, y], [left, top]] of cases) {
        kebab.getBoundingClientRect = () => ({ left: x, bottom: y, top: y - 20, right: x + 20, width: 20, height: 20 });
        await page.click(kebab);
        assert.ok(shown(menu) && shown(page.$('ctxBackdrop')), `${x},${y}`);
        assert.deepEqual([menu.style.left, menu.style.top], [left, top], `${x},${y}`);
        // A click outside closes it and the backdrop with it; the row did not open.
        await page.click(page.document.body);
        assert.ok(!shown(menu) && !shown(page.$('ctxBackdrop')));
        assert.notEqual(page.store.currentView, 'playlist');
      }
    } finally {
      await page.close();
    }
  });
});

describe('creating, editing and deleting', () => {
  test('names are trimmed, an empty one does nothing, a failure keeps the dialog and what was typed', async () => {
    const page = await open();
    try {
      const modal = page.$('modal');
      const name = page.$('newPlaylistName');
      const desc = page.$('newPlaylistDesc');
      await page.click(page.$('newPlaylistBtn'));
      name.value = '   ';
      await page.click(page.$('createPlaylistConfirm'));
      assert.deepEqual(page.sent('create_playlist'), []);
      assert.ok(shown(modal));

      page.back.fail.create_playlist = () => true;
      name.value = '  Viaggio ';
      desc.value = ' estate  ';
      await page.click(page.$('createPlaylistConfirm'));
      assert.deepEqual(page.sent('create_playlist'), [{ title: 'Viaggio', description: 'estate' }]);
      assert.ok(shown(modal));
      assert.equal(name.value, '  Viaggio ');

      page.back.fail.create_playlist = () => false;
      await page.click(page.$('createPlaylistConfirm'));
      assert.ok(!shown(modal));
      assert.deepEqual(texts(page.$('playlistList'), '.item-title'), ['Viaggio']);

      // Edit from the menu: the fields hold the playlist, the confirm says "Salva".
      await page.click(page.$('playlistList').querySelector('.item-kebab'));
      await page.click(page.$('playlistMenu').querySelector('[data-paction="edit"]'));
      assert.deepEqual([page.$('modalTitle').textContent, page.$('createPlaylistConfirm').textContent, name.value, desc.value], ['Modifica playlist', 'Salva', 'Viaggio', 'estate']);
      name.value = 'Mare';
      await page.click(page.$('createPlaylistConfirm'));
      assert.deepEqual(page.sent('update_playlist'), [{ playlistId: 'pl_1', title: 'Mare', description: 'estate' }]);
      assert.deepEqual(texts(page.$('playlistList'), '.item-title'), ['Mare']);
    } finally {
      await page.close();
    }
  });

  test('pinning then deleting takes the shortcut away; a failed delete keeps it', async () => {
    const page = await open({ playlists: [pl('a', 'Viaggio'), pl('b', 'Notte')] });
    try {
      const sidebar = page.$('sidebarShortcuts');
      const menuOf = async (i) => page.click(page.$('playlistList').querySelectorAll('.item-kebab')[i]);
      const act = async (what) => page.click(page.$('playlistMenu').querySelector(`[data-paction="${what}"]`));
      await menuOf(1);
      assert.match(page.$('plmShortcutBtn').textContent, /Aggiungi a scorciatoia/);
      await act('shortcut');
      assert.deepEqual(texts(sidebar, '.shortcut span'), ['Preferiti', 'Notte']);
      assert.deepEqual(texts(page.$('playlistShortcuts'), '.shortcut span'), ['Preferiti', 'Notte']);
      assert.equal(page.toasts.at(-1), '"\u2068Notte\u2069" aggiunta alle scorciatoie.');
      await menuOf(1);
      assert.match(page.$('plmShortcutBtn').textContent, /Togli dalle scorciatoie/);
      await page.click(page.document.body);

      page.back.fail.delete_playlist = () => true;
      await menuOf(1);
      await act('delete');
      assert.equal(page.$('confirmTitle').textContent, 'Eliminare playlist?');
      assert.match(page.$('confirmMessage').textContent, /^"\u2068Notte\u2069" verrà eliminata definitivamente\./);
      await page.click(page.$('confirmOkBtn'));
      assert.deepEqual(texts(sidebar, '.shortcut span'), ['Preferiti', 'Notte']);
      assert.equal(page.window.localStorage.getItem('orvalin_scorciatoie'), '["b"]');

      page.back.fail.delete_playlist = () => false;
      await menuOf(1);
      await act('delete');
      await page.click(page.$('confirmCancelBtn'));
      assert.deepEqual(page.sent('delete_playlist'), [{ playlistId: 'b' }]);
      await menuOf(1);
      await act('delete');
      await page.click(page.$('confirmOkBtn'));
      assert.deepEqual(texts(page.$('playlistList'), '.item-title'), ['Viaggio']);
      assert.deepEqual(texts(sidebar, '.shortcut span'), ['Preferiti']);
      assert.equal(page.window.localStorage.getItem('orvalin_scorciatoie'), '[]');
    } finally {
      await page.close();
    }
  });

  test("a shortcut of the other source's collection is not drawn but kept", async () => {
    const page = await open({ playlists: [pl('pl_1', 'Locale')], storage: { orvalin_scorciatoie: '["pl_1","srv-9"]' } });
    try {
      const sidebar = page.$('sidebarShortcuts');
      assert.deepEqual(texts(sidebar, '.shortcut span'), ['Preferiti', 'Locale']);
      const device = page.back.playlists;
      page.back.playlists = [pl('srv-9', 'Del profilo')];
      await page.pl.refreshPlaylists();
      assert.deepEqual(texts(sidebar, '.shortcut span'), ['Preferiti', 'Del profilo']);
      page.back.playlists = device;
      await page.pl.refreshPlaylists();
      assert.deepEqual(texts(sidebar, '.shortcut span'), ['Preferiti', 'Locale']);
      assert.equal(page.window.localStorage.getItem('orvalin_scorciatoie'), '["pl_1","srv-9"]');
      await page.click(sidebar.querySelectorAll('.shortcut')[1]);
      assert.equal(page.store.currentView, 'playlist');
      assert.deepEqual([...sidebar.querySelectorAll('.shortcut')].map((b) => b.classList.contains('active')), [false, true]);
    } finally {
      await page.close();
    }
  });
});

describe('the detail view', () => {
  test('ids the library does not know: the empty state, while Play and Shuffle send the whole list', async () => {
    const page = await open({ playlists: [pl('a', 'Persa', ['x1', 'x2'])] });
    try {
      page.pl.openPlaylistById('a');
      await settle(10);
      assert.equal(page.store.currentView, 'playlist');
      assert.deepEqual(texts(page.$('playlistTracks'), '.sv-titolo'), ['Questa playlist è vuota']);
      await page.click(page.$('playlistPlayBtn'));
      await page.click(page.$('playlistShuffleBtn'));
      assert.deepEqual(page.sent('player_play_tracks'), [
        { trackIds: ['x1', 'x2'], startIndex: 0, shuffle: false },
        { trackIds: ['x1', 'x2'], startIndex: 0, shuffle: true },
      ]);
    } finally {
      await page.close();
    }
  });

  test('rows play the kept ids from the row; the cover is the first track in library order; back returns', async () => {
    const tracks = [track(0), track(1, { cover: '/c/uno.jpg' }), track(2, { cover: '/c/due.jpg' })];
    const page = await open({ tracks, playlists: [pl('a', 'Mista', ['t2', 'gone', 't1'], 'note')] });
    try {
      page.window.MarnovikUI.activateTab('queue');
      page.pl.openPlaylistById('a');
      await settle(10);
      assert.equal(page.$('playlistTitle').textContent, 'Mista');
      assert.equal(page.$('playlistDescription').textContent, 'note');
      assert.match(page.$('playlistCover').style.backgroundImage, /uno\.jpg/);
      assert.ok(!shown(page.$('downloadPlaylistBtn')));
      const rows = page.$('playlistTracks').querySelectorAll('.item');
      assert.deepEqual(texts(page.$('playlistTracks'), '.item-title'), ['Brano 2', 'Brano 1']);
      await page.click(rows[1]);
      assert.deepEqual(page.sent('player_play_tracks'), [{ trackIds: ['t2', 't1'], startIndex: 1, shuffle: false }]);
      await page.click(page.$('playlistBackBtn'));
      assert.equal(page.store.currentView, 'queue');
    } finally {
      await page.close();
    }
  });

  test('removing from the track menu redraws the open playlist', async () => {
    const page = await open({ playlists: [pl('a', 'A', ['t0', 't1'])] });
    try {
      page.pl.openPlaylistById('a');
      await page.pl.removeTrackFromPlaylistById('a', 't0');
      assert.deepEqual(texts(page.$('playlistTracks'), '.item-title'), ['Brano 1']);
      assert.equal(page.toasts.at(-1), 'Brano rimosso dalla playlist.');
      page.back.fail.remove_track_from_playlist = () => true;
      await page.pl.removeTrackFromPlaylistById('a', 't1');
      assert.equal(page.toasts.at(-1), 'Rimozione non riuscita.');
    } finally {
      await page.close();
    }
  });
});

describe('adding tracks', () => {
  test('200 rows of 450 candidates and the line for the rest; the search narrows; picks survive', async () => {
    const tracks = library(452);
    tracks.push({ id: 'solo', title: 'Senza autore', artist: null, cover: null });
    const page = await open({ tracks, playlists: [pl('a', 'A', ['t0', 't1', 't2'])] });
    try {
      page.pl.openPlaylistById('a');
      await page.click(page.$('addTracksBtn'));
      const list = page.$('addTracksList');
      const confirm = page.$('addTracksConfirm');
      assert.ok(shown(page.$('addTracksModal')));
      assert.equal(list.querySelectorAll('.item.selectable').length, 200);
      assert.equal(list.querySelector('.add-tracks-more').textContent, 'altri 250 brani: affina la ricerca');
      assert.deepEqual([confirm.textContent, confirm.disabled], ['Aggiungi', true]);

      await page.click(list.querySelectorAll('.item')[5]);
      await page.click(list.querySelectorAll('.item')[0]);
      assert.deepEqual([confirm.textContent, confirm.disabled], ['Aggiungi (2)', false]);

      const search = page.$('addTracksSearch');
      search.value = ' SENZA ';
      search.dispatchEvent(new page.window.Event('input'));
      await new Promise((r) => setTimeout(r, 40));
      assert.equal(list.querySelectorAll('.item').length, 200, 'not redrawn before 150 ms');
      await new Promise((r) => setTimeout(r, 200));
      assert.deepEqual(texts(list, '.item-title'), ['Senza autore']);
      // The artist "Artista 1" matches by artist; a track without artist only by its title.
      search.value = 'autore';
      search.dispatchEvent(new page.window.Event('input'));
      await new Promise((r) => setTimeout(r, 200));
      assert.deepEqual(texts(list, '.item-title'), ['Senza autore']);
      search.value = 'nulla di simile';
      search.dispatchEvent(new page.window.Event('input'));
      await new Promise((r) => setTimeout(r, 200));
      assert.deepEqual(texts(list, 'p'), ['Nessun brano trovato.']);
      search.value = '';
      search.dispatchEvent(new page.window.Event('input'));
      await new Promise((r) => setTimeout(r, 200));
      assert.deepEqual([...list.querySelectorAll('.item.selected')].map((r) => r.dataset.id), ['t3', 't8']);

      await page.click(confirm);
      assert.deepEqual(page.sent('add_track_to_playlist'), [
        { playlistId: 'a', trackId: 't8' },
        { playlistId: 'a', trackId: 't3' },
      ]);
      assert.ok(!shown(page.$('addTracksModal')));
      assert.deepEqual(texts(page.$('playlistTracks'), '.item-title'), ['Brano 0', 'Brano 1', 'Brano 2', 'Brano 8', 'Brano 3']);
    } finally {
      await page.close();
    }
  });

  test('the second add failing keeps the first one and the dialog', async () => {
    const page = await open({ playlists: [pl('a', 'A')] });
    try {
      page.pl.openPlaylistById('a');
      await page.click(page.$('addTracksBtn'));
      const rows = () => page.$('addTracksList').querySelectorAll('.item');
      await page.click(rows()[0]);
      await page.click(rows()[1]);
      await page.click(rows()[2]);
      page.back.fail.add_track_to_playlist = (a) => a.trackId === 't1';
      await page.click(page.$('addTracksConfirm'));
      assert.deepEqual(page.sent('add_track_to_playlist').map((a) => a.trackId), ['t0', 't1']);
      assert.deepEqual(page.back.playlists[0].tracks, ['t0']);
      assert.ok(shown(page.$('addTracksModal')));
      assert.equal(page.$('addTracksConfirm').textContent, 'Aggiungi (3)');
      assert.deepEqual(page.toasts, []);
    } finally {
      await page.close();
    }
  });

  test('everything already listed says so', async () => {
    const page = await open({ tracks: library(2), playlists: [pl('a', 'A', ['t0', 't1'])] });
    try {
      page.pl.openPlaylistById('a');
      await page.click(page.$('addTracksBtn'));
      assert.deepEqual(texts(page.$('addTracksList'), 'p'), ["Tutti i brani sono gia' in questa playlist."]);
    } finally {
      await page.close();
    }
  });

  test('the track submenu lists every playlist and adds with a toast', async () => {
    const page = await open({ playlists: [pl('a', 'Viaggio', ['t0']), pl('b', 'Notte')] });
    try {
      page.pl.renderPlaylistSubmenu('t0');
      const buttons = page.$('playlistSubmenu').querySelectorAll('button');
      assert.deepEqual([...buttons].map((b) => b.textContent), ['Viaggio', 'Notte']);
      await page.click(buttons[1]);
      assert.deepEqual(page.back.playlists[1].tracks, ['t0']);
      assert.equal(page.toasts.at(-1), 'Aggiunto a "\u2068Notte\u2069".');
      page.back.fail.get_playlists = () => true;
      page.pl.renderPlaylistSubmenu('t1');
      await page.click(page.$('playlistSubmenu').querySelectorAll('button')[0]);
      assert.equal(page.toasts.at(-1), 'Non riuscito: riprova.');
    } finally {
      await page.close();
    }
  });
});

describe('offline download of a playlist', () => {
  test('only the missing ids, one at a time, with the closing count', async () => {
    const page = await open({ playlists: [pl('a', 'Viaggio', ['t0', 't1', 't2', 't3'])] });
    try {
      page.store.activeSource = 'profile';
      page.store.downloadedIds = new Set(['t0', 't1', 't2', 't3']);
      page.pl.openPlaylistById('a');
      const button = page.$('downloadPlaylistBtn');
      assert.ok(shown(button));
      await page.click(button);
      assert.deepEqual(page.toasts, ["Tutti i brani sono gia' scaricati."]);
      assert.deepEqual(page.sent('download_track_offline'), []);

      page.toasts.length = 0;
      page.store.downloadedIds = new Set(['t1']);
      page.back.fail.download_track_offline = (a) => a.trackId === 't2';
      await page.click(button);
      assert.deepEqual(page.sent('download_track_offline').map((a) => a.trackId), ['t0', 't2', 't3']);
      assert.deepEqual(page.toasts, ['Scaricamento di 3 brani...', 'Scaricati 2 brani su 3.']);
      assert.deepEqual([...page.store.downloadedIds].sort(), ['t0', 't1', 't3']);
      assert.equal(button.disabled, false);

      page.toasts.length = 0;
      page.back.fail.download_track_offline = () => false;
      await page.click(button);
      assert.deepEqual(page.toasts, ['Scaricamento di 1 brani...', 'Playlist "\u2068Viaggio\u2069" scaricata.']);
    } finally {
      await page.close();
    }
  });
});

describe('the Preferiti mirror', () => {
  test('a playlist titled in any case follows the heart; a listed track is not added again', async () => {
    const page = await open({ playlists: [pl('a', 'Altra'), pl('f', 'PREFERITI', ['t1'])] });
    try {
      const cat = page.window.MarnovikCatalog;
      cat.toggleFavorite('t0');
      await settle(20);
      assert.deepEqual(page.sent('add_track_to_playlist'), [{ playlistId: 'f', trackId: 't0' }]);
      assert.deepEqual(plain(page.store.playlists[1].tracks), ['t1', 't0']);

      const refreshes = page.sent('get_playlists').length;
      page.window.localStorage.setItem('orvalin_favorites', '["t0"]');
      cat.toggleFavorite('t1');
      await settle(20);
      assert.equal(page.sent('add_track_to_playlist').length, 1);
      assert.equal(page.sent('get_playlists').length, refreshes + 1);

      cat.toggleFavorite('t0');
      await settle(20);
      assert.deepEqual(page.sent('remove_track_from_playlist'), [{ playlistId: 'f', trackId: 't0' }]);

      // A failure is silent and the heart stays as set.
      page.back.fail.add_track_to_playlist = () => true;
      cat.toggleFavorite('t4');
      await settle(20);
      assert.equal(cat.isFavorite('t4'), true);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.close();
    }
  });

  test('without such a playlist none is created', async () => {
    const page = await open({ playlists: [pl('a', 'Preferiti miei')] });
    try {
      page.window.MarnovikCatalog.toggleFavorite('t0');
      await settle(20);
      assert.deepEqual(page.sent('create_playlist'), []);
      assert.deepEqual(page.sent('add_track_to_playlist'), []);
    } finally {
      await page.close();
    }
  });
});
