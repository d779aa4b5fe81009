// The catalogue: the library in memory and its indices, the track lists and cards every view
// uses, the artist and album pages, the track information, sharing, and the search with its
// ranking and history.

const store = window.Marnovik;
const api = window.MarnovikAPI;
const $ = (id) => document.getElementById(id);

const toast = (testo) => {
  const p = window.MarnovikPlayer;
  if (p && typeof p.showToast === 'function') p.showToast(testo);
};

function el(tag, classe, testo) {
  const e = document.createElement(tag);
  if (classe) e.className = classe;
  if (testo != null) e.textContent = String(testo);
  return e;
}

// Tags and server records decide the cover address: it reaches CSS only through the bridge's
// escaping helper.
function sfondo(e, cover) {
  e.style.backgroundImage = cover ? api.coverCss(cover) : '';
}

// Local storage: a missing or broken value reads as empty, and a failed write is let go.
function leggi(chiave, vuoto) {
  try {
    const v = JSON.parse(localStorage.getItem(chiave));
    return v === null || v === undefined ? vuoto : v;
  } catch {
    return vuoto;
  }
}
function scrivi(chiave, valore) {
  try {
    localStorage.setItem(chiave, JSON.stringify(valore));
  } catch {
    // Storage full: the change is lost, as the user would lose nothing else.
  }
}

// ---- the library and its indices ----

// The store's array is replaced at every load and never changed in place, so its identity is
// enough to know whether the indices still belong to it.
const LIBRERIA_VUOTA = Object.freeze([]);
let _libreriaVista = null;
const _cacheArtisti = new Map();
const _cacheGeneri = new Map();
const _branoPerId = new Map();
let _elencoArtisti = null;
let _chiaviRicerca = null;

function rifaiIndici(tracce) {
  _libreriaVista = tracce;
  _cacheArtisti.clear();
  _cacheGeneri.clear();
  _branoPerId.clear();
  _elencoArtisti = null;
  _chiaviRicerca = null;
  for (const t of tracce) if (t && t.id) _branoPerId.set(t.id, t);
}

function allTracks() {
  const tracce = Array.isArray(store.tracks) ? store.tracks : LIBRERIA_VUOTA;
  if (tracce !== _libreriaVista) rifaiIndici(tracce);
  return tracce;
}

function trackById(id) {
  if (!id) return undefined;
  const tracce = allTracks();
  const t = _branoPerId.get(id);
  if (t !== undefined) return t;
  // Only when ids are missing or repeated can the map miss what the array holds.
  if (_branoPerId.size !== tracce.length) return tracce.find((x) => x && x.id === id);
  return undefined;
}

const ARTIST_SPLIT = /\s*(?:[&,;/·]|(?<![A-Za-z0-9_])(?:featuring|feat|ft|vs)(?![A-Za-z0-9_])\.?)\s*/i;
const CREDITO = /\((?:feat|ft|con|with)\.?[^)]*\)/gi;

function splitArtists(tag) {
  if (tag == null || tag === '') return LIBRERIA_VUOTA;
  allTracks();
  const chiave = String(tag);
  let nomi = _cacheArtisti.get(chiave);
  if (nomi === undefined) {
    nomi = Object.freeze(
      chiave
        .replace(CREDITO, ' ')
        .split(ARTIST_SPLIT)
        .map((s) => s.trim())
        .filter((s) => s !== ''),
    );
    _cacheArtisti.set(chiave, nomi);
  }
  return nomi;
}

function tracksByArtist(name) {
  const cercato = String(name == null ? '' : name).toLowerCase();
  return allTracks().filter((t) => splitArtists(t.artist).some((n) => n.toLowerCase() === cercato));
}

const confronto = new Intl.Collator();

function listArtists() {
  const tracce = allTracks();
  if (_elencoArtisti) return _elencoArtisti;
  const perNome = new Map();
  for (const t of tracce) {
    for (const nome of splitArtists(t.artist)) {
      const k = nome.toLowerCase();
      let r = perNome.get(k);
      if (!r) {
        r = { name: nome, trackCount: 0, cover: null, _k: k };
        perNome.set(k, r);
      }
      r.trackCount++;
      if (!r.cover && t.cover) r.cover = t.cover;
    }
  }
  const elenco = [...perNome.values()].sort((a, b) => confronto.compare(a._k, b._k));
  _elencoArtisti = elenco.map(({ name, trackCount, cover }) => Object.freeze({ name, trackCount, cover }));
  return _elencoArtisti;
}

// ---- play counts ----

const CHIAVE_ASCOLTI = 'orvalin_play_counts';

function loadCounts() {
  const v = leggi(CHIAVE_ASCOLTI, {});
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

function recordPlay(trackId) {
  if (!trackId) return;
  const conti = loadCounts();
  const prima = conti[trackId];
  const c = prima && typeof prima.c === 'number' ? prima.c : 0;
  conti[trackId] = { c: c + 1, at: Date.now() };
  scrivi(CHIAVE_ASCOLTI, conti);
}

// ---- playing a list ----

// A list started from a click has nobody to await it: its failure is logged and told.
function suona(ids, i, shuffle) {
  const c = window.MarnovikCatalog;
  const p = c && typeof c.playFast === 'function' ? c.playFast(ids, i, shuffle) : undefined;
  if (p && typeof p.then === 'function') {
    p.then(undefined, (err) => {
      console.error('Riproduzione non avviata:', err);
      const testo = api.umano(err);
      if (testo) toast(testo);
    });
  }
}

// ---- building blocks ----

function vestiCopertina(box, cover, etichetta) {
  if (cover) {
    sfondo(box, cover);
    return;
  }
  const t = String(etichetta == null ? '' : etichetta).trim();
  box.textContent = t === '' ? '?' : t.charAt(0).toUpperCase();
}

function attivabile(e, azione) {
  e.tabIndex = 0;
  e.setAttribute('role', 'button');
  e.addEventListener('click', azione);
  e.addEventListener('keydown', (ev) => {
    if (ev.target !== e) return;
    if (ev.key === 'Enter' || ev.key === ' ' || ev.key === 'Spacebar') {
      ev.preventDefault();
      azione(ev);
    }
  });
}

function statoVuoto(opzioni) {
  return window.MarnovikVuoto(opzioni);
}

function vaiA(tab) {
  const b = Array.from(document.querySelectorAll('.tab')).find((x) => x.dataset.tab === tab);
  if (b) b.click();
}

function sfogliaLibreria() {
  const f = $('searchInput');
  if (f) f.focus();
}

function scegliCartellaMusica() {
  const b = $('changeFolderBtn');
  if (b) b.click();
}

function apriMenu(x, y, track) {
  store._ctxPlaylistId = null;
  const ui = window.MarnovikUI;
  if (ui && typeof ui.openContextMenu === 'function') {
    const p = ui.openContextMenu(x, y, track);
    if (p && typeof p.then === 'function') p.then(undefined, (err) => console.error('Menu del brano:', err));
  }
}

function menuConTastoDestro(riga, track) {
  riga.addEventListener('contextmenu', (ev) => {
    ev.preventDefault();
    apriMenu(ev.clientX, ev.clientY, track);
  });
}

function bottoneMenu(classe, track) {
  const b = el('button', classe, '⋮');
  b.type = 'button';
  b.setAttribute('aria-label', 'Azioni brano');
  b.addEventListener('click', (ev) => {
    ev.stopPropagation();
    const r = b.getBoundingClientRect();
    apriMenu(r.left, r.bottom, track);
  });
  b.addEventListener('keydown', (ev) => ev.stopPropagation());
  return b;
}

const brani = (n) => n + (n === 1 ? ' brano' : ' brani');

function renderTrackList(contenitore, tracks, { grid = false, sub = null } = {}) {
  if (!contenitore) return;
  contenitore.replaceChildren();
  contenitore.classList.toggle('grid-view', !!grid);
  contenitore.classList.toggle('list-view', !grid);
  const lista = Array.isArray(tracks) ? tracks : [];
  if (lista.length === 0) {
    contenitore.appendChild(el('p', 'empty-state', 'Nessun brano.'));
    return;
  }
  const ids = lista.map((t) => t.id);
  const frammento = document.createDocumentFragment();
  lista.forEach((t, i) => {
    const riga = el('div', grid ? 'item grid' : 'item');
    riga.dataset.id = t.id == null ? '' : String(t.id);
    const copertina = el('div', 'item-cover');
    if (t.cover) sfondo(copertina, t.cover);
    const info = el('div', 'item-info');
    info.append(el('div', 'item-title', t.title == null ? '' : t.title));
    const seconda = typeof sub === 'function' ? sub(t, i) : t.artist;
    info.append(el('div', 'item-sub', seconda == null ? '' : seconda));
    riga.append(copertina, info, bottoneMenu('item-kebab', t));
    attivabile(riga, () => suona(ids, i, false));
    menuConTastoDestro(riga, t);
    frammento.appendChild(riga);
  });
  contenitore.appendChild(frammento);
}

function carta(classe, cover, etichetta, secondaRiga, round) {
  const c = el('div', classe);
  const box = el('div', round ? 'cat-cover round' : 'cat-cover');
  vestiCopertina(box, cover, etichetta);
  c.append(box, el('div', 'cat-name', etichetta == null ? '' : etichetta), el('div', 'cat-sub', secondaRiga));
  return c;
}

function artistCard(artista) {
  const a = artista || {};
  const seconda = a.plays ? a.plays + ' ascolti' : brani(a.trackCount || 0);
  const c = carta('cat-card', a.cover, a.name, seconda, true);
  attivabile(c, () => openArtist(a.name));
  return c;
}

function albumCard(album) {
  const a = album || {};
  const n = Array.isArray(a.tracks) ? a.tracks.length : 0;
  const c = carta('cat-card', a.cover, a.album, brani(n), false);
  attivabile(c, () => openAlbum(a.artistName, a.album));
  return c;
}

function trackCard(track, opzioni) {
  const o = opzioni && typeof opzioni === 'object' ? opzioni : {};
  const seconda = typeof o.sub === 'string' && o.sub !== '' ? o.sub : track.artist || '';
  const c = carta('cat-card cat-card-sm', track.cover, track.title, seconda, false);
  c.dataset.id = track.id == null ? '' : String(track.id);
  // The letter of a coverless box is its text: the button goes in after it.
  c.firstChild.appendChild(bottoneMenu('cat-kebab', track));
  attivabile(c, () => {
    if (Array.isArray(o.coda) && o.coda.length > 0) {
      suona(o.coda, Math.max(0, o.coda.indexOf(track.id)), false);
    } else {
      suona([track.id], 0, false);
    }
  });
  menuConTastoDestro(c, track);
  return c;
}

function rankedSection(titolo, tracks) {
  const sezione = el('section', 'home-section');
  sezione.append(el('h3', 'section-title', titolo));
  const griglia = el('div', 'rank-grid');
  const lista = Array.isArray(tracks) ? tracks : [];
  const ids = lista.map((t) => t.id);
  lista.forEach((t, i) => {
    const riga = el('div', 'rank-row');
    const copertina = el('div', 'rank-cover');
    if (t.cover) sfondo(copertina, t.cover);
    const info = el('div', 'rank-info');
    info.append(el('div', 'rank-title', t.title == null ? '' : t.title), el('div', 'rank-artist', t.artist == null ? '' : t.artist));
    const secondi = Math.round(Number(t.durationSecs !== undefined ? t.durationSecs : t.duration) || 0);
    riga.append(el('div', 'rank-num', i + 1), copertina, info, el('div', 'rank-dur', secondi ? fmtDuration(secondi) : ''));
    attivabile(riga, () => suona(ids, i, false));
    menuConTastoDestro(riga, t);
    griglia.appendChild(riga);
  });
  sezione.append(griglia);
  return sezione;
}

// ---- artist and album pages ----

const primaCopertina = (tracks) => {
  const t = tracks.find((x) => x.cover);
  return t ? t.cover : null;
};

function giocaBottoni(play, shuffle, ids) {
  // onclick, not a listener: each opening replaces what the previous one set.
  if (play) play.onclick = () => suona(ids, 0, false);
  if (shuffle) shuffle.onclick = () => suona(ids, 0, true);
}

function openArtist(name) {
  const tracks = tracksByArtist(name);
  if (tracks.length === 0) return;
  const vista = store.currentView;
  if (vista === 'artist' || vista === 'album') store._artistOrigin = store._artistOrigin || 'home';
  else store._artistOrigin = vista;

  const cercato = String(name).toLowerCase();
  let mostrato = String(name);
  trovato: for (const t of tracks) {
    for (const n of splitArtists(t.artist)) {
      if (n.toLowerCase() === cercato) {
        mostrato = n;
        break trovato;
      }
    }
  }

  const album = new Map();
  for (const t of tracks) {
    const a = String(t.album == null ? '' : t.album).trim();
    if (a === '') continue;
    let r = album.get(a);
    if (!r) {
      r = { album: a, artistName: mostrato, tracks: [], cover: null };
      album.set(a, r);
    }
    r.tracks.push(t);
    if (!r.cover && t.cover) r.cover = t.cover;
  }

  const nome = $('artistName');
  if (nome) nome.textContent = mostrato;
  const meta = $('artistMeta');
  if (meta) meta.textContent = brani(tracks.length) + ' · ' + album.size + ' album';
  const cover = $('artistCover');
  if (cover) sfondo(cover, primaCopertina(tracks));
  const griglia = $('artistAlbums');
  if (griglia) griglia.replaceChildren(...[...album.values()].map(albumCard));
  const titolo = $('artistAlbumsTitle');
  if (titolo) titolo.classList.toggle('hidden', album.size === 0);
  renderTrackList($('artistTracks'), tracks);
  giocaBottoni($('artistPlayBtn'), $('artistShuffleBtn'), tracks.map((t) => t.id));
  window.MarnovikUI.switchView('artist');
}

function openAlbum(artistName, albumName) {
  const obiettivo = String(albumName == null ? '' : albumName).trim().toLowerCase();
  const conArtista = artistName != null && artistName !== '';
  const candidati = conArtista ? tracksByArtist(artistName) : allTracks();
  const tracks = candidati.filter((t) => String(t.album == null ? '' : t.album).trim().toLowerCase() === obiettivo);
  if (tracks.length === 0) return;
  if (store.currentView === 'album') store._albumOrigin = store._albumOrigin || 'home';
  else store._albumOrigin = store.currentView;

  const primo = tracks[0];
  const titolo = $('albumTitle');
  if (titolo) titolo.textContent = primo.album ? primo.album : String(albumName == null ? '' : albumName);
  const meta = $('albumMeta');
  if (meta) meta.textContent = (conArtista ? String(artistName) : primo.artist || '') + ' · ' + brani(tracks.length);
  const cover = $('albumCover');
  if (cover) sfondo(cover, primaCopertina(tracks));
  renderTrackList($('albumTracks'), tracks);
  giocaBottoni($('albumPlayBtn'), $('albumShuffleBtn'), tracks.map((t) => t.id));
  window.MarnovikUI.switchView('album');
}

// ---- track information, sharing, formats ----

function fmtDuration(secondi) {
  const s = Math.round(Number(secondi) || 0);
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

function fmtFormato(track) {
  const t = track || {};
  const formato = t.format ? String(t.format).toUpperCase() : 'MP3';
  const parti = [formato];
  if (typeof t.sampleRate === 'number' && t.sampleRate !== 0) {
    parti.push((t.sampleRate / 1000).toFixed(1).replace('.', ',') + ' kHz');
  }
  if (formato === 'FLAC') parti.push('senza perdita');
  return parti.join(' · ');
}

function showTrackInfo(track) {
  if (!track) return;
  const r = trackById(track.id) || track;
  const modale = $('infoModal');
  if (!modale) return;
  const cover = $('infoCover');
  if (cover) sfondo(cover, r.cover);
  const titolo = $('infoTitle');
  if (titolo) titolo.textContent = r.title == null ? '' : String(r.title);
  const artista = $('infoArtist');
  if (artista) artista.textContent = r.artist == null ? '' : String(r.artist);
  const righe = $('infoRows');
  if (righe) {
    const voci = [
      ['Album', r.album || '—'],
      ['Genere', r.genre || '—'],
      ['Anno', r.year ? String(r.year) : '—'],
      ['Durata', fmtDuration(r.durationSecs)],
      ['Formato', fmtFormato(r)],
    ];
    righe.replaceChildren(
      ...voci.map(([etichetta, valore]) => {
        const riga = el('div', 'info-row');
        riga.append(el('span', '', etichetta), el('b', '', valore));
        return riga;
      }),
    );
  }
  modale.classList.remove('hidden');
}

const PAGINA_PUBBLICA = 'https://marnovik.com/apps/orvalin';

async function shareTrack(track) {
  if (!track) return;
  const titolo = track.title == null ? '' : String(track.title);
  const testo = '🎵 ' + titolo + (track.artist ? ' — ' + track.artist : '') + ' · su Orvalin';
  if (navigator.share) {
    try {
      await navigator.share({ title: titolo, text: testo, url: PAGINA_PUBBLICA });
    } catch {
      // Cancelled or refused: the user already knows.
    }
    return;
  }
  if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
    try {
      await navigator.clipboard.writeText(testo + '\n' + PAGINA_PUBBLICA);
    } catch {
      // No clipboard access: the toast below still answers the click.
    }
  }
  toast('Copiato: ' + titolo);
}

// ---- search ----

const TETTO_RISULTATI = 120;
const TETTO_ARTISTI = 12;
// A search gives the browser a turn once it has worked for FETTA_MS, looking at the clock every
// CONTROLLO tracks: a yield costs a few milliseconds in the web view, so a library that is scored
// within one slice is never made to wait for one.
const FETTA_MS = 8;
const CONTROLLO = 500;
const SOGLIA_ATTESA_MS = 160;
const TETTO_CRONOLOGIA = 15;
const PESI = { title: 1.0, artist: 0.92, album: 0.7 };
const BONUS_PREFERITO = 5;
const BONUS_ASCOLTO = 0.4;
const TETTO_ASCOLTI = 12;
const SEPARATORI = /[\s\-_,.'"()[\]/&:;!?]+/;
const CHIAVE_CRONOLOGIA = 'orvalin_search_history';

let _gettoneRicerca = 0;

// Whether the character at i of s ends a word: the token's match at i + 1 then begins one.
const SEP_ASCII = new Uint8Array(128);
for (const c of "-_,.'\"()[]/&:;!?") SEP_ASCII[c.charCodeAt(0)] = 1;
function separatore(s, i) {
  const c = s.charCodeAt(i);
  if (c < 128) return SEP_ASCII[c] === 1 || c === 32 || (c >= 9 && c <= 13);
  return /\s/.test(s[i]);
}

// s is already lower-case. A match at the start of an inner word is one whose previous
// character is a separator; searching occurrences gives the same answer as splitting s.
function punteggioMinuscolo(s, token) {
  if (s === '') return 0;
  if (s === token) return 100;
  if (s.startsWith(token)) return 80;
  const primo = s.indexOf(token);
  if (primo < 0) return 0;
  for (let i = primo; i >= 0; i = s.indexOf(token, i + 1)) {
    if (separatore(s, i - 1)) return 62;
  }
  if (token.length >= 3) return 34 - 0.25 * Math.min(primo, 24);
  return 0;
}

function punteggioTesto(testo, token) {
  return punteggioMinuscolo(testo == null ? '' : String(testo).toLowerCase(), token);
}

// The lower-cased fields of every track, made once per library: a search lowers no text. The
// fourth entry joins the three, so a token found in none of them is refused with one look.
function chiaviRicerca() {
  const tracce = allTracks();
  if (!_chiaviRicerca) {
    const basso = (v) => (v == null ? '' : String(v).toLowerCase());
    _chiaviRicerca = tracce.map((t) => {
      const a = basso(t.title);
      const b = basso(t.artist);
      const c = basso(t.album);
      return [a, b, c, a + '\n' + b + '\n' + c];
    });
  }
  return _chiaviRicerca;
}

function punteggioChiavi(chiavi, track, tokens, preferiti, conti) {
  let totale = 0;
  for (let k = 0; k < tokens.length; k++) {
    const token = tokens[k];
    if (chiavi[3].indexOf(token) < 0) return 0;
    const a = punteggioMinuscolo(chiavi[0], token) * PESI.title;
    const b = punteggioMinuscolo(chiavi[1], token) * PESI.artist;
    const c = punteggioMinuscolo(chiavi[2], token) * PESI.album;
    const migliore = a > b ? (a > c ? a : c) : b > c ? b : c;
    if (migliore === 0) return 0;
    totale += migliore;
  }
  if (preferiti.size !== 0 && preferiti.has(track.id)) totale += BONUS_PREFERITO;
  const voce = conti[track.id];
  if (voce && voce.c) totale += BONUS_ASCOLTO * Math.min(voce.c, TETTO_ASCOLTI);
  return totale;
}

function punteggioBrano(track, tokens, preferiti, conti) {
  const basso = (v) => (v == null ? '' : String(v).toLowerCase());
  const a = basso(track.title);
  const b = basso(track.artist);
  const c = basso(track.album);
  return punteggioChiavi([a, b, c, a + '\n' + b + '\n' + c], track, tokens, preferiti, conti);
}

function respira() {
  return new Promise((r) => setTimeout(r, 0));
}

// Scores tracks from `da` on until the end or the end of a slice; gives the next position. The
// loop is kept out of the asynchronous function, whose loops the web view's engine runs slowly.
function punteggiaFetta(r, da) {
  const { tracce, chiavi, tokens, preferiti, conti, migliori } = r;
  const inizio = performance.now();
  for (let i = da; i < tracce.length; i++) {
    const p = punteggioChiavi(chiavi[i], tracce[i], tokens, preferiti, conti);
    if (p > 0) tieniSeMigliore(migliori, p, i);
    if (i % CONTROLLO === CONTROLLO - 1 && performance.now() - inizio >= FETTA_MS) return i + 1;
  }
  return tracce.length;
}

// The best TETTO_RISULTATI so far, highest score first; positions come in library order, so an
// equal score goes after those already kept and the ranking is a stable sort's.
function tieniSeMigliore(migliori, p, i) {
  const n = migliori.length;
  if (n === TETTO_RISULTATI && migliori[n - 1].p >= p) return;
  let k = n;
  while (k > 0 && migliori[k - 1].p < p) k--;
  migliori.splice(k, 0, { p, i });
  if (migliori.length > TETTO_RISULTATI) migliori.pop();
}

async function cercaBrani(tokens) {
  const r = { tracce: allTracks(), chiavi: chiaviRicerca(), tokens, preferiti: loadFavs(), conti: loadCounts(), migliori: [] };
  for (let i = punteggiaFetta(r, 0); i < r.tracce.length; i = punteggiaFetta(r, i)) await respira();
  return r.migliori.map((m) => r.tracce[m.i]);
}

function cercaArtisti(tokens) {
  const trovati = [];
  listArtists().forEach((a, i) => {
    const nome = a.name.toLowerCase();
    let totale = 0;
    for (const token of tokens) {
      const v = punteggioMinuscolo(nome, token);
      if (v === 0) return;
      totale += v;
    }
    trovati.push({ a, p: totale, i });
  });
  trovati.sort((x, y) => y.p - x.p || x.i - y.i);
  return trovati.slice(0, TETTO_ARTISTI).map((x) => x.a);
}

function mostraAttesaRicerca(acceso) {
  const e = $('searchLoading');
  if (e) e.classList.toggle('hidden', !acceso);
}

async function renderSearch(term) {
  const recenti = $('searchRecent');
  const artistiArea = $('searchArtists');
  const risultati = $('searchResults');
  const testo = term == null ? '' : String(term);
  const q = testo.trim().toLowerCase();
  const mio = ++_gettoneRicerca;
  const tokens = q.split(SEPARATORI).filter((x) => x !== '');

  if (tokens.length === 0) {
    mostraAttesaRicerca(false);
    if (artistiArea) artistiArea.replaceChildren();
    if (risultati) risultati.replaceChildren();
    if (recenti) recenti.classList.remove('hidden');
    renderRecent();
    return;
  }
  if (recenti) recenti.classList.add('hidden');

  const attesa = setTimeout(() => {
    if (mio === _gettoneRicerca) mostraAttesaRicerca(true);
  }, SOGLIA_ATTESA_MS);
  const artisti = cercaArtisti(tokens);
  let tracks;
  try {
    tracks = await cercaBrani(tokens);
  } finally {
    clearTimeout(attesa);
  }
  if (mio !== _gettoneRicerca) return;
  mostraAttesaRicerca(false);

  if (artistiArea) {
    artistiArea.replaceChildren();
    if (artisti.length > 0) {
      const riga = el('div', 'cat-row');
      riga.append(...artisti.map(artistCard));
      artistiArea.append(el('h3', 'section-title', 'Artisti'), riga);
    }
  }
  if (!risultati) return;
  risultati.replaceChildren();
  if (tracks.length > 0) {
    const titolo = el('h3', 'section-title', 'Brani ');
    const n = tracks.length;
    const conto = n === TETTO_RISULTATI ? 'primi ' + TETTO_RISULTATI : n === 1 ? '1 risultato' : n + ' risultati';
    titolo.append(el('span', 'section-count', conto));
    const lista = el('div', 'items list-view');
    renderTrackList(lista, tracks);
    risultati.append(titolo, lista);
    return;
  }
  risultati.append(el('p', 'empty-state', 'Nessun brano per “' + testo + '”.'));
  const cerca = $('fetchSongBtn');
  if (cerca && !cerca.classList.contains('hidden')) {
    const b = el('button', 'btn primary empty-action');
    b.type = 'button';
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('aria-hidden', 'true');
    const use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
    use.setAttribute('href', '#icon-search');
    svg.appendChild(use);
    b.append(svg, el('span', '', 'Cercala online e aggiungila'));
    b.addEventListener('click', () => {
      cerca.click();
      const campo = $('fetchQuery');
      if (campo) {
        campo.value = testo;
        campo.focus();
      }
    });
    risultati.append(b);
  }
}

function loadHistory() {
  const v = leggi(CHIAVE_CRONOLOGIA, []);
  return Array.isArray(v) ? v.filter((x) => typeof x === 'string') : [];
}

function saveHistory(voci) {
  scrivi(CHIAVE_CRONOLOGIA, voci);
}

function commitSearch(term) {
  const t = String(term == null ? '' : term).trim();
  if (t === '') return;
  const basso = t.toLowerCase();
  const voci = loadHistory().filter((v) => v.toLowerCase() !== basso);
  voci.unshift(t);
  saveHistory(voci.slice(0, TETTO_CRONOLOGIA));
}

function renderRecent() {
  const area = $('searchRecent');
  if (!area) return;
  area.replaceChildren();
  const voci = loadHistory();
  if (voci.length === 0) return;
  const testa = el('div', 'recent-head');
  const cancella = el('button', 'linklike', 'Cancella');
  cancella.type = 'button';
  cancella.addEventListener('click', clearHistory);
  testa.append(el('span', '', 'Ricerche recenti'), cancella);
  const chips = el('div', 'chips');
  for (const voce of voci) {
    const chip = el('button', 'chip', voce);
    chip.type = 'button';
    chip.addEventListener('click', () => {
      const campo = $('searchInput');
      if (campo) campo.value = voce;
      const p = renderSearch(voce);
      if (campo) campo.focus();
      return p;
    });
    chips.appendChild(chip);
  }
  area.append(testa, chips);
}

function clearHistory() {
  saveHistory([]);
  renderRecent();
}

// ---- start ----

// The colour of a genre's family, or null for a genre that has none.
function coloreGenere(genre) {
  const c = window.MarnovikCatalog;
  if (!c || typeof c.genreFamily !== 'function' || typeof c.famColor !== 'function') return null;
  const fam = c.genreFamily(genre);
  return fam ? c.famColor(fam) : null;
}

// The queue module has already put its share (starting lists, the radio, genre families) on
// this object, and asked for the active source the per-source keys need.
window.MarnovikCatalog = Object.assign(window.MarnovikCatalog || {}, {
  coloreGenere,
  trackById,
  renderSearch,
  renderRecent,
  commitSearch,
  clearHistory,
  openArtist,
  openAlbum,
  recordPlay,
  shareTrack,
  showTrackInfo,
  splitArtists,
});

// ---- favourites and listening history ----

const FAV_KEY = 'orvalin_favorites';
const FAV_KEY_PROFILE = 'orvalin_favorites_profile';
const LISTEN_KEY = 'orvalin_listen_log';
const LISTEN_MAX = 3000;
const LISTEN_DEDUP_MS = 45000;
const CRONO_GIORNI_SUBITO = 7;
const CRONO_VOCI_SUBITO = 300;

const comeLista = (v) => (Array.isArray(v) ? v : []);

// The Home module draws Home; until it is there nothing needs redrawing.
function ridisegnaHome() {
  const c = window.MarnovikCatalog;
  if (c && typeof c.renderHome === 'function') return c.renderHome();
}

// ---- favourites ----

// Device and account ids have different forms, so each source keeps its own list.
function chiaveFavs() {
  return store.activeSource === 'profile' ? FAV_KEY_PROFILE : FAV_KEY;
}

function loadFavs() {
  const chiave = chiaveFavs();
  let favs = leggi(chiave, null);
  if (favs === null && chiave === FAV_KEY_PROFILE) {
    // First use of the account: it starts from a copy of this device's hearts.
    const locali = leggi(FAV_KEY, null);
    if (locali !== null) {
      scrivi(FAV_KEY_PROFILE, locali);
      favs = locali;
    }
  }
  return new Set(comeLista(favs));
}

function saveFavs(insieme) {
  scrivi(chiaveFavs(), [...insieme]);
}

function isFavorite(trackId) {
  return loadFavs().has(trackId);
}

// In library order; a favourite whose track left the library stays stored but is not shown.
function favoriteTracks() {
  const favs = loadFavs();
  if (!favs.size) return [];
  return allTracks().filter((t) => t && favs.has(t.id));
}

function toggleFavorite(trackId) {
  const favs = loadFavs();
  const ora = !favs.has(trackId);
  if (ora) favs.add(trackId);
  else favs.delete(trackId);
  saveFavs(favs);
  // The account follows without being waited for; a failure keeps the local heart.
  if (store.activeSource === 'profile') api.setFavorite(trackId, ora).catch(() => {});
  toast(ora ? 'Aggiunto ai preferiti ♥' : 'Rimosso dai preferiti');
  syncFavPlaylist(trackId, ora);
  const c = window.MarnovikCatalog;
  if (store.currentView === 'home' && typeof c.programmaHome === 'function') c.programmaHome(400);
  return ora;
}

// An old playlist named "Preferiti" follows the heart; none is ever created for it, and a
// failure leaves the heart as set.
const FAV_PLAYLIST_NAME = 'Preferiti';
async function syncFavPlaylist(trackId, acceso) {
  try {
    const elenco = Array.isArray(store.playlists) ? store.playlists : [];
    const pl = elenco.find((p) => p && String(p.title).toLowerCase() === FAV_PLAYLIST_NAME.toLowerCase());
    if (!pl) return;
    const tracce = Array.isArray(pl.tracks) ? pl.tracks : [];
    if (!acceso) await api.removeTrackFromPlaylist(pl.id, trackId);
    else if (!tracce.includes(trackId)) await api.addTrackToPlaylist(pl.id, trackId);
    const elenchi = window.MarnovikPlaylists;
    if (elenchi && typeof elenchi.refreshPlaylists === 'function') await elenchi.refreshPlaylists();
  } catch {
    // The heart is what the user asked for; the mirror catches up at the next toggle.
  }
}

// Once at start-up: on the profile source the account's list replaces the local one.
async function syncFavoritesFromServer() {
  try {
    const risposta = await api.getFavorites();
    if (!Array.isArray(risposta)) return;
    let fonte;
    try {
      fonte = await api.getActiveSource();
    } catch {
      fonte = 'profile';
    }
    if (fonte !== 'profile') return;
    store.activeSource = 'profile';
    const ids = risposta.filter((e) => e && typeof e.trackId === 'string').map((e) => e.trackId);
    scrivi(FAV_KEY_PROFILE, ids);
    if (store.currentView === 'favorites') renderFavorites();
    else if (store.currentView === 'home') await ridisegnaHome();
  } catch {
    // Offline: the favourites last seen stay.
  }
}

function playFavorites(mescola) {
  const tracce = favoriteTracks();
  if (!tracce.length) {
    toast('Non hai ancora nessun preferito.');
    return;
  }
  suona(
    tracce.map((t) => t.id),
    0,
    mescola,
  );
}

function renderFavorites() {
  const elenco = $('favoritesTracks');
  if (!elenco) return;
  const tracce = favoriteTracks();
  const meta = $('favoritesMeta');
  if (meta) meta.textContent = tracce.length === 1 ? '1 brano' : tracce.length + ' brani';
  const copertina = $('favoritesCover');
  if (copertina) {
    const foto = tracce.length ? api.coverSrc(tracce[0].cover) : null;
    copertina.style.backgroundImage = foto ? api.coverCss(tracce[0].cover) : '';
    copertina.classList.toggle('con-foto', !!foto);
  }
  if (!tracce.length) {
    elenco.replaceChildren(
      statoVuoto({
        icona: 'icon-heart',
        titolo: 'Nessun preferito, per ora',
        testo: 'Il cuore lo si mette dal menu ⋮ di un brano, o con il tasto destro sopra la riga.',
        azione: { testo: 'Sfoglia la libreria', fai: sfogliaLibreria },
      }),
    );
    return;
  }
  renderTrackList(elenco, tracce);
}

// ---- listening log ----

function loadListenLog() {
  return comeLista(leggi(LISTEN_KEY, []));
}

function saveListenLog(voci) {
  scrivi(LISTEN_KEY, voci);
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
  api.clearListenHistory().then(
    (fatto) => {
      if (fatto === true && store.currentView === 'history') renderHistory();
    },
    () => {},
  );
  if (store.currentView === 'history') renderHistory();
}

// ---- history view ----

let cronoRichiesta = 0;

async function renderHistory() {
  const host = $('historyContent');
  if (!host) return;
  const mia = ++cronoRichiesta;
  const attesa = document.createElement('p');
  attesa.className = 'sto-caricando';
  attesa.textContent = 'Carico la cronologia…';
  host.replaceChildren(attesa);
  const ancoraVoluta = () => mia === cronoRichiesta && store.currentView === 'history';
  let risposta;
  try {
    risposta = await api.getListenHistory();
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
    risposta.map((e) => ({ track: (e && trackById(e.trackId)) || cronoVoceServer(e), at: e && e.at })),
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
    const track = v && trackById(v.id);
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
      statoVuoto({
        icona: 'icon-history',
        titolo: 'Nessun ascolto registrato',
        testo: 'Qui compare tutto quello che ascolti, giorno per giorno.',
        azione: { testo: 'Vai alla Home', fai: () => vaiA('home') },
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
  const righe = document.createElement('div');
  righe.className = 'items list-view';
  renderTrackList(
    righe,
    gruppo.voci.map((v) => v.track),
    {
      sub: (t, i) => {
        const ora = oraDi(gruppo.voci[i].at);
        return t && t.artist ? ora + ' · ' + t.artist : ora;
      },
    },
  );
  sezione.append(testa, righe);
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

const favoritesPlayBtn = $('favoritesPlayBtn');
if (favoritesPlayBtn) favoritesPlayBtn.addEventListener('click', () => playFavorites(false));
const favoritesShuffleBtn = $('favoritesShuffleBtn');
if (favoritesShuffleBtn) favoritesShuffleBtn.addEventListener('click', () => playFavorites(true));
const clearListenHistoryBtn = $('clearListenHistoryBtn');
if (clearListenHistoryBtn) {
  clearListenHistoryBtn.addEventListener('click', async () => {
    if (!loadListenLog().length) {
      toast('La cronologia è già vuota.');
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
    toast('Cronologia svuotata.');
  });
}

// After the object above: the favourites and history join it.
Object.assign(window.MarnovikCatalog, {
  toggleFavorite,
  isFavorite,
  favoriteTracks,
  syncFavoritesFromServer,
  renderFavorites,
  renderHistory,
  clearListenLog,
  // for the track-start handler of the queue module
  logListen,
});

