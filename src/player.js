// The player bar: it shows what the audio engine reports and sends the user's controls to it. It
// plays nothing itself; every change comes back as an engine event. Also the toast, the sleep-timer
// menu, the level visualiser and the compact playback state the remote control sends.

const api = window.MarnovikAPI;
const store = window.Marnovik;
const { $, chiama, elemento } = window.MarnovikAttrezzi;

const coverEl = $('cover');
const titleEl = $('title');
const artistEl = $('artist');
const titleMarquee = $('titleMarquee');
const artistMarquee = $('artistMarquee');
const progressEl = $('progress');
const currentTimeEl = $('currentTime');
const durationEl = $('duration');
const playPauseBtn = $('playPauseBtn');
const prevBtn = $('prevBtn');
const nextBtn = $('nextBtn');
const volumeSlider = $('volumeSlider');
const sleepTimerBtn = $('sleepTimerBtn');
const sleepTimerMenu = $('sleepTimerMenu');
const playerViz = $('playerViz');
const toastEl = $('toast');

let isSeeking = false;
let isAdjustingVolume = false;
let isPlaying = false;
let lastDuration = 0;
let lastPosition = 0;
let currentTrack = null;
let caricando = false;

const pubblico = () => window.MarnovikPlayer;

// ---- small helpers ----

function formatTime(sec) {
  const s = Number(sec);
  if (!s || !Number.isFinite(s) || s < 0) return '0:00';
  const m = Math.floor(s / 60);
  const r = Math.floor(s % 60);
  return m + ':' + String(r).padStart(2, '0');
}

function updateFill(el) {
  if (!el) return;
  const min = el.min === '' ? 0 : Number(el.min);
  const max = el.max === '' ? 100 : Number(el.max);
  const span = max - min || 100;
  el.style.setProperty('--fill', ((Number(el.value) - min) / span) * 100 + '%');
}

// Measured on the next frame, once the new text is laid out.
function updateMarquee(box, content) {
  if (!box || !content) return;
  box.classList.remove('overflowing');
  box.style.removeProperty('--marquee-distance');
  delete box.dataset.tip;
  requestAnimationFrame(() => {
    const overflow = content.scrollWidth - box.clientWidth;
    if (overflow > 4) {
      box.style.setProperty('--marquee-distance', -overflow + 'px');
      box.classList.add('overflowing');
      // The light page cuts the text instead of scrolling it: the page's tooltip shows it whole.
      if (paginaLeggera()) box.dataset.tip = content.textContent;
    }
  });
}

function misuraMarquee() {
  updateMarquee(titleMarquee, titleEl);
  updateMarquee(artistMarquee, artistEl);
}

// The bar's room changes with the window, the panel and the start-up layout: a text measured
// against a narrower box would scroll although it fits, or be cut although it does not.
if (typeof ResizeObserver === 'function') {
  let larghezze = [];
  const osservatore = new ResizeObserver(() => {
    const ora = [titleMarquee, artistMarquee].map((b) => (b ? b.clientWidth : 0));
    if (ora.every((w, i) => w === larghezze[i])) return;
    larghezze = ora;
    misuraMarquee();
  });
  for (const box of [titleMarquee, artistMarquee]) if (box) osservatore.observe(box);
}

let toastTimer = 0;

// A new message replaces the one on screen and restarts its time; the text goes in as text.
function showToast(testo) {
  if (!toastEl) return;
  toastEl.textContent = testo == null ? '' : String(testo);
  toastEl.classList.add('visible');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => toastEl.classList.remove('visible'), 4000);
}

// Each write of a text in the bar repaints the glass behind it: write only what changed.
function scrivi(el, testo) {
  window.MarnovikTesto.scrivi(el, testo);
}

function iconaPlay(suona) {
  const use = playPauseBtn && playPauseBtn.querySelector('use');
  const href = suona ? '#icon-pause' : '#icon-play';
  if (use && use.getAttribute('href') !== href) use.setAttribute('href', href);
}

function mostraAvanzamento(posizione) {
  if (!progressEl) return;
  progressEl.value = String(lastDuration > 0 ? (posizione / lastDuration) * 100 : 0);
  updateFill(progressEl);
  scrivi(currentTimeEl, formatTime(posizione));
}

// ---- level visualiser ----

const MS_FRA_MISURE = 55;
let vivo = false;
let livelloMisurato = 0;
let livelloMostrato = 0;
let ultimaMisura = 0;
let richiestaInCorso = false;
let finestraAttiva = true;
let frame = 0;
let barre = [];
let livelloScritto = null;

// The light page (a web view painting without GPU compositing) shows none of what the loop drives.
const paginaLeggera = () => document.documentElement.classList.contains('orv-leggero');

function vitaAttiva() {
  if (paginaLeggera()) return false;
  const s = window.MarnovikSettings;
  if (!s || typeof s.get !== 'function') return true;
  const p = s.get() || {};
  return p.animazioni !== false && (p.visualizer !== false || p.sfondoVivo !== false);
}

function avviaVita() {
  if (vivo || !finestraAttiva || document.hidden || !vitaAttiva()) return;
  vivo = true;
  frame = requestAnimationFrame(disegnaVita);
}

// Each frame and each level request costs even when it draws nothing: the loop follows the
// switches, the light page's class and the page's visibility as they change.
function rivediVita() {
  if (isPlaying && !caricando && vitaAttiva() && !document.hidden) avviaVita();
  else if (vivo) fermaVita();
}

function fermaVita() {
  vivo = false;
  if (frame) cancelAnimationFrame(frame);
  frame = 0;
  livelloMisurato = 0;
  livelloMostrato = 0;
  for (const b of barre) b.style.removeProperty('height');
  document.documentElement.style.setProperty('--livello', '0');
  livelloScritto = null;
}

function misuraLivello() {
  richiestaInCorso = true;
  let risposta;
  try {
    risposta = api.audioLevel();
  } catch {
    risposta = Promise.resolve(null);
  }
  Promise.resolve(risposta)
    .then(
      (l) => {
        const picco = l && Number(l.picco);
        livelloMisurato = Number.isFinite(picco) ? Math.min(1, picco) : 0;
      },
      () => {
        livelloMisurato = 0;
      },
    )
    .finally(() => {
      richiestaInCorso = false;
    });
}

function disegnaVita(now) {
  if (!vivo) return;
  frame = requestAnimationFrame(disegnaVita);
  if (!richiestaInCorso && now - ultimaMisura > MS_FRA_MISURE) {
    ultimaMisura = now;
    misuraLivello();
  }
  // Fast rise, slow fall: peaks show at once and decay gently.
  const k = livelloMisurato > livelloMostrato ? 0.34 : 0.1;
  livelloMostrato += (livelloMisurato - livelloMostrato) * k;
  if (barre.length === 0 && playerViz) barre = Array.from(document.querySelectorAll('#playerViz i'));
  barre.forEach((b, i) => {
    const fase = Math.sin(now / (150 + 47 * i) + i) * 0.5 + 0.5;
    const altezza = Math.min(100, 14 + livelloMostrato * (55 + fase * 45));
    b.style.height = altezza.toFixed(1) + '%';
  });
  // The whole page's styles hang on this variable: rewrite it only when its text changes.
  const testo = livelloMostrato.toFixed(2);
  if (testo !== livelloScritto) {
    document.documentElement.style.setProperty('--livello', testo);
    livelloScritto = testo;
  }
}

window.addEventListener('blur', () => {
  finestraAttiva = false;
  fermaVita();
});
window.addEventListener('focus', () => {
  finestraAttiva = true;
  rivediVita();
});
document.addEventListener('visibilitychange', rivediVita);
if (typeof MutationObserver === 'function') {
  const osserva = new MutationObserver(rivediVita);
  for (const el of [document.documentElement, document.body]) if (el) osserva.observe(el, { attributes: true, attributeFilter: ['class'] });
}

// ---- state from the engine ----

function setDefaultCover() {
  if (coverEl) coverEl.style.backgroundImage = '';
  if (titleEl) titleEl.textContent = 'Nessun brano';
  if (artistEl) artistEl.textContent = '';
  if (progressEl) {
    progressEl.value = '0';
    updateFill(progressEl);
  }
  if (currentTimeEl) currentTimeEl.textContent = '0:00';
  if (durationEl) durationEl.textContent = '0:00';
  isPlaying = false;
  iconaPlay(false);
  misuraMarquee();
  currentTrack = null;
  chiama(pubblico(), 'refreshNowPanel');
}

function applyState(state) {
  const s = state || {};
  lastDuration = Number(s.durationSecs) || 0;
  const track = s.currentTrack;
  if (!track) {
    setDefaultCover();
    // Nothing plays: neither the bars nor the play button's pulse may stay lit.
    segnaSuono(false, false);
    fermaVita();
    return;
  }
  const titolo = track.title == null ? '' : String(track.title);
  const artista = track.artist == null ? '' : String(track.artist);
  const cambiato = titleEl && titleEl.textContent !== titolo;
  scrivi(titleEl, titolo);
  scrivi(artistEl, artista);
  if (cambiato) misuraMarquee();
  if (!currentTrack || currentTrack.id !== track.id) {
    currentTrack = track;
    chiama(pubblico(), 'refreshNowPanel');
  } else {
    currentTrack = track;
  }
  if (coverEl) {
    const css = api.coverCss(track.cover);
    coverEl.style.backgroundImage = css === 'none' ? '' : css;
  }
  if (!isSeeking) mostraAvanzamento(Number(s.positionSecs) || 0);
  scrivi(durationEl, formatTime(lastDuration));

  isPlaying = s.status === 'playing';
  caricando = s.buffering === true;
  iconaPlay(isPlaying);
  const suona = isPlaying && !caricando;
  segnaSuono(suona, caricando);
  if (suona) avviaVita();
  else fermaVita();

  // The engine echoes the volume the user is setting; a late echo must not pull the knob back.
  if (!isAdjustingVolume && typeof s.volume === 'number' && volumeSlider) {
    volumeSlider.value = String(Math.round(s.volume * 100));
    updateFill(volumeSlider);
  }
}

function segnaSuono(suona, attesa) {
  if (playerViz) playerViz.classList.toggle('playing', suona);
  if (playPauseBtn) {
    playPauseBtn.classList.toggle('suona', suona);
    playPauseBtn.classList.toggle('in-attesa', attesa);
  }
}

function indiceCorrente(i) {
  return typeof i === 'number' && i >= 0 ? i : -1;
}

function onTick(payload) {
  const pos = Number(payload && payload.positionSecs) || 0;
  // While another device is mirrored the lyrics follow its position, which the mirror hands on.
  if (!specchiato()) chiama(pubblico(), 'syncLyrics', pos);
  lastPosition = pos;
  if (!isSeeking) mostraAvanzamento(pos);
}

function onQueue(payload) {
  const p = payload || {};
  store.queue = Array.isArray(p.queue) ? p.queue : [];
  store.currentTrackIndex = indiceCorrente(p.currentIndex);
  chiama(window.MarnovikQueue, 'renderQueue');
}

function onSleepFired() {
  if (sleepTimerBtn) sleepTimerBtn.classList.remove('active');
  showToast('Timer terminato. La musica è stata fermata.');
}

// ---- controls ----

if (playPauseBtn) playPauseBtn.addEventListener('click', () => (isPlaying ? api.pause() : api.play()));
if (prevBtn) prevBtn.addEventListener('click', () => api.prev());
if (nextBtn) nextBtn.addEventListener('click', () => api.next());

let tempoTrascinato = 0;
if (progressEl) {
  progressEl.addEventListener('mousedown', () => {
    isSeeking = true;
  });
  progressEl.addEventListener('input', () => {
    updateFill(progressEl);
    tempoTrascinato = (Number(progressEl.value) / 100) * lastDuration;
    if (currentTimeEl) currentTimeEl.textContent = formatTime(tempoTrascinato);
  });
  progressEl.addEventListener('mouseup', () => {
    if (!isSeeking) return;
    const t = (Number(progressEl.value) / 100) * lastDuration;
    api.seek(t);
    isSeeking = false;
  });
}

if (volumeSlider) {
  volumeSlider.addEventListener('input', () => {
    isAdjustingVolume = true;
    updateFill(volumeSlider);
    api.setVolume(Number(volumeSlider.value) / 100);
  });
  volumeSlider.addEventListener('change', () => {
    isAdjustingVolume = false;
  });
  updateFill(volumeSlider);
}

if (sleepTimerBtn && sleepTimerMenu) {
  sleepTimerBtn.addEventListener('click', () => sleepTimerMenu.classList.toggle('hidden'));
  sleepTimerMenu.addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('button[data-min]') : null;
    if (!b || !sleepTimerMenu.contains(b)) return;
    sleepTimerMenu.classList.add('hidden');
    const minuti = Number.parseInt(b.dataset.min, 10);
    if (!(minuti > 0)) {
      api.cancelSleepTimer();
      sleepTimerBtn.classList.remove('active');
      return;
    }
    api.setSleepTimer(minuti);
    sleepTimerBtn.classList.add('active');
    showToast('Riproduzione in pausa tra ' + minuti + ' minuti.');
  });
}

function loadTrackByIndex(index) {
  if (chiama(window.MarnovikRemote, 'dirottaIndiceSeServe', index) === true) return undefined;
  return api.playQueueIndex(index);
}

// ---- the local playback, for the remote control ----

const FINESTRA_CODA = 300;

// The part of a list another device is sent: at most FINESTRA_CODA items, cut around `indice` so
// that the chosen item is in it.
function finestraCoda(lista, indice) {
  const inizio = Math.max(0, Math.min(indice - 50, lista.length - FINESTRA_CODA));
  return { inizio, parte: lista.slice(inizio, inizio + FINESTRA_CODA) };
}

function getState() {
  const coda = Array.isArray(store.queue) ? store.queue : [];
  const corrente = Math.max(0, Number(store.currentTrackIndex) || 0);
  const { inizio, parte } = finestraCoda(coda, corrente);
  const t = currentTrack;
  return {
    title: t && t.title != null ? t.title : null,
    artist: t && t.artist != null ? t.artist : null,
    trackId: t && t.id != null ? t.id : null,
    cover: t && t.cover != null ? t.cover : null,
    isPlaying,
    position: lastPosition,
    duration: lastDuration,
    queue: parte.map((q) => q && q.id),
    index: corrente - inizio,
    queueOffset: inizio,
    at: Date.now(),
  };
}

// ---- now-playing facts ----

const npFacts = $('npFacts');
const npArtist = $('npArtist');
const catalogo = (nome, ...args) => chiama(window.MarnovikCatalog, nome, ...args);

function link(testo, azione) {
  const b = elemento('button', 'np-link', testo);
  b.type = 'button';
  b.addEventListener('click', azione);
  return b;
}

function factRow(etichetta, valore) {
  if (!npFacts) return;
  npFacts.append(elemento('dt', null, etichetta), elemento('dd', null, valore instanceof Node ? valore : String(valore)));
}

function playlistsWith(trackId) {
  const elenco = Array.isArray(window.Marnovik.playlists) ? window.Marnovik.playlists : [];
  return elenco.filter((p) => p && Array.isArray(p.tracks) && p.tracks.includes(trackId));
}

function renderFacts(track) {
  if (!npFacts) return;
  npFacts.replaceChildren();
  const t = track || {};
  // The album is sought under the tag's first named artist: the whole tag of a duet or of a
  // credited track names nobody the library splits out, and the link would do nothing.
  if (t.album) {
    const nomi = catalogo('splitArtists', t.artist || '') || [];
    factRow('Album', link(t.album, () => catalogo('openAlbum', nomi.length ? nomi[0] : '', t.album)));
  }
  if (t.genre) factRow('Genere', t.genre);
  if (t.year) factRow('Anno', t.year);
  // The panel cuts the seconds, as the bar does; the information dialog rounds them.
  if (Number(t.durationSecs) > 0) factRow('Durata', formatTime(t.durationSecs));
  playlistsWith(t.id).forEach((p, i) => {
    factRow(i === 0 ? 'Playlist' : '', link(p.title, () => {
      const elenchi = window.MarnovikPlaylists;
      if (elenchi && typeof elenchi.openPlaylistById === 'function') elenchi.openPlaylistById(p.id);
    }));
  });
}

function renderArtists(track) {
  if (!npArtist) return;
  npArtist.replaceChildren();
  const tag = track && track.artist ? String(track.artist) : '';
  const nomi = catalogo('splitArtists', tag) || [];
  if (nomi.length === 0) {
    scrivi(npArtist, tag);
    return;
  }
  nomi.forEach((nome, i) => {
    if (i > 0) npArtist.append(', ');
    npArtist.append(link(nome, () => catalogo('openArtist', nome)));
  });
}

window.MarnovikPlayer = Object.assign(window.MarnovikPlayer || {}, {
  setDefaultCover,
  showToast,
  formatTime,
  finestraCoda,
  getState,
  loadTrackByIndex,
  renderFacts,
  renderArtists,
});

// ---- the now-playing panel and its lyrics ----

const nowPanel = $('nowPanel');
const npCover = $('npCover');
const npCoverImg = $('npCoverImg');
const npCoverVuota = $('npCoverVuota');
const npTitle = $('npTitle');
const npLyrics = $('npLyrics');
const npRipiego = $('npRipiego');
const npLyricsToggle = $('npLyricsToggle');
const parteDelPannello = (sel) => (nowPanel ? nowPanel.querySelector(sel) : null);
const npArte = parteDelPannello('.np-arte');
const npBody = parteDelPannello('.np-body');
const npHead = parteDelPannello('.np-head');
const npMeta = parteDelPannello('.np-meta');
const npLyricsHead = parteDelPannello('.np-lyrics-head');
const shellEl = document.querySelector('.app-shell');

// "[mm:ss]", "[m:ss.f]" up to three digits of fraction, after "." or ":".
const LRC_TIME = /\[(\d{1,2}):(\d{2})(?:[.:](\d{1,3}))?\]/g;
const PAUSA_MANO_MS = 4000;
const RIP_MAX = 6;
const LYRICS_PREF = 'orvalin_np_lyrics';

let lyricLines = null;
let lyricEl = null;
let lyricActive = -1;
// The line elements by index, as far as they are drawn.
let lyricRows = [];
let pausaFinoA = 0;
let inseguimentoArretrato = false;
// Every request for lyrics takes the next number; only the latest one's answer is shown.
let lyricsRequestId = 0;
// A track change asks at once, whatever an older lookup is doing; a hung service still holds only a
// few lookups: past that the latest request waits for a place, and goes only if still current.
const TESTI_IN_VOLO_MAX = 3;
let lyricsInVolo = 0;
let lyricsInAttesa = null;
let senzaBrano = false;

function nascondi(el, si) {
  if (el && el.classList.contains('hidden') !== si) el.classList.toggle('hidden', si);
}

function parseLrc(testo) {
  const righe = [];
  for (const riga of String(testo == null ? '' : testo).split(/\r?\n/)) {
    const stampi = Array.from(riga.matchAll(LRC_TIME));
    if (stampi.length === 0) continue;
    const parole = riga.replace(/\[[^\]]*\]/g, '').trim();
    for (const m of stampi) {
      const frazione = m[3] ? Number(m[3].padEnd(3, '0')) / 1000 : 0;
      righe.push({ time: Number(m[1]) * 60 + Number(m[2]) + frazione, text: parole });
    }
  }
  // The sort is stable: lines with one time keep the text's order.
  return righe.sort((a, b) => a.time - b.time);
}

// A long text is drawn as the other long lists are, the first screen at once and the rest in
// slices, here one a task: the song may run through a line every few milliseconds. A line drawn
// later takes the state it has by then.
function renderSynced(el, lines) {
  el.replaceChildren();
  el.classList.add('np-synced');
  lyricLines = lines;
  lyricEl = el;
  lyricActive = -1;
  const righe = [];
  lyricRows = righe;
  const prime = Math.ceil((window.innerHeight || 800) / 30) + 2;
  window.MarnovikAFette(el, lines.length, (i) => {
    // An instrumental pause keeps its height.
    const riga = elemento('div', classeRiga(i, lyricActive), lines[i].text === '' ? '·' : lines[i].text);
    righe[i] = riga;
    return riga;
  }, prime, { perCompito: true });
}

// The sung line and the two on each side are marked by class, so that a change restyles those
// lines alone: a relational selector over the siblings restyles the whole list at every change.
function classeRiga(i, attiva) {
  const d = attiva < 0 ? 3 : Math.abs(i - attiva);
  return d === 0 ? 'np-line current' : d === 1 ? 'np-line vicina' : d === 2 ? 'np-line lontana' : 'np-line';
}

function spostaEvidenza(da, a) {
  const toccate = new Set();
  for (const c of [da, a]) {
    if (c < 0) continue;
    for (let k = Math.max(0, c - 2); k <= c + 2; k++) toccate.add(k);
  }
  for (const k of toccate) {
    const riga = lyricRows[k];
    const classe = classeRiga(k, a);
    if (riga && riga.className !== classe) riga.className = classe;
  }
}

// A new track never inherits the previous one's pause.
function clearSynced(el) {
  lyricLines = null;
  lyricEl = null;
  lyricRows = [];
  lyricActive = -1;
  pausaFinoA = 0;
  inseguimentoArretrato = false;
  if (el) el.classList.remove('np-synced');
}

function movimentoRidotto() {
  try {
    return !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
  } catch {
    return false;
  }
}

function contenitoreScorrevole(el) {
  for (let n = el; n; n = n.parentElement) {
    let overflow;
    try {
      overflow = getComputedStyle(n).overflowY;
    } catch {
      return null;
    }
    if ((overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay') && n.scrollHeight - n.clientHeight > 1) {
      return n;
    }
    if (n === document.body) break;
  }
  return null;
}

// The sung line about a third of the way down its scrolling area; false while that line is not
// drawn yet.
function scorriA(riga) {
  if (!riga) return false;
  const box = contenitoreScorrevole(lyricEl);
  if (!box) return true;
  const r = riga.getBoundingClientRect();
  const b = box.getBoundingClientRect();
  const dentro = r.top - b.top - box.clientTop + box.scrollTop;
  const massimo = Math.max(0, box.scrollHeight - box.clientHeight);
  const top = Math.min(massimo, Math.max(0, dentro - box.clientHeight / 3));
  box.scrollTo({ top, behavior: movimentoRidotto() ? 'auto' : 'smooth' });
  return true;
}

function syncLyrics(positionSecs) {
  if (!lyricLines || !lyricEl) return;
  const pos = Number(positionSecs) || 0;
  let i = lyricActive;
  // From the sung line on: one comparison per tick in normal play; from the start after a seek back.
  if (i < 0 || pos < lyricLines[i].time) i = 0;
  while (i + 1 < lyricLines.length && lyricLines[i + 1].time <= pos) i++;
  if (lyricLines.length === 0 || lyricLines[i].time > pos) i = -1;
  const inPausa = Date.now() < pausaFinoA;
  if (i === lyricActive) {
    if (!inPausa && inseguimentoArretrato && i >= 0) inseguimentoArretrato = !scorriA(lyricRows[i]);
    return;
  }
  spostaEvidenza(lyricActive, i);
  lyricActive = i;
  // The highlight always moves; the view follows once the user's pause is over and the line is drawn.
  if (inPausa) {
    inseguimentoArretrato = true;
    return;
  }
  inseguimentoArretrato = i >= 0 && !scorriA(lyricRows[i]);
}

// The user's own scrolling inside the lyrics pauses the following; the scroll event is not
// watched, since the following's own scrolling fires it too.
function manoSulTesto(e) {
  if (lyricEl && e.target instanceof Node && lyricEl.contains(e.target)) pausaFinoA = Date.now() + PAUSA_MANO_MS;
}
for (const gesto of ['wheel', 'pointerdown', 'touchstart', 'touchmove']) {
  document.addEventListener(gesto, manoSulTesto, { capture: true, passive: true });
}

function mostraAreaTesto(quale) {
  nascondi(npLyrics, quale !== 'testo');
  nascondi(npRipiego, quale !== 'ripiego');
}

function testoAcceso() {
  return !npLyricsToggle || npLyricsToggle.checked;
}

function libreria() {
  return Array.isArray(store.tracks) ? store.tracks : [];
}

function contiAscolti() {
  return catalogo('loadCounts') || {};
}

function suonaQui(ids, shuffle) {
  catalogo('suona', ids, 0, shuffle);
}

function gruppoRipiego(titolo, brani) {
  const g = elemento('section', 'np-rip-gruppo');
  g.appendChild(elemento('h4', 'np-rip-titolo', titolo));
  brani.forEach((t, i) => {
    const riga = elemento('button', 'np-rip-riga');
    riga.type = 'button';
    riga.append(elemento('span', 'np-rip-num', i + 1), elemento('span', 'np-rip-nome', t.title == null ? '' : t.title));
    if (Number(t.durationSecs) > 0) riga.appendChild(elemento('span', 'np-rip-durata', catalogo('fmtDuration', t.durationSecs)));
    riga.addEventListener('click', () => suonaQui([t.id], false));
    g.appendChild(riga);
  });
  return g;
}

function primi(elenco, scelto) {
  const out = [];
  for (const t of elenco) {
    if (out.length >= RIP_MAX) break;
    if (t && scelto(t)) out.push(t);
  }
  return out;
}

// Related tracks from what the page already holds, no request; true when there is something to show.
function costruisciRipiego(track, spiega) {
  if (!npRipiego) return false;
  npRipiego.replaceChildren();
  npRipiego.classList.remove('np-ripiego-vuoto');
  const t = track || {};
  let blocchi = 0;
  if (spiega) npRipiego.appendChild(elemento('p', 'np-rip-nota', "Per questo brano non c'è un testo."));
  const chiaveAlbum = (a) => String(a == null ? '' : a).trim().toLowerCase();
  const album = chiaveAlbum(t.album);
  const altri = libreria().filter((x) => x && x.id !== t.id);
  if (album) {
    const stesso = primi(altri, (x) => chiaveAlbum(x.album) === album);
    if (stesso.length) {
      npRipiego.appendChild(gruppoRipiego("Dall'album «" + t.album + '»', stesso));
      blocchi++;
    }
  }
  const nomi = catalogo('splitArtists', t.artist || '') || [];
  if (nomi.length) {
    const cercati = new Set(nomi.map((n) => String(n).toLowerCase()));
    const vicini = primi(altri, (x) => (!album || chiaveAlbum(x.album) !== album) &&
      (catalogo('splitArtists', x.artist || '') || []).some((n) => cercati.has(String(n).toLowerCase())));
    if (vicini.length) {
      npRipiego.appendChild(gruppoRipiego('Altri brani di ' + nomi[0], vicini));
      blocchi++;
    }
  }
  const voce = contiAscolti()[t.id];
  const conto = voce && Number(voce.c) > 0 ? Number(voce.c) : 0;
  if (conto > 0) {
    const fatti = elemento('p', 'np-rip-fatti');
    fatti.appendChild(elemento('span', 'np-rip-fatto',
      conto === 1 ? 'Ascoltato 1 volta su questo dispositivo' : 'Ascoltato ' + conto + ' volte su questo dispositivo'));
    npRipiego.appendChild(fatti);
    blocchi++;
  }
  return blocchi > 0 || !!spiega;
}

function mostraRipiego(track) {
  mostraAreaTesto(costruisciRipiego(track, false) ? 'ripiego' : 'niente');
}

function nessunTesto(el, track) {
  el.textContent = 'Testo non trovato per questo brano.';
  if (el === npLyrics && npRipiego) {
    costruisciRipiego(track, true);
    mostraAreaTesto('ripiego');
  }
}

function erroreTesto(el, track) {
  el.replaceChildren();
  const box = elemento('div', 'np-errore');
  box.appendChild(elemento('p', 'np-errore-testo', 'Impossibile scaricare il testo. Controlla la connessione.'));
  const riprova = elemento('button', 'btn ghost np-riprova', 'Riprova');
  riprova.type = 'button';
  riprova.addEventListener('click', () => {
    lyricsRequestId += 1;
    loadLyricsInto(el, track, lyricsRequestId);
  });
  box.appendChild(riprova);
  el.appendChild(box);
}

function loadLyricsInto(el, track, requestId) {
  if (!el || !track) return Promise.resolve();
  clearSynced(el);
  el.textContent = 'Ricerca del testo…';
  if (lyricsInVolo >= TESTI_IN_VOLO_MAX) {
    lyricsInAttesa = { el, track, requestId };
    return Promise.resolve();
  }
  lyricsInVolo += 1;
  return chiediTesto(el, track, requestId).finally(() => {
    lyricsInVolo -= 1;
    const dopo = lyricsInAttesa;
    lyricsInAttesa = null;
    if (dopo && dopo.requestId === lyricsRequestId) return loadLyricsInto(dopo.el, dopo.track, dopo.requestId);
    return undefined;
  });
}

function chiediTesto(el, track, requestId) {
  let richiesta;
  try {
    richiesta = api.getLyrics(
      track.id,
      track.title == null ? '' : String(track.title),
      track.artist == null ? '' : String(track.artist),
      Number(track.durationSecs) || 0,
    );
  } catch (err) {
    richiesta = Promise.reject(err);
  }
  return Promise.resolve(richiesta).then(
    (testo) => {
      if (requestId !== lyricsRequestId) return;
      const synced = testo && typeof testo.synced === 'string' ? testo.synced : '';
      const plain = testo && typeof testo.plain === 'string' ? testo.plain : '';
      if (synced) {
        const righe = parseLrc(synced);
        if (righe.length) {
          renderSynced(el, righe);
          return;
        }
      }
      if (plain) {
        scrivi(el, plain);
        return;
      }
      nessunTesto(el, track);
    },
    () => {
      if (requestId === lyricsRequestId) erroreTesto(el, track);
    },
  );
}

// The state of the device this page mirrors, where the remote control offers it: its cover then
// belongs on the panel, and nothing-playing-here must not take it away.
function statoRemoto() {
  const stato = window.MarnovikRemote && window.MarnovikRemote.statoRemoto;
  return stato && typeof stato === 'object' ? stato : null;
}

// Whether this page mirrors another device, state known or not.
function specchiato() {
  return !!(window.MarnovikRemote && window.MarnovikRemote.bersaglio);
}

function copertinaRemotaPresente() {
  const sfondo = npCover ? npCover.style.backgroundImage : '';
  return !!((npCoverImg && npCoverImg.getAttribute('src')) || (sfondo && sfondo !== 'none'));
}

function valutaRigaCopertina() {
  nascondi(npArte, senzaBrano && !copertinaRemotaPresente());
}

// The swap button lives in the lyrics header: while the swap is on it stays, the only way back.
function pannelloSenzaBrano() {
  if (!nowPanel) return;
  const scambio = !!(shellEl && shellEl.classList.contains('lyrics-swap'));
  if (nowPanel.classList.contains('np-senza-brano') !== senzaBrano) nowPanel.classList.toggle('np-senza-brano', senzaBrano);
  nascondi(npHead, senzaBrano);
  nascondi(npMeta, senzaBrano);
  nascondi(npLyricsHead, senzaBrano && !scambio);
  nascondi(npBody, senzaBrano && !scambio);
  valutaRigaCopertina();
}

function tagliaTitolo(titolo) {
  const lettere = Array.from(String(titolo == null ? '' : titolo));
  return lettere.length > 26 ? lettere.slice(0, 25).join('').trimEnd() + '…' : lettere.join('');
}

function statoVuotoPannello() {
  if (!npRipiego || typeof window.MarnovikVuoto !== 'function') return false;
  const conti = contiAscolti();
  let ultimo = null;
  let quando = -Infinity;
  for (const id of Object.keys(conti)) {
    const at = conti[id] && Number(conti[id].at);
    if (!(at > quando)) continue;
    const t = catalogo('trackById', id);
    if (t) {
      ultimo = t;
      quando = at;
    }
  }
  const tutti = libreria();
  let azione = null;
  if (ultimo) azione = { testo: 'Riprendi «' + tagliaTitolo(ultimo.title) + '»', fai: () => suonaQui([ultimo.id], false) };
  else if (tutti.length) azione = { testo: 'Ascolta a caso', fai: () => suonaQui(tutti.map((t) => t.id), true) };
  const box = window.MarnovikVuoto({
    icona: 'icon-play',
    titolo: 'Non stai ascoltando niente',
    testo: 'Qui arrivano la copertina grande, il testo che scorre con la canzone e gli altri brani del disco.',
    azione,
  });
  npRipiego.replaceChildren(box);
  npRipiego.classList.add('np-ripiego-vuoto');
  return true;
}

function pannelloVisibile() {
  return !!nowPanel && !nowPanel.classList.contains('hidden');
}

function pannelloVuoto() {
  // While another device is mirrored the remote control writes the title, the artist and the cover.
  if (!statoRemoto()) {
    scrivi(npTitle, 'Nessun brano');
    if (npArtist) npArtist.replaceChildren();
    if (npCover) npCover.style.backgroundImage = '';
    if (npCoverImg) {
      npCoverImg.removeAttribute('src');
      nascondi(npCoverImg, true);
    }
  }
  if (npFacts) npFacts.replaceChildren();
  nascondi(npCoverVuota, true);
  lyricsRequestId += 1;
  clearSynced(npLyrics);
  if (npLyrics) npLyrics.textContent = 'Nessun brano in riproduzione.';
  senzaBrano = true;
  pannelloSenzaBrano();
  if (statoVuotoPannello()) {
    mostraAreaTesto('ripiego');
  } else {
    if (npRipiego) npRipiego.replaceChildren();
    mostraAreaTesto(testoAcceso() ? 'testo' : 'niente');
  }
}

function tracciaDelPannello() {
  if (specchiato()) return tracciaRemota(statoRemoto());
  if (!currentTrack) return null;
  return catalogo('trackById', currentTrack.id) || currentTrack;
}

// The mirrored device's track: the library's record where it holds it, else only what that
// device reported (its facts are unknown here). None while it plays nothing.
function tracciaRemota(remoto) {
  if (!remoto || !remoto.title) return null;
  const id = remoto.trackId == null ? '' : String(remoto.trackId);
  const noto = id ? catalogo('trackById', id) : null;
  if (noto) return noto;
  return { id, title: String(remoto.title), artist: remoto.artist == null ? '' : String(remoto.artist), durationSecs: Number(remoto.duration) || 0 };
}

function caricaTestoCorrente(track) {
  mostraAreaTesto('testo');
  lyricsRequestId += 1;
  loadLyricsInto(npLyrics, track, lyricsRequestId);
}

function spegniTesto(track) {
  lyricsRequestId += 1;
  clearSynced(npLyrics);
  mostraRipiego(track);
}

function refreshNowPanel() {
  if (!pannelloVisibile()) return;
  const t = tracciaDelPannello();
  if (!t) {
    pannelloVuoto();
    return;
  }
  senzaBrano = false;
  pannelloSenzaBrano();
  if (specchiato()) {
    // The remote control writes the title, the artist and the cover of the device it mirrors.
    if (catalogo('trackById', t.id) === t) renderFacts(t);
    else if (npFacts) npFacts.replaceChildren();
    nascondi(npCoverVuota, copertinaRemotaPresente());
    if (testoAcceso()) caricaTestoCorrente(t);
    else spegniTesto(t);
    return;
  }
  scrivi(npTitle, t.title == null ? '' : String(t.title));
  renderArtists(t);
  renderFacts(t);
  const src = api.coverSrc(t.cover);
  if (npCover) npCover.style.backgroundImage = src ? api.coverCss(t.cover) : '';
  if (npCoverImg) {
    if (src) {
      if (npCoverImg.getAttribute('src') !== src) npCoverImg.setAttribute('src', src);
    } else {
      npCoverImg.removeAttribute('src');
    }
    nascondi(npCoverImg, !src);
  }
  nascondi(npCoverVuota, !!src);
  if (testoAcceso()) caricaTestoCorrente(t);
  else spegniTesto(t);
}

function setNowPanel(visibile) {
  if (!nowPanel) return false;
  const prima = pannelloVisibile();
  nascondi(nowPanel, !visibile);
  if (shellEl && shellEl.classList.contains('with-panel') !== !!visibile) shellEl.classList.toggle('with-panel', !!visibile);
  if (visibile && !prima) refreshNowPanel();
  return true;
}

// The switch: its stored state at start (a storage failure keeps the markup's), and each change.
if (npLyricsToggle) {
  let salvato = null;
  try {
    salvato = localStorage.getItem(LYRICS_PREF);
  } catch {
    salvato = null;
  }
  if (salvato === '1' || salvato === '0') {
    npLyricsToggle.checked = salvato === '1';
    mostraAreaTesto(salvato === '1' ? 'testo' : 'niente');
  }
  npLyricsToggle.addEventListener('change', () => {
    const acceso = npLyricsToggle.checked;
    try {
      localStorage.setItem(LYRICS_PREF, acceso ? '1' : '0');
    } catch {
      // not kept: the switch still works for this run
    }
    if (!pannelloVisibile()) return;
    const t = tracciaDelPannello();
    if (!t) refreshNowPanel();
    else if (acceso) caricaTestoCorrente(t);
    else spegniTesto(t);
  });
}

// Other modules change the cover and the shell: the empty look follows them. The remote control
// writes the panel's title for the device it mirrors: once that device plays nothing, neither the
// facts nor the lyrics of the track shown before may stay.
if (typeof MutationObserver === 'function') {
  if (npTitle) {
    new MutationObserver(() => {
      const remoto = statoRemoto();
      if (remoto && !remoto.title && !senzaBrano) refreshNowPanel();
    }).observe(npTitle, { childList: true, characterData: true, subtree: true });
  }
  if (npCoverImg) new MutationObserver(valutaRigaCopertina).observe(npCoverImg, { attributes: true, attributeFilter: ['src', 'class'] });
  if (shellEl) {
    new MutationObserver(() => {
      if (senzaBrano) pannelloSenzaBrano();
    }).observe(shellEl, { attributes: true, attributeFilter: ['class'] });
  }
}

window.MarnovikPlayer = Object.assign(window.MarnovikPlayer || {}, {
  parseLrc,
  setNowPanel,
  aggiornaPannello: refreshNowPanel,
  // the names the bar calls them by
  refreshNowPanel,
  syncLyrics,
});

// ---- start ----

// Subscriptions answer with a promise; a missing one only leaves that event unheard.
function ascolta(iscrivi, handler, nome) {
  Promise.resolve()
    .then(() => iscrivi(handler))
    .catch((err) => console.error('Evento del lettore ' + nome + ' non disponibile:', err));
}

function avvia() {
  ascolta(api.onPlayerState, applyState, 'stato');
  ascolta(api.onPlayerTick, onTick, 'posizione');
  ascolta(api.onQueueChanged, onQueue, 'coda');
  ascolta(api.onPlaybackFailed, (p) => showToast(p && p.message), 'errore');
  ascolta(api.onSleepTimerFired, onSleepFired, 'timer');
  api.getSnapshot().then(
    (snap) => {
      if (!snap) return;
      applyState(snap);
      store.queue = Array.isArray(snap.queue) ? snap.queue : [];
      store.currentTrackIndex = indiceCorrente(snap.currentIndex);
    },
    (err) => console.error('Stato del lettore non disponibile:', err),
  );
}

// Without the bridge nothing can play; the toast still tells the user what the page knows.
if (api) avvia();
