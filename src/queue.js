// The queue view and the offline-listening button, then the queues the page builds itself: the
// one entry that starts a list, the shuffle of what is still to come, the reaction to each new
// track, genre families and mixes, and the similarity radio. The engine owns the queue: the page
// never reorders its own copy, it sends commands and redraws when the engine reports the change.

const store = window.Marnovik;
const api = window.MarnovikAPI;
const { $, chiama, elemento, toast } = window.MarnovikAttrezzi;
const catalogo = () => window.MarnovikCatalog;
const nulla = () => {};
const tra = window.MarnovikTesto.virgolette;
const scrivi = window.MarnovikTesto.scrivi;

// ---- the queue view ----

// The view draws only the rows in sight plus a margin, over a body as tall as the whole queue:
// a queue of the whole library stays a few dozen elements, and a change redraws what it touches
// in sight. Rows are placed by position, so their height is fixed here.
const ALTEZZA_RIGA = 68;
const SPAZIO_RIGHE = 6;
const PASSO = ALTEZZA_RIGA + SPAZIO_RIGHE;
const MARGINE_RIGHE = 8;

const queueList = $('queueList');
const clearQueueBtn = $('clearQueueBtn');
const offlineQueueBtn = $('offlineQueueBtn');
let listaMostrata = [];
// The positions among the items to come, as drawn: position k is queue index k, or k + 1 past
// the current item.
let attuale = -1;
let quanteInCoda = 0;
const righe = new Map();
const libere = [];
let trascinata = null;
let daTrascinare = null;

const titoloOra = elemento('div', 'queue-section-title', 'In riproduzione ora');
const titoloCoda = elemento('div', 'queue-section-title', 'Coda');
const rigaOra = nuovaRiga('item now-playing');
const corpo = elemento('div', 'queue-body');
const lineaDrop = elemento('div', 'queue-drop-line');
lineaDrop.hidden = true;
corpo.append(lineaDrop);
// Only the rows in sight are in the document: a reader learns the length and places from these.
corpo.setAttribute('role', 'list');

function nuovaRiga(classi) {
  const r = elemento('div', classi);
  const info = elemento('div', 'item-info');
  info.append(elemento('div', 'item-title'), elemento('div', 'item-sub'));
  r.append(elemento('div', 'item-cover'), info);
  return r;
}

// Writes only what differs from what the row shows, so a redraw of an unchanged queue touches
// nothing.
function vestiRiga(r, item, index) {
  const i = String(index);
  if (r.dataset.index !== i) r.dataset.index = i;
  const titolo = item && item.title != null ? String(item.title) : '';
  const artista = item && item.artist ? String(item.artist) : '';
  const css = api.coverCss(item && item.cover);
  const sfondo = css !== 'none' ? css : '';
  const [cover, info] = r.children;
  if (r._sfondo !== sfondo) {
    cover.style.backgroundImage = sfondo;
    r._sfondo = sfondo;
  }
  scrivi(info.firstChild, titolo);
  scrivi(info.lastChild, artista);
}

const indiceDi = (k) => (attuale >= 0 && k >= attuale ? k + 1 : k);

function posizioneDi(index) {
  if (index === attuale) return -1;
  return attuale >= 0 && index > attuale ? index - 1 : index;
}

function scorrevole() {
  return queueList.closest('.content');
}

// The zoom of the view scales every length: the body's drawn height against its own gives it.
function scala() {
  const h = corpo.getBoundingClientRect().height;
  const propria = quanteInCoda * PASSO - SPAZIO_RIGHE;
  return h > 0 && propria > 0 ? h / propria : 1;
}

function posizioniInVista() {
  const s = scorrevole();
  const vista = s ? s.getBoundingClientRect() : null;
  let alto = vista ? vista.top : 0;
  let basso = vista ? vista.bottom : 0;
  // Without a layout (a hidden or not yet laid out view) the first screen is drawn.
  if (!(basso > alto)) {
    alto = 0;
    basso = window.innerHeight || 800;
  }
  const inizio = corpo.getBoundingClientRect().top;
  const f = scala() * PASSO;
  const da = Math.max(0, Math.floor((alto - inizio) / f) - MARGINE_RIGHE);
  const a = Math.min(quanteInCoda, Math.ceil((basso - inizio) / f) + MARGINE_RIGHE);
  return [da, Math.max(da, a)];
}

function disegnaFinestra() {
  const [da, a] = posizioniInVista();
  const quante = String(quanteInCoda);
  for (const [k, r] of righe) {
    if ((k >= da && k < a) || r === trascinata) continue;
    righe.delete(k);
    r.remove();
    libere.push(r);
  }
  for (let k = da; k < a; k++) {
    let r = righe.get(k);
    if (!r) {
      r = libere.pop() || nuovaRiga('item');
      r.setAttribute('draggable', 'true');
      r.setAttribute('role', 'listitem');
      righe.set(k, r);
    }
    const posto = String(k + 1);
    if (r.getAttribute('aria-posinset') !== posto) r.setAttribute('aria-posinset', posto);
    if (r.getAttribute('aria-setsize') !== quante) r.setAttribute('aria-setsize', quante);
    const top = k * PASSO + 'px';
    if (r._top !== top) {
      r.style.top = top;
      r._top = top;
    }
    vestiRiga(r, listaMostrata[indiceDi(k)], indiceDi(k));
  }
  // The document keeps queue order, as a reader of the page expects.
  let atteso = corpo.firstElementChild;
  for (let k = da; k < a; k++) {
    const r = righe.get(k);
    if (r === atteso) atteso = atteso.nextElementSibling;
    else corpo.insertBefore(r, atteso);
  }
}

let fotogramma = 0;
function alloScorrere() {
  if (fotogramma || store.currentView !== 'queue' || quanteInCoda === 0) return;
  fotogramma = requestAnimationFrame(() => {
    fotogramma = 0;
    if (store.currentView === 'queue' && quanteInCoda > 0) disegnaFinestra();
  });
}

function vaiAllaHome() {
  const tab = document.querySelector('.tab[data-tab="home"]');
  if (tab) tab.click();
  else chiama(window.MarnovikUI, 'switchView', 'home');
}

function mostraSoltanto(figli) {
  const ora = queueList.children;
  if (ora.length === figli.length && figli.every((f, i) => ora[i] === f)) return;
  queueList.replaceChildren(...figli);
}

function svuotaRighe() {
  for (const r of righe.values()) r.remove();
  righe.clear();
  quanteInCoda = 0;
}

function renderQueue(listOverride) {
  if (store.currentView !== 'queue' || !queueList) {
    aggiornaOffline();
    return;
  }
  const data = Array.isArray(listOverride) ? listOverride : Array.isArray(store.queue) ? store.queue : [];
  listaMostrata = data;
  const c = store.currentTrackIndex;
  const hasCurrent = Number.isInteger(c) && c >= 0 && c < data.length;
  attuale = hasCurrent ? c : -1;
  const testa = [];
  if (hasCurrent) {
    vestiRiga(rigaOra, data[c], c);
    testa.push(titoloOra, rigaOra);
  }
  const ancora = data.length - (hasCurrent ? 1 : 0);
  if (ancora <= 0) {
    svuotaRighe();
    testa.push(
      window.MarnovikVuoto({
        icona: 'icon-queue',
        titolo: 'La coda è vuota',
        testo: 'Avvia un brano, un album o una playlist: da lì la riproduzione va avanti da sola.',
        azione: { testo: 'Vai alla Home', fai: vaiAllaHome },
      }),
    );
    queueList.replaceChildren(...testa);
    aggiornaOffline();
    return;
  }
  quanteInCoda = ancora;
  const altezza = ancora * PASSO - SPAZIO_RIGHE + 'px';
  if (corpo.style.height !== altezza) corpo.style.height = altezza;
  mostraSoltanto([...testa, titoloCoda, corpo]);
  disegnaFinestra();
  // Showing the view draws it while the view it replaces may still be laid out above it: the
  // next frame looks again where the list stands.
  alloScorrere();
  aggiornaOffline();
}

// The row of an event: only a row whose index still names an entry of the list on screen.
function rigaDi(e) {
  const el = e.target instanceof Element ? e.target.closest('.item') : null;
  if (!el || !queueList.contains(el)) return null;
  const index = Number(el.dataset.index);
  if (!Number.isInteger(index) || index < 0 || index >= listaMostrata.length) return null;
  return { el, index, item: listaMostrata[index], inCoda: !el.classList.contains('now-playing') };
}

// The queue row a drag is over: its row, or for the gap between two rows the one above it.
function destinazione(e) {
  const r = rigaDi(e);
  if (r) return r.inCoda ? r.index : null;
  if (!(e.target instanceof Element) || !corpo.contains(e.target) || quanteInCoda === 0) return null;
  const k = Math.floor((e.clientY - corpo.getBoundingClientRect().top) / (scala() * PASSO));
  return k >= 0 && k < quanteInCoda ? indiceDi(k) : null;
}

// Where the dragged item will land: the engine takes it out and puts it at the target's index,
// so moving down it lands under the target row, moving up above it.
function mostraLinea(verso) {
  if (verso === null || daTrascinare === null || verso === daTrascinare) {
    lineaDrop.hidden = true;
    return;
  }
  const k = posizioneDi(verso);
  const y = daTrascinare < verso ? k * PASSO + ALTEZZA_RIGA + SPAZIO_RIGHE / 2 : k * PASSO - SPAZIO_RIGHE / 2;
  lineaDrop.style.top = y + 'px';
  lineaDrop.hidden = false;
}

function fineTrascinamento() {
  if (trascinata) trascinata.classList.remove('trascinata');
  trascinata = null;
  daTrascinare = null;
  lineaDrop.hidden = true;
  // The dragged row may have been scrolled out of sight: the window lets it go now.
  alloScorrere();
}

// The engine's snapshot of a glass row is a white box: the drag shows an opaque card of the
// theme instead, drawn under the pointer for the moment the snapshot is taken.
let immagineTrascinamento = null;
function immagineDi(item, x, y) {
  if (!immagineTrascinamento) immagineTrascinamento = nuovaRiga('queue-drag-image');
  const img = immagineTrascinamento;
  const info = img.lastChild;
  scrivi(info.firstChild, item && item.title != null ? item.title : '');
  scrivi(info.lastChild, item && item.artist ? item.artist : '');
  const css = api.coverCss(item && item.cover);
  img.firstChild.style.backgroundImage = css !== 'none' ? css : '';
  img.style.left = x + 'px';
  img.style.top = y + 'px';
  document.body.append(img);
  setTimeout(() => img.remove(), 0);
  return img;
}

function moveInQueue(from, to) {
  if (from === to) return undefined;
  return api.moveQueueItem(from, to);
}

if (queueList) {
  queueList.addEventListener('dblclick', (e) => {
    const r = rigaDi(e);
    if (r && r.inCoda) chiama(window.MarnovikPlayer, 'loadTrackByIndex', r.index);
  });
  queueList.addEventListener('contextmenu', (e) => {
    const r = rigaDi(e);
    if (!r) return;
    e.preventDefault();
    store._ctxPlaylistId = null;
    chiama(window.MarnovikUI, 'openContextMenu', e.clientX, e.clientY, r.item);
  });
  queueList.addEventListener('dragstart', (e) => {
    const r = rigaDi(e);
    if (!r || !r.inCoda || !e.dataTransfer) return;
    e.dataTransfer.setData('text/plain', String(r.index));
    e.dataTransfer.effectAllowed = 'move';
    if (typeof e.dataTransfer.setDragImage === 'function') {
      e.dataTransfer.setDragImage(immagineDi(r.item, e.clientX - 24, e.clientY - 24), 24, 24);
    }
    fineTrascinamento();
    daTrascinare = r.index;
    trascinata = r.el;
    r.el.classList.add('trascinata');
  });
  queueList.addEventListener('dragover', (e) => {
    const verso = destinazione(e);
    if (verso === null) {
      lineaDrop.hidden = true;
      return;
    }
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
    mostraLinea(verso);
  });
  queueList.addEventListener('dragleave', (e) => {
    if (!(e.relatedTarget instanceof Node) || !queueList.contains(e.relatedTarget)) lineaDrop.hidden = true;
  });
  queueList.addEventListener('dragend', fineTrascinamento);
  queueList.addEventListener('drop', (e) => {
    const verso = destinazione(e);
    lineaDrop.hidden = true;
    if (verso === null) return;
    e.preventDefault();
    const testo = e.dataTransfer ? e.dataTransfer.getData('text/plain') : '';
    const da = Number(testo);
    fineTrascinamento();
    if (testo === '' || !Number.isInteger(da)) return;
    const fatto = moveInQueue(da, verso);
    if (fatto) fatto.catch((err) => console.error('Spostamento nella coda non riuscito:', err));
  });
  const s = scorrevole();
  if (s) s.addEventListener('scroll', alloScorrere, { passive: true });
  window.addEventListener('resize', alloScorrere);
  // The rows in sight are worked out from where the list is drawn, which the view's entrance moves.
  const vista = queueList.closest('.view');
  if (vista) vista.addEventListener('animationend', alloScorrere);
}

// Bumped by every shuffle and every clear: a shuffle that sees it change has been overtaken.
let _mescolata = 0;

if (clearQueueBtn) {
  clearQueueBtn.addEventListener('click', () => {
    // A shuffle still sending its moves stops: they would reorder what comes after the clear.
    _mescolata++;
    api.clearQueue().catch((err) => console.error('Svuotamento della coda non riuscito:', err));
  });
}

// ---- the offline-listening switch ----

// Answers can cross: only the latest question writes the label.
let domandaOffline = 0;

function etichettaOffline(testo) {
  const span = offlineQueueBtn && offlineQueueBtn.querySelector('span');
  if (span) span.textContent = testo;
}

async function aggiornaOffline() {
  if (!offlineQueueBtn) return;
  const mia = ++domandaOffline;
  let stato;
  try {
    stato = await api.offlineQueueStatus();
  } catch {
    if (mia === domandaOffline) etichettaOffline('Ascolto offline');
    return;
  }
  if (mia !== domandaOffline) return;
  const s = stato || {};
  const acceso = s.enabled === true;
  offlineQueueBtn.classList.toggle('attivo', acceso);
  if (!acceso) etichettaOffline('Ascolto offline');
  else if (Number(s.ready) >= Number(s.window)) etichettaOffline('Offline pronto');
  else etichettaOffline('Scarico ' + s.ready + '/' + s.window);
}

if (offlineQueueBtn) {
  offlineQueueBtn.addEventListener('click', async () => {
    const on = offlineQueueBtn.classList.contains('attivo');
    try {
      await api.setOfflineQueue(!on);
    } catch {
      toast("Non e' stato possibile cambiare l'ascolto offline.");
      return;
    }
    toast(on ? 'Ascolto offline disattivato.' : 'Ascolto offline attivo: i prossimi brani vengono scaricati.');
    await aggiornaOffline();
  });
  aggiornaOffline();
}

window.MarnovikQueue = { renderQueue, moveInQueue, aggiornaOffline };

if (api) {
  Promise.resolve()
    .then(() => api.onTrackCached(() => aggiornaOffline()))
    .catch((err) => console.error('Evento dei brani scaricati non disponibile:', err));
}

// ---- starting a list ----

function playFast(ids, startIndex = 0, shuffle = false) {
  const lista = (Array.isArray(ids) ? ids : []).filter((id) => id != null && id !== '');
  if (lista.length === 0) return undefined;
  // While this device controls another one, that device plays the list.
  if (chiama(window.MarnovikRemote, 'dirottaSeServe', lista, startIndex, shuffle) === true) return undefined;
  return api.playTracks(lista, startIndex, shuffle);
}

function indiceAttuale() {
  const c = store.currentTrackIndex;
  return typeof c === 'number' && Number.isFinite(c) ? c : -1;
}

function upcomingCount() {
  const n = Array.isArray(store.queue) ? store.queue.length : 0;
  const c = indiceAttuale();
  return Math.max(0, n - (c >= 0 ? c + 1 : 1));
}

// Each move puts a random not yet placed item at p, so positions p0 … n−1 end up uniformly
// shuffled; positions are those of the queue when the shuffle began. The moves go out without
// waiting for each answer (one round trip per move held 20,000 moves for minutes), but only a few
// slices wait for answers at once, each sent as the oldest is answered: the host takes the
// messages in turn, and a script or a click of the user's waits behind every move already sent.
const MOSSE_PER_FETTA = 32;
const FETTE_IN_VOLO = 4;

async function shuffleUpcoming() {
  const n = Array.isArray(store.queue) ? store.queue.length : 0;
  const c = indiceAttuale();
  const p0 = c >= 0 ? c + 1 : 1;
  if (n - p0 < 2) {
    toast('Niente da mescolare nella coda.');
    return;
  }
  const mia = ++_mescolata;
  // One lost move leaves the queue a little less shuffled, never broken.
  const ignora = () => {};
  const inVolo = [];
  let fetta = [];
  for (let p = p0; p < n; p++) {
    const r = p + Math.floor(Math.random() * (n - p));
    if (r === p) continue;
    fetta.push(api.moveQueueItem(r, p).catch(ignora));
    if (fetta.length < MOSSE_PER_FETTA) continue;
    inVolo.push(Promise.all(fetta));
    fetta = [];
    if (inVolo.length < FETTE_IN_VOLO) continue;
    await inVolo.shift();
    if (mia !== _mescolata) return;
  }
  await Promise.all(inVolo.concat(fetta));
  if (mia === _mescolata) toast('Coda mescolata 🔀');
}

// ---- reaction to every new track ----

const RECENTI_MAX = 40;
const _recentPlayed = [];
let _lastPlayed = null;
let _currentId = null;
let _homeTimer = 0;
let _radio = { active: false };

function programmaHome(ms) {
  clearTimeout(_homeTimer);
  _homeTimer = setTimeout(() => {
    _homeTimer = 0;
    if (store.currentView === 'home') chiama(catalogo(), 'renderHome');
  }, ms);
}

function onTrackStart(id) {
  if (_recentPlayed[_recentPlayed.length - 1] !== id) {
    _recentPlayed.push(id);
    if (_recentPlayed.length > RECENTI_MAX) _recentPlayed.shift();
  }
  // Pause, resume, volume and seek repeat the same track: it started once.
  if (id === _lastPlayed) return;
  _lastPlayed = id;
  _currentId = id;
  chiama(catalogo(), 'recordPlay', id);
  chiama(catalogo(), 'logListen', id);
  if (store.currentView === 'history') chiama(catalogo(), 'renderHistory');
  if (store.currentView === 'home') programmaHome(1200);
  if (_radio.active) {
    const pos = _radio.queueIds.lastIndexOf(id);
    if (pos < 0) _radio.active = false;
    else if (pos >= _radio.queueIds.length - 3) extendRadio();
  }
}

if (api) {
  Promise.resolve()
    .then(() =>
      api.onPlayerState((p) => {
        const t = p && p.currentTrack;
        if (t && t.id != null && t.id !== '') onTrackStart(t.id);
      }),
    )
    .catch((err) => console.error('Evento dello stato del lettore non disponibile:', err));
}

// ---- genre families (from the tags alone) ----

const YEAR_RANGE = 6;
const GENRE_JUNK = new Set([
  'film', 'films', 'sport', 'sports', 'soundtrack', 'soundtracks', 'colonna sonora', 'colonne sonore',
  'various', 'various artists', 'other', 'altro', 'unknown', 'misc', 'musica', 'music',
]);
// Table order decides ties between keywords of equal length.
const GENRE_FAMILIES = [
  ['urban', ['hip hop', 'hip-hop', 'hiphop', 'rap', 'trap', 'drill', 'grime', 'rnb', 'urban']],
  ['pop', ['pop']],
  ['rock', ['rock', 'metal', 'punk', 'indie', 'alternative', 'grunge']],
  ['electronic', ['electro', 'techno', 'house', 'edm', 'dance', 'hardstyle', 'hardtekk', 'hardtechno', 'dnb',
    'drum and bass', 'drum', 'slowed', 'trance', 'dubstep', 'jumpstyle', 'phonk']],
  ['classical', ['classical', 'classica', 'baroque', 'sonata', 'symphony', 'concerto', 'opera', 'piano', 'orchestr', 'chamber']],
  ['latin', ['reggaeton', 'latin', 'dembow', 'reggae', 'salsa', 'bachata', 'cumbia', 'brazil', 'brasil', 'samba', 'bossa']],
  ['soul', ['soul', 'funk', 'disco', 'motown', 'gospel', 'blues']],
  ['folk', ['folk', 'country', 'songwriter', 'singer', 'acoustic', 'cantautor']],
];
const FAM_LABELS = {
  urban: 'Rap & Hip-Hop', pop: 'Pop', rock: 'Rock', electronic: 'Elettronica',
  classical: 'Classica', latin: 'Latin', soul: 'Soul & Funk', folk: 'Folk & Country',
};
const FAM_GRADI = {
  urban: [0, 0], pop: [22, 0.26], rock: [-20, -0.18], electronic: [30, -0.06],
  classical: [-30, 0.14], latin: [12, -0.3], soul: [-8, 0.32], folk: [-26, -0.26],
};
const FAM_COLORS = {
  urban: '#7c5cff', pop: '#ff4d94', rock: '#ff7a3d', electronic: '#22d1c9',
  classical: '#c9a24b', latin: '#4bd07a', soul: '#d4653f', folk: '#8fae5d',
};

function normGenre(g) {
  return g == null ? '' : String(g).toLowerCase().trim();
}

function genreSegments(g) {
  return normGenre(g)
    .replace(/r\s*&\s*b/g, 'rnb')
    .split(/[&/,;|+]| - /)
    .map((s) => s.trim())
    .filter((s) => s !== '' && !GENRE_JUNK.has(s));
}

// A compound names its family by its last word (dance-pop is pop, folk rock is rock); a keyword
// elsewhere in the segment is the fallback.
function segmentFamily(seg) {
  let coda = null;
  let ovunque = null;
  for (const [fam, parole] of GENRE_FAMILIES) {
    for (const k of parole) {
      if (!seg.includes(k)) continue;
      if (seg.endsWith(k) && (!coda || k.length > coda.k.length)) coda = { fam, k };
      if (!ovunque || k.length > ovunque.k.length) ovunque = { fam, k };
    }
  }
  return coda ? coda.fam : ovunque ? ovunque.fam : null;
}

function calcolaGenreFamily(g) {
  const voti = new Map();
  for (const seg of genreSegments(g)) {
    const fam = segmentFamily(seg);
    if (fam) voti.set(fam, (voti.get(fam) || 0) + 1);
  }
  // A Map keeps first-vote order, so the leftmost family wins a tie.
  let meglio = null;
  let massimo = 0;
  for (const [fam, n] of voti) {
    if (n > massimo) {
      meglio = fam;
      massimo = n;
    }
  }
  return meglio;
}

// The memos of what the tags give belong to one library: a new array starts new ones. A scoring
// visits every track of the library, and Home scores nine seeds for each new library: each genre
// tag's family and form and each artist tag's names are worked out once per library.
let trattiPer = null;
let famiglieDi = new Map();
let artistiMemo = new Map();
let generiMemo = new Map();
function ricominciaTratti() {
  if (trattiPer === store.tracks) return;
  trattiPer = store.tracks;
  famiglieDi = new Map();
  artistiMemo = new Map();
  generiMemo = new Map();
}

function genreFamily(g) {
  ricominciaTratti();
  const chiave = g == null ? '' : String(g);
  if (!famiglieDi.has(chiave)) famiglieDi.set(chiave, calcolaGenreFamily(chiave));
  return famiglieDi.get(chiave);
}

function famColor(fam) {
  const s = window.MarnovikSettings;
  const gradi = FAM_GRADI[fam];
  if (gradi && s && typeof s.tinta === 'function') return s.tinta(gradi[0], gradi[1]);
  return FAM_COLORS[fam] || 'var(--accent)';
}

// ---- genre mixes ----

function libreria() {
  return Array.isArray(store.tracks) ? store.tracks : [];
}

function branoPerId(id) {
  if (id == null) return null;
  return libreria().find((t) => t && t.id === id) || null;
}

function artistiDi(artist) {
  const a = chiama(catalogo(), 'splitArtists', artist);
  const lista = Array.isArray(a) ? a : artist == null || artist === '' ? [] : [String(artist)];
  return lista.map((x) => String(x).toLowerCase());
}

function artistiDelTag(artist) {
  ricominciaTratti();
  const chiave = artist == null ? artist : String(artist);
  let nomi = artistiMemo.get(chiave);
  if (nomi === undefined) {
    nomi = Object.freeze(artistiDi(artist));
    artistiMemo.set(chiave, nomi);
  }
  return nomi;
}

function genereNormale(g) {
  ricominciaTratti();
  let n = generiMemo.get(g);
  if (n === undefined) {
    n = normGenre(g);
    generiMemo.set(g, n);
  }
  return n;
}

// Home asks at every drawing: the families of one library are counted once.
let mixPer = null;
let mixDi = [];
function availableGenreMixes() {
  const tracce = libreria();
  if (mixPer !== tracce) {
    const conti = new Map();
    for (const t of tracce) {
      const fam = genreFamily(t.genre);
      if (fam) conti.set(fam, (conti.get(fam) || 0) + 1);
    }
    // The sort is stable: equal counts keep the order of first appearance.
    mixDi = [...conti].filter(([, n]) => n >= 3).sort((a, b) => b[1] - a[1]).map(([fam]) => fam);
    mixPer = tracce;
  }
  return mixDi.slice();
}

function radioSpenta() {
  return { active: false, seedId: null, played: new Set(), queueIds: [], extending: false };
}

function startGenreMix(fam) {
  const pool = libreria().filter((t) => genreFamily(t.genre) === fam);
  if (pool.length === 0) return undefined;
  _radio = radioSpenta();
  const avvio = playFast(pool.map((t) => t.id), 0, true);
  toast('Mix ' + (FAM_LABELS[fam] || fam) + ' · ' + pool.length + ' brani in ordine casuale 🔀');
  return avvio;
}

// The covers of a family, each address once, as cover values for the one escaping helper.
function famCovers(fam, max) {
  const visti = new Set();
  const covers = [];
  for (const t of libreria()) {
    if (covers.length >= max) break;
    if (genreFamily(t.genre) !== fam) continue;
    const src = api.coverSrc(t.cover);
    if (src === null || visti.has(src)) continue;
    visti.add(src);
    covers.push(t.cover);
  }
  return covers;
}


function attiva(el, fai) {
  const c = catalogo();
  if (c && typeof c.attivabile === 'function') {
    c.attivabile(el, fai);
    return;
  }
  el.tabIndex = 0;
  el.setAttribute('role', 'button');
  el.addEventListener('click', fai);
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      fai();
    }
  });
}

function mixCard(fam) {
  const card = elemento('div', 'cat-card mix-card');
  const box = elemento('div', 'cat-cover mix-cover');
  const colore = famColor(fam);
  box.style.setProperty('--tint', colore);
  const covers = famCovers(fam, 4);
  if (covers.length === 4) {
    box.classList.add('mix-mosaic');
    for (const c of covers) {
      const cella = elemento('div', 'mix-cell');
      cella.style.backgroundImage = api.coverCss(c);
      box.append(cella);
    }
  } else if (covers.length > 0) {
    box.classList.add('mix-single');
    box.style.backgroundImage = api.coverCss(covers[0]);
  } else {
    box.style.background = 'linear-gradient(140deg, ' + colore + ', rgba(6,10,20,0.85))';
  }
  const badge = elemento('div', 'mix-play');
  badge.append(window.MarnovikIcona('icon-play'));
  box.append(badge);
  card.append(box, elemento('div', 'cat-name', FAM_LABELS[fam] || fam), elemento('div', 'cat-sub', 'Mix radio'));
  attiva(card, () => {
    const avvio = startGenreMix(fam);
    if (avvio) avvio.catch((err) => console.error('Mix non avviato:', err));
  });
  return card;
}

// ---- the similarity radio ----

// `da` and `a` score only the library positions from `da` up to `a`, so that a large library can
// be scored a part at a time.
function scoreCandidates(seed, { discover = false, exclude = new Set(), da = 0, a = Infinity } = {}) {
  const suoi = new Set(artistiDi(seed.artist));
  const seedGenre = normGenre(seed.genre);
  const seedFam = genreFamily(seed.genre);
  const seedYear = typeof seed.year === 'number' ? seed.year : null;
  const pesoArtista = discover ? -0.6 : 2.0;
  const fuori = exclude instanceof Set ? exclude : new Set(exclude || []);
  const out = [];
  const tracce = libreria();
  const fine = Math.min(a, tracce.length);
  for (let i = Math.max(0, da); i < fine; i++) {
    const track = tracce[i];
    if (!track || track.id === seed.id || fuori.has(track.id)) continue;
    const sharesArtist = artistiDelTag(track.artist).some((nome) => suoi.has(nome));
    let yearScore = 0.5;
    if (seedYear !== null && typeof track.year === 'number') {
      const d = Math.abs(seedYear - track.year);
      const limite = sharesArtist ? YEAR_RANGE + 3 : YEAR_RANGE;
      yearScore = d > limite ? -1.5 : 1 - Math.min(d, 6) / 6;
    }
    let genreScore = 0;
    const g = genereNormale(track.genre);
    if (seedGenre !== '' && g !== '') {
      if (g === seedGenre) genreScore = 1;
      else if (seedFam && genreFamily(track.genre) === seedFam) genreScore = 0.6;
    }
    const score = (sharesArtist ? pesoArtista : 0) + genreScore + 0.6 * yearScore;
    out.push({ track, sharesArtist, genreScore, score, seedHasGenre: seedGenre !== '' });
  }
  return out;
}

// Some randomness on top of the score, so two radios from one seed differ.
function weightedTracks(candidates) {
  return candidates
    .map((c) => ({ t: c.track, k: c.score + 0.7 * Math.random() }))
    .sort((a, b) => b.k - a.k)
    .map((x) => x.t);
}

function buildQueue(scored, { discover = false, limit = 50 } = {}) {
  if (discover) {
    let pool = weightedTracks(scored.filter((c) => !c.sharesArtist && c.genreScore > 0));
    if (pool.length < 5) pool = weightedTracks(scored);
    return pool.slice(0, limit);
  }
  const same = weightedTracks(scored.filter((c) => c.sharesArtist));
  let others = weightedTracks(scored.filter((c) => !c.sharesArtist && (c.genreScore > 0 || !c.seedHasGenre)));
  if (same.length === 0 && others.length === 0) others = weightedTracks(scored);
  const out = [];
  let si = 0;
  let oi = 0;
  let filaStesso = 0;
  // Never three of one artist in a row while other tracks remain.
  while (out.length < limit && (si < same.length || oi < others.length)) {
    const canSame = si < same.length && filaStesso < 2;
    const canOther = oi < others.length;
    let stesso;
    if (canSame && canOther) stesso = Math.random() < 0.66;
    else if (canSame) stesso = true;
    else stesso = !canOther;
    if (stesso) {
      out.push(same[si++]);
      filaStesso++;
    } else {
      out.push(others[oi++]);
      filaStesso = 0;
    }
  }
  return out;
}

function quanteScoperte(limit) {
  return Math.max(4, Math.round(limit * 0.25));
}

// About one discovery every four similar tracks.
function buildBlendedQueue(seed, exclude, limit) {
  const similar = buildQueue(scoreCandidates(seed, { discover: false, exclude }), { limit });
  const discovery = buildQueue(scoreCandidates(seed, { discover: true, exclude }), { discover: true, limit: quanteScoperte(limit) });
  const out = [];
  const usati = new Set();
  let di = 0;
  for (let i = 0; i < similar.length && out.length < limit; i++) {
    if (i > 0 && i % 4 === 0) {
      while (di < discovery.length && usati.has(discovery[di].id)) di++;
      if (di < discovery.length) {
        usati.add(discovery[di].id);
        out.push(discovery[di++]);
      }
    }
    if (!usati.has(similar[i].id)) {
      usati.add(similar[i].id);
      out.push(similar[i]);
    }
  }
  return out.slice(0, limit);
}

function escludiRecenti(seedId) {
  return new Set(_recentPlayed.slice(-15).filter((id) => id !== seedId));
}

function radioAccesa(ids) {
  _radio = { active: true, seedId: ids[0], played: new Set(ids), queueIds: ids.slice(), extending: false };
}

function smartShuffle(seedOrId) {
  const id = seedOrId && typeof seedOrId === 'object' ? seedOrId.id : seedOrId;
  const seed = branoPerId(id) || (seedOrId && typeof seedOrId === 'object' ? seedOrId : null);
  if (!seed) return undefined;
  let coda = buildBlendedQueue(seed, escludiRecenti(seed.id), 50);
  if (coda.length < 5) coda = buildBlendedQueue(seed, new Set(), 50);
  const ids = [seed.id, ...coda.map((t) => t.id)];
  radioAccesa(ids);
  const avvio = playFast(ids, 0, false);
  toast('Radio da ' + tra(seed.title) + ' · simili + qualche scoperta.');
  return avvio;
}

function extendRadio() {
  if (!_radio.active || _radio.extending) return;
  _radio.extending = true;
  try {
    const seed = branoPerId(_radio.seedId);
    if (!seed) return;
    for (const t of buildBlendedQueue(seed, _radio.played, 25)) {
      api.enqueueAuto(t.id).catch(nulla);
      _radio.played.add(t.id);
      _radio.queueIds.push(t.id);
    }
  } finally {
    _radio.extending = false;
  }
}

function currentTrackId() {
  if (_currentId) return _currentId;
  const q = Array.isArray(store.queue) ? store.queue : [];
  const c = indiceAttuale();
  const item = c >= 0 ? q[c] : q[0];
  if (!item) return null;
  return item.id || item.trackId || null;
}

async function radioQueueFromCurrent() {
  const seed = branoPerId(currentTrackId());
  if (!seed) {
    toast('Riproduci prima un brano.');
    return;
  }
  let coda = buildBlendedQueue(seed, escludiRecenti(seed.id), 30);
  if (coda.length < 5) coda = buildBlendedQueue(seed, new Set(), 30);
  if (coda.length === 0) {
    toast('Non ho trovato brani simili.');
    return;
  }
  radioAccesa([seed.id, ...coda.map((t) => t.id)]);
  for (const t of coda) {
    try {
      await api.enqueueAuto(t.id);
    } catch {
      // A track that cannot be queued is skipped; the rest of the radio still comes.
    }
  }
  toast('In coda ' + coda.length + ' brani simili a ' + tra(seed.title) + ' 🎧');
}

function shuffleOrRadio() {
  return upcomingCount() >= 2 ? shuffleUpcoming() : radioQueueFromCurrent();
}

// On the catalogue's object, where every caller of queue building looks for it; the catalogue publishes the rest.
window.MarnovikCatalog = Object.assign(window.MarnovikCatalog || {}, {
  playFast,
  shuffleUpcoming,
  smartShuffle,
  radioQueueFromCurrent,
  upcomingCount,
  shuffleOrRadio,
  onTrackStart,
  programmaHome,
  genreFamily,
  famColor,
  availableGenreMixes,
  startGenreMix,
  mixCard,
  scoreCandidates,
  buildQueue,
  buildBlendedQueue,
  quanteScoperte,
  extendRadio,
});

// The per-source keys of the catalogue need the source before the page's start-up sets it.
if (api) {
  api.getActiveSource().then((fonte) => {
    if (fonte) store.activeSource = fonte;
  }, nulla);
}
