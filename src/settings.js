// The interface preferences and the settings dialog. Every preference reaches the page through
// `applica`, which always applies the whole record: start-up and a click take the same road, so
// what is stored and what is shown cannot drift apart. Colour reaches the page only through custom
// properties on the root and the light theme's body class.

const api = window.MarnovikAPI;
const { $, elemento, toast } = window.MarnovikAttrezzi;

const CHIAVE = 'orvalin_impostazioni';

// The defaults, in the order the stored text keeps.
const PREDEFINITE = Object.freeze({
  accentoLibero: null,
  tema: 'grafite',
  copertina: true,
  avanzamento: true,
  tempi: true,
  volume: true,
  shuffle: true,
  timer: true,
  pannello: true,
  animazioni: true,
  vetro: true,
  zoom: 100,
  cronologia: true,
  avvisiAggiornamento: true,
  sfondoVivo: true,
  visualizer: true,
});

// Each theme is a whole decision; the order is the order of the theme grid.
const TEMI = [
  {
    id: 'grafite', nome: 'Grafite',
    void: '#08090c', base: '#0d0f13', surface: '#15181e', hover: '#1c2029', elevated: '#232832', raised: '#333a47',
    testo: '#f5f6f8', testo2: '#b9c0cc', testo3: '#99a1af',
    accento: '#6f8dff', acceso: '#97acff', alto: '#c4d0ff', tenue: 0.16, luce1: '#4a6bff', luce2: '#6a5cff',
  },
  {
    id: 'inchiostro', nome: 'Inchiostro',
    void: '#04060e', base: '#080c18', surface: '#101527', hover: '#171d33', elevated: '#1e2643', raised: '#2c375c',
    testo: '#f2f4ff', testo2: '#b3bce0', testo3: '#929cc6',
    accento: '#4f6dff', acceso: '#8098ff', alto: '#b3c2ff', tenue: 0.18, luce1: '#3a5bff', luce2: '#7a4dff',
  },
  {
    id: 'foresta', nome: 'Foresta',
    void: '#060b09', base: '#0a1210', surface: '#101b18', hover: '#16241f', elevated: '#1d2f28', raised: '#2b453b',
    testo: '#eef7f2', testo2: '#b0c9bd', testo3: '#90ab9e',
    accento: '#2bb07d', acceso: '#5ee0aa', alto: '#8ff0c6', tenue: 0.16, luce1: '#22b880', luce2: '#2a9c9c',
    bordi: [0.10, 0.19],
  },
  {
    id: 'ambra', nome: 'Ambra',
    void: '#0b0908', base: '#11100d', surface: '#1a1714', hover: '#221e19', elevated: '#2b2621', raised: '#3e362d',
    testo: '#f8f4ee', testo2: '#cdc0b1', testo3: '#ab9e8e',
    accento: '#e08a4c', acceso: '#f2a668', alto: '#f7cfa8', tenue: 0.16, luce1: '#d9793c', luce2: '#b0603a',
  },
  {
    id: 'avorio', nome: 'Avorio',
    void: '#ffffff', base: '#f7f6f4', surface: '#f1efec', hover: '#e8e5e1', elevated: '#ffffff', raised: '#dcd8d2',
    testo: '#16181d', testo2: '#484e5b', testo3: '#585e69',
    accento: '#4a45d6', acceso: '#3b36c4', alto: '#3f3ab8', tenue: 0.12, luce1: '#6a63ff', luce2: '#4a45d6',
    bordi: [0.09, 0.17], chiaro: true,
  },
];
const BORDI_NORMALI = [0.07, 0.14];

// The surface scales of an older page, read only to carry its choice over.
const DA_VECCHIO_SFONDO = {
  notte: 'inchiostro',
  carbone: 'grafite',
  ultra: 'inchiostro',
  nero: 'grafite',
  ardesia: 'foresta',
  seppia: 'ambra',
};

const VOCI_BARRA = [
  { k: 'copertina', t: 'Copertina del brano' },
  { k: 'avanzamento', t: 'Barra di avanzamento' },
  { k: 'tempi', t: 'Tempo trascorso e durata' },
  { k: 'volume', t: 'Barra del volume' },
  { k: 'shuffle', t: 'Pulsante shuffle' },
  { k: 'timer', t: 'Timer di spegnimento' },
];
const VOCI_ASPETTO = [
  { k: 'pannello', t: 'Pannello di destra', d: 'Brano in riproduzione e testo, accanto alla libreria.' },
  { k: 'animazioni', t: 'Animazioni', d: "Spegnile se l'app ti sembra lenta." },
  { k: 'vetro', t: 'Sfocatura del vetro', d: "L'effetto vetro delle barre. Costa parecchio alla scheda video." },
  { k: 'sfondoVivo', t: 'Sfondo che respira', d: "Le luci dello sfondo seguono il livello di cio' che suona." },
  { k: 'visualizer', t: 'Visualizer nella barra', d: "Le barrette accanto alla copertina, mosse dall'audio vero." },
];
const VOCI_PRIVACY = [
  { k: 'cronologia', t: 'Salva la cronologia degli ascolti', d: 'Se la spegni, la sezione Cronologia smette di registrare nuovi brani.' },
  { k: 'avvisiAggiornamento', t: 'Avvisami quando esce una nuova versione' },
];

// Body class → the record key that turns it off.
const CLASSI = [
  ['orv-no-cover', 'copertina'],
  ['orv-no-progress', 'avanzamento'],
  ['orv-no-times', 'tempi'],
  ['orv-no-volume', 'volume'],
  ['orv-no-shuffle', 'shuffle'],
  ['orv-no-timer', 'timer'],
  ['orv-no-anim', 'animazioni'],
  ['orv-no-glass', 'vetro'],
  ['orv-no-viva', 'sfondoVivo'],
  ['orv-no-viz', 'visualizer'],
];

const PIATTAFORME = { windows: 'Windows', android: 'Android', ios: 'iPhone', macos: 'Mac', linux: 'Linux' };

const possiede = (oggetto, chiave) => Object.prototype.hasOwnProperty.call(oggetto, chiave);
const temaDi = (id) => TEMI.find((t) => t.id === id) || null;

// ---- the record ----

let record = null;

// Copies keys as own properties, so a stored "__proto__" stays a plain key like any other.
function unisci(dest, sorgente) {
  for (const k of Object.keys(sorgente)) {
    Object.defineProperty(dest, k, { value: sorgente[k], writable: true, enumerable: true, configurable: true });
  }
  return dest;
}

function migrazione(salvato) {
  if (temaDi(salvato.tema)) return {};
  if (typeof salvato.sfondo === 'string' && possiede(DA_VECCHIO_SFONDO, salvato.sfondo)) {
    return { tema: DA_VECCHIO_SFONDO[salvato.sfondo] };
  }
  return {};
}

function leggi() {
  if (record) return record;
  let salvato = {};
  try {
    const testo = window.localStorage.getItem(CHIAVE);
    const valore = testo == null ? null : JSON.parse(testo);
    // Only a plain object is a record: an array or a bare value would spread into index keys.
    if (valore && typeof valore === 'object' && !Array.isArray(valore)) salvato = valore;
  } catch {
    salvato = {};
  }
  record = unisci(unisci(unisci({}, PREDEFINITE), salvato), migrazione(salvato));
  return record;
}

function salva() {
  try {
    window.localStorage.setItem(CHIAVE, JSON.stringify(record));
  } catch {
    // A full storage loses the change at the next start; the page goes on with it now.
  }
}

function scrivi(cambi) {
  const r = leggi();
  if (cambi && typeof cambi === 'object') unisci(r, cambi);
  salva();
  applica();
  return r;
}

// ---- colour arithmetic: channels stay real numbers until a text is produced ----

const RIPIEGO = [61, 92, 255];

function hexRgb(testo) {
  let h = String(testo == null ? '' : testo).replace('#', '').trim();
  if (h.length === 3) h = h.split('').map((c) => c + c).join('');
  if (!/^[0-9a-fA-F]{6}$/.test(h)) return RIPIEGO.slice();
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
}

const intero = (x) => Math.min(255, Math.max(0, Math.floor(x + 0.5)));

function rgbHex(c) {
  return '#' + c.map((x) => intero(x).toString(16).padStart(2, '0')).join('');
}

const canali = (c) => c.map(intero).join(', ');
const schiarisci = (c, k) => c.map((x) => x + (255 - x) * k);
const scurisci = (c, k) => c.map((x) => x * (1 - k));

function ruota(c, gradi) {
  const [r, g, b] = c.map((x) => x / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  let settore = 0;
  if (d !== 0) {
    if (max === r) settore = ((g - b) / d) % 6;
    else if (max === g) settore = (b - r) / d + 2;
    else settore = (r - g) / d + 4;
  }
  const tinta = (settore * 60 + gradi + 360) % 360;
  const l = (max + min) / 2;
  const s = d === 0 ? 0 : d / (1 - Math.abs(2 * l - 1));
  const cr = (1 - Math.abs(2 * l - 1)) * s;
  const x = cr * (1 - Math.abs(((tinta / 60) % 2) - 1));
  const m = l - cr / 2;
  let t;
  if (tinta < 60) t = [cr, x, 0];
  else if (tinta < 120) t = [x, cr, 0];
  else if (tinta < 180) t = [0, cr, x];
  else if (tinta < 240) t = [0, x, cr];
  else if (tinta < 300) t = [x, 0, cr];
  else t = [cr, 0, x];
  return t.map((v) => (v + m) * 255);
}

function luminanza(c) {
  const [r, g, b] = c.map((v) => {
    const x = v / 255;
    return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrasto(a, b) {
  const la = luminanza(a);
  const lb = luminanza(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

const inchiostroSu = (hex) => (luminanza(hexRgb(hex)) > 0.42 ? '#12131a' : '#ffffff');

// Moves a gradient stop until the ink on it reads; the ink itself never changes.
function fermataSicura(fermata, inchiostro) {
  const ink = hexRgb(inchiostro);
  const scura = luminanza(ink) > 0.5;
  let c = hexRgb(fermata);
  for (let giro = 0; giro < 24 && contrasto(ink, c) < 4.6; giro++) {
    c = scura ? scurisci(c, 0.06) : schiarisci(c, 0.06);
  }
  return rgbHex(c);
}

const coloreValido = (v) => typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v);

// The three accent forms and the second gradient stop, derived together so a button and its
// glow never disagree.
function accentoEfficace(t) {
  const libero = leggi().accentoLibero;
  if (!coloreValido(libero)) return { accento: t.accento, acceso: t.acceso, alto: t.alto, seconda: t.luce2 };
  const c = hexRgb(libero);
  return {
    accento: libero,
    acceso: rgbHex(t.chiaro ? scurisci(c, 0.16) : schiarisci(c, 0.26)),
    alto: rgbHex(t.chiaro ? scurisci(c, 0.28) : schiarisci(c, 0.55)),
    seconda: rgbHex(ruota(c, 26)),
  };
}

// ---- applying ----

function applicaTema(id) {
  const t = temaDi(id) || TEMI[0];
  const stile = document.documentElement.style;
  const metti = (nome, valore) => stile.setProperty(nome, valore);
  metti('--bg-void', t.void);
  metti('--bg-base', t.base);
  metti('--bg-surface', t.surface);
  metti('--bg-surface-hover', t.hover);
  metti('--bg-elevated', t.elevated);
  metti('--void-rgb', canali(hexRgb(t.void)));
  metti('--base-rgb', canali(hexRgb(t.base)));
  metti('--surface-rgb', canali(hexRgb(t.surface)));
  metti('--hover-rgb', canali(hexRgb(t.hover)));
  metti('--elevated-rgb', canali(hexRgb(t.elevated)));
  metti('--raised-rgb', canali(hexRgb(t.raised)));
  metti('--text-primary', t.testo);
  metti('--text-secondary', t.testo2);
  metti('--text-tertiary', t.testo3);
  const a = accentoEfficace(t);
  const accentoRgb = canali(hexRgb(a.accento));
  metti('--accent', a.accento);
  metti('--accent-rgb', accentoRgb);
  metti('--accent-bright', a.acceso);
  metti('--accent-bright-rgb', canali(hexRgb(a.acceso)));
  metti('--accent-hi-rgb', canali(hexRgb(a.alto)));
  metti('--accent-dim', `rgba(${accentoRgb}, ${t.tenue})`);
  const ink = inchiostroSu(a.accento);
  metti('--accent-ink', ink);
  metti('--accent-gradient',
    `linear-gradient(135deg, ${fermataSicura(a.accento, ink)} 0%, ${fermataSicura(a.seconda, ink)} 100%)`);
  metti('--aurora-1-rgb', canali(hexRgb(t.luce1)));
  metti('--aurora-2-rgb', canali(hexRgb(t.luce2)));
  metti('--aurora-3-rgb', canali(schiarisci(ruota(hexRgb(t.luce1), -46), 0.18)));
  const [sottile, forte] = t.bordi || BORDI_NORMALI;
  const luce = t.chiaro ? '0, 0, 0' : '255, 255, 255';
  metti('--border-subtle', `rgba(${luce}, ${sottile})`);
  metti('--border-strong', `rgba(${luce}, ${forte})`);
}

// A zoom that is not a finite positive number would shrink the views to nothing.
function zoomEfficace(z) {
  return typeof z === 'number' && Number.isFinite(z) && z > 0 ? z : 100;
}

function applica() {
  const r = leggi();
  applicaTema(r.tema);
  const body = document.body;
  if (body) {
    for (const [classe, chiave] of CLASSI) body.classList.toggle(classe, !r[chiave]);
    body.classList.toggle('orv-chiaro', !!(temaDi(r.tema) || TEMI[0]).chiaro);
  }
  document.documentElement.style.setProperty('--ui-zoom', String(zoomEfficace(r.zoom) / 100));
  const player = window.MarnovikPlayer;
  if (player && typeof player.setNowPanel === 'function') player.setNowPanel(!!r.pannello);
  const catalogo = window.MarnovikCatalog;
  if (catalogo && window.Marnovik && window.Marnovik.currentView === 'home' && typeof catalogo.renderHome === 'function') {
    const fatto = catalogo.renderHome();
    if (fatto && typeof fatto.then === 'function') fatto.then(undefined, (e) => console.error('Home:', e));
  }
}

// A colour related to the chosen theme's own accent (never the custom one).
function tinta(gradi, luce) {
  let c = ruota(hexRgb((temaDi(leggi().tema) || TEMI[0]).accento), Number(gradi) || 0);
  const l = Number(luce) || 0;
  if (l > 0) c = schiarisci(c, l);
  else if (l < 0) c = c.map((x) => x * (1 + l));
  return rgbHex(c);
}

// ==== audio-adjustment panel ====
// The engine's four adjustments in the settings dialog. The dialog's build calls
// costruisciAudio(); every change reaches the engine (and settings.json) 220 ms after the last
// movement, so a slider dragged across its range costs one command.

const AUDIO_NEUTRO = Object.freeze({ spazialita: 0, bassi: 0, chiarezza: 0, livello: false });
const VOCI_AUDIO = [
  {
    k: 'spazialita',
    t: 'Spazialità',
    d: 'Allarga il fronte stereo. I bassi restano al centro, così il brano si apre senza svuotarsi.',
  },
  { k: 'bassi', t: 'Bassi profondi', d: 'Una campana larga sul grave: aggiunge corpo, non rimbombo.' },
  {
    k: 'chiarezza',
    t: 'Aria',
    d: 'Apre gli acuti. Con le registrazioni vecchie tieniti basso: sale su anche il fruscio.',
  },
];
const VOCE_LIVELLO = {
  k: 'livello',
  t: 'Livellamento automatico',
  d: 'Pareggia il volume fra brani masterizzati in epoche diverse, senza toccare le dinamiche dentro al brano.',
};
const ATTESA_AUDIO_MS = 220;

let audioCorrente = null;
let timerAudio = 0;

function salvaAudio() {
  clearTimeout(timerAudio);
  timerAudio = setTimeout(() => {
    timerAudio = 0;
    if (!audioCorrente) return;
    Promise.resolve()
      .then(() => window.MarnovikAPI.setAudioDsp(Object.assign({}, audioCorrente)))
      .catch(() => {});
  }, ATTESA_AUDIO_MS);
}

function cursoreAudio(voce) {
  const riga = elemento('label', 'set-row set-audio-row');
  const etichetta = elemento('span', 'set-label');
  const v = Number(audioCorrente[voce.k]) || 0;
  const valore = elemento('small', 'set-audio-val', v + '%');
  etichetta.append(voce.t + ' ', valore, elemento('small', 'set-audio-desc', voce.d));
  const cursore = document.createElement('input');
  cursore.type = 'range';
  cursore.className = 'set-range';
  cursore.min = '0';
  cursore.max = '100';
  cursore.step = '5';
  cursore.value = String(v);
  cursore.dataset.audio = voce.k;
  cursore.addEventListener('input', () => {
    const n = Number(cursore.value);
    valore.textContent = n + '%';
    audioCorrente[voce.k] = n;
    salvaAudio();
  });
  riga.append(etichetta, cursore);
  return riga;
}

async function costruisciAudio() {
  const host = document.getElementById('setAudio');
  if (!host) return;
  const nota = document.getElementById('setAudioNota');
  const neutro = document.getElementById('setAudioNeutro');
  if (!audioCorrente) {
    let r = null;
    try {
      r = await window.MarnovikAPI.getAudioDsp();
    } catch {
      r = null;
    }
    // An engine without the adjustments: say so rather than show controls that do nothing.
    if (!r) {
      host.replaceChildren();
      if (nota) nota.textContent = 'Le regolazioni audio richiedono il motore della 4.0.0.';
      if (neutro) neutro.classList.add('hidden');
      return;
    }
    if (!audioCorrente) audioCorrente = Object.assign({}, r);
  }
  const righe = VOCI_AUDIO.map(cursoreAudio);
  righe.push(
    interruttore(VOCE_LIVELLO, audioCorrente.livello, (acceso) => {
      audioCorrente.livello = !!acceso;
      salvaAudio();
    }),
  );
  host.replaceChildren(...righe);
  if (nota) nota.textContent = '';
  if (neutro) neutro.classList.remove('hidden');
}

// ==== end of the audio-adjustment panel ====

// ---- the dialog ----

const settingsModal = $('settingsModal');

// The light page (no GPU compositing) never draws these; the stored choice waits for a machine
// that does.
const SOLO_COMPOSITI = new Set(['vetro', 'sfondoVivo', 'visualizer']);
const MOTIVO_LEGGERO = "Spento qui: l'app si disegna senza scheda video.";
const paginaLeggera = () => document.documentElement.classList.contains('orv-leggero');

// A switch row: the real checkbox covers the drawn switch, for the keyboard and screen readers.
// Without `cambia` the row shows a switch kept off.
function interruttore(voce, valore, cambia) {
  const riga = elemento('label', cambia ? 'set-row' : 'set-row set-row-spenta');
  const etichetta = elemento('span', 'set-label', voce.t);
  if (voce.d) etichetta.append(elemento('small', null, voce.d));
  const sw = elemento('span', 'sw');
  const casella = document.createElement('input');
  casella.type = 'checkbox';
  casella.checked = !!valore && !!cambia;
  casella.disabled = !cambia;
  const traccia = elemento('span', 'sw-track');
  traccia.append(elemento('span', 'sw-thumb'));
  sw.append(casella, traccia);
  riga.append(etichetta, sw);
  if (cambia) casella.addEventListener('change', () => cambia(casella.checked));
  return riga;
}

function elencoInterruttori(host, voci) {
  if (!host) return;
  const r = leggi();
  const leggera = paginaLeggera();
  host.replaceChildren(...voci.map((v) => (leggera && SOLO_COMPOSITI.has(v.k)
    ? interruttore({ ...v, d: MOTIVO_LEGGERO }, false, null)
    : interruttore(v, r[v.k], (acceso) => scrivi({ [v.k]: acceso })))));
}

function costruisci() {
  const r = leggi();
  const accenti = $('setAccenti');
  const vecchio = accenti || $('setAccentCustom');
  if (vecchio) {
    // An inline display: the block declares its own, which would win over a hidden attribute.
    const blocco = vecchio.closest('.set-block');
    if (blocco) blocco.style.display = 'none';
    if (accenti) accenti.replaceChildren();
  }

  const sfondi = $('setSfondi');
  if (sfondi) {
    const blocco = sfondi.closest('.set-block');
    if (blocco) {
      const titolo = blocco.querySelector('h4');
      if (titolo) titolo.textContent = 'Tema';
      const desc = blocco.querySelector('.set-desc');
      if (desc) desc.textContent = "Superfici, testi, accento e luci: cinque insiemi gia' accordati.";
    }
    sfondi.replaceChildren(...TEMI.map((t) => {
      const scelto = t.id === r.tema;
      const b = elemento('button', scelto ? 'set-theme attivo' : 'set-theme');
      b.type = 'button';
      b.setAttribute('aria-pressed', scelto ? 'true' : 'false');
      const prev = elemento('span', 'st-prev');
      prev.style.background = `linear-gradient(160deg, ${t.raised}, ${t.void})`;
      const punto = elemento('span', 'st-punto');
      punto.style.background = t.accento;
      prev.append(punto);
      b.append(prev, elemento('span', 'st-nome', t.nome));
      b.addEventListener('click', () => {
        scrivi({ tema: t.id });
        costruisci();
      });
      return b;
    }));

    const dialogo = settingsModal || document;
    for (const vecchia of dialogo.querySelectorAll('.set-libero')) vecchia.remove();
    const riga = elemento('div', 'set-libero');
    const et = elemento('label', 'sl-et', 'Colore tuo');
    et.htmlFor = 'setColoreLibero';
    const pick = document.createElement('input');
    pick.type = 'color';
    pick.id = 'setColoreLibero';
    pick.className = 'sl-pick';
    pick.title = "Scegli un colore d'accento";
    pick.value = (coloreValido(r.accentoLibero) ? r.accentoLibero : (temaDi(r.tema) || TEMI[0]).accento).toLowerCase();
    // Every movement shows the colour live; only the confirmation rebuilds, which would close
    // the picker in use.
    pick.addEventListener('input', () => scrivi({ accentoLibero: pick.value }));
    pick.addEventListener('change', () => {
      scrivi({ accentoLibero: pick.value });
      costruisci();
    });
    riga.append(et, pick);
    if (coloreValido(r.accentoLibero)) {
      const via = elemento('button', 'btn ghost sl-via', 'Torna al colore del tema');
      via.type = 'button';
      via.addEventListener('click', () => {
        scrivi({ accentoLibero: null });
        costruisci();
      });
      riga.append(via);
    }
    sfondi.after(riga);
  }

  elencoInterruttori($('setBarra'), VOCI_BARRA);
  const conPannello = !!(window.MarnovikPlayer && typeof window.MarnovikPlayer.setNowPanel === 'function' && $('nowPanel'));
  elencoInterruttori($('setAspetto'), VOCI_ASPETTO.filter((v) => v.k !== 'pannello' || conPannello));

  const zoom = $('setZoom');
  const zoomVal = $('setZoomVal');
  if (zoom && zoomVal) {
    const z = zoomEfficace(r.zoom);
    zoom.value = String(z);
    zoomVal.textContent = z + '%';
    zoom.oninput = () => {
      zoomVal.textContent = zoom.value + '%';
      scrivi({ zoom: Number(zoom.value) });
    };
  }

  costruisciAudio();
  elencoInterruttori($('setPrivacy'), VOCI_PRIVACY);
}

let versioneMostrata = null;

function mostraInfo() {
  const versione = $('setVersione');
  if (!versione) return;
  const piattaforma = $('setPiattaforma');
  const fallita = () => {
    versione.textContent = 'versione non disponibile';
  };
  if (!api || typeof api.getAppInfo !== 'function') return fallita();
  api.getAppInfo().then((info) => {
    if (!info || info.version == null) return fallita();
    versioneMostrata = String(info.version);
    versione.textContent = 'versione ' + versioneMostrata;
    if (piattaforma) {
      const p = info.platform == null ? '' : String(info.platform);
      piattaforma.textContent = possiede(PIATTAFORME, p) ? PIATTAFORME[p] : p;
    }
  }, fallita);
}

// The maker's site; the build writes its own setting here.
const DOWNLOAD_SITE = 'https://www.vey.example';
const PAGINA_DOWNLOAD = DOWNLOAD_SITE + '/download';

// The manual check: whatever the notice preference and the dismissed version say, and without
// touching the banner.
function controllaAggiornamenti() {
  const esito = $('setUpdateEsito');
  const scrivi = (testo) => {
    if (esito) esito.textContent = testo;
  };
  scrivi('Controllo in corso…');
  Promise.resolve()
    .then(() => api.checkUpdate())
    .then((info) => {
      scrivi(info && info.updateAvailable === true
        ? 'È disponibile la versione ' + window.MarnovikTesto.isola(info.latest) + '. Apri il sito per scaricarla.'
        : "Hai già l'ultima versione.");
    }, () => scrivi('Non riesco a contattare il sito: riprova più tardi.'));
}

function apriSito() {
  Promise.resolve()
    .then(() => api.openExternal(PAGINA_DOWNLOAD))
    .then(undefined, (e) => console.error('Apertura del sito:', e));
}

function apri() {
  if (!settingsModal) return;
  costruisci();
  mostraInfo();
  const esito = $('setUpdateEsito');
  if (esito) esito.textContent = '';
  settingsModal.classList.remove('hidden');
}

function chiudi() {
  if (settingsModal) settingsModal.classList.add('hidden');
}

function chiedi(titolo, messaggio, etichetta) {
  const ui = window.MarnovikUI;
  if (!ui || typeof ui.confirm !== 'function') return Promise.resolve(false);
  return Promise.resolve(ui.confirm(titolo, messaggio, etichetta));
}

// Runs a catalogue function and tells the user only once it has done its work.
function dalCatalogo(nome, riuscito) {
  const f = window.MarnovikCatalog && window.MarnovikCatalog[nome];
  if (typeof f !== 'function') return;
  Promise.resolve()
    .then(() => f.call(window.MarnovikCatalog))
    .then(() => toast(riuscito), (e) => {
      console.error(nome + ':', e);
      toast(api && typeof api.umano === 'function' ? api.umano(e) || 'Qualcosa non ha funzionato. Riprova.' : String(e));
    });
}

function ripristina() {
  const r = leggi();
  // The same object stays the record: other modules may hold it from `get`.
  for (const k of Object.keys(r)) delete r[k];
  unisci(r, PREDEFINITE);
  salva();
  applica();
  costruisci();
  toast('Impostazioni ripristinate.');
}

if (settingsModal) {
  $('settingsClose').addEventListener('click', chiudi);
  settingsModal.addEventListener('click', (e) => {
    if (e.target === settingsModal) chiudi();
  });
  $('setClearListen').addEventListener('click', () => {
    // The catalogue words the question: it knows what its clear reaches on each source.
    const cat = window.MarnovikCatalog;
    const chiesto = cat && typeof cat.chiediSvuotaCronologia === 'function' ? cat.chiediSvuotaCronologia() : Promise.resolve(false);
    chiesto.then((si) => {
      if (si) dalCatalogo('clearListenLog', 'Cronologia svuotata.');
    });
  });
  $('setClearSearch').addEventListener('click', () => dalCatalogo('clearHistory', 'Ricerche recenti cancellate.'));
  $('setCheckUpdate').addEventListener('click', controllaAggiornamenti);
  $('setOpenSite').addEventListener('click', apriSito);
  const neutro = $('setAudioNeutro');
  if (neutro) {
    neutro.addEventListener('click', () => {
      audioCorrente = { ...AUDIO_NEUTRO };
      salvaAudio();
      costruisciAudio();
      toast('Suono neutro: nessuna elaborazione.');
    });
  }
  $('setReset').addEventListener('click', () => {
    chiedi('Ripristina le impostazioni',
      "Colori, barra di riproduzione e aspetto tornano come erano all'inizio. Musica, playlist e cronologia non si toccano.",
      'Ripristina').then((si) => {
      if (si) ripristina();
    });
  });
}
for (const id of ['openSettingsBtn', 'openSettingsProfileBtn']) {
  const b = $(id);
  if (b) b.addEventListener('click', apri);
}

window.MarnovikSettings = {
  get: leggi,
  set: scrivi,
  applica,
  apri,
  chiudi,
  tinta,
  versione: () => versioneMostrata,
  costruisciAudio,
};

// Everything is in force before the page shell starts the page.
applica();
if (api && typeof api.getAudioDsp === 'function') {
  api.getAudioDsp().then((v) => {
    if (v) audioCorrente = v;
  }, () => {});
}
