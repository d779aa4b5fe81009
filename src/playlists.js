// The playlists: the list and its layouts, the shortcuts, the playlist menu, the create and edit
// dialog, the detail view with its tracks, adding tracks, the track menu's submenu and a
// playlist's offline download. Nothing is kept here between changes: after each one the whole
// list is asked again of the back end, so what is shown is what the active source holds.

const store = window.Marnovik;
const api = window.MarnovikAPI;
const { $, chiama, toast, elemento: el } = window.MarnovikAttrezzi;

const SCORCIATOIE_KEY = 'orvalin_scorciatoie';
const MAX_BRANI_MOSTRATI = 200;
const RITARDO_RICERCA_MS = 150;
const MARGINE_MENU = 8;

const ui = () => window.MarnovikUI;
const tra = window.MarnovikTesto.virgolette;
const testo = (v) => (v == null ? '' : String(v));

function icona(nome) {
  return window.MarnovikIcona(nome);
}

// Covers come from tags or the server: they reach CSS only through the bridge's escaping helper.
function copertina(classe, track) {
  const box = el('div', classe);
  const css = track && track.cover ? api.coverCss(track.cover) : 'none';
  if (css !== 'none') box.style.backgroundImage = css;
  return box;
}

// Tab stop and role "button", as the catalogue makes its rows (catalog.js loads after this file,
// before any row is drawn).
function rendiAttivabile(e, azione) {
  window.MarnovikCatalog.attivabile(e, azione);
}

// A row of the page's lists, its texts as text.
function rigaBase(classe, id, titolo, sotto) {
  const riga = el('div', classe);
  riga.dataset.id = testo(id);
  const info = el('div', 'item-info');
  info.append(el('div', 'item-title', titolo), el('div', 'item-sub', sotto || ''));
  return { riga, info };
}

// "⋮" opens its menu under itself; its click and keys do not reach the row.
function bottoneMenu(etichetta, apri) {
  const b = el('button', 'item-kebab', '⋮');
  b.type = 'button';
  b.setAttribute('aria-label', etichetta);
  b.addEventListener('click', (ev) => {
    ev.stopPropagation();
    const r = b.getBoundingClientRect();
    apri(r.left, r.bottom);
  });
  b.addEventListener('keydown', (ev) => ev.stopPropagation());
  return b;
}

const elenco = () => (Array.isArray(store.playlists) ? store.playlists : []);

// The playlists by id, made once for each list the back end gave: the shortcuts, the Home and
// the lookups by id would otherwise go through a list of many thousands at every view switch.
const indiciElenchi = new WeakMap();
function playlistById(id) {
  const lista = elenco();
  let perId = indiciElenchi.get(lista);
  if (!perId) {
    perId = new Map();
    // The first of two playlists with one id, as a search from the start would find.
    for (const p of lista) if (p && !perId.has(p.id)) perId.set(p.id, p);
    indiciElenchi.set(lista, perId);
  }
  return perId.get(id);
}
const libreria = () => (Array.isArray(store.tracks) ? store.tracks : []);
const tracceDi = (pl) => (pl && Array.isArray(pl.tracks) ? pl.tracks : []);

// The library's track of an id, from the catalogue's own index (loaded before any row is drawn).
const branoPerId = (id) => window.MarnovikCatalog.trackById(id);

// ---- shortcuts ----

function leggiScorciatoie() {
  try {
    const v = JSON.parse(localStorage.getItem(SCORCIATOIE_KEY));
    return Array.isArray(v) ? v.filter((id) => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

function scriviScorciatoie(ids) {
  try {
    localStorage.setItem(SCORCIATOIE_KEY, JSON.stringify(ids));
  } catch {
    // Storage full: the pin is lost, nothing else.
  }
}

function scorciatoia(nomeIcona, titolo, attiva, azione) {
  const b = el('button', attiva ? 'shortcut active' : 'shortcut');
  b.type = 'button';
  b.append(icona(nomeIcona), el('span', null, titolo));
  b.addEventListener('click', azione);
  return b;
}

function renderShortcuts() {
  for (const host of [$('sidebarShortcuts'), $('playlistShortcuts')]) {
    if (!host) continue;
    host.replaceChildren();
    host.append(
      scorciatoia('icon-heart', 'Preferiti', store.currentView === 'favorites', () => chiama(ui(), 'openFavorites')),
    );
    // Ids of the other source's collection stay stored, they are only not drawn.
    for (const id of leggiScorciatoie()) {
      const pl = playlistById(id);
      if (!pl) continue;
      const attiva = store.currentView === 'playlist' && !!currentOpenedPlaylist && currentOpenedPlaylist.id === id;
      host.append(scorciatoia('icon-playlist', testo(pl.title), attiva, () => openPlaylistById(id)));
    }
  }
}

function commutaScorciatoia(pl) {
  const ids = leggiScorciatoie();
  const fissata = ids.includes(pl.id);
  scriviScorciatoie(fissata ? ids.filter((id) => id !== pl.id) : [...ids, pl.id]);
  renderShortcuts();
  toast(tra(pl.title) + (fissata ? ' tolta dalle scorciatoie.' : ' aggiunta alle scorciatoie.'));
}

function dimenticaScorciatoia(id) {
  scriviScorciatoie(leggiScorciatoie().filter((x) => x !== id));
  renderShortcuts();
}

// ---- the list ----

const playlistList = $('playlistList');
const newPlaylistBtn = $('newPlaylistBtn');

// A row acts on the playlist it holds now, so a redraw can give it another: a refresh of a long
// collection writes only what changed.
function rigaPlaylist(pl) {
  const { riga, info } = rigaBase('item playlist-item', pl.id, pl.title, pl.description);
  const menu = bottoneMenu('Azioni playlist', (x, y) => apriMenuPlaylist(riga._playlist, x, y));
  riga.append(el('div', 'item-cover'), info, menu);
  rendiAttivabile(riga, () => openPlaylistView(riga._playlist));
  return vestiRigaPlaylist(riga, pl);
}

function vestiRigaPlaylist(riga, pl) {
  riga._playlist = pl;
  const id = testo(pl.id);
  if (riga.dataset.id !== id) riga.dataset.id = id;
  const prima = branoPerId(tracceDi(pl)[0]);
  const css = prima && prima.cover ? api.coverCss(prima.cover) : 'none';
  const sfondo = css === 'none' ? '' : css;
  if (riga._sfondo !== sfondo) {
    riga.firstChild.style.backgroundImage = sfondo;
    riga._sfondo = sfondo;
  }
  const [titolo, sotto] = riga.children[1].children;
  window.MarnovikTesto.scrivi(titolo, pl.title);
  window.MarnovikTesto.scrivi(sotto, pl.description || '');
  return riga;
}

// The first screen at once, the rest a slice a frame, as the library's lists: a list of many
// thousands fills in while the page answers, and stops when its view is hidden.
function renderPlaylists(listaDaMostrare) {
  if (!playlistList) return;
  const lista = Array.isArray(listaDaMostrare) ? listaDaMostrare : elenco();
  if (lista.length === 0) {
    const vuoto = () =>
      window.MarnovikVuoto({
        icona: 'icon-playlist',
        titolo: 'Nessuna playlist',
        testo: 'Le playlist tengono insieme i brani che vuoi ritrovare: creane una e riempila come vuoi.',
        azione: { testo: 'Crea playlist', fai: () => newPlaylistBtn && newPlaylistBtn.click() },
      });
    window.MarnovikAFette(playlistList, 1, vuoto, 1);
    return;
  }
  const prime = window.MarnovikPrimaSchermata(playlistList.classList.contains('grid-view'));
  window.MarnovikAFette(
    playlistList,
    lista.length,
    (i, vecchia) => (vecchia && vecchia._playlist ? vestiRigaPlaylist(vecchia, lista[i]) : rigaPlaylist(lista[i])),
    prime,
  );
}

async function refreshPlaylists() {
  const fresche = await api.getPlaylists();
  store.playlists = Array.isArray(fresche) ? fresche : [];
  renderPlaylists();
  renderShortcuts();
  if (currentOpenedPlaylist) {
    const id = currentOpenedPlaylist.id;
    const copia = playlistById(id);
    if (copia) openPlaylistView(copia, { senzaCambioVista: true });
  }
}

// ---- the playlist menu ----

const playlistMenu = $('playlistMenu');
const plmShortcutBtn = $('plmShortcutBtn');
const ctxBackdrop = $('ctxBackdrop');
let menuDi = null;

function menuAperto() {
  return !!playlistMenu && !playlistMenu.classList.contains('hidden');
}

function apriMenuPlaylist(pl, x, y) {
  if (!playlistMenu) return;
  menuDi = pl;
  if (plmShortcutBtn) {
    const fissata = leggiScorciatoie().includes(pl.id);
    plmShortcutBtn.replaceChildren(
      el('span', 'ctx-ico', '📌'),
      fissata ? ' Togli dalle scorciatoie' : ' Aggiungi a scorciatoia',
    );
  }
  if (ctxBackdrop) ctxBackdrop.classList.remove('hidden');
  playlistMenu.classList.remove('hidden');
  const w = playlistMenu.offsetWidth;
  const h = playlistMenu.offsetHeight;
  const m = MARGINE_MENU;
  playlistMenu.style.left = Math.min(Math.max(m, x), Math.max(m, window.innerWidth - w - m)) + 'px';
  playlistMenu.style.top = Math.min(Math.max(m, y), Math.max(m, window.innerHeight - h - m)) + 'px';
}

function chiudiMenuPlaylist() {
  if (playlistMenu) playlistMenu.classList.add('hidden');
  const menuBrano = $('contextMenu');
  if (ctxBackdrop && (!menuBrano || menuBrano.classList.contains('hidden'))) ctxBackdrop.classList.add('hidden');
  menuDi = null;
}

const AZIONI_MENU = {
  open: (pl) => openPlaylistView(pl),
  shortcut: (pl) => commutaScorciatoia(pl),
  edit: (pl) => openEditModal(pl),
  delete: (pl) => confirmDeletePlaylist(pl),
};

if (playlistMenu) {
  playlistMenu.addEventListener('click', (ev) => {
    const voce = ev.target.closest('[data-paction]');
    if (!voce || !playlistMenu.contains(voce) || !menuDi) return;
    const pl = menuDi;
    chiudiMenuPlaylist();
    const azione = Object.prototype.hasOwnProperty.call(AZIONI_MENU, voce.dataset.paction) ? AZIONI_MENU[voce.dataset.paction] : null;
    if (!azione) return;
    const r = azione(pl);
    if (r && typeof r.then === 'function') r.then(undefined, (err) => console.error('Menu della playlist:', err));
  });
}
document.addEventListener('click', (ev) => {
  if (menuAperto() && !playlistMenu.contains(ev.target)) chiudiMenuPlaylist();
});
if (ctxBackdrop) ctxBackdrop.addEventListener('click', () => menuAperto() && chiudiMenuPlaylist());

// ---- create and edit ----

const modal = $('modal');
const modalTitle = $('modalTitle');
const nameField = $('newPlaylistName');
const descField = $('newPlaylistDesc');
const createConfirm = $('createPlaylistConfirm');

function mostraModale(titolo, conferma, nome, descrizione, editId) {
  if (!modal) return;
  if (modalTitle) modalTitle.textContent = titolo;
  if (createConfirm) createConfirm.textContent = conferma;
  if (nameField) nameField.value = nome;
  if (descField) descField.value = descrizione;
  if (editId == null) delete modal.dataset.editId;
  else modal.dataset.editId = editId;
  modal.classList.remove('hidden');
  if (nameField) nameField.focus();
}

function openCreateModal() {
  mostraModale('Nuova playlist', 'Crea', '', '', null);
}

function openEditModal(pl) {
  if (!pl) return;
  mostraModale('Modifica playlist', 'Salva', testo(pl.title), testo(pl.description), testo(pl.id));
}

async function confermaModale() {
  const nome = nameField ? nameField.value.trim() : '';
  const descrizione = descField ? descField.value.trim() : '';
  if (!nome) return;
  const editId = modal ? modal.dataset.editId : undefined;
  try {
    if (editId != null) await api.updatePlaylist(editId, nome, descrizione);
    else await api.createPlaylist(nome, descrizione);
  } catch (err) {
    // What was typed stays in the open dialog, to try again.
    console.error('Salvataggio della playlist non riuscito:', err);
    return;
  }
  if (modal) {
    modal.classList.add('hidden');
    delete modal.dataset.editId;
  }
  await refreshPlaylists();
}

if (newPlaylistBtn) newPlaylistBtn.addEventListener('click', openCreateModal);
if (createConfirm) createConfirm.addEventListener('click', () => sottofondo(confermaModale(), 'Playlist'));
const closeModal = $('closeModal');
if (closeModal) closeModal.addEventListener('click', () => modal && modal.classList.add('hidden'));

function sottofondo(promessa, cosa) {
  if (promessa && typeof promessa.then === 'function') promessa.then(undefined, (err) => console.error(cosa + ':', err));
}

// ---- delete ----

async function confirmDeletePlaylist(pl) {
  const si = await chiama(
    ui(),
    'confirm',
    'Eliminare playlist?',
    tra(pl.title) + " verrà eliminata definitivamente. I brani non saranno cancellati dalla libreria, solo l'elenco della playlist.",
  );
  if (!si) return;
  try {
    await api.deletePlaylist(pl.id);
  } catch (err) {
    console.error('Eliminazione della playlist non riuscita:', err);
    return;
  }
  // The shortcut goes first, so none is drawn for a playlist that is no longer there.
  dimenticaScorciatoia(pl.id);
  await refreshPlaylists();
}

// ---- the detail view ----

let currentOpenedPlaylist = null;
const playlistTracks = $('playlistTracks');
const addTracksBtn = $('addTracksBtn');
const downloadPlaylistBtn = $('downloadPlaylistBtn');

function openPlaylistView(pl, opzioni) {
  if (!pl) return;
  currentOpenedPlaylist = pl;
  if (!(opzioni && opzioni.senzaCambioVista)) {
    if (store.currentView !== 'playlist') store._plOrigin = store.currentView;
    chiama(ui(), 'switchView', 'playlist');
  }
  const titolo = $('playlistTitle');
  window.MarnovikTesto.scrivi(titolo, pl.title);
  window.MarnovikTesto.scrivi($('playlistDescription'), pl.description);
  if (downloadPlaylistBtn) downloadPlaylistBtn.classList.toggle('hidden', store.activeSource !== 'profile');

  const cover = $('playlistCover');
  if (cover) {
    const elencati = new Set(tracceDi(pl));
    const prima = libreria().find((t) => t && elencati.has(t.id));
    const css = prima && prima.cover ? api.coverCss(prima.cover) : 'none';
    cover.style.backgroundImage = css === 'none' ? '' : css;
  }
  renderPlaylistTracks(pl);
  renderShortcuts();
}

function apriMenuBrano(pl, x, y, track) {
  store._ctxPlaylistId = pl.id;
  const p = chiama(ui(), 'openContextMenu', x, y, track);
  sottofondo(p, 'Menu del brano');
}

function renderPlaylistTracks(pl) {
  if (!playlistTracks) return;
  playlistTracks.replaceChildren();
  const idsSuonabili = tracceDi(pl).filter((id) => branoPerId(id) !== undefined);
  if (idsSuonabili.length === 0) {
    playlistTracks.append(
      window.MarnovikVuoto({
        icona: 'icon-tracks',
        titolo: 'Questa playlist è vuota',
        testo: "Aggiungi i brani che vuoi ritrovare qui: restano nell'ordine in cui li metti.",
        azione: { testo: 'Aggiungi brani', fai: () => addTracksBtn && addTracksBtn.click() },
      }),
    );
    return;
  }
  // A long playlist draws its first screen at once and the rest a slice a frame.
  window.MarnovikAFette(
    playlistTracks,
    idsSuonabili.length,
    (i) => {
      const id = idsSuonabili[i];
      const t = branoPerId(id);
      const { riga, info } = rigaBase('item', id, t.title, t.artist);
      const menu = bottoneMenu('Azioni brano', (x, y) => apriMenuBrano(pl, x, y, t));
      riga.append(copertina('item-cover', t), info, menu);
      // The kept ids from this row: a missing track before it cannot shift the start.
      rendiAttivabile(riga, () => sottofondo(chiama(window.MarnovikCatalog, 'playFast', idsSuonabili, i, false), 'Riproduzione'));
      riga.addEventListener('contextmenu', (ev) => {
        ev.preventDefault();
        apriMenuBrano(pl, ev.clientX, ev.clientY, t);
      });
      return riga;
    },
    window.MarnovikPrimaSchermata(false),
  );
}

function suonaPlaylist(shuffle) {
  const pl = currentOpenedPlaylist;
  if (!pl || tracceDi(pl).length === 0) return;
  sottofondo(chiama(window.MarnovikCatalog, 'playFast', tracceDi(pl).slice(), 0, shuffle), 'Riproduzione della playlist');
}

const playBtn = $('playlistPlayBtn');
if (playBtn) playBtn.addEventListener('click', () => suonaPlaylist(false));
const shuffleBtn = $('playlistShuffleBtn');
if (shuffleBtn) shuffleBtn.addEventListener('click', () => suonaPlaylist(true));
const editPlaylistBtn = $('editPlaylistBtn');
if (editPlaylistBtn) editPlaylistBtn.addEventListener('click', () => currentOpenedPlaylist && openEditModal(currentOpenedPlaylist));

function openPlaylistById(id) {
  const pl = playlistById(id);
  if (pl) openPlaylistView(pl);
}

// ---- adding tracks ----

const addTracksModal = $('addTracksModal');
const addTracksSearch = $('addTracksSearch');
const addTracksList = $('addTracksList');
const addTracksConfirm = $('addTracksConfirm');
// Insertion order is picking order.
let scelti = new Set();
let timerRicerca = null;

function aggiornaConferma() {
  if (!addTracksConfirm) return;
  addTracksConfirm.textContent = scelti.size ? 'Aggiungi (' + scelti.size + ')' : 'Aggiungi';
  addTracksConfirm.disabled = scelti.size === 0;
}

function rigaScelta(t) {
  const { riga, info } = rigaBase(scelti.has(t.id) ? 'item selectable selected' : 'item selectable', t.id, t.title, t.artist);
  // A text mark: an SVG reference per row costs the web view more than the rest of the row.
  const spunta = el('div', 'item-check', '✓');
  riga.append(copertina('item-cover', t), info, spunta);
  rendiAttivabile(riga, () => {
    if (scelti.has(t.id)) scelti.delete(t.id);
    else scelti.add(t.id);
    riga.classList.toggle('selected', scelti.has(t.id));
    aggiornaConferma();
  });
  return riga;
}

function renderAddTracksList() {
  if (!addTracksList) return;
  addTracksList.replaceChildren();
  const termine = addTracksSearch ? addTracksSearch.value.trim().toLowerCase() : '';
  const presenti = new Set(tracceDi(currentOpenedPlaylist));
  const candidati = libreria().filter((t) => {
    if (!t || presenti.has(t.id)) return false;
    if (!termine) return true;
    return testo(t.title).toLowerCase().includes(termine) || (t.artist != null && String(t.artist).toLowerCase().includes(termine));
  });
  if (candidati.length === 0) {
    addTracksList.append(
      el('p', 'empty-state', termine ? 'Nessun brano trovato.' : "Tutti i brani sono gia' in questa playlist."),
    );
    return;
  }
  const frammento = document.createDocumentFragment();
  for (const t of candidati.slice(0, MAX_BRANI_MOSTRATI)) frammento.append(rigaScelta(t));
  if (candidati.length > MAX_BRANI_MOSTRATI) {
    frammento.append(el('p', 'empty-state add-tracks-more', 'altri ' + (candidati.length - MAX_BRANI_MOSTRATI) + ' brani: affina la ricerca'));
  }
  addTracksList.append(frammento);
}

function apriAggiuntaBrani() {
  if (!currentOpenedPlaylist || !addTracksModal) return;
  scelti = new Set();
  if (addTracksSearch) addTracksSearch.value = '';
  clearTimeout(timerRicerca);
  timerRicerca = null;
  aggiornaConferma();
  renderAddTracksList();
  addTracksModal.classList.remove('hidden');
  if (addTracksSearch) addTracksSearch.focus();
}

async function confermaAggiunta() {
  const pl = currentOpenedPlaylist;
  if (!pl || scelti.size === 0) return;
  // One at a time: each change rewrites the whole collection.
  for (const id of [...scelti]) {
    try {
      await api.addTrackToPlaylist(pl.id, id);
    } catch (err) {
      console.error('Aggiunta alla playlist non riuscita:', err);
      return;
    }
  }
  if (addTracksModal) addTracksModal.classList.add('hidden');
  await refreshPlaylists();
}

if (addTracksBtn) addTracksBtn.addEventListener('click', apriAggiuntaBrani);
if (addTracksSearch) {
  addTracksSearch.addEventListener('input', () => {
    clearTimeout(timerRicerca);
    timerRicerca = setTimeout(() => {
      timerRicerca = null;
      renderAddTracksList();
    }, RITARDO_RICERCA_MS);
  });
}
if (addTracksConfirm) addTracksConfirm.addEventListener('click', () => sottofondo(confermaAggiunta(), 'Aggiunta dei brani'));
const addTracksClose = $('addTracksClose');
if (addTracksClose) addTracksClose.addEventListener('click', () => addTracksModal && addTracksModal.classList.add('hidden'));

// ---- the track menu ----

// One entry per playlist; a long collection fills in a slice a frame after the first screen.
function renderPlaylistSubmenu(trackId) {
  const host = $('playlistSubmenu');
  if (!host) return;
  const lista = elenco();
  const voce = (i, vecchia) => {
    const b = vecchia && vecchia._voce ? vecchia : vocePlaylist();
    b._voce = { pl: lista[i], trackId };
    window.MarnovikTesto.scrivi(b, lista[i].title);
    return b;
  };
  window.MarnovikAFette(host, lista.length, voce, window.MarnovikPrimaSchermata(false));
}

// An entry adds the track it holds now to the playlist it holds now: a menu opened again
// relabels the entries it has.
function vocePlaylist() {
  const b = el('button', null);
  b.type = 'button';
  b.addEventListener('click', async (ev) => {
    ev.stopPropagation();
    const { pl, trackId } = b._voce;
    chiama(ui(), 'closeContextMenu');
    try {
      await api.addTrackToPlaylist(pl.id, trackId);
      await refreshPlaylists();
      toast('Aggiunto a ' + tra(pl.title) + '.');
    } catch (err) {
      console.error('Aggiunta alla playlist non riuscita:', err);
      toast('Non riuscito: riprova.');
    }
  });
  return b;
}

async function removeTrackFromPlaylistById(playlistId, trackId) {
  try {
    await api.removeTrackFromPlaylist(playlistId, trackId);
    // The refresh redraws the open playlist from its fresh copy.
    await refreshPlaylists();
    toast('Brano rimosso dalla playlist.');
  } catch (err) {
    console.error('Rimozione dalla playlist non riuscita:', err);
    toast('Rimozione non riuscita.');
  }
}

// ---- offline download of a playlist ----

async function scaricaPlaylist() {
  const pl = currentOpenedPlaylist;
  if (!pl || tracceDi(pl).length === 0 || !downloadPlaylistBtn || downloadPlaylistBtn.disabled) return;
  if (!store.downloadedIds || typeof store.downloadedIds.has !== 'function') store.downloadedIds = new Set();
  const scaricati = store.downloadedIds;
  const mancanti = tracceDi(pl).filter((id) => !scaricati.has(id));
  if (mancanti.length === 0) {
    toast("Tutti i brani sono gia' scaricati.");
    return;
  }
  downloadPlaylistBtn.disabled = true;
  toast('Scaricamento di ' + mancanti.length + ' brani...');
  let falliti = 0;
  try {
    for (const id of mancanti) {
      try {
        await api.downloadTrackOffline(id);
        scaricati.add(id);
      } catch (err) {
        falliti++;
        console.error('Download offline brano ' + id + ' fallito:', err);
      }
    }
  } finally {
    downloadPlaylistBtn.disabled = false;
  }
  toast(falliti === 0 ? 'Playlist ' + tra(pl.title) + ' scaricata.' : 'Scaricati ' + (mancanti.length - falliti) + ' brani su ' + mancanti.length + '.');
}

if (downloadPlaylistBtn) downloadPlaylistBtn.addEventListener('click', () => sottofondo(scaricaPlaylist(), 'Download della playlist'));

window.MarnovikPlaylists = Object.assign(window.MarnovikPlaylists || {}, {
  renderPlaylists,
  renderPlaylistSubmenu,
  refreshPlaylists,
  openPlaylistById,
  removeTrackFromPlaylistById,
  renderShortcuts,
  dimenticaScorciatoia,
  playlistById,
});
