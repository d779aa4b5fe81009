// The remote control between the devices of one account. Every page on the profile source is one
// device: a long-polled heartbeat tells it which device plays (the output) and hands it the
// actions other devices sent; while another device plays, this page mirrors that device's bar
// and its controls command it instead of the local player.
const api = window.MarnovikAPI;
const store = window.Marnovik;
const { $, chiama, elemento, toast: avviso } = window.MarnovikAttrezzi;
const giocatore = () => window.MarnovikPlayer;
const numero = (v) => typeof v === 'number' && Number.isFinite(v);
const attesa = (ms) => new Promise((fatto) => setTimeout(fatto, ms));
// The bridge answers with a promise; a wrapper that throws at once counts as a failed call.
const prova = (fai) => Promise.resolve().then(fai);
// A poll whose call is still out skips its tick: a slow server is never asked again before it
// has answered, and a server that answers sees the poll's own pace.
function unaAllaVolta(fai) {
  let fuori = false;
  return async () => {
    if (fuori) return;
    fuori = true;
    try {
      await fai();
    } finally {
      fuori = false;
    }
  };
}

const ID_KEY = 'orvalin_device_id';
const NOMI = { windows: 'Computer', macos: 'Mac', linux: 'Computer', android: 'Telefono', ios: 'iPhone' };
const ICONE = {
  android: 'icon-dev-phone',
  ios: 'icon-dev-phone',
  ipad: 'icon-dev-tablet',
  macos: 'icon-dev-laptop',
  darwin: 'icon-dev-laptop',
  linux: 'icon-dev-desktop',
  windows: 'icon-dev-desktop',
};
const PUSH_MS = 250;
const SESSIONE_MS = 60000;
const TAKE_OVER_MS = 350;
const DERIVA_S = 2.5;
const BERSAGLIO_MS = 3000;
const RESA_MS = 20000;
const DISEGNO_MS = 500;
const VOLUME_MS = 150;
const DIALOGO_MS = 4000;
// A real account has tens of devices: the dialog draws at most this many rows of a reply, this
// device and the output always among them.
const RIGHE_MAX = 50;
// The least time from one waiting heartbeat to the next after a reply with nothing in it, so
// that a relay answering at once cannot make the loop spin.
const BATTITO_MIN_MS = 1000;
// A reply that carries commands costs a token, since its commands set off the next wait at once
// and a push; no heartbeat goes while the bucket is empty. A relay whose every reply carries a
// command so gets about two heartbeats a second, after a burst of four.
const GETTONI = 4;
const GETTONE_MS = 500;
// What other devices ask waits here for at most this many actions: a user's run of dozens
// between two heartbeats runs whole, and only a flood past it is cut, from its end, so that no
// action is lost that the later ones follow.
const COMANDI_MAX = 200;
// Actions of which, in a run of the same one, only the last counts.
const SOLO_ULTIMO = new Set(['volume', 'seek', 'play', 'pause', 'play_queue_index', 'play_tracks', 'take_over']);
// How long a press on the mirrored bar stands against the output's states that do not show it:
// some seconds more than a slow relay's round trip, which is four calls (the send, the output's
// heartbeat, its push and this page's heartbeat).
const OTTIMISMO_MS = 10000;

function leggiId() {
  try {
    const id = window.localStorage.getItem(ID_KEY);
    if (id) return id;
  } catch {
    // A storage that cannot be read gives a new id.
  }
  const nuovo = 'dev_' + Math.random().toString(36).slice(2) + Date.now().toString(36);
  try {
    window.localStorage.setItem(ID_KEY, nuovo);
  } catch {
    // Kept for this page only.
  }
  return nuovo;
}
const deviceId = leggiId();

// ---- this device ----

let inCorsa = false;
// Set once the first reply after the start is in: pushes before it would only repeat its state.
let avviato = false;
// Signed off as the window closes: no heartbeat may announce this device again after the bye.
let congedato = false;
let pushTimer = null;
let autoTimer = null;
let uscitaCorrente = null;
let mioNome = 'Dispositivo';
let miaPiattaforma = '';
let ultimoTick = null;
// A push waiting for a token: it sends the state of the moment it goes, so it stands for any push
// asked meanwhile.
let pushInAttesa = false;
let gettoni = GETTONI;
let gettoniAl = Date.now();
// Actions received and not yet carried out, oldest first, and whether they are being carried out.
let comandiInAttesa = [];
let esecuzione = false;
// Actions received and dealt with (carried out, or cut from a run), as every state reports them to
// the devices that sent them, and those not reported yet: an action counts once the player's state
// has caught up with it, at its next state event or the push that follows it.
let trattati = 0;
let daRiportare = 0;
// Devices this page does not mirror although a reply may name them the output: listed offline,
// or given up after their silence, each with the moment of the last state known of it. A device
// list that shows one online again takes it out, and so does a reply with a newer state of it.
const spenti = new Map();

// ---- the mirror ----

let bersaglio = null;
let statoRemoto = null;
let cercoDaMs = 0;
let pollTimer = null;
let disegnaTimer = null;
let trascinando = false;
let volumeTimer = null;
let aggiornamento = null;
let visti = null;
// The newest state the output reported, shown or not, and its moment (the output's own clock).
let reale = null;
let ultimoAt = null;
// A press that waits for the output to show it: { fino, mostra(state) }. Meanwhile the bar keeps
// the press's optimistic state, and the output's reported one is shown when the wait runs out.
let pressione = null;
// The output's newest count of actions dealt with, and how many of this page's sends it does not
// cover yet: a state that covers them all was formed after the output carried them out.
let contati = null;
let inVolo = 0;
// The mirrored track the now-playing panel was last drawn for.
let pannelloDi = null;

function statoLocale() {
  const s = chiama(giocatore(), 'getState');
  return s === undefined ? null : s;
}

async function scopriIdentita() {
  try {
    const info = await api.getAppInfo();
    miaPiattaforma = info && typeof info.platform === 'string' ? info.platform : '';
  } catch {
    miaPiattaforma = '';
  }
  mioNome = Object.hasOwn(NOMI, miaPiattaforma) ? NOMI[miaPiattaforma] : 'Dispositivo';
}

async function avvia() {
  let fonte;
  try {
    fonte = await api.getActiveSource();
  } catch (err) {
    console.error('telecomando: origine non disponibile', err);
    return;
  }
  const bottone = $('devicesBtn');
  if (fonte !== 'profile') {
    if (bottone) bottone.classList.add('hidden');
    return;
  }
  await scopriIdentita();
  if (bottone) bottone.classList.remove('hidden');
  ciclo();
  if (autoTimer) clearInterval(autoTimer);
  autoTimer = setInterval(controllaSessione, SESSIONE_MS);
  controllaSessione();
}

function gettoniOra() {
  const ora = Date.now();
  gettoni = Math.min(GETTONI, gettoni + (ora - gettoniAl) / GETTONE_MS);
  gettoniAl = ora;
  return gettoni;
}

async function gettone() {
  while (gettoniOra() < 1) await attesa(Math.ceil((1 - gettoni) * GETTONE_MS));
}

// One heartbeat with the state of the moment it goes; null once signed off. Two heartbeats may
// find the same token and both reply with commands: the bucket then owes, and pays it back.
async function battito(aspetta) {
  if (gettoniOra() < 1) await gettone();
  if (congedato) return null;
  const locale = statoLocale();
  const stato = locale && typeof locale === 'object' ? { ...locale, commandsHandled: trattati } : locale;
  const risposta = await api.remoteHeartbeat(deviceId, mioNome, miaPiattaforma, stato, aspetta);
  if (risposta && Array.isArray(risposta.commands) && risposta.commands.length > 0) gettoni = gettoniOra() - 1;
  return risposta;
}

async function ciclo() {
  if (inCorsa) return;
  inCorsa = true;
  let falliti = 0;
  try {
    for (;;) {
      const partito = Date.now();
      let esito;
      try {
        esito = await giro();
      } catch {
        falliti += 1;
        await attesa(Math.min(30000, 3000 * falliti));
        continue;
      }
      if (!esito) break;
      falliti = 0;
      if (esito === VUOTA) {
        const resto = BATTITO_MIN_MS - (Date.now() - partito);
        if (resto > 0) await attesa(resto);
      }
    }
  } finally {
    inCorsa = false;
  }
}

// What a round tells the loop besides going on: whether its reply carried commands, after which
// more are likely and the next wait starts at once.
const VUOTA = 'vuota';
const PIENA = 'piena';

async function giro() {
  if (congedato) return false;
  // The first heartbeat after the start does not wait: what it collects was sent to this device
  // before it started (while it was closed) and is dropped, and the next one reports the real
  // state.
  const primo = !avviato;
  const risposta = await battito(!primo);
  if (risposta == null || congedato) return false;
  if (primo) {
    avviato = true;
    if (Array.isArray(risposta.commands)) daRiportare += risposta.commands.length;
    gestisciRisposta({ ...risposta, commands: [] });
    return PIENA;
  }
  return gestisciRisposta(risposta) ? PIENA : VUOTA;
}

// A push's reply carries commands just like the loop's: both are handled the same way. True when
// it carried any. The commands are carried out behind it, so the next heartbeat never waits for
// the player.
function gestisciRisposta(risposta) {
  const comandi = Array.isArray(risposta.commands) ? risposta.commands : [];
  accoda(comandi);
  segnoDiVita(risposta);
  gestisciUscita(risposta.outputDeviceId);
  aggiornaSpecchioDa(risposta);
  return comandi.length > 0;
}

const tipoComando = (cmd) => (cmd && typeof cmd.action === 'string' ? cmd.action : null);

// The first COMANDI_MAX of a list once each run of a SOLO_ULTIMO action is cut to its last, so
// a reply of any length costs one pass at most.
function sfoltisci(comandi) {
  const scelti = [];
  for (let i = 0; i < comandi.length && scelti.length < COMANDI_MAX; i++) {
    const tipo = tipoComando(comandi[i]);
    if (SOLO_ULTIMO.has(tipo) && i + 1 < comandi.length && tipoComando(comandi[i + 1]) === tipo) continue;
    scelti.push(comandi[i]);
  }
  return scelti;
}

function accoda(comandi) {
  if (comandi.length === 0) return;
  const prima = comandiInAttesa.length + comandi.length;
  comandiInAttesa = sfoltisci(comandiInAttesa.concat(sfoltisci(comandi)));
  daRiportare += prima - comandiInAttesa.length;
  if (!esecuzione) eseguiInOrdine();
}

// One action at a time, in the order they came, from the replies of the loop and of the pushes.
async function eseguiInOrdine() {
  esecuzione = true;
  try {
    while (comandiInAttesa.length > 0 && !congedato) await esegui(comandiInAttesa.shift());
  } finally {
    esecuzione = false;
  }
}

async function mandaStato() {
  try {
    const risposta = await battito(false);
    if (risposta != null) gestisciRisposta(risposta);
  } catch {
    // The waiting loop goes on; the next push or heartbeat carries the state.
  }
}

function riportaTrattati() {
  trattati += daRiportare;
  daRiportare = 0;
}

function spingiStato() {
  if (!inCorsa || !avviato || congedato || pushInAttesa) return;
  if (pushTimer) clearTimeout(pushTimer);
  pushTimer = setTimeout(async () => {
    pushTimer = null;
    riportaTrattati();
    pushInAttesa = true;
    try {
      await gettone();
    } finally {
      pushInAttesa = false;
    }
    if (!congedato) await mandaStato();
  }, PUSH_MS);
}

// What another device may ask; a value of the wrong type is ignored. Each call goes straight to
// the player, never through the redirection below, so this device plays it itself.
const AZIONI = new Map([
  ['play', () => api.play()],
  ['pause', () => api.pause()],
  ['next', () => api.next()],
  ['prev', () => api.prev()],
  ['seek', (v) => (numero(v) ? api.seek(v) : undefined)],
  ['volume', (v) => (numero(v) ? api.setVolume(v / 100) : undefined)],
  ['play_queue_index', (v) => (numero(v) ? api.playQueueIndex(v) : undefined)],
  ['shuffle_queue', () => chiama(window.MarnovikCatalog, 'shuffleOrRadio')],
  [
    'play_tracks',
    (v) => {
      if (!v || typeof v !== 'object' || !Array.isArray(v.trackIds)) return undefined;
      return api.playTracks(v.trackIds, numero(v.startIndex) ? v.startIndex : 0, Boolean(v.shuffle));
    },
  ],
  [
    'take_over',
    async (v) => {
      if (!v || typeof v !== 'object' || !Array.isArray(v.queue) || v.queue.length === 0) return;
      // Already sounding here: the take-over answers this device's own claim of the output and
      // would replace what the user has just started.
      const locale = statoLocale();
      if (locale && locale.isPlaying === true) return;
      await api.playTracks(v.queue, numero(v.index) ? v.index : 0, false);
      // The engine needs a moment on the new track before a seek lands.
      await attesa(TAKE_OVER_MS);
      if (numero(v.position) && v.position > 1) await api.seek(v.position);
      if (v.isPlaying !== true) await api.pause();
    },
  ],
]);

async function esegui(cmd) {
  const azione = cmd && typeof cmd.action === 'string' ? AZIONI.get(cmd.action) : undefined;
  try {
    if (azione) await azione(cmd.value);
  } catch (err) {
    console.error('telecomando: comando fallito', cmd, err);
  }
  daRiportare += 1;
  spingiStato();
}

function gestisciUscita(id) {
  uscitaCorrente = typeof id === 'string' && id !== '' ? id : null;
  if (uscitaCorrente !== null && uscitaCorrente !== deviceId) {
    if (bersaglio && bersaglio.id === uscitaCorrente) return;
    if (!spenti.has(uscitaCorrente)) {
      aggancia({ id: uscitaCorrente, name: 'un altro dispositivo', state: null });
      aggiornaBersaglio();
      return;
    }
    // An output that is gone: this page plays on its own.
  }
  if (bersaglio) stacca(true, uscitaCorrente === deviceId);
}

const momento = (stato) => (stato && typeof stato === 'object' && numero(stato.at) ? stato.at : null);

function spegni(id, at) {
  const prima = spenti.has(id) ? spenti.get(id) : null;
  spenti.set(id, prima === null || (at !== null && at > prima) ? at : prima);
}

// What a device list says of each device's presence.
function annotaPresenze(lista) {
  for (const d of lista) {
    if (!d || typeof d.id !== 'string') continue;
    if (d.online === true) spenti.delete(d.id);
    else if (d.online === false) spegni(d.id, momento(d.state));
  }
}

// The relay keeps handing out the last state of a device that went offline, which is no sign of
// life; a newer one is: the device is back.
function segnoDiVita(risposta) {
  const id = risposta.outputDeviceId;
  if (typeof id !== 'string' || !spenti.has(id)) return;
  const at = momento(risposta.outputState);
  const ultimo = spenti.get(id);
  if (at !== null && (ultimo === null || at > ultimo)) spenti.delete(id);
}

function aggiornaSpecchioDa(risposta) {
  if (!risposta.outputState || !bersaglio || bersaglio.id !== risposta.outputDeviceId) return;
  if (spenti.has(bersaglio.id)) return;
  cercoDaMs = 0;
  if (prendiStato(risposta.outputState)) disegnaBarra();
}

// A state the output reported, from a reply or the device list. One older than the newest known
// is dropped: a slow device list may answer after a newer heartbeat reply. While a press waits to
// be shown, one no newer than the newest known was formed before the press and is dropped too,
// and one formed before the output dealt with all of this page's sends (or, from an output that
// does not count them, one that does not show the press) is kept aside. True when it is now the
// mirror's state.
function prendiStato(stato) {
  const at = momento(stato);
  const attende = pressioneInAttesa();
  if (at !== null && ultimoAt !== null && (at < ultimoAt || (attende && at === ultimoAt))) return false;
  reale = stato;
  if (at !== null) ultimoAt = at;
  const coperti = copreInvii(stato);
  if (attende && !(coperti === null ? pressione.mostra(stato) : coperti)) return false;
  pressione = null;
  statoRemoto = stato;
  return true;
}

// Whether the state's count covers every send of this page; null when it carries no count. A
// count that went back is an output started again: nothing sent before is still coming.
function copreInvii(stato) {
  const n = stato && typeof stato === 'object' && numero(stato.commandsHandled) ? stato.commandsHandled : null;
  if (n === null) return null;
  if (contati !== null && n > contati) inVolo = Math.max(0, inVolo - (n - contati));
  else if (contati !== null && n < contati) inVolo = 0;
  contati = n;
  return inVolo === 0;
}

// The optimistic state just drawn stands until a state shows `mostra` or OTTIMISMO_MS pass.
function attendiEffetto(mostra) {
  pressione = { fino: Date.now() + OTTIMISMO_MS, mostra };
}

// Whether a press still waits; one the output has not shown in time gives way to what it reported.
function pressioneInAttesa() {
  if (!pressione) return false;
  if (Date.now() < pressione.fino) return true;
  pressione = null;
  // Sends the output has not dealt with by now are lost.
  inVolo = 0;
  if (reale) statoRemoto = reale;
  return false;
}

const controllaSessione = unaAllaVolta(leggiSessione);

async function leggiSessione() {
  let lista;
  try {
    lista = await api.remoteDevices();
  } catch {
    return;
  }
  if (!Array.isArray(lista)) return;
  annotaPresenze(lista);
  const uscita = lista.find((d) => d && d.isOutput === true && d.online === true);
  gestisciUscita(uscita ? uscita.id : null);
}

function suStato(stato) {
  riportaTrattati();
  // Sound that started here without the redirection, or while the relay may still name a device
  // that is gone: this device becomes the output.
  if (stato && stato.status === 'playing' && inCorsa && !congedato && uscitaCorrente !== deviceId) {
    if (bersaglio) stacca(true, false);
    uscitaCorrente = deviceId;
    prova(() => api.remoteSetOutput(deviceId)).catch(() => {});
  }
  spingiStato();
}

// A tick far from where the running clock puts it is a seek made here: the others should see it.
function suTick(tick) {
  const pos = Number(tick && tick.positionSecs);
  if (!Number.isFinite(pos)) return;
  const ora = Date.now();
  if (ultimoTick) {
    const atteso = ultimoTick.pos + (ora - ultimoTick.at) / 1000;
    if (Math.abs(pos - atteso) > DERIVA_S) spingiStato();
  }
  ultimoTick = { pos, at: ora };
}

// ---- the mirror: drawing ----

const formatTime = (sec) => chiama(giocatore(), 'formatTime', sec);

function setIcon(el, icona) {
  const use = el && el.querySelector('use');
  if (use) use.setAttribute('href', '#' + icona);
}

function svg(icona, classe) {
  return window.MarnovikIcona(icona, classe);
}

// Another device's local file path means nothing here: only web addresses are shown.
function copertinaWeb(cover) {
  return typeof cover === 'string' && /^https?:\/\//i.test(cover) ? cover : null;
}

function posizioneEstrapolata() {
  const s = statoRemoto;
  if (!s) return 0;
  let p = numero(s.position) ? s.position : 0;
  if (s.isPlaying === true && numero(s.at) && s.at > 0) p += (Date.now() - s.at) / 1000;
  const durata = numero(s.duration) ? s.duration : 0;
  if (durata !== 0 && p > durata) p = durata;
  return p;
}

function scrivi(id, testo) {
  window.MarnovikTesto.scrivi($(id), testo);
}

// "{artist}  ·  su {device}": both names are the server's, each isolated from the other.
function scriviSu(id, artista, dispositivo) {
  const el = $(id);
  if (!el || dispositivo == null) return scrivi(id, artista);
  const T = window.MarnovikTesto;
  if (el.textContent === T.comeScritto(artista) + '  ·  su ' + T.comeScritto(dispositivo)) return;
  el.replaceChildren(T.pezzo(artista), '  ·  su ', T.pezzo(dispositivo));
}

function disegnaTasti(suona) {
  const bottone = $('playPauseBtn');
  setIcon(bottone, suona ? 'icon-pause' : 'icon-play');
  if (bottone) bottone.classList.toggle('suona', suona);
}

function disegnaTempo(posizione, durata, anchePosizione) {
  const progress = $('progress');
  if (progress && anchePosizione) {
    const pct = durata > 0 ? (posizione / durata) * 100 : 0;
    progress.value = String(pct);
    progress.style.setProperty('--fill', pct + '%');
  }
  if (anchePosizione) scrivi('currentTime', formatTime(posizione));
  scrivi('duration', formatTime(durata));
}

function disegnaBarra() {
  pressioneInAttesa();
  if (!bersaglio || !statoRemoto) return;
  const s = statoRemoto;
  const titolo = s.title ? String(s.title) : '';
  const artista = s.artist ? String(s.artist) : '';
  scrivi('title', titolo || 'Nessun brano');
  scriviSu('artist', artista, bersaglio.name);
  const copertina = copertinaWeb(s.cover);
  const cover = $('cover');
  if (cover) cover.style.backgroundImage = copertina ? api.coverCss(copertina) : '';
  disegnaTasti(s.isPlaying === true);
  const posizione = posizioneEstrapolata();
  disegnaTempo(posizione, numero(s.duration) ? s.duration : 0, !trascinando);

  scrivi('npTitle', titolo || 'Nessun brano');
  scriviSu('npArtist', artista, titolo ? bersaglio.name : null);
  disegnaCopertinaPannello(copertina);
  // The panel's facts and lyrics are the mirrored track's, and follow its position.
  const brano = (s.trackId == null ? '' : String(s.trackId)) + '\n' + titolo;
  if (brano !== pannelloDi) {
    pannelloDi = brano;
    chiama(giocatore(), 'refreshNowPanel');
  }
  chiama(giocatore(), 'syncLyrics', posizione);
}

function disegnaCopertinaPannello(copertina) {
  const npCover = $('npCover');
  if (npCover) npCover.style.backgroundImage = copertina ? api.coverCss(copertina) : '';
  const img = $('npCoverImg');
  if (img) {
    if (copertina) {
      if (img.getAttribute('src') !== copertina) img.setAttribute('src', copertina);
      img.classList.remove('hidden');
    } else {
      img.removeAttribute('src');
      img.classList.add('hidden');
    }
  }
}

// The bar back to this device's own player.
function disegnaLocale(locale) {
  const s = locale || {};
  scrivi('title', s.title ? String(s.title) : 'Nessun brano');
  scrivi('artist', s.artist ? String(s.artist) : '');
  const cover = $('cover');
  if (cover) cover.style.backgroundImage = '';
  disegnaTasti(s.isPlaying === true);
  const durata = numero(s.duration) ? s.duration : 0;
  disegnaTempo(numero(s.position) ? s.position : 0, durata, true);
}

// ---- the mirror: attach and detach ----

function fermaIntervalli() {
  if (pollTimer) clearInterval(pollTimer);
  if (disegnaTimer) clearInterval(disegnaTimer);
  pollTimer = null;
  disegnaTimer = null;
}

function aggancia(dispositivo) {
  const locale = statoLocale();
  // A mirror never sounds together with the output.
  if (locale && locale.isPlaying) prova(() => api.pause()).catch(() => {});
  bersaglio = { id: dispositivo.id, name: dispositivo.name };
  statoRemoto = dispositivo.state || null;
  reale = statoRemoto;
  ultimoAt = momento(statoRemoto);
  pressione = null;
  contati = null;
  inVolo = 0;
  pannelloDi = null;
  cercoDaMs = 0;
  const bottone = $('devicesBtn');
  if (bottone) bottone.classList.add('active');
  fermaIntervalli();
  pollTimer = setInterval(aggiornaBersaglio, BERSAGLIO_MS);
  disegnaTimer = setInterval(disegnaBarra, DISEGNO_MS);
  disegnaBarra();
}

function stacca(silenzioso, suonoInArrivo) {
  bersaglio = null;
  statoRemoto = null;
  reale = null;
  pressione = null;
  contati = null;
  inVolo = 0;
  pannelloDi = null;
  trascinando = false;
  fermaIntervalli();
  const bottone = $('devicesBtn');
  if (bottone) bottone.classList.remove('active');
  const locale = statoLocale();
  // The take-over is on its way and redraws the bar itself: no blank bar in between.
  if (!(suonoInArrivo && (!locale || !locale.title))) {
    disegnaLocale(locale);
    chiama(giocatore(), 'refreshNowPanel');
  }
  if (!silenzioso) avviso('Torni a controllare questo dispositivo.');
}

const aggiornaBersaglio = unaAllaVolta(leggiBersaglio);

async function leggiBersaglio() {
  let lista;
  try {
    lista = await api.remoteDevices();
  } catch {
    return;
  }
  if (!Array.isArray(lista) || !bersaglio) return;
  annotaPresenze(lista);
  const voce = lista.find((d) => d && d.id === bersaglio.id);
  if (!voce || voce.online === false) {
    cercoDaMs += BERSAGLIO_MS;
    if (cercoDaMs >= RESA_MS) {
      // The name is the server's.
      const nome = bersaglio.name ? window.MarnovikTesto.isola(bersaglio.name) : 'Il dispositivo';
      spegni(bersaglio.id, ultimoAt);
      stacca(false, false);
      avviso(nome + ' non risponde più: torni ad ascoltare qui.');
    }
    return;
  }
  cercoDaMs = 0;
  prendiStato(voce.state || null);
  if (typeof voce.name === 'string' && voce.name !== '') bersaglio.name = voce.name;
  disegnaBarra();
  if (dialogoAperto()) disegna();
}

// ---- the mirror: commands ----

function manda(azione, valore, errore = 'Comando non arrivato: dispositivo scollegato?') {
  if (!bersaglio) return;
  const id = bersaglio.id;
  inVolo += 1;
  prova(() => api.remoteCommand(id, azione, valore === undefined ? null : valore)).catch(() => {
    if (bersaglio && bersaglio.id === id) inVolo = Math.max(0, inVolo - 1);
    avviso(errore);
  });
}

function braneLocale(id) {
  const tracks = store && Array.isArray(store.tracks) ? store.tracks : [];
  return tracks.find((t) => t && t.id === id) || null;
}

function ottimismoBrano(track, finestra, indice) {
  if (!track) return;
  const base = statoRemoto || {};
  statoRemoto = Object.assign({}, base, {
    title: track.title,
    artist: track.artist || '',
    trackId: track.id,
    cover: track.cover == null ? null : track.cover,
    isPlaying: true,
    position: 0,
    duration: Number(track.durationSecs) || Number(track.duration) || 0,
    queue: finestra !== undefined ? finestra : base.queue,
    index: indice !== undefined ? indice : base.index,
    at: Date.now(),
  });
  attendiEffetto((s) => Boolean(s) && s.trackId === track.id);
  disegnaBarra();
}

function passoOttimista(delta) {
  const s = statoRemoto;
  if (!s || !Array.isArray(s.queue)) return;
  const corrente = numero(s.index) ? s.index : 0;
  const i = delta > 0 ? corrente + 1 : Math.max(0, corrente - 1);
  if (i < s.queue.length) ottimismoBrano(braneLocale(s.queue[i]), s.queue, i);
}

function dentro(evento, id) {
  const el = $(id);
  return Boolean(el && evento.target instanceof Node && el.contains(evento.target));
}

function ferma(evento) {
  evento.stopPropagation();
  evento.stopImmediatePropagation();
}

function suClic(e) {
  if (!bersaglio) return;
  if (dentro(e, 'playPauseBtn')) {
    ferma(e);
    const suona = Boolean(statoRemoto && statoRemoto.isPlaying === true);
    manda(suona ? 'pause' : 'play');
    if (statoRemoto) {
      statoRemoto = Object.assign({}, statoRemoto, { position: posizioneEstrapolata(), isPlaying: !suona, at: Date.now() });
      attendiEffetto((s) => Boolean(s) && (s.isPlaying === true) === !suona);
      disegnaBarra();
    }
  } else if (dentro(e, 'nextBtn')) {
    ferma(e);
    manda('next');
    passoOttimista(1);
  } else if (dentro(e, 'prevBtn')) {
    ferma(e);
    manda('prev');
    passoOttimista(-1);
  } else if (dentro(e, 'shuffleBtn')) {
    ferma(e);
    manda('shuffle_queue');
    avviso("Shuffle inviato all'uscita audio 🔀");
  }
}

function durataRemota() {
  return statoRemoto && numero(statoRemoto.duration) ? statoRemoto.duration : 0;
}

function suPremi(e) {
  if (!bersaglio || !dentro(e, 'progress')) return;
  ferma(e);
  trascinando = true;
}

function suRilascia(e) {
  if (!bersaglio || !dentro(e, 'progress')) return;
  ferma(e);
  // One press, one seek: a release fires pointerup and mouseup both.
  if (!trascinando) return;
  trascinando = false;
  const durata = durataRemota();
  if (!(durata > 0)) return;
  const secondi = (Number($('progress').value) / 100) * durata;
  manda('seek', secondi);
  statoRemoto = Object.assign({}, statoRemoto, { position: secondi, at: Date.now() });
  const premuto = Date.now();
  // The output's position has run on since it took the seek.
  attendiEffetto((s) => Boolean(s) && numero(s.position) && Math.abs(s.position - secondi) <= DERIVA_S + (Date.now() - premuto) / 1000);
  disegnaBarra();
}

function suInput(e) {
  if (!bersaglio) return;
  if (dentro(e, 'progress')) {
    ferma(e);
    const valore = Number($('progress').value);
    scrivi('currentTime', formatTime((valore / 100) * durataRemota()));
    $('progress').style.setProperty('--fill', valore + '%');
  } else if (dentro(e, 'volumeSlider')) {
    ferma(e);
    const slider = $('volumeSlider');
    slider.style.setProperty('--fill', Number(slider.value) + '%');
    if (volumeTimer) clearTimeout(volumeTimer);
    volumeTimer = setTimeout(() => {
      volumeTimer = null;
      manda('volume', Number(slider.value));
    }, VOLUME_MS);
  }
}

document.addEventListener('click', suClic, true);
for (const tipo of ['pointerdown', 'mousedown']) document.addEventListener(tipo, suPremi, true);
for (const tipo of ['pointerup', 'mouseup', 'pointercancel']) document.addEventListener(tipo, suRilascia, true);
document.addEventListener('input', suInput, true);

// ---- play requests of this page ----

function dirottaSeServe(ids, startIndex, shuffle) {
  if (!bersaglio) return false;
  const lista = Array.isArray(ids) ? ids : [];
  const s = numero(startIndex) ? startIndex : 0;
  // Cut around the chosen track: a window from 0 with the full index would start the wrong one.
  const { inizio, parte: finestra } = chiama(giocatore(), 'finestraCoda', lista, s);
  const indice = s - inizio;
  manda('play_tracks', { trackIds: finestra, startIndex: indice, shuffle: Boolean(shuffle) }, "Comando non arrivato all'uscita audio.");
  if (!shuffle) ottimismoBrano(braneLocale(finestra[indice]), finestra, indice);
  return true;
}

function dirottaIndiceSeServe(index) {
  if (!bersaglio) return false;
  const coda = store && Array.isArray(store.queue) ? store.queue : [];
  const voce = coda[index];
  const id = voce ? voce.id : undefined;
  const finestra = statoRemoto && Array.isArray(statoRemoto.queue) ? statoRemoto.queue : null;
  const p = finestra && id !== undefined ? finestra.indexOf(id) : -1;
  if (p >= 0) {
    const offset = numero(statoRemoto.queueOffset) ? statoRemoto.queueOffset : 0;
    manda('play_queue_index', offset + p);
    ottimismoBrano(braneLocale(id), finestra, p);
  } else {
    avviso("Questo brano non e' nella coda dell'uscita audio.");
  }
  return true;
}

// ---- the devices dialog ----

const dialogoAperto = () => {
  const m = $('devicesModal');
  return Boolean(m && !m.classList.contains('hidden'));
};

function riga(d, nuovo) {
  const io = d.id === deviceId;
  const uscita = d.isOutput === true;
  const b = elemento('button', 'dv-riga');
  b.type = 'button';
  if (io) b.classList.add('dv-io');
  if (uscita) b.classList.add('dv-scelto');
  if (nuovo) b.classList.add('dv-nuovo');
  b.setAttribute('aria-pressed', uscita ? 'true' : 'false');
  const piattaforma = typeof d.platform === 'string' ? d.platform.toLowerCase() : '';
  b.appendChild(svg(Object.hasOwn(ICONE, piattaforma) ? ICONE[piattaforma] : 'icon-dev-desktop', 'dv-icona'));

  // The middle column: the name line (name, and "questo" for this device), the track line below.
  const testa = elemento('div', 'dv-testa', elemento('span', 'dv-nome', d.name == null ? '' : String(d.name)));
  if (io) testa.appendChild(elemento('span', 'dv-qui', 'questo'));
  const s = d.state && typeof d.state === 'object' ? d.state : null;
  let brano;
  if (uscita && s && s.title) {
    // Title and artist come from another device: each is isolated from the other and from " · ".
    const { pezzo } = window.MarnovikTesto;
    brano = s.artist ? elemento('div', 'dv-brano', pezzo(s.title), ' · ', pezzo(s.artist)) : elemento('div', 'dv-brano', String(s.title));
    if (s.isPlaying !== true) brano.classList.add('dv-in-pausa');
  } else {
    brano = elemento('div', 'dv-brano', uscita ? 'In riproduzione qui' : 'Pronto');
  }
  const testo = elemento('div', null, testa, brano);
  b.appendChild(testo);

  if (uscita) {
    const onde = elemento('span', 'dv-onde', elemento('i'), elemento('i'), elemento('i'));
    if (!(s && s.isPlaying === true)) onde.classList.add('ferme');
    b.appendChild(elemento('span', 'dv-stato', onde));
  }
  b.addEventListener('click', () => scegli(d, b));
  return b;
}

async function scegli(d, b) {
  if (d.isOutput === true) {
    chiudiModale();
    return;
  }
  b.classList.add('dv-in-corso');
  // The other device takes over from the last state this one reported, and ordinary ticks report
  // nothing: report where the track is now.
  if (!bersaglio && d.id !== deviceId && inCorsa && avviato && !congedato) {
    if (pushTimer) clearTimeout(pushTimer);
    pushTimer = null;
    await mandaStato();
  }
  try {
    await api.remoteSetOutput(d.id);
  } catch {
    b.classList.remove('dv-in-corso');
    avviso("Non riesco a spostare l'audio: dispositivo scollegato?");
    return;
  }
  avviso("L'audio ora esce da " + (d.id === deviceId ? 'questo dispositivo' : window.MarnovikTesto.isola(d.name)) + '.');
  gestisciUscita(d.id);
  chiudiModale();
}

const disegna = unaAllaVolta(leggiDispositivi);

async function leggiDispositivi() {
  const nota = $('devicesNota');
  const elenco = $('devicesList');
  let lista = null;
  try {
    lista = await api.remoteDevices();
  } catch {
    lista = null;
  }
  if (!Array.isArray(lista)) {
    if (nota) nota.textContent = "Il telecomando funziona con l'account Tandrel connesso.";
    if (elenco) elenco.replaceChildren();
    return;
  }
  annotaPresenze(lista);
  const online = lista.filter((d) => d && d.online === true);
  if (nota) {
    nota.textContent =
      online.length <= 1
        ? 'Apri Orvalin con lo stesso account su un altro dispositivo: comparirà qui.'
        : "Scegli da dove esce l'audio.";
  }
  const prima = visti;
  const mostrati = righeInVista(online);
  if (elenco) elenco.replaceChildren(...mostrati.map((d) => riga(d, prima !== null && !prima.has(d.id))));
  visti = new Set(mostrati.map((d) => d.id));
}

// The first RIGHE_MAX devices in the server's order, with room kept for this device and the output.
function righeInVista(online) {
  if (online.length <= RIGHE_MAX) return online;
  const fissi = online.filter((d) => d.id === deviceId || d.isOutput === true).slice(0, 2);
  let posti = RIGHE_MAX - fissi.length;
  return online.filter((d) => {
    if (fissi.includes(d)) return true;
    if (posti === 0) return false;
    posti -= 1;
    return true;
  });
}

function apri() {
  visti = null;
  const m = $('devicesModal');
  if (m) m.classList.remove('hidden');
  disegna();
  if (aggiornamento) clearInterval(aggiornamento);
  aggiornamento = setInterval(disegna, DIALOGO_MS);
}

function chiudiModale() {
  const m = $('devicesModal');
  if (m) m.classList.add('hidden');
  if (aggiornamento) clearInterval(aggiornamento);
  aggiornamento = null;
}

const devicesBtn = $('devicesBtn');
if (devicesBtn) devicesBtn.addEventListener('click', apri);
const devicesClose = $('devicesClose');
if (devicesClose) devicesClose.addEventListener('click', chiudiModale);
const devicesModal = $('devicesModal');
if (devicesModal) {
  devicesModal.addEventListener('click', (e) => {
    if (e.target === devicesModal) chiudiModale();
  });
}

// ---- start ----

// The loop, its pushes and the actions still waiting end here for good.
function fermaCiclo() {
  congedato = true;
  comandiInAttesa = [];
  if (pushTimer) clearTimeout(pushTimer);
  pushTimer = null;
  if (autoTimer) clearInterval(autoTimer);
  autoTimer = null;
}

// How long a sign-out waits for the relay to hear this device go.
const CONGEDO_MS = 3000;

// This device leaves the account's relay: the loop ends and the sign-off goes, on either source.
// Resolves once the relay has answered, or after CONGEDO_MS, so a slow relay never holds the caller.
function congeda() {
  fermaCiclo();
  if (!api) return Promise.resolve();
  const detto = prova(() => api.remoteBye(deviceId)).catch(() => {});
  return Promise.race([detto, new Promise((fatto) => setTimeout(fatto, CONGEDO_MS))]);
}

// Never waited for here: the window is closing.
window.addEventListener('beforeunload', () => {
  congeda();
});

if (api) {
  for (const [iscrivi, handler] of [
    [api.onPlayerState, suStato],
    [api.onPlayerTick, suTick],
  ]) {
    prova(() => iscrivi(handler)).catch((err) => console.error('telecomando: evento non disponibile', err));
  }
}

// A change of source (sign-in, sign-out, another library) leaves the output at once: play
// controls then act on this device's player. Away from the profile source the loop and the
// safety net end, as they never started there; on it the next reply decides the role again.
async function cambioOrigine() {
  if (bersaglio) stacca(true, false);
  let fonte = null;
  try {
    fonte = await api.getActiveSource();
  } catch (err) {
    console.error('telecomando: origine non disponibile', err);
  }
  if (fonte === 'profile') return;
  fermaCiclo();
  if (bersaglio) stacca(true, false);
  const bottone = $('devicesBtn');
  if (bottone) bottone.classList.add('hidden');
}

window.MarnovikRemote = {
  avvia,
  cambioOrigine,
  congeda,
  dirottaSeServe,
  dirottaIndiceSeServe,
};
// What the now-playing panel may read of the mirror: the device and its last known state.
Object.defineProperty(window.MarnovikRemote, 'bersaglio', { get: () => (bersaglio ? { ...bersaglio } : null) });
Object.defineProperty(window.MarnovikRemote, 'statoRemoto', { get: () => statoRemoto });
