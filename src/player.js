// The player bar: it shows what the audio engine reports and sends the user's controls to it. It
// plays nothing itself; every change comes back as an engine event. Also the toast, the sleep-timer
// menu, the level visualiser and the compact playback state the remote control sends.

const api = window.MarnovikAPI;
const store = window.Marnovik;
const $ = (id) => document.getElementById(id);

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

// Calls a function another module (or a later share of this one) publishes, when it is there.
function chiama(modulo, nome, ...args) {
  const f = modulo && modulo[nome];
  return typeof f === 'function' ? f.apply(modulo, args) : undefined;
}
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
  requestAnimationFrame(() => {
    const overflow = content.scrollWidth - box.clientWidth;
    if (overflow > 4) {
      box.style.setProperty('--marquee-distance', -overflow + 'px');
      box.classList.add('overflowing');
    }
  });
}

function misuraMarquee() {
  updateMarquee(titleMarquee, titleEl);
  updateMarquee(artistMarquee, artistEl);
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
  if (el && el.textContent !== testo) el.textContent = testo;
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

function vitaAttiva() {
  const s = window.MarnovikSettings;
  if (!s || typeof s.get !== 'function') return true;
  const p = s.get() || {};
  return p.animazioni !== false && (p.visualizer !== false || p.sfondoVivo !== false);
}

function avviaVita() {
  if (vivo || !finestraAttiva || !vitaAttiva()) return;
  vivo = true;
  frame = requestAnimationFrame(disegnaVita);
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
  if (isPlaying && !caricando) avviaVita();
});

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
  chiama(pubblico(), 'syncLyrics', pos);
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

function getState() {
  const coda = Array.isArray(store.queue) ? store.queue : [];
  const corrente = Math.max(0, Number(store.currentTrackIndex) || 0);
  const inizio = Math.max(0, Math.min(corrente - 50, coda.length - FINESTRA_CODA));
  const t = currentTrack;
  return {
    title: t && t.title != null ? t.title : null,
    artist: t && t.artist != null ? t.artist : null,
    trackId: t && t.id != null ? t.id : null,
    cover: t && t.cover != null ? t.cover : null,
    isPlaying,
    position: lastPosition,
    duration: lastDuration,
    queue: coda.slice(inizio, inizio + FINESTRA_CODA).map((q) => q && q.id),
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
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'np-link';
  b.textContent = testo == null ? '' : String(testo);
  b.addEventListener('click', azione);
  return b;
}

function factRow(etichetta, valore) {
  if (!npFacts) return;
  const dt = document.createElement('dt');
  dt.textContent = etichetta;
  const dd = document.createElement('dd');
  if (valore instanceof Node) dd.appendChild(valore);
  else dd.textContent = String(valore);
  npFacts.append(dt, dd);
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
    npArtist.textContent = tag;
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
  getState,
  loadTrackByIndex,
  renderFacts,
  renderArtists,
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
