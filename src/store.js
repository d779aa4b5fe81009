// The page's shared store and the icon and empty-state builders. Every module reads the store;
// nothing here is persisted: start-up fills it anew each time.

window.Marnovik = {
  tracks: [],
  playlists: [],
  queue: [],
  currentTrackIndex: -1,
  currentView: 'all',
  activeSource: 'device',
  downloadedIds: new Set(),
};

const SVG_NS = 'http://www.w3.org/2000/svg';

// An icon of the page's sprite, hidden from assistive technology.
window.MarnovikIcona = function (nome, classe) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  if (classe) svg.setAttribute('class', classe);
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS(SVG_NS, 'use');
  use.setAttribute('href', '#' + nome);
  svg.appendChild(use);
  return svg;
};

// One box for every "nothing here yet" place: icon, what is missing, how it gets filled, and the
// button that leads there. Texts always go in as text: titles may come from tags or the server.
window.MarnovikVuoto = function (opzioni) {
  const o = opzioni || {};
  const box = document.createElement('div');
  box.className = 'stato-vuoto';

  if (o.icona) box.appendChild(window.MarnovikIcona(o.icona, 'sv-icona'));

  const titolo = document.createElement('h3');
  titolo.className = 'sv-titolo';
  titolo.textContent = o.titolo == null ? '' : String(o.titolo);
  box.appendChild(titolo);

  if (o.testo) {
    const testo = document.createElement('p');
    testo.className = 'sv-testo';
    testo.textContent = String(o.testo);
    box.appendChild(testo);
  }

  const azione = o.azione;
  if (azione && azione.testo && typeof azione.fai === 'function') {
    const bottone = document.createElement('button');
    bottone.type = 'button';
    bottone.className = 'btn primary sv-azione';
    bottone.textContent = String(azione.testo);
    bottone.addEventListener('click', azione.fai);
    box.appendChild(bottone);
  }

  return box;
};
