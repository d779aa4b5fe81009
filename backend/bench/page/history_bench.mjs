// The history and favourites views over a generated library of 10,000 tracks, in the real web view
// through WebDriver: the first slice of an account history of 3,000 entries over 30 days, every
// "Mostra altro" click after it, and the favourites view with 1,000 favourites, each against the
// catalogue's own track list drawing the same rows in the same run (the floor). Every time is the
// drawing with its style and layout. Usage: node history_bench.mjs (under an X display, with
// ORVALIN_E2E_BINARY naming the program).
import { readFileSync } from 'node:fs';
import { Driver } from '../../../tests/harness/webdriver.mjs';
import { generate } from '../../../tests/harness/generated_library.mjs';
import { size } from './bench_size.mjs';

const TRACKS = size(10000, 500);
const ENTRIES = size(3000, 600);
const DAYS = size(30, 5);
const FAVOURITES = size(1000, 20);
const WARMUP = size(3, 1);
const ROUNDS = size(21, 1);
const TARGET = 1.3;

// The account's history as the back end hands it on: newest first, the moments in the server's
// ISO form, the same number of listenings each day, a few of them of tracks this library lacks
// (drawn from the title the account sent).
function accountHistory(tracks, entries, days) {
  let seed = 4242;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const perDay = Math.ceil(entries / days);
  const step = Math.floor((23 * 60) / perDay);
  const now = new Date();
  const out = [];
  for (let k = 0; k < entries; k++) {
    const at = new Date(now.getFullYear(), now.getMonth(), now.getDate() - Math.floor(k / perDay), 23, 55 - (k % perDay) * step);
    if (rnd() < 0.03) out.push({ trackId: 'altrove-' + k, at: at.toISOString(), title: 'Ascoltato altrove ' + k, artist: 'Ospite' });
    else out.push({ trackId: tracks[Math.floor(rnd() * tracks.length)].id, at: at.toISOString() });
  }
  return out;
}

// Every tenth track of the library is a favourite.
function favouriteIds(tracks, n) {
  const every = Math.max(1, Math.floor(tracks.length / n));
  return tracks.filter((_, i) => i % every === 0).slice(0, n).map((t) => t.id);
}

// The floor: `renderTrackList` of a second copy of the catalogue module, run from the source the
// program was just built from, with the same store and bridge but with its own catalogue object
// and no page elements of its own, so that loading it changes nothing the page holds.
function floorTrackList(source) {
  const own = { MarnovikCatalog: Object.assign({}, window.MarnovikCatalog) };
  const through = (target, overrides) =>
    new Proxy(target, {
      get(t, key) {
        if (Object.prototype.hasOwnProperty.call(overrides, key)) return overrides[key];
        const v = t[key];
        return typeof v === 'function' ? v.bind(t) : v;
      },
      set(t, key, value) {
        overrides[key] = value;
        return true;
      },
    });
  const win = through(window, own);
  const doc = through(document, {
    getElementById: () => null,
    querySelector: () => null,
    querySelectorAll: () => [],
    addEventListener: () => {},
  });
  return new Function('window', 'document', '"use strict";\n' + source + '\nreturn renderTrackList;')(win, doc);
}

// Runs in the page. Ours and the floor are timed in pairs, in an order swapped every round, and
// each ratio is the median of the rounds' own ratios, so that a busy machine slows both sides
// of a pair alike.
async function measure(tracks, reply, favIds, warmup, rounds, source) {
  const store = window.Marnovik;
  const cat = window.MarnovikCatalog;
  const api = window.MarnovikAPI;
  const ui = window.MarnovikUI;
  const floor = floorTrackList(source);
  const layout = () => void document.body.offsetHeight;
  const time = async (fn) => {
    layout();
    const t0 = performance.now();
    await fn();
    layout();
    return performance.now() - t0;
  };
  const pair = async (r, ours, plain) => {
    if (r % 2) {
      const p = await time(plain);
      return [await time(ours), p];
    }
    const o = await time(ours);
    return [o, await time(plain)];
  };
  const median = (xs) => {
    const s = [...xs].sort((x, y) => x - y);
    return s[Math.floor(s.length / 2)];
  };
  store.tracks = tracks;
  store.activeSource = 'device';

  // History: the account's answer, ready, so that only the page's own work is timed. The floor
  // draws into a list of its own under the history, in the same view.
  const fromAccount = new Map(reply.map((e) => [e.trackId, Object.assign({}, e, { id: e.trackId })]));
  const rowTrack = (row) => cat.trackById(row.dataset.id) || fromAccount.get(row.dataset.id);
  const asked = api.getListenHistory;
  api.getListenHistory = () => Promise.resolve(reply);
  const host = document.getElementById('historyContent');
  const floorList = document.createElement('div');
  floorList.className = 'items list-view';
  host.after(floorList);
  ui.switchView('history');
  await new Promise((r) => setTimeout(r, 0));
  const rows = () => [...host.querySelectorAll('.history-day .item')];
  const more = () => (host.lastElementChild && host.lastElementChild.tagName === 'BUTTON' ? host.lastElementChild : null);
  const h = { first: [], firstFloor: [], firstRatio: [], click: [], clickFloor: [], clickRatio: [], perRow: [], perFloor: [] };
  let shape = null;
  for (let r = 0; r < warmup + rounds; r++) {
    host.replaceChildren();
    floorList.replaceChildren();
    const firstRows = shape ? shape.firstRows : null;
    const [first, firstFloor] = await pair(r, () => cat.renderHistory(), () => firstRows && floor(floorList, firstRows));
    floorList.replaceChildren();
    const drawn = rows().map(rowTrack);
    const days = host.querySelectorAll('.history-day').length;
    // Every click, paired with the floor drawing the same rows at that moment, under as many rows.
    const clicks = [];
    for (let k = 0; more(); k++) {
      const before = rows().length;
      const same = shape ? shape.clickRows[k] : null;
      const [t, plain] = await pair(r + k, () => more().click(), () => same && floor(floorList, same));
      floorList.replaceChildren();
      clicks.push({ ms: t, floor: plain, rows: rows().length - before, at: before });
    }
    // The first round, a warm-up, gives the rows the floor draws.
    if (!shape) {
      let at = drawn.length;
      const all = rows().map(rowTrack);
      const clickRows = clicks.map((c) => all.slice(at, (at += c.rows)));
      shape = { firstRows: drawn, days, clickRows, clicks: clicks.map((c) => c.rows) };
    }
    if (r < warmup) continue;
    h.first.push(first);
    h.firstFloor.push(firstFloor);
    h.firstRatio.push(first / firstFloor);
    h.click.push(clicks[0].ms);
    h.clickFloor.push(clicks[0].floor);
    h.clickRatio.push(clicks[0].ms / clicks[0].floor);
    const firstPerRow = first / drawn.length;
    h.perRow.push(clicks.map((c) => c.ms / c.rows / firstPerRow));
    h.perFloor.push(clicks.map((c) => c.ms / c.floor));
  }
  floorList.remove();
  api.getListenHistory = asked;

  // Favourites: the device source's list, in library order, drawn into the same element.
  localStorage.setItem('orvalin_favorites', JSON.stringify(favIds));
  ui.switchView('favorites');
  const favList = document.getElementById('favoritesTracks');
  const favRows = cat.favoriteTracks();
  const f = { ours: [], floor: [], ratio: [] };
  for (let r = 0; r < warmup + rounds; r++) {
    const [o, p] = await pair(r, () => cat.renderFavorites(), () => floor(favList, favRows));
    if (r < warmup) continue;
    f.ours.push(o);
    f.floor.push(p);
    f.ratio.push(o / p);
  }
  localStorage.removeItem('orvalin_favorites');
  ui.switchView('home');

  return {
    shape: { firstRows: shape.firstRows.length, firstDays: shape.days, clickRows: shape.clicks },
    first: median(h.first),
    firstFloor: median(h.firstFloor),
    firstRatio: median(h.firstRatio),
    click: median(h.click),
    clickFloor: median(h.clickFloor),
    clickRatio: median(h.clickRatio),
    perRow: shape.clicks.map((_, i) => median(h.perRow.map((c) => c[i]))),
    perFloor: shape.clicks.map((_, i) => median(h.perFloor.map((c) => c[i]))),
    favRows: favRows.length,
    fav: median(f.ours),
    favFloor: median(f.floor),
    favRatio: median(f.ratio),
  };
}

const ms = (x) => x.toFixed(1) + ' ms';
const verdict = (x) => `${x.toFixed(2)}x (${x <= TARGET ? 'within' : 'OVER'} the ${TARGET}x target)`;

const source = readFileSync(new URL('../../../src/catalog.js', import.meta.url), 'utf8');
const driver = await Driver.start();
let session;
try {
  session = await driver.newSession();
  await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the page start-up', 30000);
  await session.setContentSize(1200, 800);
  const r = await session.run(
    `async function (n, entries, days, favourites, warmup, rounds, source) {
      const generate = ${generate};
      const accountHistory = ${accountHistory};
      const favouriteIds = ${favouriteIds};
      const floorTrackList = ${floorTrackList};
      const measure = ${measure};
      const tracks = generate(n);
      return measure(tracks, accountHistory(tracks, entries, days), favouriteIds(tracks, favourites), warmup, rounds, source);
    }`,
    TRACKS,
    ENTRIES,
    DAYS,
    FAVOURITES,
    WARMUP,
    ROUNDS,
    source,
  );
  if (r.err) throw new Error(r.err);
  const m = r.ok;
  const s = m.shape;
  console.log(`${TRACKS} library tracks, ${ENTRIES} account entries over ${DAYS} days, ${FAVOURITES} favourites; medians of ${ROUNDS} rounds`);
  console.log(`history first slice (${s.firstDays} days, ${s.firstRows} rows): ${ms(m.first)}, ` +
    `track list of the same rows ${ms(m.firstFloor)}; ratio ${verdict(m.firstRatio)}`);
  console.log(`"Mostra altro" first click (${s.clickRows[0]} rows): ${ms(m.click)}, ` +
    `track list of the same rows ${ms(m.clickFloor)}; ratio ${verdict(m.clickRatio)}`);
  console.log(`"Mostra altro" clicks: cost per row against the first slice's (about 1x: a click draws its own slice only), ` +
    `and against the track list drawing the same rows at that moment:`);
  let drawn = s.firstRows;
  s.clickRows.forEach((n, i) => {
    console.log(`  click ${i + 1}, ${n} rows added under ${drawn}: ${m.perRow[i].toFixed(2)}x per row, ${m.perFloor[i].toFixed(2)}x the track list`);
    drawn += n;
  });
  console.log(`favourites view (${m.favRows} rows): ${ms(m.fav)}, track list of the same rows ${ms(m.favFloor)}; ` +
    `ratio ${verdict(m.favRatio)}`);
} finally {
  await session?.close().catch(() => {});
  await driver.stop();
}
