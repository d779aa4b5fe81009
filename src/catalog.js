// The catalogue: the library in memory and its indices, the track lists and cards every view
// uses, the artist and album pages, the track information, sharing, and the search with its
// ranking and history.

const store = window.Marnovik;
const api = window.MarnovikAPI;
const { $, toast, elemento: el } = window.MarnovikAttrezzi;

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
// Library positions by id: the later of two tracks with one id, as the id index has it.
const _posizionePerId = new Map();
let _elencoArtisti = null;
// The indices below are filled in library order from where they stopped, so a later track wins
// over an earlier one with its id as in one pass: whoever reads one completes it first, and the
// search view makes them ahead a slice at a time (preparaRicerca).
let _indicizzati = 0;
let _contoArtisti = null;
let _chiaviRicerca = null;
let _libreriaPreparata = null;

function rifaiIndici(tracce) {
  _libreriaVista = tracce;
  _cacheArtisti.clear();
  _cacheGeneri.clear();
  _branoPerId.clear();
  _posizionePerId.clear();
  _indicizzati = 0;
  _elencoArtisti = null;
  _contoArtisti = { perNome: new Map(), fino: 0 };
  // A new array, not the old one emptied: a search under way keeps the keys of its library.
  _chiaviRicerca = [];
  _libreriaPreparata = null;
}

function indicizzaFino(fino) {
  const tracce = _libreriaVista;
  for (let i = _indicizzati; i < fino; i++) {
    const t = tracce[i];
    if (!t || !t.id) continue;
    _branoPerId.set(t.id, t);
    _posizionePerId.set(t.id, i);
  }
  if (fino > _indicizzati) _indicizzati = fino;
}

// The positions of the library the indices belong to, whole.
function posizioniPerId() {
  if (_libreriaVista) indicizzaFino(_libreriaVista.length);
  return _posizionePerId;
}

function allTracks() {
  const tracce = Array.isArray(store.tracks) ? store.tracks : LIBRERIA_VUOTA;
  if (tracce !== _libreriaVista) rifaiIndici(tracce);
  return tracce;
}

function trackById(id) {
  if (!id) return undefined;
  const tracce = allTracks();
  indicizzaFino(tracce.length);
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

function contaArtistiFino(fino) {
  const tracce = _libreriaVista;
  const { perNome } = _contoArtisti;
  for (let i = _contoArtisti.fino; i < fino; i++) {
    const t = tracce[i];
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
  if (fino > _contoArtisti.fino) _contoArtisti.fino = fino;
}

function listArtists() {
  const tracce = allTracks();
  if (_elencoArtisti) return _elencoArtisti;
  contaArtistiFino(tracce.length);
  const elenco = [..._contoArtisti.perNome.values()].sort((a, b) => confronto.compare(a._k, b._k));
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

// `track` may be a function giving the row's track at the moment of the event, for rows that a
// redrawn list reuses.
const tracciaDi = (track) => (typeof track === 'function' ? track() : track);

function menuConTastoDestro(riga, track) {
  riga.addEventListener('contextmenu', (ev) => {
    ev.preventDefault();
    apriMenu(ev.clientX, ev.clientY, tracciaDi(track));
  });
}

function bottoneMenu(classe, track) {
  const b = el('button', classe, '⋮');
  b.type = 'button';
  b.setAttribute('aria-label', 'Azioni brano');
  b.addEventListener('click', (ev) => {
    ev.stopPropagation();
    const r = b.getBoundingClientRect();
    apriMenu(r.left, r.bottom, tracciaDi(track));
  });
  b.addEventListener('keydown', (ev) => ev.stopPropagation());
  return b;
}

const brani = (n) => n + (n === 1 ? ' brano' : ' brani');

// A row of the track list; what it plays and shows is its own state, so a redrawn list can give
// it another track.
function nuovaRigaBrano() {
  const riga = el('div', 'item');
  const info = el('div', 'item-info');
  info.append(el('div', 'item-title'), el('div', 'item-sub'));
  riga.append(el('div', 'item-cover'), info, bottoneMenu('item-kebab', () => riga._brano));
  attivabile(riga, () => suona(riga._ids, riga._pos, false));
  menuConTastoDestro(riga, () => riga._brano);
  riga._rigaBrano = true;
  return riga;
}

function vestiRigaBrano(riga, t, i, ids, classe, seconda) {
  if (riga.className !== classe) riga.className = classe;
  const id = t.id == null ? '' : String(t.id);
  if (riga.dataset.id !== id) riga.dataset.id = id;
  const cover = t.cover || '';
  if (riga._cover !== cover) {
    sfondo(riga.firstChild, cover);
    riga._cover = cover;
  }
  const [titolo, sotto] = riga.children[1].children;
  const testoTitolo = t.title == null ? '' : String(t.title);
  const testoSotto = seconda == null ? '' : String(seconda);
  window.MarnovikTesto.scrivi(titolo, testoTitolo);
  window.MarnovikTesto.scrivi(sotto, testoSotto);
  riga._brano = t;
  riga._pos = i;
  riga._ids = ids;
  return riga;
}

// A class set or taken away only when it changes, so a redraw of what is on screen writes nothing.
function segna(e, classe, acceso) {
  if (e.classList.contains(classe) !== acceso) e.classList.toggle(classe, acceso);
}

function renderTrackList(contenitore, tracks, { grid = false, sub = null } = {}) {
  if (!contenitore) return Promise.resolve();
  segna(contenitore, 'grid-view', !!grid);
  segna(contenitore, 'list-view', !grid);
  const lista = Array.isArray(tracks) ? tracks : [];
  if (lista.length === 0) {
    return window.MarnovikAFette(contenitore, 1, () => el('p', 'empty-state', 'Nessun brano.'), 1);
  }
  const ids = lista.map((t) => t.id);
  const classe = grid ? 'item grid' : 'item';
  return window.MarnovikAFette(
    contenitore,
    lista.length,
    (i, vecchia) => {
      const t = lista[i];
      const riga = vecchia && vecchia._rigaBrano ? vecchia : nuovaRigaBrano();
      return vestiRigaBrano(riga, t, i, ids, classe, typeof sub === 'function' ? sub(t, i) : t.artist);
    },
    window.MarnovikPrimaSchermata(grid),
  );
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
  window.MarnovikTesto.scrivi(nome, mostrato);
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
  window.MarnovikTesto.scrivi(titolo, primo.album ? primo.album : albumName);
  const meta = $('albumMeta');
  if (meta) meta.replaceChildren(window.MarnovikTesto.pezzo(conArtista ? artistName : primo.artist || ''), ' · ' + brani(tracks.length));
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
  window.MarnovikTesto.scrivi(titolo, r.title);
  window.MarnovikTesto.scrivi($('infoArtist'), r.artist);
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
  toast('Copiato: ' + window.MarnovikTesto.isola(titolo));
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
function chiaviDi(t) {
  const basso = (v) => (v == null ? '' : String(v).toLowerCase());
  const a = basso(t.title);
  const b = basso(t.artist);
  const c = basso(t.album);
  return [a, b, c, a + '\n' + b + '\n' + c];
}

function chiaviFino(fino) {
  const tracce = _libreriaVista;
  for (let i = _chiaviRicerca.length; i < fino; i++) _chiaviRicerca.push(chiaviDi(tracce[i]));
}

function chiaviRicerca() {
  chiaviFino(allTracks().length);
  return _chiaviRicerca;
}

// What a search reads of a new library (the keys, the artists, and the id indices beside them)
// is made while the search view is open, a slice at a time: made by the search that follows the
// pause in the typing, it took about 100 ms of it at 20,000 tracks.
async function preparaRicerca() {
  const tracce = allTracks();
  if (_libreriaPreparata === tracce) return;
  _libreriaPreparata = tracce;
  let i = 0;
  while (i < tracce.length) {
    const inizio = performance.now();
    do {
      i = Math.min(tracce.length, i + CONTROLLO);
      indicizzaFino(i);
      chiaviFino(i);
      contaArtistiFino(i);
    } while (i < tracce.length && performance.now() - inizio < FETTA_MS);
    if (i === tracce.length) break;
    await respira();
    // A newer library has its own preparation once the search view asks for it.
    if (allTracks() !== tracce) return;
  }
  listArtists();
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
  return punteggioChiavi(chiaviDi(track), track, tokens, preferiti, conti);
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

// The heading and list of the found tracks stay from one keystroke to the next.
let _braniTrovati = null;
function braniTrovati() {
  if (!_braniTrovati) {
    const titolo = el('h3', 'section-title', 'Brani ');
    const conto = el('span', 'section-count');
    titolo.append(conto);
    _braniTrovati = { titolo, conto, lista: el('div', 'items list-view') };
  }
  return _braniTrovati;
}

// The artists found: redrawn only when they differ from those on screen.
let _artistiMostrati = [];
function disegnaArtistiTrovati(area, artisti) {
  const uguali = artisti.length === _artistiMostrati.length && artisti.every((a, i) => a === _artistiMostrati[i]);
  if (uguali && (artisti.length === 0 ? area.childElementCount === 0 : area.childElementCount === 2)) return;
  _artistiMostrati = artisti;
  area.replaceChildren();
  if (artisti.length > 0) {
    const riga = el('div', 'cat-row');
    riga.append(...artisti.map(artistCard));
    area.append(el('h3', 'section-title', 'Artisti'), riga);
  }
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
  if (recenti) segna(recenti, 'hidden', true);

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

  if (artistiArea) disegnaArtistiTrovati(artistiArea, artisti);
  if (!risultati) return;
  if (tracks.length > 0) {
    const n = tracks.length;
    const conto = n === TETTO_RISULTATI ? 'primi ' + TETTO_RISULTATI : n === 1 ? '1 risultato' : n + ' risultati';
    const b = braniTrovati();
    if (b.conto.textContent !== conto) b.conto.textContent = conto;
    const ora = risultati.children;
    if (ora.length !== 2 || ora[0] !== b.titolo || ora[1] !== b.lista) risultati.replaceChildren(b.titolo, b.lista);
    // The rows of the previous keystroke are reused: only what differs is written.
    renderTrackList(b.lista, tracks);
    return;
  }
  risultati.replaceChildren(el('p', 'empty-state', 'Nessun brano per “' + testo + '”.'));
  const cerca = $('fetchSongBtn');
  if (cerca && !cerca.classList.contains('hidden')) {
    const b = el('button', 'btn primary empty-action');
    b.type = 'button';
    b.append(window.MarnovikIcona('icon-search'), el('span', '', 'Cercala online e aggiungila'));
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
  attivabile,
  coloreGenere,
  fmtDuration,
  loadCounts,
  suona,
  trackById,
  preparaRicerca,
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
  const tracce = allTracks();
  const posizioni = posizioniPerId();
  // With one track per id the few hearts are looked up rather than the library walked.
  if (posizioni.size === tracce.length && favs.size < tracce.length) {
    const pos = [];
    for (const id of favs) {
      const i = posizioni.get(id);
      if (i !== undefined) pos.push(i);
    }
    return pos.sort((a, b) => a - b).map((i) => tracce[i]);
  }
  return tracce.filter((t) => t && favs.has(t.id));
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
  const pref = s && typeof s.get === 'function' ? s.get() : null;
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

// On the profile source the clear reaches the account's history too, which every device shows:
// the question says so before the user agrees.
function chiediSvuotaCronologia() {
  const ui = window.MarnovikUI;
  if (!ui || typeof ui.confirm !== 'function') return Promise.resolve(false);
  const quali =
    store.activeSource === 'profile'
      ? 'Vengono cancellati tutti gli ascolti del tuo account, su ogni dispositivo, e quelli registrati su questo.'
      : 'Vengono cancellati tutti gli ascolti registrati su questo dispositivo.';
  return Promise.resolve(ui.confirm('Svuota la cronologia', quali + ' I brani e le playlist non si toccano.', 'Svuota'));
}

// ---- history view ----

let cronoRichiesta = 0;
// How many listens the view shows now, or null while it loads: the clear button goes by it.
let cronoMostrate = null;

async function renderHistory() {
  const host = $('historyContent');
  if (!host) return;
  const mia = ++cronoRichiesta;
  cronoMostrate = null;
  host.replaceChildren(el('p', 'sto-caricando', 'Carico la cronologia…'));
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
    host.prepend(el('p', 'history-nota',
      'La registrazione degli ascolti è spenta nelle Impostazioni: qui resta solo quello che era già stato salvato.'));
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
  cronoMostrate = gruppi.reduce((n, g) => n + g.voci.length, 0);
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
  const altro = el('button', 'btn ghost', 'Mostra altro');
  altro.type = 'button';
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
  const sezione = el('section', 'history-day');
  const n = gruppo.voci.length;
  const testa = el('div', 'history-head', el('h3', null, etichettaGiorno(gruppo.at)), el('span', 'history-conto', n === 1 ? '1 brano ascoltato' : n + ' brani ascoltati'));
  const righe = el('div', 'items list-view');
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

const mezzanotte = (momento) => {
  const d = new Date(momento);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};

// Whole days between local midnights, rounded: a day of 23 or 25 hours around a clock change
// still counts as one.
function giorniFa(momento) {
  return Math.round((mezzanotte(Date.now()) - mezzanotte(momento)) / 86400000);
}

function etichettaGiorno(momento) {
  const quando = new Date(momento);
  const giorni = giorniFa(quando);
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
    if (cronoMostrate === 0) {
      toast('La cronologia è già vuota.');
      return;
    }
    if (!(await chiediSvuotaCronologia())) return;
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
  chiediSvuotaCronologia,
  // for the track-start handler of the queue module
  logListen,
});


// ==== Home ====
// (the first screen: the greeting, the spotlight and the rows built from the library, the play
// counts, the favourites, the listening log and the account's statistics; the first-seen
// registry that dates the tracks; kept in one block so merges stay simple)

const CHIAVE_AVVISTAMENTI = 'orvalin_primo_avvistamento';
const GIORNI_NOVITA = 45;
const GIORNO_S = 86400;
const TETTO_RIPRENDI = 8;
const TETTO_NUOVE = 14;
const TETTO_PER_TE = 14;
const TETTO_PREFERITI = 14;
const TETTO_TOP_BRANI = 12;
const TETTO_TOP_ARTISTI = 12;
const TETTO_TOP_PLAYLIST = 12;
const TETTO_ESPLORA = 14;
const TETTO_GRUPPO = 8;
const TETTO_FATTI = 2;
const SEMI_NUOVI = 6;
const SEMI_PREFERITI = 3;
const LOG_ESCLUSI = 25;

const haCampo = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const ascolti = (n) => n + (n === 1 ? ' ascolto' : ' ascolti');
// Italian grouping also for four digits ("1.234"), which the locale data leaves ungrouped.
const formatoNumero = (n) => {
  const v = Math.round(Number(n) || 0);
  return (v < 0 ? '-' : '') + String(Math.abs(v)).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
};
// The tilt follows a pointer: a touch screen would only leave the card askew.
const puntatoreSospeso = !(typeof window.matchMedia === 'function' && window.matchMedia('(hover: none)').matches);

// ---- the first-seen registry ----

// One registry per source: device and account ids differ, and a mixed registry would date an
// account's tracks by the day the device library was first seen.
function chiaveAvvistamenti() {
  return CHIAVE_AVVISTAMENTI + '_' + (store.activeSource === 'profile' ? 'profile' : 'device');
}

function leggiRegistro() {
  const v = leggi(chiaveAvvistamenti(), {});
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

// Home is drawn at every track start: the registry of an unchanged library and an unchanged
// stored text is the one worked out last time.
let _registroVisto = null;

function registraAvvistamenti() {
  const tracce = allTracks();
  const chiave = chiaveAvvistamenti();
  let testo = null;
  try {
    testo = localStorage.getItem(chiave);
  } catch {
    testo = null;
  }
  const v = _registroVisto;
  if (v && v.tracce === tracce && v.chiave === chiave && v.testo === testo) return v.registro;
  const registro = leggiRegistro();
  const fatto = registraSu(tracce, registro, chiave);
  let scritto = testo;
  try {
    scritto = localStorage.getItem(chiave);
  } catch {
    scritto = null;
  }
  _registroVisto = { tracce, chiave, testo: scritto, registro: fatto };
  return fatto;
}

function registraSu(tracce, registro, chiave) {
  if (tracce.length === 0) return registro;
  const ids = new Set();
  for (const t of tracce) if (t && t.id) ids.add(String(t.id));
  const chiavi = Object.keys(registro);
  let noti = 0;
  for (const id of ids) if (haCampo(registro, id)) noti++;
  // Another source's registry read before the store learnt the source: neither used nor touched.
  if (noti === 0 && chiavi.length > 0) return {};
  const primaVolta = chiavi.length === 0;
  const ora = Math.floor(Date.now() / 1000);
  let cambiato = false;
  for (const id of ids) {
    if (haCampo(registro, id)) continue;
    registro[id] = primaVolta ? 0 : ora;
    cambiato = true;
  }
  // Storage has a quota: ids that left the library go.
  for (const id of chiavi) {
    if (ids.has(id)) continue;
    delete registro[id];
    cambiato = true;
  }
  if (cambiato) scrivi(chiave, registro);
  return registro;
}

// Seconds since 1970; 0 when unknown.
function dataArrivo(t, registro) {
  const propria = Number(t.addedAt) || 0;
  if (propria) return propria;
  return registro && t.id != null && haCampo(registro, t.id) ? Number(registro[t.id]) || 0 : 0;
}

function nuoveDa(registro, max) {
  const limite = Math.floor(Date.now() / 1000) - GIORNI_NOVITA * GIORNO_S;
  const dentro = [];
  allTracks().forEach((t, i) => {
    if (!t) return;
    const d = dataArrivo(t, registro);
    if (d > limite) dentro.push({ t, d, i });
  });
  dentro.sort((a, b) => b.d - a.d || a.i - b.i);
  return dentro.slice(0, max).map((x) => x.t);
}

function nuoveAggiunte(max) {
  return nuoveDa(registraAvvistamenti(), max);
}

// ---- suggestions ----

function suggerimenti(semi, log, max) {
  if (semi.length === 0) return [];
  const c = window.MarnovikCatalog;
  if (!c || typeof c.scoreCandidates !== 'function') return [];
  const memo = punteggiDiSemi(c, semi);
  const tracce = memo.tracce;
  const totali = sommeDiSemi(memo, semi);
  const fuori = new Set(semi.map((t) => t.id));
  for (const e of log.slice(0, LOG_ESCLUSI)) {
    const id = e && (e.id || e.trackId);
    if (id) fuori.add(id);
  }
  // The kept sums stay as they are: the excluded positions are skipped instead.
  const saltati = new Set();
  const posizioni = posizioniPerId();
  for (const id of fuori) {
    const i = posizioni.get(id);
    if (i !== undefined) saltati.add(i);
  }
  // Equal totals keep library order.
  const positivi = [];
  for (let i = 0; i < tracce.length; i++) if (totali[i] > 0 && !saltati.has(i)) positivi.push(i);
  return primiPer(positivi, max, (i) => totali[i]).map((i) => tracce[i]);
}

// The `max` items of `lista` with the highest `valore`, highest first; equal values keep list
// order, as a stable sort would, without sorting thousands of items for a dozen.
function primiPer(lista, max, valore) {
  const scelti = [];
  const valori = [];
  for (const x of lista) {
    const v = valore(x);
    if (scelti.length === max && !(v > valori[max - 1])) continue;
    let j = scelti.length < max ? scelti.length : max - 1;
    while (j > 0 && valori[j - 1] < v) {
      scelti[j] = scelti[j - 1];
      valori[j] = valori[j - 1];
      j--;
    }
    scelti[j] = x;
    valori[j] = v;
  }
  return scelti;
}

// A seed's scores depend only on the seed and the library, while Home is redrawn at every track
// start: they are kept, by library position, for the library and the seeds of the last drawing.
// The listening log's exclusions are applied when they are summed.
let _punteggiSemi = { tracce: null, perSeme: new Map() };

function punteggiDiSemi(c, semi) {
  const tracce = allTracks();
  const prima = _punteggiSemi.tracce === tracce ? _punteggiSemi.perSeme : new Map();
  const perSeme = new Map();
  for (const seme of semi) {
    if (!perSeme.has(seme.id)) perSeme.set(seme.id, prima.get(seme.id) || punteggiDiSeme(c, seme));
  }
  _punteggiSemi = { tracce, perSeme };
  return _punteggiSemi;
}

function punteggiDiSeme(c, seme) {
  const pos = [];
  const punti = [];
  raccogliPunteggi(c, seme, pos, punti, 0, Infinity);
  return { pos: Int32Array.from(pos), punti: Float64Array.from(punti) };
}

// The positive scores of the library positions from `da` up to `a`, in library order.
function raccogliPunteggi(c, seme, pos, punti, da, a) {
  const posizioni = posizioniPerId();
  for (const cand of c.scoreCandidates(seme, { exclude: new Set([seme.id]), da, a })) {
    const i = posizioni.get(cand.track.id);
    if (cand.score > 0 && i !== undefined) {
      pos.push(i);
      punti.push(cand.score);
    }
  }
}

// Scores a part of the library for one of the seeds not kept yet, ahead of the drawing that reads
// them, keeping the others; a seed is kept once the whole library is scored for it. False when
// every seed is kept.
const FETTA_SEME = 10000;
let _semeInCorso = null;

function tieniUnSeme(c, semi) {
  const tracce = allTracks();
  if (_punteggiSemi.tracce !== tracce) _punteggiSemi = { tracce, perSeme: new Map() };
  const seme = semi.find((s) => !_punteggiSemi.perSeme.has(s.id));
  if (!seme) return false;
  let v = _semeInCorso;
  if (!v || v.tracce !== tracce || v.id !== seme.id) v = _semeInCorso = { tracce, id: seme.id, pos: [], punti: [], fatte: 0 };
  const a = Math.min(tracce.length, v.fatte + FETTA_SEME);
  raccogliPunteggi(c, seme, v.pos, v.punti, v.fatte, a);
  v.fatte = a;
  if (a >= tracce.length) {
    _punteggiSemi.perSeme.set(seme.id, { pos: Int32Array.from(v.pos), punti: Float64Array.from(v.punti) });
    _semeInCorso = null;
  }
  return true;
}

// Sums by library position: a drawing adds tens of thousands of scores, and the seeds seldom
// change between two drawings, so the sums of the last seeds are kept with them.
let _sommeSemi = { tracce: null, ids: [], totali: null };

function sommeDiSemi(memo, semi) {
  const ids = semi.map((t) => t.id);
  const v = _sommeSemi;
  if (v.tracce === memo.tracce && v.ids.length === ids.length && v.ids.every((id, k) => id === ids[k])) return v.totali;
  const totali = new Float64Array(memo.tracce.length);
  for (const id of ids) {
    const { pos, punti } = memo.perSeme.get(id);
    for (let k = 0; k < pos.length; k++) totali[pos[k]] += punti[k];
  }
  _sommeSemi = { tracce: memo.tracce, ids, totali };
  return totali;
}

// The seeds: the newest arrivals and the first favourites, as the drawing already has them.
const semiPerTe = (nuove, preferiti) => nuove.slice(0, SEMI_NUOVI).concat(preferiti.slice(0, SEMI_PREFERITI));

function perTe(max, nuove = nuoveAggiunte(SEMI_NUOVI), preferiti = favoriteTracks()) {
  return suggerimenti(semiPerTe(nuove, preferiti), loadListenLog(), max);
}

// Home is drawn in one step, but what that step reads of a new library (its indices, the
// arrivals, each seed's scores, the artists, the mixes) is worked out before it, a piece per task:
// in one piece a library of 50,000 tracks held the window for a fifth of a second. With the
// library unchanged every piece is already kept and this costs next to nothing.
const LIBRERIA_GRANDE = 2000;

async function preparaHome() {
  const c = window.MarnovikCatalog;
  let da = performance.now();
  const grande = allTracks().length > LIBRERIA_GRANDE;
  // A piece that found its result kept lets the next follow at once; a small library goes in one.
  const passo = async () => {
    if (grande && performance.now() - da > 2) await respira();
    da = performance.now();
  };
  await passo();
  const registro = registraAvvistamenti();
  await passo();
  const nuove = nuoveDa(registro, TETTO_NUOVE);
  await passo();
  const semi = semiPerTe(nuove, favoriteTracks());
  if (semi.length && c && typeof c.scoreCandidates === 'function') {
    while (tieniUnSeme(c, semi)) await passo();
    sommeDiSemi(punteggiDiSemi(c, semi), semi);
    await passo();
  }
  listArtists();
  await passo();
  if (c && typeof c.availableGenreMixes === 'function') c.availableGenreMixes();
  await passo();
}

// ---- texts ----

function saluto(nome) {
  const ora = new Date().getHours();
  const s = ora < 5 ? 'Buonanotte' : ora < 12 ? 'Buongiorno' : ora < 18 ? 'Buon pomeriggio' : 'Buonasera';
  return nome ? s + ', ' + nome : s;
}

function quandoBreve(ms) {
  const n = Number(ms);
  if (!n || !Number.isFinite(n)) return '';
  const giorni = giorniFa(n);
  if (giorni <= 0) return 'oggi';
  if (giorni === 1) return 'ieri';
  if (giorni <= 6) return giorni + ' giorni fa';
  if (giorni <= 30) {
    const settimane = Math.round(giorni / 7);
    return settimane === 1 ? 'una settimana fa' : settimane + ' settimane fa';
  }
  const mesi = Math.round(giorni / 30);
  return mesi === 1 ? 'un mese fa' : mesi + ' mesi fa';
}

function quandoAggiunto(track, registro) {
  const secondi = dataArrivo(track || {}, registro || {});
  return secondi ? 'Aggiunto ' + quandoBreve(secondi * 1000) : '';
}

// ---- play counts of this drawing ----

// The stored counts in one pass, in stored order, each with its track: the recent row, the
// charts and the totals are all taken from these records.
function vociAscolti(conti) {
  const voci = [];
  for (const [id, e] of Object.entries(conti)) {
    if (!e || typeof e !== 'object') continue;
    voci.push({ id, c: typeof e.c === 'number' ? e.c : null, at: Number(e.at) || 0, t: trackById(id) });
  }
  return voci;
}

// A track's count as the drawing shows it, looked up for the few tracks shown rather than
// copied for every counted one.
function mappaAscolti(stats, conti) {
  const locali = conti || {};
  // The server also counts the listens of the account's other devices.
  const server = new Map();
  const top = stats && Array.isArray(stats.topTracks) ? stats.topTracks : [];
  for (const t of top) if (t && t.id && typeof t.plays === 'number') server.set(t.id, t.plays);
  return {
    get(id) {
      if (server.has(id)) return server.get(id);
      // Stored counts are keyed by text: an id of another type has none.
      const e = typeof id === 'string' && haCampo(locali, id) ? locali[id] : null;
      return e && typeof e.c === 'number' ? e.c : undefined;
    },
  };
}

function ripresaLocale(voci) {
  return primiPer(
    voci.filter((v) => v.t),
    TETTO_RIPRENDI,
    (v) => v.at,
  ).map((v) => v.t);
}

function braniPiuAscoltati(voci) {
  return primiPer(
    voci.filter((v) => v.c > 0 && v.t),
    TETTO_TOP_BRANI,
    (v) => v.c,
  ).map((v) => v.t);
}

function quandoAscoltato(conti, id) {
  const e = id != null && haCampo(conti, id) ? conti[id] : null;
  return e ? quandoBreve(e.at) : '';
}

// ---- the spotlight ----

function fattoConto(gruppo) {
  return gruppo.length > 1 ? 'Poi altri ' + (gruppo.length - 1) + ' brani' : '';
}

// `mappa` is the drawing's play-counts map, with the server's numbers; `registro` its first-seen
// registry.
function sceltaRiflettore(ripresa, preferiti, nuove, conti, mappa, registro) {
  if (ripresa.length > 0) {
    const t = ripresa[0];
    const visto = quandoAscoltato(conti || {}, t.id);
    return {
      fonte: 'ripresa', track: t, gruppo: ripresa, occhiello: 'Riprendi da dove eri', azione: 'Riprendi',
      fatti: [visto ? 'Ascoltato ' + visto : '', fattoConto(ripresa)],
    };
  }
  if (preferiti.length > 0) {
    const gruppo = preferiti.slice(0, TETTO_GRUPPO);
    const n = mappa.get(gruppo[0].id) || 0;
    return {
      fonte: 'preferito', track: gruppo[0], gruppo,
      occhiello: preferiti.length === 1 ? 'Il tuo preferito' : 'Dai tuoi preferiti', azione: 'Riproduci',
      fatti: [n > 0 ? ascolti(n) : '', fattoConto(gruppo)],
    };
  }
  if (nuove.length > 0) {
    const gruppo = nuove.slice(0, TETTO_GRUPPO);
    return {
      fonte: 'novita', track: gruppo[0], gruppo, occhiello: 'Appena arrivato', azione: 'Riproduci',
      fatti: [quandoAggiunto(gruppo[0], registro), fattoConto(gruppo)],
    };
  }
  const tracce = allTracks();
  if (tracce.length === 0) return null;
  let migliore = null;
  let data = -1;
  for (const t of tracce) {
    if (!t) continue;
    const d = dataArrivo(t, registro);
    if (d > data) {
      migliore = t;
      data = d;
    }
  }
  if (!migliore) return null;
  return {
    fonte: 'libreria', track: migliore, gruppo: [migliore], occhiello: 'Dalla tua libreria', azione: 'Riproduci',
    fatti: [quandoAggiunto(migliore, registro)],
  };
}

function bottoneAzione(classe, nome, etichetta, fai) {
  const b = el('button', 'rif-azione btn ghost ' + classe);
  b.type = 'button';
  b.title = etichetta;
  b.setAttribute('aria-label', etichetta);
  b.append(window.MarnovikIcona(nome), el('span', 'rif-azione-testo', etichetta));
  b.addEventListener('click', fai);
  return b;
}

function riflettore(track, gruppo, scelta) {
  const t = track || {};
  const ids = (gruppo && gruppo.length ? gruppo : [t]).map((x) => x.id);
  const blocco = el('div', 'home-riflettore');
  const card = el('button', 'rif-card');
  card.type = 'button';
  card.dataset.id = t.id == null ? '' : String(t.id);
  const titolo = t.title ? String(t.title) : '';
  card.setAttribute('aria-label', scelta.azione + ' ' + (titolo || 'il brano') + (t.artist ? ' di ' + t.artist : ''));

  const fondo = el('div', 'rif-sfondo');
  fondo.setAttribute('aria-hidden', 'true');
  if (t.cover) sfondo(fondo, t.cover);
  const copertina = el('div', 'rif-cover');
  const src = api.coverSrc(t.cover);
  if (src) {
    const img = document.createElement('img');
    img.alt = '';
    img.decoding = 'async';
    img.src = src;
    copertina.append(img);
  } else {
    copertina.classList.add('rif-cover-vuota');
    copertina.append(el('span', 'rif-iniziale', titolo.trim() ? titolo.trim().charAt(0).toUpperCase() : '?'));
  }
  const testo = el('div', 'rif-testo');
  testo.append(el('div', 'rif-occhiello', scelta.occhiello), el('h2', 'rif-titolo', titolo));
  const meta = [t.artist, t.album, t.year].filter((x) => x != null && x !== '' && x !== 0).join(' · ');
  testo.append(el('div', 'rif-meta', meta));
  const fatti = (scelta.fatti || []).filter(Boolean).slice(0, TETTO_FATTI);
  if (fatti.length) {
    const riga = el('div', 'rif-fatti');
    for (const f of fatti) riga.append(el('span', 'rif-fatto', f));
    testo.append(riga);
  }
  card.append(fondo, copertina, testo);
  card.addEventListener('click', () => suona(ids, 0, false));
  menuConTastoDestro(card, t);

  const azioni = el('div', 'rif-azioni');
  azioni.append(
    bottoneAzione('rif-casuale', 'icon-shuffle', 'In ordine casuale', () => {
      if (ids.length >= 2) {
        suona(ids, 0, true);
        return;
      }
      const c = window.MarnovikCatalog;
      const p = c && typeof c.smartShuffle === 'function' ? c.smartShuffle(t) : undefined;
      if (p && typeof p.then === 'function') p.then(undefined, (err) => console.error('Radio non avviata:', err));
    }),
    bottoneAzione('rif-coda', 'icon-queue', 'Metti in coda', () => {
      Promise.resolve()
        .then(() => api.enqueue(t.id))
        .then(
          () => toast(window.MarnovikTesto.virgolette(titolo) + ' aggiunto alla coda.'),
          () => toast('Non sono riuscito ad aggiungerlo alla coda.'),
        );
    }),
  );
  blocco.append(card, azioni);
  return blocco;
}

// ---- sections ----

// The class goes on at the pointer's first visit: a perspective on every card of the row would
// cost layout at each redraw, and Home is redrawn at every track start.
function inclinabile(card) {
  if (!puntatoreSospeso) return card;
  // The tilt's own listeners too wait for that first visit: most cards of a drawing get none.
  card.addEventListener('pointerenter', () => inclina(card), { once: true });
  return card;
}

function inclina(card) {
  card.classList.add('card-3d');
  card.addEventListener('pointermove', (ev) => {
    const r = card.getBoundingClientRect();
    if (!r.width || !r.height) return;
    const x = (ev.clientX - r.left) / r.width - 0.5;
    const y = (ev.clientY - r.top) / r.height - 0.5;
    card.style.setProperty('--rx', (-9 * y).toFixed(2) + 'deg');
    card.style.setProperty('--ry', (11 * x).toFixed(2) + 'deg');
    card.style.setProperty('--lx', ((x + 0.5) * 100).toFixed(1) + '%');
    card.style.setProperty('--ly', ((y + 0.5) * 100).toFixed(1) + '%');
  });
  card.addEventListener('pointerleave', () => {
    card.style.removeProperty('--rx');
    card.style.removeProperty('--ry');
  });
}

function intestazione(titolo, occhiello) {
  const testa = el('div', 'home-section-head');
  if (occhiello) testa.append(el('div', 'section-eyebrow', occhiello));
  testa.append(el('h3', 'section-title', titolo));
  return testa;
}

function rowSection(titolo, carte, occhiello, misura) {
  const sezione = el('section', 'home-section');
  const riga = el('div', misura === 'xl' ? 'cat-row cat-row-xl' : 'cat-row');
  riga.append(...carte);
  sezione.append(intestazione(titolo, occhiello), riga);
  return sezione;
}

// One large row per drawing: the first row that is actually shown takes it.
let _rigaGrandeLibera = true;
function misuraProssimaRiga() {
  if (!_rigaGrandeLibera) return '';
  _rigaGrandeLibera = false;
  return 'xl';
}

function aggiungiRiga(host, titolo, carte, occhiello) {
  if (carte.length === 0) return;
  host.append(rowSection(titolo, carte, occhiello, misuraProssimaRiga()));
}

function barraStatistiche(ascoltiTot, distinti) {
  const box = el('div', 'home-stats');
  const cella = (n, uno, tanti) => {
    const v = Number(n) || 0;
    const c = el('div', 'home-stat-cell');
    c.append(el('strong', 'home-stat-num', formatoNumero(v)), el('span', 'home-stat-label', v === 1 ? uno : tanti));
    return c;
  };
  box.append(
    cella(ascoltiTot, 'ascolto', 'ascolti'),
    cella(distinti, 'brano diverso', 'brani diversi'),
    cella(allTracks().length, 'in libreria', 'in libreria'),
  );
  return box;
}

function fasciaGuastoRete() {
  const p = el('p', 'history-nota home-rete', 'Non riesco a raggiungere il server: questi sono i dati salvati su questo dispositivo. ');
  const b = el('button', 'linklike', 'Riprova');
  b.type = 'button';
  b.addEventListener('click', () => {
    renderHome().catch((err) => console.error('Disegno della Home:', err));
  });
  p.append(b);
  return p;
}

function emptyHome(host) {
  if (store.activeSource === 'profile') {
    host.append(
      statoVuoto({
        icona: 'icon-account',
        titolo: "La libreria dell'account è vuota",
        testo:
          "Su questo account non c'è ancora nessun brano. Puoi aggiungerne dal pannello Profilo, o tornare ad ascoltare la musica di questo dispositivo.",
        azione: { testo: 'Apri il Profilo', fai: () => vaiA('profile') },
      }),
    );
    return;
  }
  const box = statoVuoto({
    icona: 'icon-folder',
    titolo: "Non c'è ancora musica",
    testo: "Scegli la cartella dove tieni i tuoi brani, oppure collega l'account Tandrel e ascolta la libreria del server.",
    azione: { testo: 'Scegli la musica', fai: scegliCartellaMusica },
  });
  const collega = el('button', 'btn ghost sv-azione', "Collega l'account Tandrel");
  collega.type = 'button';
  collega.addEventListener('click', () => vaiA('profile'));
  box.append(collega);
  host.append(box);
}

function cartaPlaylist(p) {
  const c = carta('cat-card', p.cover, p.title, ascolti(Number(p.plays) || 0), false);
  attivabile(c, () => {
    const pl = window.MarnovikPlaylists;
    if (pl && typeof pl.openPlaylistById === 'function') pl.openPlaylistById(p.id);
    else vaiA('playlists');
  });
  return c;
}

// Every entry's count goes to each artist its tag names; names meet lower-cased.
function artistiPiuAscoltati(voci) {
  const perNome = new Map();
  for (const v of voci) {
    const n = v.c;
    const t = v.t;
    if (!(n > 0) || !t) continue;
    for (const nome of splitArtists(t.artist)) {
      const k = nome.toLowerCase();
      const a = perNome.get(k);
      if (a) {
        a.plays += n;
        if (!a.cover && t.cover) a.cover = t.cover;
      } else {
        perNome.set(k, { name: nome, plays: n, cover: t.cover || null });
      }
    }
  }
  return primiPer(perNome.values(), TETTO_TOP_ARTISTI, (a) => a.plays);
}

// ---- the reserved-access notice ----

// A refused load writes the notice into homeContent. It stays until the user acts: a tab
// change, or a load or refresh that succeeds (the store then holds another library). Redraws
// nobody asked for (after a track start, a heart, the favourites alignment, the end of the
// start-up) leave it alone.
let _avviso = null;
// Each notice is noted once: one the user dismissed is not taken up again.
const _avvisiNotati = new WeakSet();

function notaAvviso(host) {
  const p = host.firstElementChild;
  if (!p || !p.classList.contains('paywall') || _avvisiNotati.has(p)) return;
  _avvisiNotati.add(p);
  _avviso = { nodo: p, libreria: store.tracks };
}

function avvisoTrattenuto(host) {
  notaAvviso(host);
  if (!_avviso) return false;
  if (!host.contains(_avviso.nodo) || store.tracks !== _avviso.libreria) {
    _avviso = null;
    return false;
  }
  return true;
}

(function () {
  const host = $('homeContent');
  if (host && typeof MutationObserver === 'function') new MutationObserver(() => notaAvviso(host)).observe(host, { childList: true });
  document.addEventListener(
    'click',
    (ev) => {
      if (ev.target && typeof ev.target.closest === 'function' && ev.target.closest('.tab')) _avviso = null;
    },
    true,
  );
})();

// ---- drawing ----

const rigaCaricoHome = () => el('p', 'sto-caricando', 'Carico la tua Home…');
const rigaAttesaStatistiche = () => el('p', 'sto-caricando home-attesa', "Carico le statistiche dell'account…");

const chiedi = (f) => Promise.resolve().then(f);

// How long a drawing waits for its three calls before it shows what has come: a server that
// answers at once gives one drawing, a slow one holds nothing but its own part.
const ATTESA_HOME_MS = 300;

// The last statistics that came, for the library and source they were asked for: a redraw while
// the next answer is slow shows them rather than taking the rows away.
let _ultimeStatistiche = null;

function statisticheTenute() {
  const u = _ultimeStatistiche;
  return u && u.libreria === store.tracks && u.fonte === store.activeSource ? { s: u.s } : null;
}

async function renderHome() {
  const host = $('homeContent');
  if (!host) return;
  if (!host.dataset.loaded && !avvisoTrattenuto(host)) host.replaceChildren(rigaCaricoHome());
  const libreria = store.tracks;
  const fonte = store.activeSource;
  const stato = { nome: null, piano: null, risposta: null };
  const nome = chiedi(() => api.getProfileUsername()).then((n) => (stato.nome = typeof n === 'string' ? n : null), () => null);
  const stats = chiedi(() => api.getStats()).then(
    (s) => {
      stato.risposta = { s };
      _ultimeStatistiche = { libreria, fonte, s };
    },
    () => {
      stato.risposta = { guasto: true };
      if (_ultimeStatistiche && _ultimeStatistiche.libreria === libreria) _ultimeStatistiche = null;
    },
  );
  const piano = chiedi(() => api.getPlan()).then((p) => (stato.piano = p), () => null);
  let finite = false;
  const tutte = Promise.all([nome, piano, stats]).then(() => (finite = true));
  let timer = null;
  const attesa = new Promise((fatto) => (timer = setTimeout(fatto, ATTESA_HOME_MS)));
  await Promise.all([preparaHome(), Promise.race([tutte, attesa])]);
  clearTimeout(timer);
  // Answers of another source, once the source has changed, belong to no drawing.
  const valida = () => store.activeSource === fonte;
  const disegna = () => disegnaHome(host, stato.nome, stato.risposta || statisticheTenute() || { attesa: true }, stato.piano);
  disegna();
  if (finite) return;
  const prima = stato.risposta;
  // The header follows the name and the plan as they come; the view, the statistics.
  nome.then(() => valida() && testataHome(stato.nome, stato.piano));
  piano.then(() => valida() && testataHome(stato.nome, stato.piano));
  await tutte;
  if (valida() && stato.risposta !== prima) disegna();
}

function testataHome(nome, piano) {
  const saluti = $('homeGreeting');
  if (saluti) saluti.textContent = saluto(nome);
  const tracce = allTracks();
  const sotto = $('homeSubtitle');
  if (sotto) sotto.textContent = tracce.length ? tracce.length + ' brani nella tua libreria' : '';
  const badge = $('homeMaxBadge');
  if (badge) badge.classList.toggle('hidden', !(piano && piano.max === true));
}

// The first `max` records of a reply that `tieni` accepts: a reply may hold far more than a row
// shows, and what it lists may be missing here.
function primiValidi(lista, max, tieni) {
  const presi = [];
  if (!Array.isArray(lista)) return presi;
  for (let i = 0; i < lista.length && presi.length < max; i++) {
    const x = lista[i];
    if (x && typeof x === 'object' && tieni(x)) presi.push(x);
  }
  return presi;
}

// A card plays or opens only what this library holds: the statistics count listens of tracks,
// artists and playlists that may not be here (or a library that did not load).
const nellaLibreria = (t) => trackById(t.id) !== undefined;
function artistaNellaLibreria(a) {
  if (a.name == null || a.name === '') return false;
  listArtists();
  return _contoArtisti.perNome.has(String(a.name).toLowerCase());
}
function playlistPresente(p) {
  const pl = window.MarnovikPlaylists;
  return !!(pl && typeof pl.playlistById === 'function' && pl.playlistById(p.id));
}

// The account has listens but no library reached the page: what the statistics name cannot play.
function libreriaNonArrivata() {
  const ui = window.MarnovikUI;
  return statoVuoto({
    icona: 'icon-account',
    titolo: "La libreria dell'account non è arrivata",
    testo: "I tuoi ascolti ci sono, ma i brani dell'account non sono stati caricati: finché non arrivano non posso riprodurli.",
    azione: {
      testo: 'Riprova',
      fai: () => {
        const p = ui && typeof ui.ricaricaLibreria === 'function' ? ui.ricaricaLibreria() : renderHome();
        Promise.resolve(p).catch((err) => console.error('Ricarica della libreria:', err));
      },
    },
  });
}

// One synchronous step from the first change to the last: of two drawings in flight, the one
// that finishes last is shown whole.
function disegnaHome(host, nome, risposta, piano) {
  testataHome(nome, piano);
  if (avvisoTrattenuto(host)) return;

  host.dataset.loaded = 'true';
  _rigaGrandeLibera = true;
  const vista = document.createDocumentFragment();
  const stats = risposta.s && typeof risposta.s === 'object' && !Array.isArray(risposta.s) ? risposta.s : null;
  if (risposta.guasto) vista.append(fasciaGuastoRete());

  const conti = loadCounts();
  const voci = vociAscolti(conti);
  const mappa = mappaAscolti(stats, conti);
  const recenti = stats ? primiValidi(stats.recent, TETTO_RIPRENDI, nellaLibreria) : [];
  const ripresa = recenti.length ? recenti : ripresaLocale(voci);
  const registro = registraAvvistamenti();
  const nuove = nuoveDa(registro, TETTO_NUOVE);
  const preferiti = favoriteTracks();

  const scelta = sceltaRiflettore(ripresa, preferiti, nuove, conti, mappa, registro);
  if (scelta) vista.append(riflettore(scelta.track, scelta.gruppo, scelta));
  const idRiflettore = scelta ? scelta.track.id : undefined;

  if (ripresa.length >= 2) {
    const resto = ripresa.slice(1);
    const coda = resto.map((t) => t.id);
    aggiungiRiga(vista, 'Ascoltati di recente', resto.map((t) => trackCard(t, { sub: quandoAscoltato(conti, t.id), coda })), 'La tua cronologia');
  }

  const daNovita = scelta && scelta.fonte === 'novita';
  aggiungiRiga(
    vista,
    'Nuove aggiunte',
    nuove.filter((t) => !daNovita || t.id !== idRiflettore).map((t) => inclinabile(trackCard(t, { sub: t.year ? String(t.year) : '' }))),
    daNovita ? 'Gli altri arrivi' : 'Appena arrivate',
  );

  aggiungiRiga(vista, 'Per te', perTe(TETTO_PER_TE, nuove, preferiti).map((t) => trackCard(t)), 'Scelti sulle tue ultime aggiunte');

  const daPreferiti = scelta && scelta.fonte === 'preferito';
  aggiungiRiga(
    vista,
    'I tuoi preferiti',
    preferiti
      .filter((t) => !daPreferiti || t.id !== idRiflettore)
      .slice(0, TETTO_PREFERITI)
      .map((t) => {
        const n = mappa.get(t.id) || 0;
        return trackCard(t, { sub: n > 0 ? ascolti(n) : '' });
      }),
    'Il cuore della libreria',
  );

  const c = window.MarnovikCatalog;
  const famiglie = c && typeof c.availableGenreMixes === 'function' ? c.availableGenreMixes() : [];
  if (famiglie.length >= 2 && typeof c.mixCard === 'function') aggiungiRiga(vista, 'Mix per te', famiglie.map((f) => c.mixCard(f)), 'Una radio per ogni umore');

  if (risposta.attesa) {
    // The statistics' rows fill in when their answer comes.
    vista.append(rigaAttesaStatistiche());
  } else if (stats) {
    aggiungiRiga(vista, 'Playlist che ascolti di più', primiValidi(stats.topPlaylists, TETTO_TOP_PLAYLIST, playlistPresente).map(cartaPlaylist), 'Le tue più suonate');
    const top = primiValidi(stats.topTracks, TETTO_TOP_BRANI, nellaLibreria);
    if (top.length) vista.append(rankedSection('I brani che ascolti di più', top));
    aggiungiRiga(vista, 'Artisti che ascolti di più', primiValidi(stats.topArtists, TETTO_TOP_ARTISTI, artistaNellaLibreria).map(artistCard), 'La tua classifica');
    vista.append(barraStatistiche(stats.totalListens, stats.distinctTracks));
    if (!top.length && !ripresa.length && !scelta) {
      const ascoltati = primiValidi(stats.recent, 1, () => true).length + primiValidi(stats.topTracks, 1, () => true).length > 0;
      // First, where it is read before the rows that stay (the playlists, the numbers).
      if (ascoltati && allTracks().length === 0) vista.prepend(libreriaNonArrivata());
      else emptyHome(vista);
    }
  } else {
    const top = braniPiuAscoltati(voci);
    if (top.length) vista.append(rankedSection('I brani che ascolti di più', top));
    aggiungiRiga(vista, 'Artisti che ascolti di più', artistiPiuAscoltati(voci).map(artistCard), 'La tua classifica');
    const esplora = listArtists().slice(0, TETTO_ESPLORA);
    aggiungiRiga(vista, 'Esplora artisti', esplora.map(artistCard), 'Dalla tua libreria');
    let totale = 0;
    let distinti = 0;
    for (const v of voci) {
      if (v.c > 0) {
        totale += v.c;
        distinti++;
      }
    }
    if (totale > 0) vista.append(barraStatistiche(totale, top.length ? distinti : 0));
    if (!top.length && !ripresa.length && !esplora.length && !scelta) emptyHome(vista);
  }
  host.replaceChildren(vista);
}

Object.assign(window.MarnovikCatalog, {
  renderHome,
  registraAvvistamenti,
});

// Start-up loads the library before the first drawing: the Home says so meanwhile.
{
  const host = $('homeContent');
  if (host && !host.dataset.loaded && !host.firstChild) host.append(rigaCaricoHome());
}
