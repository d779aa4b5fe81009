// The catalogue: Home, search results, favourites, history, artist and album pages.
window.MarnovikCatalog = {};

// ==== favourites and listening history ====
// (kept in one block; the library helpers of this module are used when present, with small
// stand-ins until then)

const FAV_KEY = 'orvalin_favorites';
const FAV_KEY_PROFILE = 'orvalin_favorites_profile';
const LISTEN_KEY = 'orvalin_listen_log';
const LISTEN_MAX = 3000;
const LISTEN_DEDUP_MS = 45000;
const CRONO_GIORNI_SUBITO = 7;
const CRONO_VOCI_SUBITO = 300;

const favApi = window.MarnovikAPI;
const favStore = window.Marnovik;
const favEl = (id) => document.getElementById(id);

function favToast(testo) {
  const p = window.MarnovikPlayer;
  if (p && typeof p.showToast === 'function') p.showToast(testo);
}

function favLeggi(chiave) {
  try {
    return window.localStorage.getItem(chiave);
  } catch {
    return null;
  }
}

// A full storage drops the write; nothing else can be done about it here.
function favScrivi(chiave, testo) {
  try {
    window.localStorage.setItem(chiave, testo);
  } catch {
    // ignored
  }
}

function favLista(testo) {
  try {
    const v = JSON.parse(testo);
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

// ---- the library, through this module's helpers when they exist ----

let favLibreriaVista = null;
let favPerId = new Map();

function favLibreria() {
  if (typeof allTracks === 'function') return allTracks();
  return Array.isArray(favStore.tracks) ? favStore.tracks : [];
}

function favBrano(id) {
  if (!id) return undefined;
  if (typeof trackById === 'function') return trackById(id);
  const tracce = favLibreria();
  if (tracce !== favLibreriaVista) {
    favLibreriaVista = tracce;
    favPerId = new Map();
    for (const t of tracce) if (t && t.id) favPerId.set(t.id, t);
  }
  return favPerId.get(id);
}

function favVuoto(opzioni) {
  if (typeof statoVuoto === 'function') return statoVuoto(opzioni);
  return window.MarnovikVuoto(opzioni);
}

function favSuonaLista(ids, inizio, mescola) {
  if (typeof playFast === 'function') return playFast(ids, inizio, mescola);
  const c = window.MarnovikCatalog;
  if (c && typeof c.playFast === 'function') return c.playFast(ids, inizio, mescola);
  const validi = ids.filter(Boolean);
  return validi.length ? favApi.playTracks(validi, inizio, mescola) : undefined;
}

function favVaiA(tab) {
  if (typeof vaiA === 'function') return vaiA(tab);
  const b = document.querySelector('.tab[data-tab="' + tab + '"]');
  if (b) b.click();
}

function favSfoglia() {
  if (typeof sfogliaLibreria === 'function') return sfogliaLibreria();
  const campo = favEl('searchInput');
  if (campo) campo.focus();
}

let favTimerHome = 0;
function favProgrammaHome(ms) {
  if (typeof programmaHome === 'function') return programmaHome(ms);
  clearTimeout(favTimerHome);
  favTimerHome = setTimeout(() => {
    const c = window.MarnovikCatalog;
    if (favStore.currentView === 'home' && c && typeof c.renderHome === 'function') c.renderHome();
  }, ms);
}

function favRidisegnaHome() {
  if (typeof renderHome === 'function') return renderHome();
  const c = window.MarnovikCatalog;
  if (c && typeof c.renderHome === 'function') return c.renderHome();
}

// The standard list when this module has it; until then plain rows that play and open the menu.
function favElenco(contenitore, tracce, sub) {
  if (typeof renderTrackList === 'function') return renderTrackList(contenitore, tracce, { sub });
  contenitore.replaceChildren();
  contenitore.classList.add('list-view');
  contenitore.classList.remove('grid-view');
  const ids = tracce.map((t) => t.id);
  tracce.forEach((t, i) => {
    const riga = document.createElement('div');
    riga.className = 'item';
    riga.dataset.id = t.id == null ? '' : String(t.id);
    riga.tabIndex = 0;
    riga.setAttribute('role', 'button');
    const copertina = document.createElement('div');
    copertina.className = 'item-cover';
    if (favApi.coverSrc(t.cover)) copertina.style.backgroundImage = favApi.coverCss(t.cover);
    const info = document.createElement('div');
    info.className = 'item-info';
    const titolo = document.createElement('div');
    titolo.className = 'item-title';
    titolo.textContent = t.title == null ? '' : String(t.title);
    const riga2 = document.createElement('div');
    riga2.className = 'item-sub';
    riga2.textContent = sub ? sub(t, i) : t.artist || '';
    info.append(titolo, riga2);
    const menu = document.createElement('button');
    menu.type = 'button';
    menu.className = 'item-kebab';
    menu.setAttribute('aria-label', 'Azioni brano');
    menu.textContent = '⋮';
    const apriMenu = (x, y) => {
      const ui = window.MarnovikUI;
      favStore._ctxPlaylistId = null;
      if (ui && typeof ui.openContextMenu === 'function') ui.openContextMenu(x, y, t);
    };
    menu.addEventListener('click', (e) => {
      e.stopPropagation();
      const r = menu.getBoundingClientRect();
      apriMenu(r.left, r.bottom);
    });
    riga.addEventListener('click', () => favSuonaLista(ids, i, false));
    riga.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      apriMenu(e.clientX, e.clientY);
    });
    riga.append(copertina, info, menu);
    contenitore.append(riga);
  });
}

// ---- favourites ----

// Device and account ids have different forms, so each source keeps its own list.
function chiaveFavs() {
  return favStore.activeSource === 'profile' ? FAV_KEY_PROFILE : FAV_KEY;
}

function loadFavs() {
  const chiave = chiaveFavs();
  let testo = favLeggi(chiave);
  if (testo === null && chiave === FAV_KEY_PROFILE) {
    // First use of the account: it starts from a copy of this device's hearts.
    const locali = favLeggi(FAV_KEY);
    if (locali !== null) {
      favScrivi(FAV_KEY_PROFILE, locali);
      testo = locali;
    }
  }
  return new Set(favLista(testo));
}

function saveFavs(insieme) {
  favScrivi(chiaveFavs(), JSON.stringify([...insieme]));
}

function isFavorite(trackId) {
  return loadFavs().has(trackId);
}

// In library order; a favourite whose track left the library stays stored but is not shown.
function favoriteTracks() {
  const favs = loadFavs();
  if (!favs.size) return [];
  return favLibreria().filter((t) => t && favs.has(t.id));
}

function toggleFavorite(trackId) {
  const favs = loadFavs();
  const ora = !favs.has(trackId);
  if (ora) favs.add(trackId);
  else favs.delete(trackId);
  saveFavs(favs);
  // The account follows without being waited for; a failure keeps the local heart.
  if (favStore.activeSource === 'profile') favApi.setFavorite(trackId, ora).catch(() => {});
  favToast(ora ? 'Aggiunto ai preferiti ♥' : 'Rimosso dai preferiti');
  if (typeof syncFavPlaylist === 'function') syncFavPlaylist(trackId, ora);
  else {
    const pl = window.MarnovikPlaylists;
    if (pl && typeof pl.syncFavPlaylist === 'function') pl.syncFavPlaylist(trackId, ora);
  }
  if (favStore.currentView === 'home') favProgrammaHome(400);
  return ora;
}

// Once at start-up: on the profile source the account's list replaces the local one.
async function syncFavoritesFromServer() {
  try {
    const lista = await favApi.getFavorites();
    if (!Array.isArray(lista)) return;
    let fonte;
    try {
      fonte = await favApi.getActiveSource();
    } catch {
      fonte = 'profile';
    }
    if (fonte !== 'profile') return;
    favStore.activeSource = 'profile';
    const ids = lista.filter((e) => e && typeof e.trackId === 'string').map((e) => e.trackId);
    favScrivi(FAV_KEY_PROFILE, JSON.stringify(ids));
    if (favStore.currentView === 'favorites') renderFavorites();
    else if (favStore.currentView === 'home') await favRidisegnaHome();
  } catch {
    // Offline: the favourites last seen stay.
  }
}

function playFavorites(mescola) {
  const tracce = favoriteTracks();
  if (!tracce.length) {
    favToast('Non hai ancora nessun preferito.');
    return;
  }
  return favSuonaLista(
    tracce.map((t) => t.id),
    0,
    mescola,
  );
}

function renderFavorites() {
  const lista = favEl('favoritesTracks');
  if (!lista) return;
  const tracce = favoriteTracks();
  const meta = favEl('favoritesMeta');
  if (meta) meta.textContent = tracce.length === 1 ? '1 brano' : tracce.length + ' brani';
  const copertina = favEl('favoritesCover');
  if (copertina) {
    const foto = tracce.length ? favApi.coverSrc(tracce[0].cover) : null;
    copertina.style.backgroundImage = foto ? favApi.coverCss(tracce[0].cover) : '';
    copertina.classList.toggle('con-foto', !!foto);
  }
  if (!tracce.length) {
    lista.replaceChildren(
      favVuoto({
        icona: 'icon-heart',
        titolo: 'Nessun preferito, per ora',
        testo: 'Il cuore lo si mette dal menu ⋮ di un brano, o con il tasto destro sopra la riga.',
        azione: { testo: 'Sfoglia la libreria', fai: favSfoglia },
      }),
    );
    return;
  }
  favElenco(lista, tracce);
}

// ---- listening log ----

function loadListenLog() {
  return favLista(favLeggi(LISTEN_KEY));
}

function saveListenLog(voci) {
  favScrivi(LISTEN_KEY, JSON.stringify(voci));
}

function cronologiaAttiva() {
  const s = window.MarnovikSettings;
  const pref = s && (typeof s.get === 'function' ? s.get() : s.get);
  return !(pref && pref.cronologia === false);
}

function logListen(trackId) {
  if (!trackId || !cronologiaAttiva()) return;
  const voci = loadListenLog();
  const ora = Date.now();
  const ultima = voci[0];
  // Seeking back and forth in one track, or a reload while it plays, is not a new listening.
  if (ultima && ultima.id === trackId && ora - Number(ultima.at) < LISTEN_DEDUP_MS) return;
  voci.unshift({ id: trackId, at: ora });
  saveListenLog(voci.slice(0, LISTEN_MAX));
}

function clearListenLog() {
  saveListenLog([]);
  favApi.clearListenHistory().then(
    (fatto) => {
      if (fatto === true && favStore.currentView === 'history') renderHistory();
    },
    () => {},
  );
  if (favStore.currentView === 'history') renderHistory();
}

// ---- history view ----

let cronoRichiesta = 0;

async function renderHistory() {
  const host = favEl('historyContent');
  if (!host) return;
  const mia = ++cronoRichiesta;
  const attesa = document.createElement('p');
  attesa.className = 'sto-caricando';
  attesa.textContent = 'Carico la cronologia…';
  host.replaceChildren(attesa);
  const ancoraVoluta = () => mia === cronoRichiesta && favStore.currentView === 'history';
  let risposta;
  try {
    risposta = await favApi.getListenHistory();
  } catch {
    if (ancoraVoluta()) renderHistoryLocale(host);
    return;
  }
  if (!ancoraVoluta()) return;
  if (!Array.isArray(risposta)) {
    renderHistoryLocale(host);
    return;
  }
  renderHistoryVoci(
    host,
    risposta.map((e) => ({ track: (e && favBrano(e.trackId)) || cronoVoceServer(e), at: e && e.at })),
  );
}

// A track the library lacks is shown from what the account sent with it, under its own id.
function cronoVoceServer(e) {
  if (!e || typeof e !== 'object') return null;
  return Object.assign({}, e, { id: e.trackId });
}

function renderHistoryLocale(host) {
  const voci = [];
  for (const v of loadListenLog()) {
    const track = v && favBrano(v.id);
    if (track) voci.push({ track, at: v.at });
  }
  renderHistoryVoci(host, voci);
  if (!cronologiaAttiva()) {
    const nota = document.createElement('p');
    nota.className = 'history-nota';
    nota.textContent =
      'La registrazione degli ascolti è spenta nelle Impostazioni: qui resta solo quello che era già stato salvato.';
    host.prepend(nota);
  }
}

const cronoChiaveGiorno = (d) => d.getFullYear() + '-' + d.getMonth() + '-' + d.getDate();

function renderHistoryVoci(host, voci) {
  host.replaceChildren();
  const gruppi = [];
  for (const v of voci) {
    if (!v || !v.track || !v.track.title) continue;
    // A moment that is no date has no day to go under.
    const quando = new Date(v.at);
    if (Number.isNaN(quando.getTime())) continue;
    const giorno = cronoChiaveGiorno(quando);
    const ultimo = gruppi[gruppi.length - 1];
    if (ultimo && ultimo.giorno === giorno) ultimo.voci.push(v);
    else gruppi.push({ giorno, at: v.at, voci: [v] });
  }
  if (!gruppi.length) {
    host.append(
      favVuoto({
        icona: 'icon-history',
        titolo: 'Nessun ascolto registrato',
        testo: 'Qui compare tutto quello che ascolti, giorno per giorno.',
        azione: { testo: 'Vai alla Home', fai: () => favVaiA('home') },
      }),
    );
    return;
  }
  const altro = document.createElement('button');
  altro.type = 'button';
  altro.className = 'btn ghost';
  altro.textContent = 'Mostra altro';
  host.append(altro);
  let prossimo = 0;
  // Whole days only; the blocks already drawn stay, so the scroll position does too.
  const fetta = () => {
    let giorni = 0;
    let righe = 0;
    while (prossimo < gruppi.length) {
      if (giorni > 0 && (giorni >= CRONO_GIORNI_SUBITO || righe >= CRONO_VOCI_SUBITO)) break;
      const g = gruppi[prossimo++];
      host.insertBefore(bloccoGiorno(g), altro);
      giorni++;
      righe += g.voci.length;
    }
    const restano = gruppi.length - prossimo;
    if (!restano) altro.remove();
    else altro.textContent = 'Mostra altro (' + restano + ' giorni)';
  };
  altro.addEventListener('click', fetta);
  fetta();
}

function bloccoGiorno(gruppo) {
  const sezione = document.createElement('section');
  sezione.className = 'history-day';
  const testa = document.createElement('div');
  testa.className = 'history-head';
  const titolo = document.createElement('h3');
  titolo.textContent = etichettaGiorno(gruppo.at);
  const conto = document.createElement('span');
  conto.className = 'history-conto';
  const n = gruppo.voci.length;
  conto.textContent = n === 1 ? '1 brano ascoltato' : n + ' brani ascoltati';
  testa.append(titolo, conto);
  const lista = document.createElement('div');
  lista.className = 'items list-view';
  favElenco(
    lista,
    gruppo.voci.map((v) => v.track),
    (t, i) => {
      const ora = oraDi(gruppo.voci[i].at);
      return t && t.artist ? ora + ' · ' + t.artist : ora;
    },
  );
  sezione.append(testa, lista);
  return sezione;
}

const cronoFormatoGiorno = new Intl.DateTimeFormat('it-IT', { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric' });
const cronoFormatoOra = new Intl.DateTimeFormat('it-IT', { hour: '2-digit', minute: '2-digit' });

const cronoMezzanotte = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

// Rounded, so that the days of 23 and 25 hours around a clock change still count as one.
function etichettaGiorno(momento) {
  const quando = new Date(momento);
  const giorni = Math.round((cronoMezzanotte(new Date()) - cronoMezzanotte(quando)) / 86400000);
  if (giorni === 0) return 'Oggi';
  if (giorni === 1) return 'Ieri';
  const testo = cronoFormatoGiorno.format(quando);
  return testo.charAt(0).toUpperCase() + testo.slice(1);
}

function oraDi(momento) {
  return cronoFormatoOra.format(new Date(momento));
}

// ---- the two views' buttons ----

const favoritesPlayBtn = favEl('favoritesPlayBtn');
if (favoritesPlayBtn) favoritesPlayBtn.addEventListener('click', () => playFavorites(false));
const favoritesShuffleBtn = favEl('favoritesShuffleBtn');
if (favoritesShuffleBtn) favoritesShuffleBtn.addEventListener('click', () => playFavorites(true));
const clearListenHistoryBtn = favEl('clearListenHistoryBtn');
if (clearListenHistoryBtn) {
  clearListenHistoryBtn.addEventListener('click', async () => {
    if (!loadListenLog().length) {
      favToast('La cronologia è già vuota.');
      return;
    }
    const ui = window.MarnovikUI;
    const si =
      ui &&
      typeof ui.confirm === 'function' &&
      (await ui.confirm(
        'Svuota la cronologia',
        'Vengono cancellati tutti gli ascolti registrati su questo dispositivo. I brani e le playlist non si toccano.',
        'Svuota',
      ));
    if (!si) return;
    clearListenLog();
    favToast('Cronologia svuotata.');
  });
}

Object.assign(window.MarnovikCatalog, {
  toggleFavorite,
  isFavorite,
  favoriteTracks,
  syncFavoritesFromServer,
  renderFavorites,
  renderHistory,
  clearListenLog,
});

// ==== end of favourites and listening history ====
