// The profile page: which panel and blocks show per source, the plan banner, the storage box,
// the folder choice and the reload after a change of source.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, settle } from './page.mjs';

const hidden = (el) => el.classList.contains('hidden');
const MIB = 1024 * 1024;
const GIB = 1024 * MIB;

// A signed-in account by default; `over` replaces single answers.
function account(over = {}) {
  return {
    get_active_source: () => 'profile',
    get_profile_username: () => 'mario',
    get_music_folder: () => '/home/mario/Musica',
    get_server_url: () => 'https://musica.example.it',
    get_plan: () => ({ max: true }),
    get_storage_usage: () => ({ scope: 'own', usedBytes: 512 * MIB, quotaBytes: 10 * GIB, readOnly: false }),
    get_playlists: () => [],
    ...over,
  };
}

async function open(answers) {
  const page = await openPage({ answers });
  await settle(40);
  return page;
}

// Runs the profile refresh again, as a click on the tab does, and waits for it.
async function refresh(page) {
  page.document.querySelector('.tab[data-tab="profile"]').click();
  await settle(40);
}

const sent = (page, cmd) => page.host.calls.filter((c) => c.cmd === cmd).length;

// What tells the source apart: the top-bar label, the status line, and which of the blocks that
// depend on the source are shown.
const SOURCE_BLOCKS = ['localSourceNotice', 'profileLoggedOut', 'profileLoggedIn', 'maxBanner', 'cloudSpace',
  'useDeviceBtn', 'addSongBtn', 'fetchSongBtn', 'panel-device', 'panel-profile'];
const sourceView = ({ $ }) => ({
  label: $('librarySourceLabel').textContent,
  status: [$('profileStatus').className, $('profileStatus').textContent],
  shown: SOURCE_BLOCKS.filter((id) => !hidden($(id))),
});

describe('profile page per source', () => {
  test('device source: local label, signed-out block, no account request, device panel', async () => {
    const page = await open(account({ get_active_source: () => 'device', get_profile_username: () => null }));
    try {
      const { $ } = page;
      assert.deepEqual(sourceView(page), {
        label: 'Utente Locale',
        status: ['status no', 'Non connesso'],
        shown: ['localSourceNotice', 'profileLoggedOut', 'panel-device'],
      });
      assert.equal($('deviceFolderPath').textContent, '/home/mario/Musica');
      // The plan is Home's question alone here, asked with the statistics at each drawing.
      assert.equal(sent(page, 'get_storage_usage'), 0);
      assert.equal(sent(page, 'get_plan'), sent(page, 'get_stats'));
      assert.equal(page.window.Marnovik.activeSource, 'device');
      // The mode button only shows the other panel; the source stays.
      page.document.querySelector('.mode-btn[data-mode="profile"]').click();
      assert.equal(hidden($('panel-profile')), false);
      assert.equal(hidden($('panel-device')), true);
      const modes = [...page.document.querySelectorAll('.mode-btn')].map((b) => [b.dataset.mode, b.classList.contains('active'), b.getAttribute('aria-pressed')]);
      assert.deepEqual(modes, [['profile', true, 'true'], ['device', false, 'false']]);
      assert.equal(sent(page, 'profile_login') + sent(page, 'profile_logout'), 0);
    } finally {
      await page.close();
    }
  });

  test('profile source: name, "Connesso", banner, storage box and profile panel', async () => {
    const page = await open(account());
    try {
      const { $ } = page;
      assert.deepEqual(sourceView(page), {
        label: 'mario',
        status: ['status yes', 'Connesso'],
        shown: ['profileLoggedIn', 'maxBanner', 'cloudSpace', 'useDeviceBtn', 'addSongBtn', 'fetchSongBtn', 'panel-profile'],
      });
      assert.equal($('profileConnectedUsername').textContent, 'mario');
      assert.equal($('serverUrlLabel').textContent, 'musica.example.it');
      assert.equal($('cloudSpaceText').textContent, '0.50 GB di 10.0 GB');
      assert.equal(page.window.Marnovik.activeSource, 'profile');
      assert.deepEqual(page.errors, []);
    } finally {
      await page.close();
    }
  });

  test('no stored name: "Profilo" in the top bar and an empty name; no server: the default one', async () => {
    const page = await open(account({ get_profile_username: () => null, get_server_url: () => '' }));
    try {
      assert.equal(page.$('librarySourceLabel').textContent, 'Profilo');
      assert.equal(page.$('profileConnectedUsername').textContent, '');
      assert.match(page.$('serverUrlLabel').textContent, /^[^/]+$/);
      assert.notEqual(page.$('serverUrlLabel').textContent, '');
    } finally {
      await page.close();
    }
  });

  test('the banner shows for any true-like max and hides silently otherwise', async () => {
    const cases = [
      [() => ({ max: true }), true],
      [() => ({ max: 'false' }), true],
      [() => ({ max: 0 }), false],
      [() => ({ max: false }), false],
      [() => ({}), false],
      [() => null, false],
      [() => Promise.reject('max_required'), false],
      [() => Promise.reject('errore di rete: connessione rifiutata'), false],
    ];
    let piano = cases[0][0];
    const page = await open(account({ get_plan: () => piano() }));
    try {
      for (const [answer, shown] of cases) {
        piano = answer;
        await refresh(page);
        assert.equal(!hidden(page.$('maxBanner')), shown, String(answer));
      }
      assert.deepEqual(page.errors, []);
      assert.deepEqual(page.window.__toasts ?? [], []);
    } finally {
      await page.close();
    }
  });
});

describe('storage box', () => {
  test('shown only for a personal quota', async () => {
    const base = { scope: 'own', usedBytes: 0, quotaBytes: GIB };
    const cases = [
      [() => base, true],
      [() => ({ ...base, scope: 'shared' }), false],
      [() => ({ ...base, quotaBytes: 0 }), false],
      [() => ({ scope: 'own', usedBytes: 5 }), false],
      [() => null, false],
      [() => Promise.reject('errore server: 404 Not Found'), false],
    ];
    let uso = cases[0][0];
    const page = await open(account({ get_storage_usage: () => uso() }));
    try {
      for (const [answer, shown] of cases) {
        uso = answer;
        await refresh(page);
        assert.equal(!hidden(page.$('cloudSpace')), shown, String(answer));
      }
    } finally {
      await page.close();
    }
  });

  test('figures, bar and warning class', async () => {
    const cases = [
      [{ usedBytes: 950 * MIB, quotaBytes: GIB }, '0.93 GB di 1.0 GB', '93%', true],
      [{ usedBytes: 3 * GIB, quotaBytes: 2 * GIB }, '3.0 GB di 2.0 GB', '100%', true],
      [{ usedBytes: 512 * MIB, quotaBytes: 10 * GIB }, '0.50 GB di 10.0 GB', '5%', false],
      [{ usedBytes: 0.894 * GIB, quotaBytes: GIB }, '0.89 GB di 1.0 GB', '89%', false],
      [{ usedBytes: 0.895 * GIB, quotaBytes: GIB }, '0.90 GB di 1.0 GB', '90%', true],
    ];
    let uso = null;
    const page = await open(account({ get_storage_usage: () => ({ scope: 'own', readOnly: false, ...uso }) }));
    try {
      for (const [answer, text, width, full] of cases) {
        uso = answer;
        await refresh(page);
        assert.equal(page.$('cloudSpaceText').textContent, text);
        assert.equal(page.$('cloudSpaceFill').style.width, width);
        assert.equal(page.$('cloudSpaceFill').classList.contains('full'), full, text);
      }
    } finally {
      await page.close();
    }
  });

  test('the grace notice needs read-only and a readable date', async () => {
    const cases = [
      [{ readOnly: true, graceUntil: '2026-03-05T12:00:00' }, 'Il tuo piano Cloud e’ scaduto. Puoi scaricare i tuoi file dal sito entro il 5 marzo 2026; dopo quella data verranno eliminati.'],
      [{ readOnly: true }, null],
      [{ readOnly: true, graceUntil: null }, null],
      [{ readOnly: false, graceUntil: '2026-03-05T12:00:00' }, null],
      [{ readOnly: 'true', graceUntil: '2026-03-05T12:00:00' }, null],
      // Not a date: the notice hides and the refresh still ends.
      [{ readOnly: true, graceUntil: 'presto' }, null],
    ];
    let uso = null;
    const page = await open(
      account({ get_storage_usage: () => ({ scope: 'own', usedBytes: 1, quotaBytes: GIB, ...uso }) }),
    );
    try {
      for (const [answer, notice] of cases) {
        uso = answer;
        await refresh(page);
        const grace = page.$('cloudGrace');
        assert.equal(hidden(grace), notice === null, JSON.stringify(answer));
        if (notice) assert.equal(grace.textContent, notice);
        assert.equal(hidden(page.$('cloudSpace')), false);
        assert.equal(hidden(page.$('panel-profile')), false, 'the refresh ran to its end');
      }
      assert.deepEqual(page.errors, []);
    } finally {
      await page.close();
    }
  });
});

describe('folder choice and reload', () => {
  test('a new folder on the profile source only changes the shown path', async () => {
    let folder = '/old';
    const page = await open(
      account({
        get_music_folder: () => folder,
        set_music_folder: () => {
          folder = '/new';
          return folder;
        },
      }),
    );
    try {
      const before = page.host.calls.length;
      page.$('changeFolderBtn').click();
      await settle(40);
      const after = page.host.calls.slice(before).map((c) => c.cmd);
      assert.equal(page.$('deviceFolderPath').textContent, '/new');
      assert.ok(!after.includes('scan_library') && !after.includes('get_playlists'), after.join());
    } finally {
      await page.close();
    }
  });

  test('on the device source a new folder reloads; a cancelled dialog does nothing', async () => {
    let chosen = null;
    const page = await open(
      account({ get_active_source: () => 'device', set_music_folder: () => chosen, get_music_folder: () => chosen }),
    );
    try {
      let before = page.host.calls.length;
      page.$('changeFolderBtn').click();
      await settle(40);
      assert.deepEqual(page.host.calls.slice(before).map((c) => c.cmd), ['set_music_folder']);
      chosen = '/musica';
      before = page.host.calls.length;
      page.$('changeFolderBtn').click();
      await settle(40);
      const after = page.host.calls.slice(before).map((c) => c.cmd);
      assert.ok(after.includes('get_playlists') && after.includes('get_active_source'), after.join());
      assert.equal(page.$('deviceFolderPath').textContent, '/musica');
    } finally {
      await page.close();
    }
  });

  test('a failing playlist request still redraws the label and the profile page', async () => {
    let source = 'device';
    const page = await open(
      account({
        get_active_source: () => source,
        get_playlists: () => (source === 'profile' ? Promise.reject('errore server: 500 Internal Server Error') : []),
        set_music_folder: () => '/m',
      }),
    );
    try {
      assert.equal(page.$('profileStatus').textContent, 'Non connesso');
      // A sign-in has just stored the profile source, and ends with the reload.
      page.window.Marnovik.playlists = [{ id: 'old' }];
      source = 'profile';
      await page.window.MarnovikUI.reloadAfterSourceChange();
      assert.equal(page.$('profileStatus').textContent, 'Connesso');
      assert.equal(page.$('librarySourceLabel').textContent, 'mario');
      assert.equal(JSON.stringify(page.window.Marnovik.playlists), '[]');
      assert.ok(page.errors.some((e) => String(e[0]).includes('Playlist')), JSON.stringify(page.errors));
    } finally {
      await page.close();
    }
  });

  test('the two published names: the same reload, and the folder choice that answers whether it changed', async () => {
    let chosen = null;
    const page = await open(account({ get_active_source: () => 'device', set_music_folder: () => chosen }));
    try {
      const ui = page.window.MarnovikUI;
      assert.equal(ui.ricaricaLibreria, ui.reloadAfterSourceChange);
      let before = page.host.calls.length;
      assert.equal(await ui.scegliCartellaMusica(), false);
      assert.deepEqual(page.host.calls.slice(before).map((c) => c.cmd), ['set_music_folder']);
      chosen = '/musica';
      before = page.host.calls.length;
      assert.equal(await ui.scegliCartellaMusica(), true);
      const after = page.host.calls.slice(before).map((c) => c.cmd);
      assert.ok(after.includes('scan_library') && after.includes('get_playlists'), after.join());
    } finally {
      await page.close();
    }
  });

  test('the generic 402 text is not the reserved-access refusal', async () => {
    const page = await open(account());
    try {
      const is = page.window.__orvIsMaxRequired;
      assert.equal(is('errore server: 402 Payment Required'), false);
      assert.equal(is('max_required'), true);
      assert.equal(is({ message: 'x max_required y' }), true);
    } finally {
      await page.close();
    }
  });
});

describe('signing out', () => {
  test('with no music folder ever chosen it ends as a start without one: the empty Home, no error, no account track', async () => {
    // The account's library, and a device source whose scan has no folder to read.
    const serverTracks = Array.from({ length: 12 }, (_, i) => ({ id: 's' + i, title: 'Server brano ' + i, artist: 'Orchestra', durationSecs: 200, cover: null }));
    const scan = (source) => (source === 'profile' ? serverTracks : Promise.reject('nessuna cartella musica configurata'));
    const device = (over = {}) => account({ get_active_source: () => 'device', get_music_folder: () => null, get_profile_username: () => null, scan_library: () => scan('device'), ...over });
    const counts = JSON.stringify({ s9: { c: 3, at: Date.now() - 60000 } });
    const fresh = await openPage({ answers: device(), before: (w) => w.localStorage.setItem('orvalin_play_counts', counts) });
    await settle(40);
    const started = { home: fresh.$('homeContent').textContent, subtitle: fresh.$('homeSubtitle').textContent };
    await fresh.close();
    assert.match(started.home, /Scegli la musica/);

    for (const button of ['profileLogoutBtn', 'useDeviceBtn']) {
      let source = 'profile';
      const page = await openPage({
        answers: device({
          get_active_source: () => source,
          get_profile_username: () => (source === 'profile' ? 'mario' : null),
          scan_library: () => scan(source),
          get_playlists: () => (source === 'profile' ? [{ id: 'p1', title: 'Del server', tracks: [] }] : []),
          profile_logout: () => {
            source = 'device';
            return null;
          },
        }),
        before: (w) => w.localStorage.setItem('orvalin_play_counts', counts),
      });
      try {
        await settle(40);
        const toasts = [];
        page.window.MarnovikPlayer.showToast = (t) => toasts.push(t);
        assert.equal(page.$('homeSubtitle').textContent, '12 brani nella tua libreria', 'the account first');
        page.$(button).click();
        await settle(40);
        assert.ok(!toasts.includes('Impossibile leggere la libreria musicale.'), button + ': ' + toasts.join());
        assert.deepEqual({ home: page.$('homeContent').textContent, subtitle: page.$('homeSubtitle').textContent }, started, button);
        const store = page.window.Marnovik;
        assert.deepEqual([store.activeSource, store.tracks.length, store.playlists.length], ['device', 0, 0], button);
        assert.equal(page.window.MarnovikCatalog.trackById('s9') ?? null, null, button + ': no account track to find');
      } finally {
        await page.close();
      }
    }
  });
});
