// Drawing Home over a generated library of 10,000 tracks with 2,000 play counts, 3,000 listening
// log entries and 300 favourites, in the real web view through WebDriver: the median of 20
// drawings, against a floor measured in the same run that builds the same cards and rows from a
// precomputed list, with the share spent scoring the suggestions; then the drawing with a
// statistics reply at its size cap against the same reply cut to what the rows show. Usage: node home_bench.mjs
// (under an X display, with ORVALIN_E2E_BINARY naming the program).
import { Driver } from '../../../tests/harness/webdriver.mjs';
import { size } from './bench_size.mjs';

const TRACKS = size(10000, 300);
const COUNTS = size(2000, 100);
const LOG = size(3000, 100);
const FAVOURITES = size(300, 20);
const ROUNDS = size(20, 1);

// Runs in the page: a library with the genre tags of a real collection, artists of a few dozen
// tracks, albums of ten, most tracks older than the window of new arrivals.
function generate(n, counts, log, favourites) {
  let seed = 4242;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = (a) => a[Math.floor(rnd() * a.length)];
  const words = 'luna sole notte stella mare vento cuore amore strada fuoco cielo sogno tempo river night heart light fire dream road summer rain stone city shadow ocean dance love song wild golden neon velvet'.split(' ');
  const genres = ['Pop', 'Dance-pop', 'Rock', 'Alternative Rock', 'Indie', 'Hip Hop', 'Rap', 'Trap', 'Techno', 'House', 'Jazz',
    'Classical', 'Piano', 'Reggaeton', 'Latin', 'Soul', 'Funk', 'Folk', 'Cantautori', 'Metal', 'R&B', ''];
  const artists = [];
  for (let i = 0; i < n / 30; i++) artists.push(pick(words)[0].toUpperCase() + pick(words).slice(1) + ' ' + pick(words));
  const now = Math.floor(Date.now() / 1000);
  const tracks = [];
  let album = '';
  let artist = '';
  let genre = '';
  for (let i = 0; i < n; i++) {
    if (i % 10 === 0) {
      artist = pick(artists);
      album = pick(words) + ' ' + pick(words);
      genre = pick(genres);
    }
    tracks.push({
      id: 'dev:' + i.toString(36) + '/' + i + '.mp3',
      title: pick(words) + ' ' + pick(words),
      artist: rnd() < 0.1 ? artist + ' feat. ' + pick(artists) : artist,
      album,
      genre,
      year: 1970 + Math.floor(rnd() * 55),
      durationSecs: 120 + Math.floor(rnd() * 240),
      cover: rnd() < 0.7 ? '/home/utente/.local/share/com.marnovik.app/covers/' + (i % 997) + '.jpg' : null,
      addedAt: i % 150 === 0 ? now - Math.floor(rnd() * 30 * 86400) : now - 60 * 86400 - Math.floor(rnd() * 900 * 86400),
    });
  }
  const conti = {};
  const adesso = Date.now();
  for (let k = 0; k < counts; k++) conti[tracks[Math.floor(rnd() * n)].id] = { c: 1 + Math.floor(rnd() * 40), at: adesso - Math.floor(rnd() * 90 * 86400000) };
  const ascolti = [];
  for (let k = 0; k < log; k++) ascolti.push({ id: tracks[Math.floor(rnd() * n)].id, at: adesso - k * 600000 });
  const preferiti = new Set();
  while (preferiti.size < favourites) preferiti.add(tracks[Math.floor(rnd() * n)].id);
  return { tracks, conti, ascolti, preferiti: [...preferiti] };
}

// Runs in the page: ROUNDS drawings of Home, the time spent in the radio's scoring among them,
// then the floor over what the last drawing showed.
async function measure(data, rounds) {
  const cat = window.MarnovikCatalog;
  localStorage.setItem('orvalin_play_counts', JSON.stringify(data.conti));
  localStorage.setItem('orvalin_listen_log', JSON.stringify(data.ascolti));
  localStorage.setItem('orvalin_favorites', JSON.stringify(data.preferiti));
  localStorage.removeItem('orvalin_primo_avvistamento_device');
  window.Marnovik.tracks = data.tracks;
  window.Marnovik.currentView = 'home';
  cat.registraAvvistamenti();
  const host = document.getElementById('homeContent');
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

  const vero = cat.scoreCandidates;
  let punteggio = 0;
  cat.scoreCandidates = (...a) => {
    const s = performance.now();
    const r = vero(...a);
    punteggio += performance.now() - s;
    return r;
  };
  const tempi = [];
  const quote = [];
  // The first drawing of a library also scores the suggestions' seeds, which later ones reuse.
  const s0 = performance.now();
  await cat.renderHome();
  void document.body.offsetHeight;
  const prima = performance.now() - s0;
  const primaQuota = punteggio;
  for (let r = 0; r < rounds; r++) {
    punteggio = 0;
    const s = performance.now();
    await cat.renderHome();
    void document.body.offsetHeight;
    tempi.push(performance.now() - s);
    quote.push(punteggio);
  }
  // The same drawings with the three questions answered in the page: the drawing alone, without
  // the back end's turn (which a loaded machine stretches).
  const api = window.MarnovikAPI;
  const domande = [api.getProfileUsername, api.getStats, api.getPlan];
  api.getProfileUsername = api.getStats = api.getPlan = () => Promise.resolve(null);
  // The median of `rounds` drawings, each laid out.
  const disegni = async () => {
    const t = [];
    for (let r = 0; r < rounds; r++) {
      const s = performance.now();
      await cat.renderHome();
      void document.body.offsetHeight;
      t.push(performance.now() - s);
    }
    return median(t);
  };
  const solo = await disegni();
  [api.getProfileUsername, api.getStats, api.getPlan] = domande;
  cat.scoreCandidates = vero;

  // What was shown, as plain records: each block's kind, heading and cards.
  const blocchi = [...host.children].map((b) => ({
    classe: b.className,
    titolo: b.querySelector('.section-title, .rif-titolo')?.textContent || '',
    occhiello: b.querySelector('.section-eyebrow, .rif-occhiello')?.textContent || '',
    riga: b.querySelector('.cat-row')?.className || '',
    carte: [...b.querySelectorAll('.cat-card, .rank-row, .home-stat-cell')].map((c) => ({
      classe: c.className,
      nome: c.querySelector('.cat-name, .rank-title, .home-stat-num')?.textContent || '',
      sotto: c.querySelector('.cat-sub, .rank-artist, .home-stat-label')?.textContent || '',
      cover: (window.Marnovik.tracks.find((t) => t.id === c.dataset.id) || {}).cover || null,
    })),
  }));
  const el = (tag, classe, testo) => {
    const e = document.createElement(tag);
    e.className = classe;
    if (testo != null) e.textContent = testo;
    return e;
  };
  const floor = () => {
    const vista = document.createDocumentFragment();
    for (const b of blocchi) {
      const blocco = el('section', b.classe);
      blocco.append(el('div', 'section-eyebrow', b.occhiello), el('h3', 'section-title', b.titolo));
      const riga = el('div', b.riga || 'rank-grid');
      for (const c of b.carte) {
        const carta = el('div', c.classe);
        const box = el('div', 'cat-cover');
        if (c.cover) box.style.backgroundImage = window.MarnovikAPI.coverCss(c.cover);
        else box.textContent = c.nome.charAt(0).toUpperCase();
        carta.append(box, el('div', 'cat-name', c.nome), el('div', 'cat-sub', c.sotto));
        carta.tabIndex = 0;
        carta.addEventListener('click', () => {});
        riga.append(carta);
      }
      blocco.append(riga);
      vista.append(blocco);
    }
    host.replaceChildren(vista);
  };
  const pavimento = [];
  for (let r = 0; r < rounds; r++) {
    const s = performance.now();
    floor();
    void document.body.offsetHeight;
    pavimento.push(performance.now() - s);
  }
  // A statistics reply at its size cap (about 100,000 values) against the same reply cut to what
  // the rows show: what a reply beyond the rows costs a drawing.
  const ids = data.tracks.map((t) => t.id);
  const artisti = [...new Set(data.tracks.map((t) => t.artist))];
  const grande = {
    recent: Array.from({ length: 2000 }, (_, i) => data.tracks[i % data.tracks.length]),
    topTracks: Array.from({ length: 2000 }, (_, i) => ({ id: ids[(i * 7) % ids.length], title: 'x', plays: 5000 - i })),
    topPlaylists: Array.from({ length: 2000 }, (_, i) => ({ id: 'pl' + i, title: 'Lista ' + i, cover: null, plays: 2000 - i })),
    topArtists: Array.from({ length: 30000 }, (_, i) => ({ name: artisti[i % artisti.length], plays: 30000 - i, cover: null })),
    totalListens: 123456,
    distinctTracks: 4567,
  };
  const piccola = { ...grande };
  for (const k of ['recent', 'topTracks', 'topPlaylists', 'topArtists']) piccola[k] = grande[k].slice(0, 12);
  window.Marnovik.playlists = Array.from({ length: 2000 }, (_, i) => ({ id: 'pl' + i, title: 'Lista ' + i, description: '', tracks: [] }));
  api.getProfileUsername = api.getPlan = () => Promise.resolve(null);
  const conStatistiche = (s) => {
    api.getStats = () => Promise.resolve(s);
    return disegni();
  };
  const alTetto = await conStatistiche(grande);
  const tagliata = await conStatistiche(piccola);
  window.Marnovik.playlists = [];
  [api.getProfileUsername, api.getStats, api.getPlan] = domande;
  await cat.renderHome();
  return { home: median(tempi), solo, floor: median(pavimento), scoring: median(quote), prima, primaQuota, alTetto, tagliata, blocks: blocchi.map((b) => b.titolo + ' ' + b.carte.length) };
}

const driver = await Driver.start();
let session;
try {
  session = await driver.newSession();
  await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the page start-up', 30000);
  await session.setContentSize(1280, 860);
  const r = await session.run(`async function (n, counts, log, favourites, rounds) {
    const generate = ${generate};
    const measure = ${measure};
    return measure(generate(n, counts, log, favourites), rounds);
  }`, TRACKS, COUNTS, LOG, FAVOURITES, ROUNDS);
  if (r.err) throw new Error(r.err);
  const { home, solo, floor, scoring, blocks, prima, primaQuota, alTetto, tagliata } = r.ok;
  console.log(`home ${TRACKS} tracks, ${COUNTS} counts, ${LOG} log entries, ${FAVOURITES} favourites: ${blocks.join(' | ')}`);
  console.log(`renderHome median of ${ROUNDS}: ${home.toFixed(2)} ms`);
  console.log(`renderHome with its three commands answered in the page, median of ${ROUNDS}: ${solo.toFixed(2)} ms`);
  console.log(`floor (same cards and rows from a precomputed list): ${floor.toFixed(2)} ms`);
  console.log(`first drawing of the library: ${prima.toFixed(2)} ms, of which the nine scorings of the library for "Per te": ${primaQuota.toFixed(2)} ms`);
  console.log(`of which "Per te" scoring in later drawings (nine seeds, scores kept): ${scoring.toFixed(2)} ms (${((100 * scoring) / home).toFixed(0)} %)`);
  console.log(`ratio renderHome / floor: ${(home / floor).toFixed(2)}; without the commands' round trip: ${(solo / floor).toFixed(2)} (target <= 2, and under 50 ms)`);
  console.log(`renderHome with a statistics reply at its cap (30,000 artists, 2,000 of each other list): ${alTetto.toFixed(2)} ms; the same reply cut to 12 of each: ${tagliata.toFixed(2)} ms; ratio ${(alTetto / tagliata).toFixed(2)} (target: under 100 ms)`);
} finally {
  await session?.close().catch(() => {});
  await driver.stop();
}
