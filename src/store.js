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

// Texts from tags, file names and servers. The direction marks they may carry are dropped, so an
// unclosed override cannot turn "gnp.exe" into "exe.png", and each text is isolated from what
// stands around it: on its own element (dir="auto") or, inside a sentence, between isolate marks.
const SEGNI_DIREZIONE = /[\u202A-\u202E\u2066-\u2069]/g;
const comeScritto = (testo) => (testo == null ? '' : String(testo)).replace(SEGNI_DIREZIONE, '');
window.MarnovikTesto = Object.freeze({
  comeScritto,
  scrivi(el, testo) {
    if (!el) return;
    const t = comeScritto(testo);
    if (el.getAttribute('dir') !== 'auto') el.setAttribute('dir', 'auto');
    if (el.textContent !== t) el.textContent = t;
  },
  isola: (testo) => '\u2068' + comeScritto(testo) + '\u2069',
  // A title quoted inside a notice.
  virgolette: (titolo) => '"\u2068' + comeScritto(titolo) + '\u2069"',
  // The same inside an element's children: a span of its own, which reads as the text alone.
  pezzo(testo) {
    const b = document.createElement('bdi');
    b.textContent = comeScritto(testo);
    return b;
  },
});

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
