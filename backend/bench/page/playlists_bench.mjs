// The playlists page in the real web view: the add-tracks list drawn over a library of 10,000
// tracks, and the list of 1,000 playlists, each against the catalogue's own renderTrackList of
// 200 rows (the floor), laid out in the same view. Usage: node playlists_bench.mjs (under an X
// display, with ORVALIN_E2E_BINARY naming the program).
import { Driver } from '../../../tests/harness/webdriver.mjs';
import { size } from './bench_size.mjs';

const ROUNDS = size(15, 1);

// Runs in the page.
async function measure(rounds) {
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
  return { addTracks: median(addTracks), list: median(list), whole: median(whole), floor: median(floor), rows };
}

const driver = await Driver.start();
let session;
try {
  session = await driver.newSession();
  await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the page start-up', 30000);
  const r = await session.run(`async function (rounds) { const measure = ${measure}; return measure(rounds); }`, ROUNDS);
  if (!r.ok) throw new Error(r.err);
  const { addTracks, list, whole, floor, rows } = r.ok;
  console.log(`renderTrackList of 200 rows (floor): median ${floor.toFixed(2)} ms`);
  console.log(`add-tracks list over 10000 tracks: median ${addTracks.toFixed(2)} ms, ${(addTracks / floor).toFixed(2)}x (target 1.5x)`);
  console.log(`list of ${rows} playlists, first screen: median ${list.toFixed(2)} ms, ${(list / floor).toFixed(2)}x (target 1.5x)`);
  console.log(`list of ${rows} playlists, every row: median ${whole.toFixed(2)} ms, ${(whole / floor).toFixed(2)}x`);
} finally {
  await session?.close().catch(() => {});
  await driver.stop();
}
