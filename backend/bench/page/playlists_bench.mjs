// The playlists page in the real web view: the add-tracks list drawn over a library of 10,000
// tracks, and the list of 1,000 playlists, each against the catalogue's own renderTrackList of
// 200 rows (the floor), laid out in the same view; and a collection of 99,990 playlists, its first
// screen and the longest the page makes a timer wait while the rest fills in. Usage: node playlists_bench.mjs (under an X
// display, with ORVALIN_E2E_BINARY naming the program).
import { Driver } from '../../../tests/harness/webdriver.mjs';
import { size } from './bench_size.mjs';

const ROUNDS = size(15, 1);
const CAP = size(99990, 500);

// Runs in the page.
async function measure(rounds, size99990) {
  const store = window.Marnovik;
  const tracks = [];
  for (let i = 0; i < 10000; i++) {
    tracks.push({
      id: '/home/utente/Musica/Artista ' + (i % 300) + '/Album ' + Math.floor(i / 12) + '/' + i + ' - Brano.mp3',
      title: 'Brano numero ' + i,
      artist: 'Artista ' + (i % 300),
      album: 'Album ' + Math.floor(i / 12),
      genre: 'Pop',
      year: 2000,
      durationSecs: 200,
      cover: null,
      addedAt: i,
      sampleRate: 44100,
      format: 'mp3',
    });
  }
  const playlists = [];
  for (let p = 0; p < 1000; p++) {
    playlists.push({
      id: 'pl_' + (1700000000000 + p),
      title: 'Playlist numero ' + p,
      description: 'Una descrizione di media lunghezza',
      tracks: Array.from({ length: 100 }, (_, t) => tracks[(p * 7 + t * 13) % tracks.length].id),
    });
  }
  store.tracks = tracks;
  store.playlists = playlists;

  // The catalogue's renderTrackList itself, from the module's own source.
  const src = await (await fetch('catalog.js')).text();
  const renderTrackList = new Function(src + '\nreturn renderTrackList;')();

  const $ = (id) => document.getElementById(id);
  const time = (f) => {
    const t0 = performance.now();
    f();
    void document.body.offsetHeight;
    return performance.now() - t0;
  };
  const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];

  // The floor: 200 rows of the catalogue's list in the shown Playlist view, nothing else in it.
  store.playlists = [];
  window.MarnovikUI.activateTab('playlists');
  window.MarnovikPlaylists.renderPlaylists();
  const floorBox = document.createElement('div');
  floorBox.className = 'items list-view';
  $('view-playlists').append(floorBox);
  const floor200 = tracks.slice(0, 200);
  const floor = [];
  for (let r = 0; r < rounds; r++) {
    floor.push(time(() => renderTrackList(floorBox, floor200)));
    floorBox.replaceChildren();
  }
  floorBox.remove();
  store.playlists = playlists;

  // The list of 1 000 playlists in the same view, drawn from empty each time: what the first
  // screen costs, and the time until every row is there.
  const list = [];
  const whole = [];
  for (let r = 0; r < rounds; r++) {
    window.MarnovikPlaylists.renderPlaylists([]);
    void document.body.offsetHeight;
    const t0 = performance.now();
    list.push(time(() => window.MarnovikPlaylists.renderPlaylists()));
    await new Promise((done) => {
      const wait = () => ($('playlistList').children.length >= playlists.length ? done() : setTimeout(wait, 0));
      wait();
    });
    void document.body.offsetHeight;
    whole.push(performance.now() - t0);
  }
  const rows = $('playlistList').children.length;

  // A collection at the reply's cap: the first screen, then the longest wait of a timer set every
  // 16 ms while the rest fills in, over two seconds (how long a click can wait for the page).
  const cap = Array.from({ length: size99990 }, (_, p) => ({ id: 'cap_' + p, title: 'Playlist numero ' + p, description: '', tracks: [tracks[p % tracks.length].id] }));
  store.playlists = cap;
  window.MarnovikPlaylists.renderPlaylists([]);
  void document.body.offsetHeight;
  const capFirst = time(() => window.MarnovikPlaylists.renderPlaylists());
  let capGap = 0;
  await new Promise((done) => {
    const end = performance.now() + 2000;
    let last = performance.now();
    const tick = () => {
      const t = performance.now();
      capGap = Math.max(capGap, t - last - 16);
      last = t;
      if (t < end) setTimeout(tick, 16);
      else done();
    };
    setTimeout(tick, 16);
  });
  const capRows = $('playlistList').children.length;
  window.MarnovikPlaylists.renderPlaylists([]);
  store.playlists = playlists;

  // The add-tracks dialog of a playlist of 100 tracks, redrawn as typing schedules it.
  window.MarnovikPlaylists.openPlaylistById(playlists[500].id);
  $('addTracksBtn').click();
  const search = $('addTracksSearch');
  const addTracks = [];
  for (let r = 0; r < rounds; r++) {
    let redraw = null;
    const realTimeout = window.setTimeout;
    window.setTimeout = (f) => ((redraw = f), 0);
    search.value = r % 2 ? 'brano' : 'numero';
    search.dispatchEvent(new Event('input'));
    window.setTimeout = realTimeout;
    addTracks.push(time(() => redraw()));
  }
  $('addTracksClose').click();
  return { addTracks: median(addTracks), list: median(list), whole: median(whole), floor: median(floor), rows, capFirst, capGap, capRows };
}

const driver = await Driver.start();
let session;
try {
  session = await driver.newSession();
  await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the page start-up', 30000);
  const r = await session.run(`async function (rounds, cap) { const measure = ${measure}; return measure(rounds, cap); }`, ROUNDS, CAP);
  if (!r.ok) throw new Error(r.err);
  const { addTracks, list, whole, floor, rows, capFirst, capGap, capRows } = r.ok;
  console.log(`renderTrackList of 200 rows (floor): median ${floor.toFixed(2)} ms`);
  console.log(`add-tracks list over 10000 tracks: median ${addTracks.toFixed(2)} ms, ${(addTracks / floor).toFixed(2)}x (target 1.5x)`);
  console.log(`list of ${rows} playlists, first screen: median ${list.toFixed(2)} ms, ${(list / floor).toFixed(2)}x (target 1.5x)`);
  console.log(`list of ${rows} playlists, every row: median ${whole.toFixed(2)} ms, ${(whole / floor).toFixed(2)}x`);
  console.log(`list of ${CAP} playlists: first screen ${capFirst.toFixed(2)} ms, ${(capFirst / floor).toFixed(2)}x the floor; longest wait of the page over 2 s of filling in: ${capGap.toFixed(1)} ms (target under 100 ms), ${capRows} rows by then`);
} finally {
  await session?.close().catch(() => {});
  await driver.stop();
}
