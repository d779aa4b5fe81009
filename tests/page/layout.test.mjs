// The document itself: what the modules and the style sheet find in it, in which order, with
// which texts and initial states.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { pageHtml } from './page.mjs';

let window;
let document;
before(() => {
  window = new Window({ url: 'orvalin://localhost/', settings: { disableJavaScriptFileLoading: true, disableCSSFileLoading: true } });
  document = window.document;
  document.write(pageHtml);
});
after(() => window.close());

const $ = (id) => document.getElementById(id);
const text = (el) => el.textContent.replace(/\s+/g, ' ').trim();
const classes = (el) => el.getAttribute('class');

describe('head and body', () => {
  test('the head holds exactly the charset, the title and the style sheet', () => {
    assert.equal(document.documentElement.getAttribute('lang'), 'it');
    const head = [...document.head.children].map((e) => e.outerHTML);
    assert.deepEqual(head, ['<meta charset="UTF-8">', '<title>Orvalin</title>', '<link rel="stylesheet" href="style.css">']);
  });

  test('the body is the sprite, the shell, then the nine modules in their order', () => {
    const kids = [...document.body.children];
    assert.equal(kids[0].tagName.toLowerCase(), 'svg');
    assert.equal(classes(kids[0]), 'icon-sprite');
    assert.equal(classes(kids[1]), 'app-shell with-panel');
    const scripts = kids.slice(2);
    assert.deepEqual(
      scripts.map((s) => [s.tagName, s.getAttribute('type'), s.getAttribute('src')]),
      ['store', 'api', 'player', 'playlists', 'queue', 'catalog', 'settings', 'remote', 'app'].map((m) => ['SCRIPT', 'module', `${m}.js`]),
    );
  });

  test('none of the excluded constructs appear', () => {
    assert.equal(document.querySelector('meta[name="viewport"], meta[http-equiv]'), null);
    assert.equal(document.querySelectorAll('style').length, 0);
    for (const s of document.querySelectorAll('script')) assert.equal(s.textContent.trim(), '', 'no inline script');
    const all = [document.documentElement, ...document.querySelectorAll('*')];
    for (const el of all) {
      for (const a of el.getAttributeNames()) {
        assert.ok(!/^on/i.test(a), `${el.tagName}#${el.id} has ${a}`);
        assert.notEqual(a, 'style', `${el.tagName}#${el.id} has a style attribute`);
      }
    }
    assert.equal($('allowMusicBtn'), null);
    assert.equal($('pullRefreshIndicator'), null);
    const ids = all.map((e) => e.id).filter(Boolean);
    assert.equal(new Set(ids).size, ids.length, 'ids are unique');
  });
});

describe('the shell', () => {
  test('its children stand in the fixed order', () => {
    const shell = document.querySelector('.app-shell');
    const names = [...shell.children].map((e) => e.id || classes(e));
    assert.deepEqual(names, [
      'updateBanner', 'sidebar', 'main', 'nowPanel', 'player', 'toast', 'sleepTimerMenu',
      'modal', 'addTracksModal', 'infoModal', 'fetchModal', 'devicesModal', 'settingsModal', 'confirmModal',
      'playlistMenu', 'ctxBackdrop', 'contextMenu',
    ]);
    assert.equal(shell.children[1].tagName, 'NAV');
    assert.equal(shell.children[3].tagName, 'ASIDE');
    assert.equal(shell.children[4].tagName, 'FOOTER');
    assert.equal(document.querySelector('.main > header.top-bar + main.content') !== null, true);
  });

  test('the ten views, one active: Home', () => {
    const views = [...document.querySelectorAll('.content > .view')];
    assert.deepEqual(
      views.map((v) => `${v.tagName.toLowerCase()}#${v.id}`),
      ['section#view-home', 'section#view-all', 'section#view-playlists', 'section#view-queue', 'section#view-favorites',
        'section#view-history', 'section#view-profile', 'div#playlistView', 'div#artistView', 'div#albumView'],
    );
    assert.deepEqual(views.filter((v) => v.classList.contains('active')).map((v) => v.id), ['view-home']);
    for (const v of views.slice(0, 7)) {
      if (v.id !== 'view-favorites') assert.equal(classes(v.firstElementChild), 'view-header', v.id);
    }
    for (const v of views.slice(7)) assert.ok(v.firstElementChild.classList.contains('back-btn'), v.id);
  });

  test('tabs: icon then label, Home current, Profile last', () => {
    const tabs = [...document.querySelectorAll('.tabs > .tab')];
    assert.deepEqual(
      tabs.map((t) => [t.dataset.tab, classes(t), t.querySelector('use').getAttribute('href'), text(t)]),
      [
        ['home', 'tab active', '#icon-home', 'Home'],
        ['playlists', 'tab', '#icon-playlist', 'Playlist'],
        ['favorites', 'tab solo-telefono', '#icon-heart', 'Preferiti'],
        ['history', 'tab', '#icon-history', 'Cronologia'],
        ['queue', 'tab', '#icon-queue', 'Coda'],
        ['profile', 'tab', '#icon-account', 'Profilo'],
      ],
    );
    assert.equal($('sidebarShortcuts').previousElementSibling, tabs[1]);
    assert.equal(document.querySelector('.tabs').lastElementChild, tabs[5]);
  });
});

// id → [tag, class attribute (null: none), text (undefined: not checked)]
const ELEMENTS = {
  updateBanner: ['div', 'update-banner hidden'],
  updateTitolo: ['strong', null, 'Nuova versione disponibile'],
  updateApri: ['button', 'btn primary', 'Aggiorna'],
  updateChiudi: ['button', 'btn ghost icon-only', ''],
  openSettingsBtn: ['button', 'sidebar-foot', 'Impostazioni'],
  searchInput: ['input', null],
  searchClearBtn: ['button', 'search-clear', ''],
  addSongBtn: ['button', 'btn ghost hidden', 'Aggiungi canzone'],
  fetchSongBtn: ['button', 'btn ghost hidden', 'Cerca canzone'],
  localSourceNotice: ['button', 'source-notice hidden', 'Stai ascoltando dalla libreria di questo dispositivo — Utente Locale'],
  librarySourceLabel: ['b', null, 'Utente Locale'],
  refreshLibraryBtn: ['button', 'btn ghost icon-only', ''],
  homeMaxBadge: ['div', 'home-max-badge hidden', '✦MAX'],
  homeGreeting: ['h1', null, 'Home'],
  homeSubtitle: ['p', 'home-subtitle', ''],
  homeContent: ['div', 'home-content', ''],
  searchViewTitle: ['h1', null, 'Cerca'],
  searchLoading: ['div', 'search-loading hidden', 'La ricerca potrebbe richiedere qualche secondo…'],
  searchRecent: ['div', 'search-recent', ''],
  plListBtn: ['button', 'layout-btn active', ''],
  plGridBtn: ['button', 'layout-btn', ''],
  newPlaylistBtn: ['button', 'btn primary', 'Nuova playlist'],
  playlistShortcuts: ['div', 'pl-shortcuts', ''],
  playlistList: ['div', 'items list-view', ''],
  offlineQueueBtn: ['button', 'btn', 'Ascolto offline'],
  clearQueueBtn: ['button', 'btn danger', 'Svuota coda'],
  queueList: ['div', 'items list-view', ''],
  favoritesCover: ['div', 'playlist-cover fav-cover', ''],
  favoritesMeta: ['p', 'playlist-description', ''],
  favoritesShuffleBtn: ['button', 'btn ghost', 'Shuffle'],
  favoritesPlayBtn: ['button', 'btn primary', 'Play'],
  favoritesTracks: ['div', 'items list-view', ''],
  clearListenHistoryBtn: ['button', 'btn danger', 'Svuota cronologia'],
  historyContent: ['div', 'history-content', ''],
  maxBanner: ['div', 'max-banner hidden', 'MAX Accesso riservato attivoLibreria condivisa del server su ogni dispositivo · nessun costo'],
  openSettingsProfileBtn: ['button', 'profile-settings-row solo-telefono', 'ImpostazioniColori, barra di riproduzione, informazioni ›'],
  'panel-device': ['div', 'profile-panel'],
  deviceFolderPath: ['span', 'path', 'Nessuna cartella configurata'],
  changeFolderBtn: ['button', 'btn ghost', 'Cambia cartella'],
  useDeviceBtn: ['button', 'btn primary full-width hidden', 'Usa la libreria locale'],
  'panel-profile': ['div', 'profile-panel hidden'],
  profileStatus: ['span', 'status no', 'Non connesso'],
  openTandrelBtn: ['button', 'btn primary full-width', 'Accedi con Tandrel'],
  ssoStatus: ['p', 'pp-cap', "Si apre il sito: accedi o registrati, l'app si collega da sola."],
  profileUsernameInput: ['input', null],
  profilePasswordInput: ['input', null],
  profileLoginConfirm: ['button', 'btn primary full-width', 'Accedi'],
  editServerBtn: ['button', 'linklike', 'cambia'],
  serverUrlInput: ['input', 'hidden'],
  profileLoggedIn: ['div', 'hidden'],
  cloudSpace: ['div', 'cloud-space hidden'],
  cloudSpaceFill: ['div', 'cs-fill', ''],
  cloudGrace: ['p', 'cs-grace hidden', ''],
  profileLogoutBtn: ['button', 'btn danger full-width', 'Disconnetti'],
  playlistBackBtn: ['button', 'btn ghost back-btn', 'Indietro'],
  editPlaylistBtn: ['button', 'btn ghost icon-only', ''],
  addTracksBtn: ['button', 'btn ghost', 'Aggiungi brani'],
  downloadPlaylistBtn: ['button', 'btn ghost hidden', 'Scarica'],
  playlistShuffleBtn: ['button', 'btn ghost', 'Shuffle'],
  playlistPlayBtn: ['button', 'btn primary', 'Play'],
  artistBackBtn: ['button', 'btn ghost back-btn', 'Indietro'],
  artistAlbumsTitle: ['h3', 'section-title', 'Album'],
  artistAlbums: ['div', 'items grid-view', ''],
  artistTracks: ['div', 'items list-view', ''],
  albumBackBtn: ['button', 'btn ghost back-btn', 'Indietro'],
  albumTracks: ['div', 'items list-view', ''],
  nowPanel: ['aside', 'now-panel'],
  npCover: ['div', 'np-cover'],
  npCoverImg: ['img', 'np-cover-img hidden'],
  npCoverVuota: ['div', 'np-cover-vuota', 'Nessuna copertina'],
  npTitle: ['h2', 'np-title', 'Nessun brano'],
  npArtist: ['p', 'np-artist', ''],
  npFacts: ['dl', 'np-facts', ''],
  lyricsSwapBtn: ['button', 'np-swap', ''],
  npLyrics: ['pre', 'np-lyrics', 'Nessun brano in riproduzione.'],
  npRipiego: ['div', 'np-ripiego hidden', ''],
  cover: ['div', 'cover'],
  playerViz: ['div', 'player-viz', ''],
  title: ['div', 'title', 'Nessun brano'],
  artist: ['div', 'artist', ''],
  prevBtn: ['button', 'control-btn', ''],
  playPauseBtn: ['button', 'control-btn primary', ''],
  nextBtn: ['button', 'control-btn', ''],
  currentTime: ['span', null, '0:00'],
  duration: ['span', null, '0:00'],
  shuffleBtn: ['button', 'control-btn', ''],
  devicesBtn: ['button', 'control-btn hidden', ''],
  sleepTimerBtn: ['button', 'control-btn', ''],
  toast: ['div', 'toast', ''],
  sleepTimerMenu: ['div', 'sleep-menu hidden', '5 min 10 min 15 min 30 min 60 min Annulla'],
  newPlaylistName: ['input', null],
  newPlaylistDesc: ['textarea', null],
  createPlaylistConfirm: ['button', 'btn primary full-width', 'Crea'],
  addTracksSearch: ['input', null],
  addTracksList: ['div', 'items list-view add-tracks-list', ''],
  addTracksConfirm: ['button', 'btn primary full-width', 'Aggiungi'],
  infoCover: ['div', 'info-cover', ''],
  infoTitle: ['div', 'info-title', ''],
  infoArtist: ['div', 'info-artist', ''],
  infoRows: ['div', 'info-rows', ''],
  fetchGo: ['button', 'btn primary full-width', 'Scarica e aggiungi'],
  fetchBeam: ['div', 'search-beam hidden', ''],
  fetchStato: ['div', 'fetch-stato', ''],
  devicesNota: ['p', 'devices-nota', ''],
  devicesList: ['div', 'devices-list', ''],
  setAccentCustom: ['input', 'set-color'],
  setZoomVal: ['small', null, '100%'],
  setAudio: ['div', 'set-audio', ''],
  setAudioNota: ['p', 'set-esito', ''],
  setAudioNeutro: ['button', 'linklike set-reset', 'Riporta il suono a neutro'],
  setClearListen: ['button', 'btn ghost', 'Svuota la cronologia degli ascolti'],
  setClearSearch: ['button', 'btn ghost', 'Svuota le ricerche recenti'],
  setVersione: ['span', null, 'versione —'],
  setPiattaforma: ['span', 'set-about-dim', ''],
  setCheckUpdate: ['button', 'btn ghost', 'Controlla aggiornamenti'],
  setOpenSite: ['button', 'btn ghost', 'Apri il sito'],
  setUpdateEsito: ['p', 'set-esito', ''],
  setReset: ['button', 'linklike set-reset', 'Ripristina le impostazioni predefinite'],
  confirmMessage: ['p', 'confirm-message', ''],
  confirmCancelBtn: ['button', 'btn ghost', 'Annulla'],
  confirmOkBtn: ['button', 'btn danger', 'Elimina'],
  playlistMenu: ['div', 'context-menu hidden'],
  ctxBackdrop: ['div', 'ctx-backdrop hidden', ''],
  contextMenu: ['div', 'context-menu hidden'],
  playlistSubmenu: ['div', 'submenu-content', ''],
};

// id → [attribute, value] pairs that modules or the style sheet rely on
const ATTRIBUTES = {
  updateBanner: [['role', 'status']],
  updateChiudi: [['title', 'Non ora'], ['aria-label', 'Non ora']],
  openSettingsBtn: [['type', 'button']],
  searchInput: [['type', 'text'], ['placeholder', 'Cerca brani, artisti, album…']],
  searchClearBtn: [['type', 'button'], ['title', 'Cancella la ricerca'], ['aria-label', 'Cancella la ricerca']],
  addSongBtn: [['title', 'Aggiungi una canzone alla libreria del server']],
  fetchSongBtn: [['title', 'Cerca una canzone e scaricala sul server']],
  localSourceNotice: [['type', 'button'], ['title', 'Vai al Profilo per collegarti al server']],
  refreshLibraryBtn: [['title', 'Ricarica libreria'], ['aria-label', 'Ricarica libreria']],
  searchLoading: [['role', 'status'], ['aria-live', 'polite']],
  plListBtn: [['title', 'Elenco'], ['aria-label', 'Elenco']],
  plGridBtn: [['title', 'Griglia'], ['aria-label', 'Griglia']],
  openSettingsProfileBtn: [['type', 'button']],
  profileUsernameInput: [['placeholder', 'Il tuo nome utente Vey']],
  profilePasswordInput: [['type', 'password'], ['placeholder', 'Password']],
  editServerBtn: [['type', 'button']],
  editPlaylistBtn: [['title', 'Modifica playlist'], ['aria-label', 'Modifica playlist']],
  downloadPlaylistBtn: [['title', "Scarica per l'uso offline"]],
  nowPanel: [['aria-label', 'In riproduzione']],
  npCoverImg: [['alt', ''], ['decoding', 'async']],
  npCoverVuota: [['aria-hidden', 'true']],
  lyricsSwapBtn: [['type', 'button'], ['title', 'Testo in grande (scambia con la libreria)'], ['aria-pressed', 'false'], ['aria-label', 'Testo in grande']],
  info: [['aria-live', 'polite'], ['aria-atomic', 'true']],
  playerViz: [['aria-hidden', 'true']],
  prevBtn: [['title', 'Precedente'], ['aria-label', 'Precedente']],
  playPauseBtn: [['title', 'Play/Pausa'], ['aria-label', 'Play/Pausa']],
  nextBtn: [['title', 'Successivo'], ['aria-label', 'Successivo']],
  progress: [['type', 'range'], ['min', '0'], ['max', '100'], ['value', '0']],
  volumeSlider: [['class', 'volume-slider'], ['type', 'range'], ['min', '0'], ['max', '100'], ['value', '100'], ['title', 'Volume']],
  shuffleBtn: [['title', "Shuffle: mescola la coda, o se c'è un brano solo gli mette dietro brani simili"], ['aria-label', 'Shuffle']],
  devicesBtn: [['title', 'Riproduci su un altro dispositivo'], ['aria-label', 'Riproduci su un altro dispositivo']],
  sleepTimerBtn: [['title', 'Timer di spegnimento'], ['aria-label', 'Timer di spegnimento']],
  toast: [['role', 'status'], ['aria-live', 'polite'], ['aria-atomic', 'true']],
  newPlaylistName: [['placeholder', 'Nome playlist']],
  newPlaylistDesc: [['placeholder', 'Descrizione (opzionale)']],
  addTracksSearch: [['placeholder', 'Cerca brani...']],
  addTracksConfirm: [['disabled', '']],
  fetchQuery: [['autocomplete', 'off']],
  fetchBeam: [['aria-hidden', 'true']],
  setAccentCustom: [['type', 'color'], ['value', '#3d5cff']],
  setZoom: [['class', 'set-range'], ['type', 'range'], ['min', '85'], ['max', '130'], ['step', '5'], ['value', '100']],
  setAudioNeutro: [['type', 'button']],
  setClearListen: [['type', 'button']],
  setClearSearch: [['type', 'button']],
  setCheckUpdate: [['type', 'button']],
  setOpenSite: [['type', 'button']],
  setReset: [['type', 'button']],
  npLyricsToggle: [['type', 'checkbox'], ['checked', '']],
};

describe('the elements the modules rely on', () => {
  test('each has its tag, class and text', () => {
    for (const [id, [tag, cls, txt]] of Object.entries(ELEMENTS)) {
      const el = $(id);
      assert.ok(el, `#${id} exists`);
      assert.equal(el.tagName.toLowerCase(), tag, `#${id} tag`);
      assert.equal(classes(el), cls, `#${id} class`);
      if (txt !== undefined) assert.equal(text(el), txt, `#${id} text`);
    }
  });

  test('each has the attributes that carry its state and its texts', () => {
    for (const [id, pairs] of Object.entries(ATTRIBUTES)) {
      for (const [name, value] of pairs) assert.equal($(id).getAttribute(name), value, `#${id} ${name}`);
    }
  });

  test('exactly five bars in the visualiser, and the placeholder follows the cover image', () => {
    assert.equal($('playerViz').children.length, 5);
    assert.ok([...$('playerViz').children].every((c) => c.tagName === 'I' && c.childNodes.length === 0));
    assert.equal($('npCoverImg').nextElementSibling, $('npCoverVuota'));
    assert.equal($('searchInput').nextElementSibling, $('searchClearBtn'));
  });

  test('the sleep menu and the source buttons carry their keys', () => {
    assert.deepEqual([...$('sleepTimerMenu').children].map((b) => [b.dataset.min, b.className]),
      [['5', ''], ['10', ''], ['15', ''], ['30', ''], ['60', ''], ['0', 'cancel']]);
    assert.deepEqual([...document.querySelectorAll('.mode-select > .mode-btn')].map((b) => [b.dataset.mode, classes(b), text(b)]),
      [['profile', 'mode-btn', 'Account Tandrel'], ['device', 'mode-btn active', 'Libreria del dispositivo']]);
  });
});

describe('dialogs', () => {
  const DIALOGS = [
    ['modal', 'modalTitle', 'Nuova playlist', 'modal-content', 'closeModal', 'Chiudi'],
    ['addTracksModal', 'addTracksTitle', 'Aggiungi brani', 'modal-content add-tracks-content', 'addTracksClose', 'Chiudi'],
    ['infoModal', 'infoModalTitle', 'Informazioni', 'modal-content info-content', 'infoClose', 'Chiudi'],
    ['fetchModal', 'fetchTitle', 'Cerca canzone', 'modal-content fetch-content', 'fetchClose', 'Chiudi'],
    ['devicesModal', 'devicesTitle', 'Dispositivi', 'modal-content devices-content', 'devicesClose', 'Chiudi'],
    ['settingsModal', 'settingsTitle', 'Impostazioni', 'modal-content settings-content', 'settingsClose', 'Chiudi le impostazioni'],
    ['confirmModal', 'confirmTitle', 'Conferma', 'modal-content', 'confirmClose', 'Chiudi'],
  ];

  test('seven, in the fixed order, the confirmation last', () => {
    assert.deepEqual([...document.querySelectorAll('.modal')].map((m) => m.id), DIALOGS.map((d) => d[0]));
  });

  test('each is a hidden modal whose head holds its heading and exactly one close button', () => {
    for (const [id, headingId, heading, content, closeId, closeLabel] of DIALOGS) {
      const d = $(id);
      assert.equal(classes(d), 'modal hidden', id);
      assert.equal(d.getAttribute('role'), 'dialog');
      assert.equal(d.getAttribute('aria-modal'), 'true');
      assert.equal(d.getAttribute('aria-labelledby'), headingId);
      const c = d.firstElementChild;
      assert.equal(classes(c), content, id);
      const head = c.firstElementChild;
      assert.equal(classes(head), 'modal-head', id);
      assert.equal(head.querySelector('h3').id, headingId);
      assert.equal(text($(headingId)), heading);
      const buttons = head.querySelectorAll('button');
      assert.equal(buttons.length, 1, `${id} head buttons`);
      assert.equal(buttons[0].id, closeId);
      assert.equal(classes(buttons[0]), 'btn ghost icon-only');
      assert.equal(buttons[0].getAttribute('aria-label'), closeLabel);
      assert.equal(buttons[0].querySelector('use').getAttribute('href'), '#icon-close');
    }
  });

  test('the settings body: seven sections with their headings', () => {
    const blocks = [...document.querySelectorAll('.settings-body > section.set-block')];
    assert.deepEqual(blocks.map((b) => text(b.firstElementChild)), [
      "Colore dell'app", 'Sfondo', 'Barra di riproduzione', 'Aspetto e prestazioni', 'Audio', 'Cronologia e privacy', 'Informazioni',
    ]);
    assert.ok(blocks.every((b) => b.firstElementChild.tagName === 'H4'));
    assert.deepEqual(
      ['setAccenti', 'setSfondi', 'setBarra', 'setAspetto', 'setAudio', 'setPrivacy', 'setUpdateEsito'].map((id) => blocks.indexOf($(id).closest('section'))),
      [0, 1, 2, 3, 4, 5, 6],
    );
  });
});

describe('menus', () => {
  test('every entry starts with its symbol span, then a space and the text', () => {
    const entries = (id, key) => [...$(id).querySelectorAll(`[${key}]`)].map((b) => [b.getAttribute(key), b.id || null, classes(b), b.innerHTML]);
    assert.deepEqual(entries('playlistMenu', 'data-paction'), [
      ['open', null, null, '<span class="ctx-ico">▶</span> Apri'],
      ['shortcut', 'plmShortcutBtn', null, '<span class="ctx-ico">📌</span> Aggiungi a scorciatoia'],
      ['edit', null, null, '<span class="ctx-ico">✎</span> Modifica'],
      ['delete', null, 'ctx-danger', '<span class="ctx-ico">🗑</span> Elimina playlist'],
    ]);
    assert.deepEqual(entries('contextMenu', 'data-action'), [
      ['play', null, null, '<span class="ctx-ico">▶</span> Riproduci'],
      ['smartShuffle', null, null, '<span class="ctx-ico">🎧</span> Radio simili + scoperte'],
      ['addQueue', null, null, '<span class="ctx-ico">➕</span> Aggiungi alla coda'],
      ['playNext', null, null, '<span class="ctx-ico">⏭</span> Riproduci subito dopo'],
      ['toggleFav', 'ctxFavBtn', null, '<span class="ctx-ico">♡</span> Aggiungi ai preferiti'],
      ['removeFromPlaylist', 'ctxRemoveBtn', 'ctx-danger hidden', '<span class="ctx-ico">🗑</span> Rimuovi dalla playlist'],
      ['share', null, null, '<span class="ctx-ico">🔗</span> Condividi'],
      ['info', null, null, '<span class="ctx-ico">ℹ️</span> Informazioni'],
      ['downloadOffline', 'contextDownloadBtn', 'hidden', '<span class="ctx-ico">⬇</span> Scarica per offline'],
    ]);
    assert.equal(document.querySelector('#contextMenu .submenu > .submenu-btn').innerHTML, '<span class="ctx-ico">📃</span> Aggiungi alla playlist ▸');
    assert.equal(document.querySelector('#contextMenu .submenu > .submenu-btn + #playlistSubmenu') !== null, true);
  });

  test('the track menu has four sections, the last three under their labels', () => {
    const sections = [...$('contextMenu').children];
    assert.ok(sections.every((s) => classes(s) === 'ctx-section'));
    assert.deepEqual(sections.map((s) => s.querySelector('.ctx-label')?.textContent ?? null), [null, 'Coda', 'Organizza', 'Altro']);
  });
});

describe('the icon sprite', () => {
  const SYMBOLS = ['tracks', 'list', 'playlist', 'grid', 'queue', 'close', 'search', 'account', 'folder', 'check', 'plus',
    'download', 'trash', 'refresh', 'edit', 'external', 'back', 'home', 'shuffle', 'heart', 'play', 'heart-fill', 'pause',
    'settings', 'prev', 'devices', 'next', 'dev-phone', 'clock', 'dev-laptop', 'volume', 'dev-desktop', 'history', 'dev-tablet'];

  test('holds every symbol on a 24 x 24 box, drawn in the text colour only', () => {
    const sprite = document.querySelector('svg.icon-sprite');
    const ids = [...sprite.querySelectorAll('symbol')].map((s) => s.id);
    assert.deepEqual([...ids].sort(), SYMBOLS.map((s) => `icon-${s}`).sort());
    for (const s of sprite.querySelectorAll('symbol')) {
      assert.equal(s.getAttribute('viewBox'), '0 0 24 24', s.id);
      for (const el of [s, ...s.querySelectorAll('*')]) {
        for (const a of ['fill', 'stroke']) {
          const v = el.getAttribute(a);
          assert.ok(v === null || v === 'none' || v === 'currentColor', `${s.id} ${a}=${v}`);
        }
      }
    }
    assert.equal(sprite.getAttribute('width'), '0');
    assert.equal(sprite.getAttribute('height'), '0');
  });

  test('every use in the page names a symbol of the sprite', () => {
    const uses = [...document.querySelectorAll('use')];
    assert.ok(uses.length > 40);
    for (const u of uses) {
      const href = u.getAttribute('href');
      assert.match(href, /^#icon-/);
      assert.equal(document.querySelector(`symbol${href}`)?.tagName.toLowerCase(), 'symbol', href);
    }
  });

  test('icons in labelled buttons are hidden from assistive technology', () => {
    for (const b of document.querySelectorAll('button')) {
      for (const svg of b.querySelectorAll('svg')) assert.equal(svg.getAttribute('aria-hidden'), 'true', `svg in #${b.id || text(b)}`);
    }
    for (const b of document.querySelectorAll('button.icon-only, .control-btn, .layout-btn')) {
      assert.ok(b.getAttribute('aria-label'), `#${b.id} has a label`);
    }
  });
});
