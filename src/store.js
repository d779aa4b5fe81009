// The page's shared store, the small toolkit every module builds with, the icon and empty-state
// builders and the drawing of long lists. Every module reads the store; nothing here is
// persisted: start-up fills it anew each time.
// Internal names are Italian; names other parts read (commands, wire keys, published members) stay as they are.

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

// The toolkit: `$`, one element builder whose texts always go through the writer above, the
// toast, and the call of a function another module publishes, which says when a name reaches nothing.
const taciuti = new Set();
function chiama(modulo, nome, ...args) {
  const f = modulo && modulo[nome];
  if (typeof f === 'function') return f.apply(modulo, args);
  // Modules fill their objects while the page starts, and one left out of a test page is not
  // there at all: only a started page's module without the name is a fault.
  if (modulo && document.documentElement.dataset.pronto === '1' && !taciuti.has(nome)) {
    taciuti.add(nome);
    console.warn('chiamata a una funzione che nessuno offre: ' + nome);
  }
  return undefined;
}
// A lone text goes on the element itself (isolated by dir="auto"); texts among nodes go in cleaned.
function elemento(tag, classe, ...contenuto) {
  const e = document.createElement(tag);
  if (classe) e.className = classe;
  const parti = contenuto.filter((c) => c != null);
  if (parti.length === 1 && !(parti[0] instanceof Node)) window.MarnovikTesto.scrivi(e, parti[0]);
  else for (const c of parti) e.append(c instanceof Node ? c : comeScritto(c));
  return e;
}
window.MarnovikAttrezzi = Object.freeze({
  $: (id) => document.getElementById(id),
  elemento,
  chiama,
  toast: (testo) => chiama(window.MarnovikPlayer, 'showToast', testo),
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
  const box = elemento('div', 'stato-vuoto');
  if (o.icona) box.appendChild(window.MarnovikIcona(o.icona, 'sv-icona'));
  box.appendChild(elemento('h3', 'sv-titolo', o.titolo == null ? '' : String(o.titolo)));
  if (o.testo) box.appendChild(elemento('p', 'sv-testo', String(o.testo)));

  const azione = o.azione;
  if (azione && azione.testo && typeof azione.fai === 'function') {
    const bottone = elemento('button', 'btn primary sv-azione', String(azione.testo));
    bottone.type = 'button';
    bottone.addEventListener('click', azione.fai);
    box.appendChild(bottone);
  }

  return box;
};

// Long lists: the rows of the first screen at once, the rest in slices of a few milliseconds,
// one a frame, so the window draws and takes input in between. `riga(i, vecchia)` gives
// the element of row i; `vecchia` is the container's element at that place from the previous
// drawing, which it may give back updated, so a redrawn list writes only what differs. A new
// drawing into the container, anyone emptying it, its leaving the page or its view being hidden
// (`accorcia` below) ends the one under way. The promise settles when the list is whole or given up.
// With `perCompito` each slice is laid out in a task of its own and the next one follows at once,
// without waiting for a frame: a list that must fill in time (lyrics the song runs through) does
// not wait on a compositor that draws few frames a second.
const FETTA_RIGHE_MS = 6;
// Laying out a new row costs far more than building it (a few tenths of a millisecond without
// GPU compositing), so a slice also stops at a number of rows.
const FETTA_RIGHE_MAX = 32;
const disegniInCorso = new WeakMap();
// The last drawing of each long list, and the rows taken off a list while its view is hidden.
const ultimiDisegni = new Map();
const riserve = new WeakMap();

window.MarnovikAFette = function (contenitore, quante, riga, prime, { perCompito = false } = {}) {
  const mio = {};
  disegniInCorso.set(contenitore, mio);
  if (quante > prime) ultimiDisegni.set(contenitore, { quante, riga, prime });
  else ultimiDisegni.delete(contenitore);
  const vecchie = Array.from(contenitore.children).concat(riserve.get(contenitore) || []);
  riserve.delete(contenitore);
  let i = 0;
  let ultima = null;
  const prossima = perCompito ? (f) => setTimeout(f, 0) : (f) => requestAnimationFrame(f);
  const fetta = (tetto, aTempo) => {
    const nuove = document.createDocumentFragment();
    const inizio = performance.now();
    if (aTempo) tetto = Math.min(tetto, i + FETTA_RIGHE_MAX);
    while (i < tetto) {
      const prima = vecchie[i];
      const r = riga(i, prima);
      i++;
      if (!prima || prima.parentNode !== contenitore) nuove.appendChild(r);
      else if (r !== prima) contenitore.replaceChild(r, prima);
      ultima = r;
      if (aTempo && i % 8 === 0 && performance.now() - inizio >= FETTA_RIGHE_MS) break;
    }
    contenitore.appendChild(nuove);
    if (perCompito && aTempo) void contenitore.offsetHeight;
    if (i < quante) return false;
    for (let k = quante; k < vecchie.length; k++) vecchie[k].remove();
    disegniInCorso.delete(contenitore);
    return true;
  };
  if (fetta(Math.min(quante, Math.max(1, prime)), false)) return Promise.resolve();
  return new Promise((fatto) => {
    const seguito = () => {
      // Overtaken, emptied by someone else or taken off the page: the rest is not wanted any more.
      const via = !contenitore.isConnected || (ultima && ultima.parentNode !== contenitore);
      if (disegniInCorso.get(contenitore) !== mio || via) {
        if (disegniInCorso.get(contenitore) === mio) disegniInCorso.delete(contenitore);
        fatto();
        return;
      }
      if (fetta(quante, true)) fatto();
      else prossima(seguito);
    };
    prossima(seguito);
  });
};

// A long list in a hidden view keeps only its first screen: shown again with every row, it would be
// laid out whole at once (about a second for 5,000 rows without GPU compositing). The rows taken off
// wait, in order, for the list's next drawing; `riprendi` draws it again as it was when the view is
// shown and nobody has drawn it meanwhile.
window.MarnovikAFette.accorcia = function (radice) {
  for (const [c, d] of ultimiDisegni) {
    if (!c.isConnected) {
      ultimiDisegni.delete(c);
      continue;
    }
    if (!radice.contains(c) || c.children.length <= d.prime) continue;
    disegniInCorso.delete(c);
    const via = Array.from(c.children).slice(d.prime);
    for (const r of via) r.remove();
    riserve.set(c, via);
  }
};

window.MarnovikAFette.riprendi = function (radice) {
  for (const [c, d] of ultimiDisegni) {
    if (riserve.has(c) && radice.contains(c)) window.MarnovikAFette(c, d.quante, d.riga, d.prime);
  }
};

// How many rows of a list, or cards of a grid, fill the window: the first slice of a long list.
// A list row is about 74 px high; a grid card about 176 × 230 px.
window.MarnovikPrimaSchermata = function (griglia) {
  const h = window.innerHeight || 800;
  if (!griglia) return Math.ceil(h / 74) + 2;
  return (Math.ceil(h / 230) + 1) * Math.max(1, Math.floor((window.innerWidth || 1200) / 176));
};
