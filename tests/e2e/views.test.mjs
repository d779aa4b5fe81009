// The views as a person walks them in the real window, on a small generated library with covers:
// the genre mixes at full height, a short album title beside its buttons, lyrics that wrap, and a
// sweep of window widths in which no view's content runs out of its column. Screenshots of the
// mended views at 1280 px and 900 px, dark and light, are kept. One window serves every check.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startPage } from '../harness/webdriver.mjs';
import { settingsNaming, writeTracks } from '../harness/sound.mjs';

const work = mkdtempSync(join(tmpdir(), 'orv-e2e-views-'));
const picture = (p) => fileURLToPath(new URL(p, import.meta.url));
const PICTURES = ['../../backend/icons/32x32.png', '../../backend/icons/128x128.png', '../../backend/icons/128x128@2x.png', '../../src/logo.png'].map(picture);
// Four covers make the Rock mix a mosaic, one the Pop mix a single picture.
const LIBRARY = [
  ['a.mp3', 'Ancora Sveglio Sotto la Luna di Agosto', 'Nina Rossi feat. Leo', 'Prove di Tempo', 'Rock', 0],
  ['b.mp3', 'Bosco', 'Nina Rossi', 'Prove di Tempo', 'Rock', 1],
  ['c.mp3', 'Cometa', 'Orsa', 'Sanremo Rock', 'Rock', 2],
  ['d.mp3', 'Duna', 'Orsa', 'Sanremo Rock', 'Rock', 3],
  ['e.mp3', 'Estate', 'Leo', 'Sera', 'Pop', 0],
  ['f.mp3', 'Faro', 'Leo', 'Sera', 'Pop', 0],
  ['g.mp3', 'Grano', 'Leo', 'Sera', 'Pop', 0],
];

let driver;
let session;
before(async () => {
  process.env.XDG_DATA_HOME = join(work, 'data');
  const music = join(work, 'Musica');
  const tracks = LIBRARY.map(([file, title, artist, album, genre, pic]) => ({ file, title, artist, album, genre, year: '2020', picture: PICTURES[pic] }));
  writeTracks(work, music, tracks, { tone: ['3', 'sine', '440', 'vol', '0.3'], bitrate: '64' });
  settingsNaming(process.env.XDG_DATA_HOME, music);
  ({ driver, session } = await startPage());
  await session.setContentSize(1280, 860);
  await session.waitFor(() => document.querySelectorAll('#homeContent .mix-card').length >= 2, 'the genre mixes on Home', 30000);
});
after(async () => {
  await session?.close().catch(() => {});
  await driver?.stop();
  rmSync(work, { recursive: true, force: true });
});

async function page(fn, ...args) {
  const r = await session.run(fn, ...args);
  if ('err' in r) throw new Error(`in the page: ${r.err}`);
  return r.ok;
}

// Both widths of the walk, with the panel shown as the wide layout shows it.
const WIDTHS = [1280, 900];

// Each width and theme of a view, kept as `views-{name}-{width}-{dark|light}.png`.
async function screenshots(name, show) {
  for (const width of WIDTHS) {
    await session.setContentSize(width, 860);
    for (const tema of ['grafite', 'avorio']) {
      await page((t) => window.MarnovikSettings.set({ tema: t }), tema);
      await show();
      await session.keepScreenshot(`views-${name}-${width}-${tema === 'grafite' ? 'dark' : 'light'}.png`);
    }
  }
  await page(() => window.MarnovikSettings.set({ tema: 'grafite' }));
  await session.setContentSize(1280, 860);
}

const openHome = () => page(() => window.MarnovikUI.activateTab('home'));
const openAlbum = () => page(() => window.MarnovikCatalog.openAlbum('Nina Rossi', 'Prove di Tempo'));

describe('the views in the program window', () => {
  test('the genre mix cards hold their cover, name and badge at every width', async () => {
    await openHome();
    for (const width of [781, 900, 1280, 1920]) {
      await session.setContentSize(width, 860);
      const cards = await page(() => [...document.querySelectorAll('#homeContent .mix-card')].map((c) => {
        const box = c.getBoundingClientRect();
        const cover = c.querySelector('.mix-cover').getBoundingClientRect();
        const name = c.querySelector('.cat-name').getBoundingClientRect();
        const badge = c.querySelector('.mix-play').getBoundingClientRect();
        const cells = [...c.querySelectorAll('.mix-cell')].map((x) => x.getBoundingClientRect()).filter((r) => r.bottom <= cover.bottom + 0.5 && r.height > 0).length;
        return { name: c.querySelector('.cat-name').textContent, box: [box.top, box.bottom], cover: [cover.top, cover.bottom, cover.height], nameTop: name.top, badge: badge.bottom, mosaic: c.querySelector('.mix-cover').classList.contains('mix-mosaic'), cells };
      }));
      assert.ok(cards.length >= 2, `${width} px: ${cards.length} cards`);
      for (const c of cards) {
        const what = `${width} px, ${c.name}: ${JSON.stringify(c)}`;
        assert.ok(c.cover[2] > 100, what);
        assert.ok(c.box[0] <= c.cover[0] && c.cover[1] <= c.nameTop && c.nameTop < c.box[1], what);
        assert.ok(c.badge <= c.cover[1] + 0.5, what);
        if (c.mosaic) assert.equal(c.cells, 4, what);
      }
      assert.ok(cards.some((c) => c.mosaic), 'a mosaic among the mixes');
    }
    await screenshots('home', async () => {
      await openHome();
      await page(() => {
        const mix = document.querySelector('#homeContent .mix-card');
        mix.scrollIntoView({ block: 'center' });
      });
    });
  });

  test('a short album title is whole beside its buttons', async () => {
    for (const width of [1280, 1024, 900, 781]) {
      await session.setContentSize(width, 860);
      await openAlbum();
      const title = await page(() => {
        const h = document.getElementById('albumTitle');
        const r = (e) => { const b = e.getBoundingClientRect(); return [Math.round(b.left), Math.round(b.right), Math.round(b.top)]; };
        return { text: h.textContent, scroll: h.scrollWidth, client: h.clientWidth, info: r(h.parentElement), head: r(h.parentElement.parentElement), actions: r(document.querySelector('#albumView .playlist-actions')), cover: r(document.getElementById('albumCover')) };
      });
      assert.equal(title.text, 'Prove di Tempo');
      // Cut only where even a row of its own is too narrow for it.
      const ownRow = title.info[0] === title.head[0] && title.info[1] === title.head[1];
      assert.ok(title.scroll <= title.client || (ownRow && title.scroll > title.head[1] - title.head[0]), `${width} px: ${JSON.stringify(title)}`);
    }
    await screenshots('album', openAlbum);
  });

  test('a long word of the lyrics wraps inside the panel, in both sizes of the lyrics', async () => {
    for (const swap of [false, true]) {
      const got = await page((s) => {
        const shell = document.querySelector('.app-shell');
        shell.classList.toggle('lyrics-swap', s);
        // A lyrics block as the panel draws it, in the panel itself, with an unbroken token.
        const box = document.createElement('div');
        box.className = 'np-lyrics np-synced';
        const line = document.createElement('div');
        line.className = 'np-line current';
        line.textContent = 'Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa ora';
        box.append(line);
        const panel = document.getElementById('nowPanel');
        panel.append(box);
        const r = line.getBoundingClientRect();
        const out = { scroll: line.scrollWidth, client: line.clientWidth, right: r.right, panel: panel.getBoundingClientRect().right, lines: Math.round(r.height / parseFloat(getComputedStyle(line).lineHeight)) };
        box.remove();
        shell.classList.remove('lyrics-swap');
        return out;
      }, swap);
      const what = `swap ${swap}: ${JSON.stringify(got)}`;
      assert.ok(got.client > 0 && got.scroll <= got.client && got.right <= got.panel, what);
      assert.ok(got.lines >= 2, what);
    }
  });

  test('from 781 px to 2,560 px no view runs out of its column', async () => {
    // Each view as a person opens it; the search has results, artists and recent searches.
    const VIEWS = {
      home: () => window.MarnovikUI.activateTab('home'),
      search: () => {
        const f = document.getElementById('searchInput');
        f.value = 'a';
        f.dispatchEvent(new Event('input', { bubbles: true }));
      },
      artist: () => window.MarnovikCatalog.openArtist('Nina Rossi'),
      album: () => window.MarnovikCatalog.openAlbum('Nina Rossi', 'Prove di Tempo'),
      history: () => window.MarnovikUI.activateTab('history'),
      queue: () => window.MarnovikUI.activateTab('queue'),
      playlists: () => window.MarnovikUI.activateTab('playlists'),
      favorites: () => window.MarnovikUI.activateTab('favorites'),
      profile: () => window.MarnovikUI.activateTab('profile'),
    };
    // Plays recorded for History, a queue for Coda.
    await page(async () => {
      for (const t of window.Marnovik.tracks) window.MarnovikCatalog.recordPlay(t);
      await window.MarnovikAPI.playTracks(window.Marnovik.tracks.map((t) => t.id), 0, false);
      await window.MarnovikAPI.pause();
    });
    const faults = [];
    for (const width of [781, 900, 1024, 1280, 1600, 1920, 2560]) {
      await session.setContentSize(width, 900);
      for (const [name, open] of Object.entries(VIEWS)) {
        await page(`() => { (${open})(); }`);
        await page(() => new Promise((done) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(done)), 50)));
        const out = await page(() => {
          const content = document.querySelector('main.content');
          const view = content.querySelector('.view.active');
          const cs = getComputedStyle(content);
          const c = content.getBoundingClientRect();
          const left = c.left + parseFloat(cs.paddingLeft) - 1;
          const right = c.right - parseFloat(cs.paddingRight) + 1;
          const clips = (e) => getComputedStyle(e).overflowX !== 'visible';
          const bad = [];
          const walk = (e) => {
            for (const k of e.children) {
              const r = k.getBoundingClientRect();
              // Scrollers reach 8 px into the padding, room for their cards' shadows.
              const slack = clips(k) ? 8 : 0;
              if (r.width > 0 && (r.left < left - slack || r.right > right + slack)) bad.push(`${k.tagName.toLowerCase()}.${k.className || k.id} ${Math.round(r.left)}–${Math.round(r.right)} in ${Math.round(left)}–${Math.round(right)}`);
              // What a scroller or a clipping box holds is its own business; the box itself is checked.
              else if (!clips(k)) walk(k);
            }
          };
          if (view) walk(view);
          return bad.slice(0, 3);
        });
        if (out.length) faults.push(`${width} px, ${name}: ${out.join('; ')}`);
      }
    }
    assert.deepEqual(faults, []);
    // Only the view's drawing matters here, not what its opener returns.
    for (const name of ['history', 'queue', 'playlists', 'profile', 'search']) await screenshots(name, () => page(`() => { (${VIEWS[name]})(); }`));
  });
});
