// Texts from tags, file names and servers in the page: a direction override they carry reverses
// nothing, neither themselves nor what stands next to them, in the bar, the panel, the cards, the
// notices and the mirrored bar of the remote control.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { deferred, openPage, settle } from './page.mjs';
import { installClock } from './clock.mjs';

const RLO = '\u202e';
const FSI = '\u2068';
const PDI = '\u2069';
// A file name that an override shows as "exe.png", and an artist whose override is left open.
const EVIL = { id: 'e', title: RLO + 'gnp.exe', artist: 'Gruppo' + RLO, album: 'Disco', durationSecs: 100, cover: null };
const OTHER = { id: 'o', title: 'Altro', artist: 'Gruppo', album: 'Disco', durationSecs: 100, cover: null };

// Every element that shows a text of the track: the text as written, isolated on its own.
function shownAlone(el, text, what) {
  assert.ok(el, what);
  assert.equal(el.textContent, text, what);
  assert.equal(el.getAttribute('dir') === 'auto' || el.tagName === 'BDI', true, `${what}: isolated`);
}

describe('texts from tags and servers', () => {
  test('the bar, the panel and the cards show the title as written, each on its own', async () => {
    const page = await openPage({
      answers: { get_active_source: () => 'device', get_music_folder: () => '/m', scan_library: () => [EVIL, OTHER], get_playlists: () => [] },
    });
    try {
      await settle(30);
      page.host.emit('player://state-changed', { status: 'playing', currentTrack: EVIL, positionSecs: 0, durationSecs: 100, volume: 1 });
      await settle();
      shownAlone(page.$('title'), 'gnp.exe', 'bar title');
      shownAlone(page.$('artist'), 'Gruppo', 'bar artist');
      shownAlone(page.$('npTitle'), 'gnp.exe', 'panel title');
      const names = [...page.$('homeContent').querySelectorAll('.rif-titolo, .cat-name')].filter((e) => e.textContent.includes('gnp'));
      assert.ok(names.length > 0, 'a card of the track on Home');
      for (const n of names) shownAlone(n, 'gnp.exe', n.className);
      page.window.MarnovikCatalog.openArtist('Gruppo');
      const rows = [...page.$('artistTracks').querySelectorAll('.item-title')];
      assert.ok(rows.length > 0, 'the artist page lists tracks');
      for (const r of rows) assert.equal(r.getAttribute('dir'), 'auto', 'list row');
      const store = page.window.Marnovik;
      Object.assign(store, { currentView: 'queue', queue: [OTHER, EVIL], currentTrackIndex: 0 });
      page.window.MarnovikQueue.renderQueue();
      const queued = [...page.$('queueList').querySelectorAll('.item')].filter((r) => r.dataset.index === '1');
      assert.equal(queued.length, 1, 'the queued track has its row');
      shownAlone(queued[0].querySelector('.item-title'), 'gnp.exe', 'queue row title');
      shownAlone(queued[0].querySelector('.item-sub'), 'Gruppo', 'queue row artist');
    } finally {
      await page.close();
    }
  });

  test('a notice quotes the title between isolate marks: the rest of the sentence stays in order', async () => {
    const page = await openPage({ answers: { get_active_source: () => 'device', get_playlists: () => [] } });
    try {
      const toasts = [];
      page.window.MarnovikPlayer.showToast = (t) => toasts.push(t);
      await page.window.MarnovikUI.openContextMenu(10, 10, EVIL);
      await settle();
      page.document.querySelector('#contextMenu [data-action="addQueue"]').click();
      await settle();
      assert.deepEqual(toasts, ['"' + FSI + 'gnp.exe' + PDI + '" aggiunto alla coda.']);
    } finally {
      await page.close();
    }
  });

  test('every sentence built around an outside text holds it isolated: the words around it keep their order', async () => {
    let clock;
    const search = deferred();
    const page = await openPage({
      answers: {
        get_active_source: () => 'device',
        get_music_folder: () => '/m',
        scan_library: () => [EVIL],
        get_playlists: () => [],
        // The release server's version texts.
        check_update: () => ({ current: RLO + '4.4.0', latest: '99.0' + RLO, url: 'https://www.vey.example/x', notes: '', updateAvailable: true }),
        fetch_track: () => search.promise,
      },
      before: (w) => {
        clock = installClock(w);
      },
    });
    try {
      await settle(30);
      const toasts = [];
      page.window.MarnovikPlayer.showToast = (t) => toasts.push(t);
      const lastToast = async () => {
        await settle();
        return toasts.at(-1);
      };
      const iso = (t) => FSI + t + PDI;
      const sentences = [
        ['the update banner', async () => {
          await clock.advance(3000);
          return page.$('updateTitolo').textContent + ' / ' + page.$('updateSotto').textContent;
        }, 'Orvalin ' + iso('99.0') + ' è disponibile / Hai la versione ' + iso('4.4.0') + '.'],
        ['the manual check', async () => {
          page.$('setCheckUpdate').click();
          await settle();
          return page.$('setUpdateEsito').textContent;
        }, 'È disponibile la versione ' + iso('99.0') + '. Apri il sito per scaricarla.'],
        ['"Metti in coda" on the spotlight', async () => {
          page.window.Marnovik.currentView = 'home';
          await page.window.MarnovikCatalog.renderHome();
          await settle();
          assert.equal(page.$('homeContent').querySelector('.home-riflettore .rif-titolo').textContent, 'gnp.exe');
          page.$('homeContent').querySelector('.rif-coda').click();
          return lastToast();
        }, '"' + iso('gnp.exe') + '" aggiunto alla coda.'],
        ['the share fallback', async () => {
          Object.defineProperty(page.window.navigator, 'share', { value: undefined, configurable: true });
          Object.defineProperty(page.window.navigator, 'clipboard', { value: { writeText: async () => {} }, configurable: true });
          await page.window.MarnovikCatalog.shareTrack(EVIL);
          return lastToast();
        }, 'Copiato: ' + iso('gnp.exe')],
        ['a notice of the track menu', async () => {
          await page.window.MarnovikUI.openContextMenu(10, 10, EVIL);
          await settle();
          page.document.querySelector('#contextMenu [data-action="addQueue"]').click();
          return lastToast();
        }, '"' + iso('gnp.exe') + '" aggiunto alla coda.'],
        ['the song search under way', async () => {
          page.$('fetchQuery').value = RLO + 'gnp.exe';
          page.$('fetchGo').click();
          await settle();
          return page.$('fetchStato').textContent;
        }, 'Cerco «' + iso('gnp.exe') + '»… può volerci qualche secondo.'],
      ];
      for (const [what, build, expected] of sentences) assert.equal(await build(), expected, what);
      search.resolve({ ok: false });
    } finally {
      await page.close();
    }
  });

  test('the mirrored bar isolates the artist and the device name from each other', async () => {
    let beats = 0;
    const page = await openPage({
      modules: ['store.js', 'api.js', 'player.js', 'remote.js'],
      answers: {
        get_active_source: () => 'profile',
        get_app_info: () => ({ platform: 'linux' }),
        // The first reply names the other device as the output; later ones wait for good.
        remote_heartbeat: () => (beats++ === 0 ? { commands: [], outputDeviceId: 'B', outputState: null } : new Promise(() => {})),
        remote_devices: () => [{ id: 'B', name: 'Telefono di ' + RLO + 'Anna', online: true, isOutput: true, state: { title: EVIL.title, artist: EVIL.artist, isPlaying: true, position: 0, duration: 100 } }],
      },
    });
    try {
      await page.window.MarnovikRemote.avvia();
      await settle(30);
      const artist = page.$('artist');
      // What the server's list says, once it is asked: the device's state and its name.
      for (let i = 0; i < 20 && artist.children.length < 2; i++) await new Promise((r) => setTimeout(r, 150));
      assert.equal(artist.textContent, 'Gruppo  ·  su Telefono di Anna');
      const parts = [...artist.children];
      assert.deepEqual(parts.map((p) => [p.tagName, p.textContent]), [['BDI', 'Gruppo'], ['BDI', 'Telefono di Anna']]);
      shownAlone(page.$('title'), 'gnp.exe', 'mirrored title');

      // The devices dialog: the name alone, title and artist each isolated around " · ".
      page.$('devicesBtn').click();
      await settle();
      const row = page.$('devicesList').querySelector('.dv-scelto');
      shownAlone(row.querySelector('.dv-nome'), 'Telefono di Anna', 'device name');
      const track = row.querySelector('.dv-brano');
      assert.equal(track.textContent, 'gnp.exe · Gruppo');
      assert.deepEqual([...track.children].map((p) => [p.tagName, p.textContent]), [['BDI', 'gnp.exe'], ['BDI', 'Gruppo']]);
    } finally {
      await page.close();
    }
  });

  test('the playlist header and the lyrics lines', async () => {
    const page = await openPage({
      answers: {
        get_active_source: () => 'device',
        get_playlists: () => [{ id: 'p', title: RLO + 'Serata', description: 'Per ' + RLO + 'tutti', tracks: [] }],
        get_lyrics: () => ({ plain: null, synced: '[00:01.00]' + RLO + 'prima riga\n[00:02.00]seconda' + RLO, synced_checked: true }),
      },
    });
    try {
      await settle(30);
      page.window.MarnovikPlaylists.openPlaylistById('p');
      await settle(10);
      shownAlone(page.$('playlistTitle'), 'Serata', 'playlist title');
      shownAlone(page.$('playlistDescription'), 'Per tutti', 'playlist description');
      page.host.emit('player://state-changed', { status: 'playing', currentTrack: EVIL, positionSecs: 0, durationSecs: 100, volume: 1 });
      await settle(30);
      const lines = [...page.$('npLyrics').querySelectorAll('.np-line')];
      assert.equal(lines.length, 2);
      shownAlone(lines[0], 'prima riga', 'first lyrics line');
      shownAlone(lines[1], 'seconda', 'second lyrics line');
    } finally {
      await page.close();
    }
  });
});
