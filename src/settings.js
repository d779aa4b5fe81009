// The interface preferences and the settings dialog.
window.MarnovikSettings = window.MarnovikSettings || {};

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

// The dialog's own switch row when the preferences share provides it; the same markup otherwise.
function rigaLivello(valore, onChange) {
  if (typeof interruttore === 'function') return interruttore(VOCE_LIVELLO, valore, onChange);
  const riga = document.createElement('label');
  riga.className = 'set-row';
  const etichetta = document.createElement('span');
  etichetta.className = 'set-label';
  const desc = document.createElement('small');
  desc.textContent = VOCE_LIVELLO.d;
  etichetta.append(VOCE_LIVELLO.t, desc);
  const sw = document.createElement('span');
  sw.className = 'sw';
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.checked = !!valore;
  box.addEventListener('change', () => onChange(box.checked));
  const track = document.createElement('span');
  track.className = 'sw-track';
  const thumb = document.createElement('span');
  thumb.className = 'sw-thumb';
  track.append(thumb);
  sw.append(box, track);
  riga.append(etichetta, sw);
  return riga;
}

function cursoreAudio(voce) {
  const riga = document.createElement('label');
  riga.className = 'set-row set-audio-row';
  const etichetta = document.createElement('span');
  etichetta.className = 'set-label';
  const valore = document.createElement('small');
  valore.className = 'set-audio-val';
  const desc = document.createElement('small');
  desc.className = 'set-audio-desc';
  desc.textContent = voce.d;
  const v = Number(audioCorrente[voce.k]) || 0;
  valore.textContent = v + '%';
  etichetta.append(voce.t + ' ', valore, desc);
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
    rigaLivello(audioCorrente.livello, (acceso) => {
      audioCorrente.livello = !!acceso;
      salvaAudio();
    }),
  );
  host.replaceChildren(...righe);
  if (nota) nota.textContent = '';
  if (neutro) neutro.classList.remove('hidden');
}

const bottoneNeutro = document.getElementById('setAudioNeutro');
if (bottoneNeutro) {
  bottoneNeutro.addEventListener('click', () => {
    audioCorrente = Object.assign({}, AUDIO_NEUTRO);
    salvaAudio();
    costruisciAudio();
    const p = window.MarnovikPlayer;
    if (p && typeof p.showToast === 'function') p.showToast('Suono neutro: nessuna elaborazione.');
  });
}

Promise.resolve()
  .then(() => window.MarnovikAPI.getAudioDsp())
  .then(
    (r) => {
      if (r && !audioCorrente) audioCorrente = Object.assign({}, r);
    },
    () => {},
  );
window.MarnovikSettings.costruisciAudio = costruisciAudio;
// ==== end of the audio-adjustment panel ====
