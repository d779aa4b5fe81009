// The page shell: views and tabs, the track menu, the confirmation dialog, keys, focus and
// tooltips, the floating bars' measures and the start-up sequence. It runs last, so every other
// module's global object exists; functions those modules do not offer yet are skipped.

const store = window.Marnovik;
const api = window.MarnovikAPI;
const { $, chiama, elemento, toast } = window.MarnovikAttrezzi;
const catalogo = () => window.MarnovikCatalog;
const player = () => window.MarnovikPlayer;
const elenchi = () => window.MarnovikPlaylists;
const coda = () => window.MarnovikQueue;

// Work that nobody awaits still says when it fails.
function inSottofondo(risultato, cosa) {
  if (risultato && typeof risultato.then === 'function') {
    risultato.then(undefined, (err) => console.error(cosa + ':', err));
  }
}


// ---- element references ----

const tabs = Array.from(document.querySelectorAll('.tab'));
const VISTE = {
  home: 'view-home',
  all: 'view-all',
  playlists: 'view-playlists',
  queue: 'view-queue',
  profile: 'view-profile',
  favorites: 'view-favorites',
  history: 'view-history',
  playlist: 'playlistView',
  artist: 'artistView',
  album: 'albumView',
};
const viste = {};
for (const [nome, id] of Object.entries(VISTE)) viste[nome] = $(id);
const appShell = document.querySelector('.app-shell');
const contextMenu = $('contextMenu');
const ctxBackdrop = $('ctxBackdrop');
const shuffleBtn = $('shuffleBtn');
const lyricsSwapBtn = $('lyricsSwapBtn');
const infoModal = $('infoModal');
const infoClose = $('infoClose');
const contextDownloadBtn = $('contextDownloadBtn');
const ctxRemoveBtn = $('ctxRemoveBtn');
const ctxFavBtn = $('ctxFavBtn');
const confirmModal = $('confirmModal');
const confirmTitle = $('confirmTitle');
const confirmMessage = $('confirmMessage');
const confirmOkBtn = $('confirmOkBtn');
const confirmCancelBtn = $('confirmCancelBtn');
const confirmClose = $('confirmClose');

// ---- views ----

function switchView(view) {
  store.currentView = view;
  const contenitore = Object.prototype.hasOwnProperty.call(viste, view) ? viste[view] : null;
  for (const v of document.querySelectorAll('.view')) {
    if (v !== contenitore && v.classList.contains('active')) window.MarnovikAFette.accorcia(v);
    v.classList.remove('active');
  }
  if (contenitore) {
    contenitore.classList.add('active');
    // These three draw only while shown: hundreds of rows in a hidden list are wasted work.
    if (view === 'queue') chiama(coda(), 'renderQueue');
    else if (view === 'favorites') chiama(catalogo(), 'renderFavorites');
    else if (view === 'history') chiama(catalogo(), 'renderHistory');
    window.MarnovikAFette.riprendi(contenitore);
  }
  // The views share one scroller: a view opened where the last one was left would start mid-list.
  const scroller = document.querySelector('main.content');
  if (scroller) scroller.scrollTop = 0;
  // The shortcuts light the open view, so they follow every switch.
  chiama(elenchi(), 'renderShortcuts');
  applySearch();
}

// ---- track menu ----

let contextTrack = null;
// Each opening takes a number; closing takes one too. Only the latest opening, still wanted when
// its source check answers, shows the menu.
let aperturaMenu = 0;

function menuAperto() {
  return !!contextMenu && !contextMenu.classList.contains('hidden');
}

function repositionContextMenu() {
  if (!contextMenu) return;
  const x = Number(contextMenu.dataset.x) || 0;
  const y = Number(contextMenu.dataset.y) || 0;
  const w = contextMenu.offsetWidth;
  const h = contextMenu.offsetHeight;
  const W = window.innerWidth;
  const H = window.innerHeight;
  contextMenu.style.left = Math.max(8, Math.min(x, Math.max(8, W - w - 8))) + 'px';
  contextMenu.style.top = Math.max(8, Math.min(y, Math.max(8, H - h - 8))) + 'px';
}

function chiudiSottomenu() {
  if (!contextMenu) return;
  for (const s of contextMenu.querySelectorAll('.submenu.open')) s.classList.remove('open');
}

function scriviPreferito(pieno) {
  if (!ctxFavBtn) return;
  ctxFavBtn.replaceChildren(
    elemento('span', 'ctx-ico', pieno ? '♥' : '♡'),
    pieno ? ' Togli dai preferiti' : ' Aggiungi ai preferiti',
  );
}

async function openContextMenu(x, y, track) {
  if (!contextMenu || !track) return;
  const mia = ++aperturaMenu;
  let fonte = '';
  try {
    fonte = await api.getActiveSource();
  } catch (err) {
    // Without an answer the menu still opens, without the profile-only entry.
    console.error('Origine della libreria non disponibile per il menu:', err);
  }
  if (mia !== aperturaMenu) return;
  contextTrack = track;
  if (contextDownloadBtn) contextDownloadBtn.classList.toggle('hidden', fonte !== 'profile');
  if (ctxRemoveBtn) ctxRemoveBtn.classList.toggle('hidden', !store._ctxPlaylistId);
  scriviPreferito(!!chiama(catalogo(), 'isFavorite', track.id));
  chiudiSottomenu();
  if (ctxBackdrop) ctxBackdrop.classList.remove('hidden');
  contextMenu.classList.remove('hidden');
  chiama(elenchi(), 'renderPlaylistSubmenu', track.id);
  contextMenu.dataset.x = String(x);
  contextMenu.dataset.y = String(y);
  repositionContextMenu();
}

function closeContextMenu() {
  aperturaMenu++;
  if (contextMenu) contextMenu.classList.add('hidden');
  if (ctxBackdrop) ctxBackdrop.classList.add('hidden');
  chiudiSottomenu();
  contextTrack = null;
}

const tra = window.MarnovikTesto.virgolette;
const nulla = () => {};

const AZIONI = {
  play(t) {
    api.playTracks([t.id], 0, false).catch(nulla);
    toast('In riproduzione: ' + tra(t.title) + '.');
  },
  smartShuffle(t) {
    chiama(catalogo(), 'smartShuffle', t);
  },
  addQueue(t) {
    api.enqueue(t.id).catch(nulla);
    toast(tra(t.title) + ' aggiunto alla coda.');
  },
  playNext(t) {
    api.playNextTrack(t.id).catch(nulla);
    toast(tra(t.title) + " sara' riprodotto dopo questo.");
  },
  toggleFav(t) {
    const c = catalogo();
    if (!c || typeof c.toggleFavorite !== 'function') return;
    c.toggleFavorite(t.id);
    if (store.currentView === 'favorites') chiama(catalogo(), 'renderFavorites');
    const ora = !!chiama(catalogo(), 'isFavorite', t.id);
    toast(tra(t.title) + (ora ? ' aggiunto ai preferiti.' : ' tolto dai preferiti.'));
  },
  removeFromPlaylist(t) {
    inSottofondo(chiama(elenchi(), 'removeTrackFromPlaylistById', store._ctxPlaylistId, t.id), 'Rimozione dalla playlist');
  },
  share(t) {
    chiama(catalogo(), 'shareTrack', t);
  },
  info(t) {
    chiama(catalogo(), 'showTrackInfo', t);
  },
  async downloadOffline(t) {
    toast('Scarico ' + tra(t.title) + '...');
    try {
      await api.downloadTrackOffline(t.id);
      toast(tra(t.title) + " scaricato per l'ascolto offline.");
    } catch (err) {
      toast('Download non riuscito.');
      console.error('Download offline brano ' + t.id + ' fallito:', err);
    }
  },
};

if (contextMenu) {
  contextMenu.addEventListener('click', (e) => {
    const sub = e.target.closest('.submenu-btn');
    if (sub && contextMenu.contains(sub)) {
      const gruppo = sub.closest('.submenu');
      if (gruppo) gruppo.classList.toggle('open');
      repositionContextMenu();
      return;
    }
    const voce = e.target.closest('[data-action]');
    if (!voce || !contextMenu.contains(voce) || !contextTrack) return;
    const azione = Object.prototype.hasOwnProperty.call(AZIONI, voce.dataset.action) ? AZIONI[voce.dataset.action] : null;
    const track = contextTrack;
    closeContextMenu();
    if (azione) inSottofondo(azione(track), 'Azione del menu');
  });
}

// ---- confirmation dialog ----

let resolveConfirm = null;

function rispondi(valore) {
  if (confirmModal) confirmModal.classList.add('hidden');
  const r = resolveConfirm;
  resolveConfirm = null;
  if (r) r(valore);
}

function confirm(titolo, messaggio, etichetta) {
  if (!confirmModal) return Promise.resolve(false);
  // A question still open when another is asked is answered "no", never left waiting.
  if (resolveConfirm) {
    const prima = resolveConfirm;
    resolveConfirm = null;
    prima(false);
  }
  if (confirmTitle) confirmTitle.textContent = titolo == null ? '' : String(titolo);
  if (confirmMessage) confirmMessage.textContent = messaggio == null ? '' : String(messaggio);
  if (confirmOkBtn) confirmOkBtn.textContent = etichetta ? String(etichetta) : 'Elimina';
  confirmModal.classList.remove('hidden');
  return new Promise((resolve) => {
    resolveConfirm = resolve;
  });
}

window.MarnovikUI = {
  switchView,
  openFavorites() {
    segnaSchedaAttiva('favorites');
    switchView('favorites');
  },
  openContextMenu,
  closeContextMenu,
  confirm,
};

if (confirmOkBtn) confirmOkBtn.addEventListener('click', () => rispondi(true));
if (confirmCancelBtn) confirmCancelBtn.addEventListener('click', () => rispondi(false));
if (confirmClose) confirmClose.addEventListener('click', () => rispondi(false));

// Any click outside the open menu closes it; openers from a click stop that click.
document.addEventListener('click', (e) => {
  if (menuAperto() && !contextMenu.contains(e.target)) closeContextMenu();
});
if (ctxBackdrop) ctxBackdrop.addEventListener('click', closeContextMenu);
const playlistBackBtn = $('playlistBackBtn');
if (playlistBackBtn) playlistBackBtn.addEventListener('click', () => goBackTo(store._plOrigin || 'playlists'));

// The Playlist view's two layout buttons are one state; the choice is not stored.
const plListBtn = $('plListBtn');
const plGridBtn = $('plGridBtn');
function segnaLayoutPlaylist(griglia) {
  for (const [b, acceso] of [[plListBtn, !griglia], [plGridBtn, griglia]]) {
    if (!b) continue;
    b.classList.toggle('active', acceso);
    b.setAttribute('aria-pressed', acceso ? 'true' : 'false');
  }
  const lista = $('playlistList');
  if (lista) {
    lista.classList.toggle('grid-view', griglia);
    lista.classList.toggle('list-view', !griglia);
  }
}
segnaLayoutPlaylist(!!plGridBtn && plGridBtn.classList.contains('active'));
for (const [b, griglia] of [[plListBtn, false], [plGridBtn, true]]) {
  if (!b) continue;
  b.addEventListener('click', () => {
    segnaLayoutPlaylist(griglia);
    chiama(elenchi(), 'renderPlaylists');
  });
}

// ---- Esc and focus ----

let fuocoPrima = null;

document.addEventListener('focusin', (e) => {
  const t = e.target;
  if (!(t instanceof Element)) return;
  if (t.closest('.modal') || (contextMenu && contextMenu.contains(t))) return;
  fuocoPrima = t;
});

function restituisciFuoco() {
  if (!fuocoPrima || !fuocoPrima.isConnected || typeof fuocoPrima.focus !== 'function') return;
  try {
    fuocoPrima.focus();
  } catch {
    // An element that cannot take focus is left alone.
  }
}

// Capture phase: runs before every other key handler, and one Esc closes one surface only.
document.addEventListener(
  'keydown',
  (e) => {
    if (e.key !== 'Escape') return;
    const aperti = Array.from(document.querySelectorAll('.modal')).filter((m) => !m.classList.contains('hidden'));
    const sopra = aperti[aperti.length - 1];
    if (sopra) {
      const chiudi = sopra.querySelector('.modal-head button');
      if (chiudi) chiudi.click();
      else sopra.classList.add('hidden');
      restituisciFuoco();
      e.stopPropagation();
      return;
    }
    if (menuAperto()) {
      closeContextMenu();
      restituisciFuoco();
      e.stopPropagation();
    }
  },
  true,
);

// Five modules open and close dialogs; whichever closes one, the focus goes back unless the user
// has already put it somewhere else.
const osservaDialoghi = new MutationObserver((cambi) => {
  for (const c of cambi) {
    const d = c.target;
    const eraNascosto = /(^|\s)hidden(\s|$)/.test(c.oldValue || '');
    if (eraNascosto || !d.classList.contains('hidden')) continue;
    const attivo = document.activeElement;
    if (!attivo || attivo === document.body || d.contains(attivo)) restituisciFuoco();
  }
});
for (const d of document.querySelectorAll('.modal')) {
  osservaDialoghi.observe(d, { attributes: true, attributeFilter: ['class'], attributeOldValue: true });
}

// ---- tabs and back buttons ----

// Colour and aria-current always change together, and only here.
function segnaSchedaAttiva(tab) {
  for (const b of tabs) {
    const acceso = tab != null && b.dataset.tab === tab;
    b.classList.toggle('active', acceso);
    if (acceso) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
}

function activateTab(tab) {
  segnaSchedaAttiva(tab);
  switchView(tab);
  if (tab === 'profile') inSottofondo(refreshProfileView(), 'Aggiornamento del profilo');
  if (tab === 'home') inSottofondo(chiama(catalogo(), 'renderHome'), 'Disegno della Home');
}
window.MarnovikUI.activateTab = activateTab;

function goBackTo(view) {
  if (view === 'artist' || view === 'album') {
    switchView(view);
    return;
  }
  activateTab(view || 'home');
}

const schedaIniziale = tabs.find((b) => b.classList.contains('active'));
segnaSchedaAttiva(schedaIniziale ? schedaIniziale.dataset.tab : null);
for (const b of tabs) b.addEventListener('click', () => activateTab(b.dataset.tab));
const artistBackBtn = $('artistBackBtn');
if (artistBackBtn) artistBackBtn.addEventListener('click', () => goBackTo(store._artistOrigin || 'home'));
const albumBackBtn = $('albumBackBtn');
if (albumBackBtn) albumBackBtn.addEventListener('click', () => goBackTo(store._albumOrigin || 'home'));

// ---- shuffle, lyrics swap, track information ----

if (shuffleBtn) {
  shuffleBtn.addEventListener('click', async () => {
    shuffleBtn.classList.add('active');
    try {
      await chiama(catalogo(), 'shuffleOrRadio');
    } catch (err) {
      console.error('Shuffle non riuscito:', err);
    } finally {
      setTimeout(() => shuffleBtn.classList.remove('active'), 600);
    }
  });
}

function centraRigaCorrente() {
  const riga = document.querySelector('.np-line.current');
  const scroller = riga && (riga.closest('.np-lyrics') || riga.parentElement);
  if (!scroller) return;
  const r = riga.getBoundingClientRect();
  const s = scroller.getBoundingClientRect();
  const top = scroller.scrollTop + (r.top + r.height / 2) - (s.top + s.height / 2);
  scroller.scrollTo({ top, behavior: 'instant' });
}

if (lyricsSwapBtn && appShell) {
  lyricsSwapBtn.addEventListener('click', () => {
    const acceso = appShell.classList.toggle('lyrics-swap');
    lyricsSwapBtn.setAttribute('aria-pressed', acceso ? 'true' : 'false');
    lyricsSwapBtn.title = acceso ? 'Torna alla libreria al centro' : 'Testo in grande (scambia con la libreria)';
    // The font size changes with the swap, so the sung line's place does too.
    centraRigaCorrente();
  });
}

if (infoModal) {
  const chiudiInfo = () => infoModal.classList.add('hidden');
  if (infoClose) infoClose.addEventListener('click', chiudiInfo);
  infoModal.addEventListener('click', (e) => {
    if (e.target === infoModal) chiudiInfo();
  });
}

// ---- instant tooltips ----

function installaSuggerimenti() {
  const tip = elemento('div', 'app-tooltip');
  tip.setAttribute('role', 'tooltip');
  document.body.appendChild(tip);
  let current = null;

  const nascondi = () => {
    tip.classList.remove('show');
    current = null;
  };

  // A row's title or subtitle cut by its ellipsis shows whole. It is measured at each hover and
  // nothing is kept on it: rows are drawn again with other tracks, and columns change width.
  function testoTagliato(target) {
    const el = target.closest('.item-title, .item-sub');
    return el && el.scrollWidth > el.clientWidth ? el : null;
  }

  function mostra(el, intero) {
    // The browser's own delayed tooltip never shows: the text moves to data-tip, and the element
    // keeps it as its accessible name.
    if (intero == null && el.hasAttribute('title')) {
      const t = el.getAttribute('title');
      el.dataset.tip = t;
      el.removeAttribute('title');
      if (t && !el.hasAttribute('aria-label')) el.setAttribute('aria-label', t);
    }
    const testo = intero == null ? el.dataset.tip || '' : intero;
    if (!testo) return;
    tip.textContent = testo;
    tip.classList.add('show');
    current = el;
    const r = el.getBoundingClientRect();
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    const left = Math.max(6, Math.min(r.left + r.width / 2 - w / 2, window.innerWidth - w - 6));
    let top = r.top - h - 8;
    if (top < 6) top = r.bottom + 8;
    tip.style.left = left + 'px';
    tip.style.top = top + 'px';
  }

  document.addEventListener('mouseover', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    const tagliato = target && testoTagliato(target);
    const el = tagliato || (target && target.closest('[title], [data-tip]'));
    if (el) {
      if (el !== current) mostra(el, tagliato ? tagliato.textContent : null);
    } else if (current) {
      nascondi();
    }
  });
  document.addEventListener('mousedown', nascondi, true);
  window.addEventListener('blur', nascondi);
}

const senzaHover = typeof window.matchMedia === 'function' && window.matchMedia('(hover: none)').matches;
if (!senzaHover) installaSuggerimenti();

// ---- library: loading, refresh, search field ----

// Never rejects: its callers go on and redraw; the store keeps the library it had.
async function loadLibrary() {
  try {
    store.tracks = await api.scanLibrary();
    chiama(catalogo(), 'registraAvvistamenti');
  } catch (err) {
    console.error('Errore durante lo scan della libreria:', err);
    if (window.__orvIsMaxRequired(err)) window.__orvShowPaywall($('homeContent'));
    else toast('Impossibile leggere la libreria musicale.');
  }
}

// The library of the active source is the account's or the music folder's; on the device with no
// folder chosen there is none, which is no error.
async function senzaCartella(fonte) {
  return fonte !== 'profile' && !(await api.getMusicFolder());
}

const searchInput = $('searchInput');
const searchClearBtn = $('searchClearBtn');
const refreshLibraryBtn = $('refreshLibraryBtn');
const testoRicerca = () => (searchInput ? searchInput.value : '');
const cerca = (testo) => inSottofondo(chiama(catalogo(), 'renderSearch', testo), 'Ricerca');
const preparaRicerca = () => inSottofondo(chiama(catalogo(), 'preparaRicerca'), 'Preparazione della ricerca');

if (refreshLibraryBtn) {
  refreshLibraryBtn.addEventListener('click', async () => {
    if (refreshLibraryBtn.disabled) return;
    refreshLibraryBtn.disabled = true;
    refreshLibraryBtn.classList.add('spinning');
    try {
      const tracce = await api.refreshLibrary();
      store.tracks = tracce;
      if (store.currentView === 'home') inSottofondo(chiama(catalogo(), 'renderHome'), 'Disegno della Home');
      else if (store.currentView === 'all') cerca(testoRicerca());
      toast('Libreria aggiornata: ' + (Array.isArray(tracce) ? tracce.length : 0) + ' brani.');
    } catch (err) {
      console.error('Ricarica della libreria non riuscita:', err);
      if (window.__orvIsMaxRequired(err)) {
        window.__orvShowPaywall($('homeContent'));
        activateTab('home');
      } else {
        toast(api.umano(err) || 'Ricarica non riuscita.');
      }
    } finally {
      refreshLibraryBtn.classList.remove('spinning');
      refreshLibraryBtn.disabled = false;
    }
  });
}

function openSearchView() {
  segnaSchedaAttiva(null);
  if (store.currentView !== 'all') switchView('all');
  cerca(testoRicerca());
  preparaRicerca();
}

function applySearch() {
  if (store.currentView === 'all') cerca(testoRicerca());
}

// On the light page every drawing of the results is painted on the page's own thread and held
// the next key for a few hundred milliseconds: there the results wait until the typing pauses.
const SOSTA_RICERCA_MS = 120;
let sostaRicerca = 0;
function fineSosta() {
  clearTimeout(sostaRicerca);
  sostaRicerca = 0;
}
function cercaBattendo() {
  fineSosta();
  if (!document.documentElement.classList.contains('orv-leggero')) {
    cerca(testoRicerca());
    return;
  }
  // Meanwhile a new library's indices are made, so the pause leaves only the search to run.
  preparaRicerca();
  sostaRicerca = setTimeout(() => {
    sostaRicerca = 0;
    cerca(testoRicerca());
  }, SOSTA_RICERCA_MS);
}

if (searchInput) {
  searchInput.addEventListener('focus', openSearchView);
  searchInput.addEventListener('input', () => {
    if (store.currentView !== 'all') openSearchView();
    else cercaBattendo();
  });
  searchInput.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    fineSosta();
    chiama(catalogo(), 'commitSearch', testoRicerca());
    cerca(testoRicerca());
    searchInput.blur();
  });
  searchInput.addEventListener('blur', () => chiama(catalogo(), 'commitSearch', testoRicerca()));
}
if (searchClearBtn) {
  // Inside the field's label: without stopping it the label would focus the field a second time.
  searchClearBtn.addEventListener('click', (e) => {
    e.preventDefault();
    e.stopPropagation();
    if (searchInput) searchInput.value = '';
    fineSosta();
    cerca('');
    if (searchInput) searchInput.focus();
  });
}

// ---- start-up ----

// A step that fails is logged and the rest still runs: a server that is down must not leave the
// page half-started.
async function passo(nome, fai) {
  try {
    await fai();
  } catch (err) {
    console.error('Avvio: ' + nome + ' non riuscito:', err);
  }
}

async function init() {
  let fonte = '';
  await passo('origine della libreria', async () => {
    fonte = await api.getActiveSource();
  });
  await passo('libreria', async () => {
    if (!(await senzaCartella(fonte))) await loadLibrary();
  });
  await passo('playlist', async () => {
    store.playlists = await api.getPlaylists();
  });
  try {
    const ids = await api.listDownloadedTrackIds();
    if (Array.isArray(ids)) store.downloadedIds = new Set(ids);
  } catch {
    // Best effort: the back end checks each file again before it downloads it.
  }
  await passo('elenco delle playlist', () => chiama(elenchi(), 'renderPlaylists'));
  await passo('scorciatoie', () => chiama(elenchi(), 'renderShortcuts'));
  inSottofondo(chiama(catalogo(), 'syncFavoritesFromServer'), 'Sincronizzazione dei preferiti');
  inSottofondo(chiama(window.MarnovikRemote, 'avvia'), 'Avvio del telecomando');
  await passo('coda', () => chiama(coda(), 'renderQueue'));
  await passo('barra di riproduzione', () => chiama(player(), 'setDefaultCover'));
  await passo('origine mostrata', () => updateLibrarySourceLabel());
  await passo('profilo', () => refreshProfileView());
  store.currentView = 'home';
  inSottofondo(chiama(catalogo(), 'renderHome'), 'Disegno della Home');
  document.documentElement.dataset.pronto = '1';
  console.info('orvalin: pagina pronta');
}

inSottofondo(init(), 'Avvio');

// ---- reserved access (HTTP 402) ----

window.__orvIsMaxRequired = function (err) {
  let testo = '';
  if (typeof err === 'string') testo = err;
  else if (err && err.message) testo = String(err.message);
  return testo.includes('max_required');
};

// Nothing to buy here: the panel says what the reserved library is and what stays free.
window.__orvShowPaywall = function (contenitore) {
  if (!contenitore) return;
  const pannello = elemento(
    'div',
    'paywall',
    elemento('div', 'paywall-badge', 'Riservato'),
    elemento('h2', 'paywall-title', 'Questa libreria è ad accesso riservato'),
    elemento(
      'p',
      'paywall-text',
      'La libreria condivisa del server è disponibile solo su invito e non è acquistabile. Il tuo account resta ',
      elemento('strong', '', 'gratuito per sempre'),
      ' per ascoltare la musica che hai sul tuo dispositivo.',
    ),
    elemento(
      'p',
      'paywall-note',
      'Presto arriverà ',
      elemento('strong', '', 'Cloud'),
      ': uno spazio personale sul server dove caricare i tuoi file e ritrovarli ovunque.',
    ),
  );
  contenitore.replaceChildren(pannello);
};

// ==== profile page: source, account state, plan banner, storage box ====
// (account data, favourites and listening history; kept in one block so merges stay simple)

// The default music server, shown when none is stored. The build writes its own setting here.
const DEFAULT_SERVER = 'https://musica.vey.example';
const PROF_GIB = 1024 * 1024 * 1024;
const profNascondi = (el, si) => {
  if (el) el.classList.toggle('hidden', !!si);
};
const profTesto = (el, testo) => {
  if (el) el.textContent = testo == null ? '' : String(testo);
};

// Shows one panel; the source itself changes only by signing in or out.
function setProfileMode(mode) {
  for (const b of document.querySelectorAll('.mode-btn')) {
    const acceso = b.dataset.mode === mode;
    b.classList.toggle('active', acceso);
    b.setAttribute('aria-pressed', acceso ? 'true' : 'false');
  }
  profNascondi($('panel-device'), mode !== 'device');
  profNascondi($('panel-profile'), mode !== 'profile');
}

async function updateLibrarySourceLabel() {
  const fonte = await api.getActiveSource();
  let etichetta = 'Utente Locale';
  if (fonte === 'profile') etichetta = (await api.getProfileUsername()) || 'Profilo';
  profTesto($('librarySourceLabel'), etichetta);
  profNascondi($('localSourceNotice'), fonte === 'profile');
}

// Plan and storage answers never surface an error: an old or unreachable server just shows less.
async function profSenzaErrori(richiesta) {
  try {
    return await richiesta();
  } catch {
    return null;
  }
}

async function refreshProfileView() {
  const fonte = await api.getActiveSource();
  store.activeSource = fonte;
  const profilo = fonte === 'profile';
  profNascondi($('addSongBtn'), !profilo);
  profNascondi($('fetchSongBtn'), !profilo);
  const cartella = await api.getMusicFolder();
  profTesto($('deviceFolderPath'), cartella || 'Nessuna cartella configurata');
  profNascondi($('useDeviceBtn'), !profilo);

  const stato = $('profileStatus');
  if (profilo) profTesto($('profileConnectedUsername'), (await api.getProfileUsername()) || '');
  if (stato) {
    stato.className = profilo ? 'status yes' : 'status no';
    profTesto(stato.querySelector('.status-text') || stato, profilo ? 'Connesso' : 'Non connesso');
  }
  profNascondi($('profileLoggedOut'), profilo);
  profNascondi($('profileLoggedIn'), !profilo);

  const server = (await api.getServerUrl()) || DEFAULT_SERVER;
  profTesto($('serverUrlLabel'), String(server).replace(/^https?:\/\//i, ''));

  let max = false;
  if (profilo) {
    const piano = await profSenzaErrori(() => api.getPlan());
    max = !!piano && typeof piano === 'object' && !!piano.max;
  }
  profNascondi($('maxBanner'), !max);

  await refreshCloudSpace(fonte);
  setProfileMode(profilo ? 'profile' : 'device');
}

function profGigabyte(byte) {
  const g = byte / PROF_GIB;
  return g >= 1 ? g.toFixed(1) : g.toFixed(2);
}

const profFormatoScadenza = new Intl.DateTimeFormat('it-IT', { day: 'numeric', month: 'long', year: 'numeric' });

async function refreshCloudSpace(activeSource) {
  const box = $('cloudSpace');
  if (activeSource !== 'profile') {
    profNascondi(box, true);
    return;
  }
  const uso = await profSenzaErrori(() => api.getStorageUsage());
  const quota = uso && typeof uso === 'object' ? Number(uso.quotaBytes) : 0;
  if (!uso || uso.scope !== 'own' || !quota) {
    profNascondi(box, true);
    return;
  }
  const usati = Number(uso.usedBytes) || 0;
  profTesto($('cloudSpaceText'), profGigabyte(usati) + ' GB di ' + profGigabyte(quota) + ' GB');
  const percento = Math.min(100, Math.round((usati / quota) * 100));
  const barra = $('cloudSpaceFill');
  if (barra) {
    barra.style.width = percento + '%';
    barra.classList.toggle('full', percento >= 90);
  }
  const grazia = $('cloudGrace');
  // A date the page cannot read hides the notice: formatting it would throw and stop the refresh.
  const scadenza = uso.readOnly === true && uso.graceUntil != null && uso.graceUntil !== '' ? new Date(uso.graceUntil) : null;
  if (scadenza && !Number.isNaN(scadenza.getTime())) {
    profTesto(
      grazia,
      'Il tuo piano Cloud e’ scaduto. Puoi scaricare i tuoi file dal sito entro il ' +
        profFormatoScadenza.format(scadenza) +
        '; dopo quella data verranno eliminati.',
    );
    profNascondi(grazia, false);
  } else {
    profNascondi(grazia, true);
  }
  profNascondi(box, false);
}

async function reloadAfterSourceChange() {
  // First, so that the play controls act on this device's player while the library loads.
  const remoto = chiama(window.MarnovikRemote, 'cambioOrigine');
  // Signed out with no folder: as at a start without one, and nothing of the account is kept.
  if (await senzaCartella(await api.getActiveSource())) store.tracks = [];
  else await loadLibrary();
  // As at start-up, and not waited for: a sign-in brings the account's hearts with its library.
  inSottofondo(chiama(catalogo(), 'syncFavoritesFromServer'), 'Sincronizzazione dei preferiti');
  // A playlist request that fails must not keep the label and the profile page on the old source.
  try {
    const elenco = await api.getPlaylists();
    store.playlists = Array.isArray(elenco) ? elenco : [];
  } catch (err) {
    console.error('Playlist non disponibili dopo il cambio di origine:', err);
    store.playlists = [];
  }
  await chiama(elenchi(), 'renderPlaylists');
  await updateLibrarySourceLabel();
  await refreshProfileView();
  await remoto;
  // The panel's invitation and related tracks come from the library just replaced.
  chiama(player(), 'refreshNowPanel');
  // Not waited for: a slow statistics call fills its part of the Home in later, and must not
  // hold the sign-in that reloads it.
  if (store.currentView === 'home') inSottofondo(chiama(catalogo(), 'renderHome'), 'Disegno della Home');
  else if (store.currentView === 'all') await chiama(catalogo(), 'renderSearch', testoRicerca());
}

// Resolves whether a folder was chosen: a cancelled dialog changes nothing.
async function scegliCartellaMusica() {
  const cartella = await api.setMusicFolder();
  if (cartella == null) return false;
  await reloadAfterSourceChange();
  return true;
}

// The sign-in and sign-out flows end with it, whichever module draws their forms.
Object.assign(window.MarnovikUI, { reloadAfterSourceChange, ricaricaLibreria: reloadAfterSourceChange, scegliCartellaMusica });

for (const b of document.querySelectorAll('.mode-btn')) b.addEventListener('click', () => setProfileMode(b.dataset.mode));

const changeFolderBtn = $('changeFolderBtn');
if (changeFolderBtn) {
  changeFolderBtn.addEventListener('click', () =>
    inSottofondo(
      (async () => {
        const cartella = await api.setMusicFolder();
        if (cartella == null) return;
        // On the profile source the server stays the library: only the shown path changes.
        if ((await api.getActiveSource()) === 'profile') await refreshProfileView();
        else await reloadAfterSourceChange();
      })(),
      'Cambio della cartella',
    ),
  );
}
const localSourceNotice = $('localSourceNotice');
if (localSourceNotice) localSourceNotice.addEventListener('click', () => activateTab('profile'));

// ---- signing in and out ----

const SSO_INTERVALLO_MS = 2500;
const SSO_SCADENZA_MS = 5 * 60 * 1000;
const SSO_RIPOSO = "Si apre il sito: accedi o registrati, l'app si collega da sola.";
let ssoPolling = false;
// Moves on at every sign-in by the form and every sign-out: a device-code loop begun before either
// stops, so that its approval is never kept beside the account the user chose since.
let profAccessi = 0;
let accessoInCorso = false;

const profAttendi = (ms) => new Promise((fatto) => setTimeout(fatto, ms));

function profCopia(testo) {
  try {
    const appunti = navigator.clipboard;
    if (appunti && typeof appunti.writeText === 'function') appunti.writeText(testo).then(undefined, () => {});
  } catch {
    // no clipboard: the toast still shows the address
  }
}

// The device-code sign-in: the identity server's page opens in the browser, and one poll follows
// another until the user confirms there, the code expires or five minutes pass.
async function accediConTandrel() {
  if (ssoPolling) return;
  const bottone = $('openTandrelBtn');
  const accessi = profAccessi;
  try {
    const avvio = await api.ssoStart();
    try {
      await api.openExternal(avvio.verifyUrl);
    } catch (err) {
      // The address is the identity server's choice: only a web page is worth the user's paste.
      if (typeof avvio.verifyUrl !== 'string' || !/^https?:\/\/[^\s]+$/i.test(avvio.verifyUrl)) throw err;
      profCopia(avvio.verifyUrl);
      toast('Apri nel browser: ' + window.MarnovikTesto.isola(avvio.verifyUrl) + ' (copiato)');
    }
    ssoPolling = true;
    if (bottone) bottone.disabled = true;
    profTesto($('ssoStatus'), 'In attesa della conferma sul sito…');
    const scadenza = Date.now() + SSO_SCADENZA_MS;
    while (Date.now() < scadenza) {
      await profAttendi(SSO_INTERVALLO_MS);
      if (profAccessi !== accessi) return;
      let esito;
      try {
        esito = await api.ssoPoll(avvio.code);
      } catch {
        continue;  // the next poll may well get through
      }
      const stato = esito && esito.status;
      if (stato === 'approved') {
        await reloadAfterSourceChange();
        const nome = typeof esito.username === 'string' && esito.username !== '' ? ' come ' + window.MarnovikTesto.isola(esito.username) : '';
        toast('Connesso a Tandrel' + nome + '.');
        return;
      }
      if (stato === 'expired') {
        toast('Codice scaduto, riprova.');
        return;
      }
      // The back end stored nothing: the user signed in otherwise, or out, meanwhile.
      if (stato === 'cancelled' || profAccessi !== accessi) return;
    }
    toast('Tempo scaduto, riprova.');
  } catch (err) {
    console.error('SSO fallito:', err);
    toast(api.erroreDiRete(err) ? api.umano(err) : 'Accesso non riuscito, riprova.');
  } finally {
    ssoPolling = false;
    if (bottone) bottone.disabled = false;
    profTesto($('ssoStatus'), SSO_RIPOSO);
  }
}

async function accediConPassword() {
  // One sign-in at a time: a second one could answer first and leave two servers' answers racing.
  if (accessoInCorso) return;
  accessoInCorso = true;
  const bottone = $('profileLoginConfirm');
  if (bottone) bottone.disabled = true;
  try {
    await accediConPasswordOra();
  } finally {
    accessoInCorso = false;
    if (bottone) bottone.disabled = false;
  }
}

async function accediConPasswordOra() {
  const campoNome = $('profileUsernameInput');
  const campoPassword = $('profilePasswordInput');
  const campoServer = $('serverUrlInput');
  const nome = campoNome ? campoNome.value.trim() : '';
  const password = campoPassword ? campoPassword.value : '';
  try {
    const server =
      !campoServer || campoServer.classList.contains('hidden')
        ? (await api.getServerUrl()) || DEFAULT_SERVER
        : campoServer.value.trim() || DEFAULT_SERVER;
    if (!nome || !password) {
      toast('Inserisci nome utente e password.');
      return;
    }
    // Stored first, and kept when the sign-in fails: the user sees where it was tried.
    await api.setServerUrl(server);
    const esito = await api.profileLogin(nome, password);
    // Overtaken by a sign-out or another sign-in that came first: nothing was kept.
    if (esito && esito.cancelled === true) return;
    profAccessi += 1;
    if (campoPassword) campoPassword.value = '';
    await reloadAfterSourceChange();
    toast('Connesso al tuo account Tandrel.');
  } catch (err) {
    console.error('Accesso al profilo fallito:', err);
    toast(api.erroreDiRete(err) ? api.umano(err) : 'Accesso non riuscito: controlla nome utente e password.');
  }
}

async function cambiaServer() {
  const campo = $('serverUrlInput');
  if (!campo) return;
  const mostra = campo.classList.contains('hidden');
  campo.classList.toggle('hidden', !mostra);
  if (!mostra) return;
  campo.value = (await api.getServerUrl()) || DEFAULT_SERVER;
  campo.focus();
}

async function disconnetti() {
  profAccessi += 1;
  // As on closing, and before the token goes: the relay must hear this device leave, or it stays
  // the account's output for the other devices.
  await chiama(window.MarnovikRemote, 'congeda');
  await api.profileLogout();
  await reloadAfterSourceChange();
}

const profAlClic = (id, fai, cosa) => {
  const el = $(id);
  if (el) el.addEventListener('click', () => inSottofondo(fai(), cosa));
};
profAlClic('openTandrelBtn', accediConTandrel, 'Accesso con Tandrel');
profAlClic('profileLoginConfirm', accediConPassword, 'Accesso al profilo');
profAlClic('editServerBtn', cambiaServer, 'Indirizzo del server');
profAlClic('profileLogoutBtn', disconnetti, 'Disconnessione');
profAlClic('useDeviceBtn', async () => {
  await disconnetti();
  toast('Ora ascolti la musica del telefono.');
}, 'Ritorno alla libreria locale');

// ---- the new-version notice ----

const AGGIORNAMENTO_IGNORATO = 'orvalin_update_ignorata';

// One check per page load, a few seconds after start: silent on every failure, and quiet for the
// version the user dismissed.
function initAvvisoAggiornamento() {
  const banner = $('updateBanner');
  if (!banner) return;
  let annunciato = null;
  const nascondi = () => banner.classList.add('hidden');
  const apri = $('updateApri');
  if (apri) {
    apri.addEventListener('click', () => {
      if (annunciato && annunciato.url) inSottofondo(api.openExternal(annunciato.url), 'Pagina della nuova versione');
      nascondi();
    });
  }
  const chiudi = $('updateChiudi');
  if (chiudi) {
    chiudi.addEventListener('click', () => {
      if (annunciato) {
        try {
          localStorage.setItem(AGGIORNAMENTO_IGNORATO, annunciato.latest);
        } catch {
          // not remembered: the notice comes back at the next start
        }
      }
      nascondi();
    });
  }
  const controlla = async () => {
    const impostazioni = window.MarnovikSettings;
    const preferenze = impostazioni && typeof impostazioni.get === 'function' ? impostazioni.get() : null;
    if (preferenze && preferenze.avvisiAggiornamento === false) return;
    let info;
    try {
      info = await api.checkUpdate();
    } catch {
      return;
    }
    if (!info || info.updateAvailable !== true) return;
    let ignorata = null;
    try {
      ignorata = localStorage.getItem(AGGIORNAMENTO_IGNORATO);
    } catch {
      // unreadable storage: announce it
    }
    if (ignorata === info.latest) return;
    annunciato = info;
    // Both versions are the release server's texts.
    profTesto($('updateTitolo'), 'Orvalin ' + window.MarnovikTesto.isola(info.latest) + ' è disponibile');
    profTesto($('updateSotto'), 'Hai la versione ' + window.MarnovikTesto.isola(info.current) + '.');
    banner.classList.remove('hidden');
  };
  setTimeout(() => inSottofondo(controlla(), 'Controllo aggiornamenti'), 3000);
}
initAvvisoAggiornamento();

// ==== end of the profile page ====

// ==== adding songs: the server search and the uploads (top-bar buttons and their modal) ====

const addSongBtn = $('addSongBtn');
const fetchSongBtn = $('fetchSongBtn');
const fetchModal = $('fetchModal');
const fetchQuery = $('fetchQuery');
const fetchGo = $('fetchGo');
const fetchStato = $('fetchStato');
const fetchBeam = $('fetchBeam');
const fetchClose = $('fetchClose');
let ricercaInCorso = false;

function statoRicerca(classe, testo) {
  if (!fetchStato) return;
  fetchStato.className = classe ? 'fetch-stato ' + classe : 'fetch-stato';
  fetchStato.textContent = testo;
}

function apriFetch() {
  statoRicerca('', '');
  if (fetchQuery) fetchQuery.value = '';
  if (fetchModal) fetchModal.classList.remove('hidden');
  if (fetchQuery) fetchQuery.focus();
}

// A search in progress goes on and writes its outcome into the hidden modal.
function chiudiFetch() {
  if (fetchModal) fetchModal.classList.add('hidden');
}

async function cercaCanzone() {
  const q = fetchQuery ? fetchQuery.value.trim() : '';
  if (q.length < 2 || ricercaInCorso) return;
  ricercaInCorso = true;
  if (fetchGo) fetchGo.disabled = true;
  statoRicerca('attesa', 'Cerco «' + window.MarnovikTesto.isola(q) + '»… può volerci qualche secondo.');
  if (fetchBeam) fetchBeam.classList.remove('hidden');
  try {
    const r = await api.fetchTrack(q);
    if (r && r.ok === true) {
      statoRicerca('ok', r.messaggio || 'Aggiunto alla libreria.');
      if (r.saltato !== true) {
        // Not awaited: the outcome is on screen already, and a failed reload changes nothing.
        Promise.resolve()
          .then(() => loadLibrary())
          .then(() => chiama(catalogo(), 'renderHome'))
          .catch(() => {});
      }
    } else {
      statoRicerca('no', (r && r.messaggio) || 'Non sono riuscito a trovarla.');
    }
  } catch (err) {
    statoRicerca('no', api.umano(err) || 'Ricerca non riuscita.');
  } finally {
    ricercaInCorso = false;
    if (fetchGo) fetchGo.disabled = false;
    if (fetchBeam) fetchBeam.classList.add('hidden');
  }
}

if (fetchSongBtn) fetchSongBtn.addEventListener('click', apriFetch);
if (fetchClose) fetchClose.addEventListener('click', chiudiFetch);
if (fetchModal) {
  fetchModal.addEventListener('click', (e) => {
    if (e.target === fetchModal) chiudiFetch();
  });
}
if (fetchGo) fetchGo.addEventListener('click', () => inSottofondo(cercaCanzone(), 'Ricerca sul server'));
if (fetchQuery) {
  fetchQuery.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') inSottofondo(cercaCanzone(), 'Ricerca sul server');
  });
}

// "2 brani aggiunti, 1 già presenti."; no part for a zero count.
function riepilogoCaricamento(aggiunti, presenti, nonValidi) {
  const parti = [];
  if (aggiunti) parti.push(aggiunti + (aggiunti === 1 ? ' brano aggiunto' : ' brani aggiunti'));
  if (presenti) parti.push(presenti + ' già presenti');
  if (nonValidi) parti.push(nonValidi + ' non validi');
  return parti.length ? parti.join(', ') + '.' : 'Nessun brano aggiunto.';
}

function avvisoRiservato() {
  window.__orvShowPaywall($('homeContent'));
  activateTab('home');
}

// One file at a time, each awaited; the label tells the position when there are several.
async function aggiungiCanzoni() {
  if (!addSongBtn || addSongBtn.disabled) return;
  const etichetta = addSongBtn.querySelector('span');
  const testoPrima = etichetta ? etichetta.textContent : '';
  addSongBtn.disabled = true;
  try {
    const percorsi = await api.pickAudioFiles();
    if (!Array.isArray(percorsi) || percorsi.length === 0) return;
    let aggiunti = 0;
    let presenti = 0;
    let nonValidi = 0;
    for (let i = 0; i < percorsi.length; i++) {
      if (percorsi.length > 1 && etichetta) etichetta.textContent = 'Caricamento ' + (i + 1) + ' di ' + percorsi.length + '…';
      let r;
      try {
        r = await api.uploadTrackPath(percorsi[i]);
      } catch (err) {
        if (window.__orvIsMaxRequired(err)) {
          avvisoRiservato();
          return;
        }
        console.error('Caricamento non riuscito:', err);
        nonValidi++;
        continue;
      }
      // A reply that is neither counts for nothing; only a refused file is "non valido".
      if (r && r.duplicate === true) presenti++;
      else if (r && r.track != null) aggiunti++;
    }
    toast(riepilogoCaricamento(aggiunti, presenti, nonValidi));
    if (aggiunti > 0) {
      try {
        store.tracks = await api.scanLibrary();
        // Not waited for: a slow statistics call fills its part of the Home in later.
        if (store.currentView === 'home') inSottofondo(chiama(catalogo(), 'renderHome'), 'Disegno della Home');
        else if (store.currentView === 'all') await chiama(catalogo(), 'renderSearch', testoRicerca());
      } catch (err) {
        console.error('Libreria non ricaricata dopo il caricamento:', err);
      }
    }
  } catch (err) {
    if (window.__orvIsMaxRequired(err)) avvisoRiservato();
    else toast(api.umano(err) || 'Caricamento non riuscito.');
  } finally {
    if (etichetta) etichetta.textContent = testoPrima;
    addSongBtn.disabled = false;
  }
}

if (addSongBtn) addSongBtn.addEventListener('click', () => inSottofondo(aggiungiCanzoni(), 'Aggiunta di canzoni'));


// ==== end of adding songs ====

// ---- floating bars ----

const topBar = document.querySelector('.top-bar');
const playerBar = document.querySelector('.player');
const sidebar = document.querySelector('.sidebar');
const avviso = $('updateBanner');

// Timers, size observers and events only: a window in the background gets no animation frames.
function measure() {
  const root = document.documentElement.style;
  if (topBar) root.setProperty('--topbar-h', topBar.offsetHeight + 'px');
  const sb = sidebar ? sidebar.getBoundingClientRect() : null;
  const barraSotto = !!sb && sb.width > sb.height;
  if (playerBar) {
    const p = playerBar.getBoundingClientRect();
    const fine = barraSotto ? sb.top : window.innerHeight;
    root.setProperty('--player-h', Math.max(0, Math.ceil(p.height + Math.max(0, fine - p.bottom))) + 'px');
  }
  root.setProperty('--tabbar-h', barraSotto ? sidebar.offsetHeight + 'px' : '0px');
  // The update banner floats under the top bar: the views make room for it while it shows.
  const h = avviso ? avviso.offsetHeight : 0;
  root.setProperty('--avviso-h', h > 0 ? h + 12 + 'px' : '0px');
}

measure();
if (typeof ResizeObserver === 'function') {
  const osserva = new ResizeObserver(measure);
  for (const el of [topBar, playerBar, sidebar, avviso]) {
    if (!el) continue;
    // Platform insets arrive as padding, which only the border box sees.
    try {
      osserva.observe(el, { box: 'border-box' });
    } catch {
      osserva.observe(el);
    }
  }
}
for (const evento of ['resize', 'orientationchange', 'load']) window.addEventListener(evento, measure);

// A row of cards scrolls sideways only with a sideways gesture or shift and the wheel; the engine
// would turn a plain wheel over a row into a sideways scroll and the page would stop under the pointer.
const contenuto = document.querySelector('main.content');
if (contenuto) {
  contenuto.addEventListener('wheel', (e) => {
    if (e.shiftKey || e.ctrlKey || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
    if (!(e.target instanceof Element) || !e.target.closest('.cat-row, .hero-row')) return;
    e.preventDefault();
    const passo = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? contenuto.clientHeight : 1;
    contenuto.scrollBy({ top: e.deltaY * passo, behavior: 'auto' });
  }, { passive: false });
}
for (const ms of [0, 120, 400, 1200]) setTimeout(measure, ms);
if (document.fonts && document.fonts.ready) document.fonts.ready.then(measure, nulla);

