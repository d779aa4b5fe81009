// The player bar, the toast and the sleep-timer menu. For now it carries the toast, which every
// module uses to tell the user what happened.

const toastEl = document.getElementById('toast');
let toastTimer = 0;

// A new message replaces the one on screen and restarts its time; the text goes in as text.
function showToast(testo) {
  if (!toastEl) return;
  toastEl.textContent = testo == null ? '' : String(testo);
  toastEl.classList.add('visible');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => toastEl.classList.remove('visible'), 4000);
}

// ---- now-playing facts ----

const npFacts = document.getElementById('npFacts');
const npArtist = document.getElementById('npArtist');
const catalogo = (nome, ...args) => {
  const c = window.MarnovikCatalog;
  return c && typeof c[nome] === 'function' ? c[nome](...args) : undefined;
};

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

// The panel cuts the seconds; the information dialog rounds them.
function fmtDuration(secondi) {
  const s = Number(secondi);
  if (!s) return null;
  return Math.floor(s / 60) + ':' + String(Math.floor(s % 60)).padStart(2, '0');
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
  const durata = fmtDuration(t.durationSecs);
  if (durata) factRow('Durata', durata);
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

window.MarnovikPlayer = { showToast, renderFacts, renderArtists };
