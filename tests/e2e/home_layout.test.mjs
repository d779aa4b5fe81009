// Home's measures in the real window, in both looks (composited, and the light page painted in
// software), at the widths where its layout steps, before and while a track plays: the spotlight's
// cover stays square at its size, the large row's covers fill their cards, and the rows of cards
// behave as a person expects (a vertical wheel scrolls the page, the scrollbars stay under the
// player bar, the update banner leaves the greeting in sight, short titles are not cut).
// Screenshots of Home at 1400 × 1000 and 900 × 600, playing and not, are kept for each look.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { inflateSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { artifacts, startPage } from '../harness/webdriver.mjs';
import { settingsNaming, soundServer, writeTracks } from '../harness/sound.mjs';

const noSound = !soundServer();
const work = mkdtempSync(join(tmpdir(), 'orv-e2e-home-layout-'));
after(() => rmSync(work, { recursive: true, force: true }));

const picture = (p) => fileURLToPath(new URL(p, import.meta.url));
const PICTURES = ['../../backend/icons/128x128.png', '../../backend/icons/128x128@2x.png', '../../src/logo.png'].map(picture);
// Short titles that a small card must not cut, among others; a long text beside the spotlight.
const LIBRARY = [
  ['Più forte di te', 'Nina Rossi', 'Mattino', 'Rock'],
  ['Sotto la pioggia', 'Leo', 'Sera', 'Pop'],
  ['Ventiquattro ore', 'Orsa', 'Cielo', 'Pop'],
  ['Aurora', 'Nina Rossi', 'Mattino', 'Rock'],
  ['Bosco', 'Leo', 'Sera', 'Pop'],
  ['Cometa', 'Orsa', 'Cielo', 'Rock'],
  ['Duna', 'Nina Rossi', 'Mattino', 'Rock'],
  ['Estate', 'Leo', 'Sera', 'Pop'],
  ['Faro', 'Orsa', 'Cielo', 'Pop'],
];

function makeData(name) {
  const data = join(work, name);
  const music = join(data, 'Musica');
  const tracks = LIBRARY.map(([title, artist, album, genre], i) => ({ file: `t${i}.mp3`, title, artist, album, genre, year: '2020', picture: PICTURES[i % PICTURES.length] }));
  writeTracks(work, music, tracks, { tone: ['60', 'sine', '440', 'vol', '0.2'], bitrate: '32' });
  return settingsNaming(data, music);
}

// [width, height, panel on]
const SIZES = [[781, 700, true], [900, 600, true], [1100, 800, true], [1100, 800, false], [1400, 1000, true], [1400, 860, true], [1920, 1080, true]];
const SHOTS = new Set(['1400x1000', '900x600']);

function measures() {
  const box = (el) => el && el.getBoundingClientRect();
  const cover = document.querySelector('#homeContent .rif-cover');
  const c = box(cover);
  const size = parseFloat(getComputedStyle(document.querySelector('#homeContent .home-riflettore')).getPropertyValue('--rif-cover'));
  const card = box(document.querySelector('#homeContent .rif-card'));
  const pad = parseFloat(getComputedStyle(document.querySelector('#homeContent .home-riflettore')).getPropertyValue('--rif-pad'));
  const img = box(cover.querySelector('img'));
  const xl = [...document.querySelectorAll('#homeContent .cat-row-xl .cat-card')].slice(0, 3).map((k) => {
    const r = box(k);
    const cs = getComputedStyle(k);
    return [Math.round(r.width - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight)), Math.round(box(k.querySelector('.cat-cover')).width)];
  });
  return {
    eyebrow: document.querySelector('#homeContent .rif-occhiello').textContent,
    cover: [Math.round(c.width), Math.round(c.height)],
    expected: Math.round(Math.min(size, card.width - 2 * pad - 2)),
    img: img ? [Math.round(img.width), Math.round(img.height)] : null,
    xl,
  };
}

function layoutChecks(rendering) {
  let driver;
  let session;
  const page = (fn, ...args) => session.value(fn, ...args);
  const homeDrawn = () => session.waitFor(() => document.querySelector('#homeContent .rif-cover') && document.querySelector('#homeContent .cat-row-xl .cat-card'), 'Home drawn', 30000);

  async function sweep(state) {
    const look = rendering === 'software' ? 'light' : 'full';
    for (const [w, h, panel] of SIZES) {
      await page((p) => window.MarnovikSettings.set({ pannello: p }), panel);
      await session.setContentSize(w, h);
      await page(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))));
      await homeDrawn();
      const m = await page(measures);
      const where = `${look}, ${state}, ${w}x${h}${panel ? '' : ' without the panel'}: ${JSON.stringify(m)}`;
      assert.ok(Math.abs(m.cover[0] - m.cover[1]) <= 1, `the spotlight cover is not square, ${where}`);
      assert.ok(Math.abs(m.cover[0] - m.expected) <= 1, `the spotlight cover is not at its size, ${where}`);
      if (m.img) assert.deepEqual(m.img, m.cover, `the picture does not fill the cover, ${where}`);
      assert.ok(m.xl.length > 0 && m.xl.every(([room, cover]) => Math.abs(room - cover) <= 1), `the large row's covers do not fill their cards, ${where}`);
      if (panel && SHOTS.has(`${w}x${h}`)) await session.keepScreenshot(`home-layout-${look}-${w}x${h}-${state}.png`);
    }
    await page(() => window.MarnovikSettings.set({ pannello: true }));
  }

  before(async () => {
    process.env.XDG_DATA_HOME = makeData(`data-${rendering}`);
    ({ driver, session } = await startPage({ rendering }));
    await session.setContentSize(1400, 1000);
    await homeDrawn();
  });
  after(async () => {
    await session?.close().catch(() => {});
    await driver?.stop();
  });

  test('the spotlight cover is square at its size and the large covers fill their cards, at every width', async () => {
    await sweep('idle');
  });

  test('the same while a track plays', async () => {
    const started = await session.run(async () => {
      const ids = window.Marnovik.tracks.map((t) => t.id);
      await window.MarnovikCatalog.playFast(ids);
    });
    assert.equal(started.err, undefined);
    await session.waitFor(() => document.getElementById('playPauseBtn').classList.contains('suona'), 'playback', 20000);
    await session.click('.tab[data-tab="home"]');
    await session.waitFor(() => {
      const e = document.querySelector('#homeContent .rif-occhiello');
      return e && e.textContent === 'Riprendi da dove eri';
    }, 'the spotlight of the playing track', 15000);
    await sweep('playing');
  });

  test('short titles whole in the small cards; a vertical wheel over a row scrolls the page; the greeting clear of the update banner', async () => {
    await rowChecks(rendering)(session);
  });
}

// The pixels of a screenshot (8-bit RGB or RGBA, not interlaced) as RGBA rows.
function pixels(file) {
  const png = readFileSync(file);
  let pos = 8;
  let width = 0;
  let height = 0;
  let channels = 4;
  const idat = [];
  while (pos < png.length) {
    const len = png.readUInt32BE(pos);
    const type = png.toString('latin1', pos + 4, pos + 8);
    const body = png.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') idat.push(body);
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      out[y * stride + x] = (v + [0, a, b, Math.floor((a + b) / 2), paeth][filter]) & 255;
    }
  }
  return { width, channels, at: (x, y) => out.subarray(y * stride + x * channels, y * stride + x * channels + 3) };
}

// The short titles that a small card cuts: [title, px cut across, px cut below].
function cutShortTitles() {
  const short = ['Più forte di te', 'Sotto la pioggia', 'Ventiquattro ore'];
  return [...document.querySelectorAll('#homeContent .cat-card-sm .cat-name')]
    .filter((n) => short.includes(n.textContent) && (n.scrollWidth > n.clientWidth || n.scrollHeight > n.clientHeight + 1))
    .map((n) => [n.textContent, n.scrollWidth - n.clientWidth, n.scrollHeight - n.clientHeight]);
}

function rowChecks(rendering) {
  return async (session) => {
    const page = (fn, ...args) => session.value(fn, ...args);
    const look = rendering === 'software' ? 'light' : 'full';
    for (const [w, h, panel] of SIZES) {
      await page((p) => window.MarnovikSettings.set({ pannello: p }), panel);
      await session.setContentSize(w, h);
      await page(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))));
      assert.deepEqual(await page(cutShortTitles), [], `${look}, ${w}x${h}${panel ? '' : ' without the panel'}`);
    }
    await page(() => window.MarnovikSettings.set({ pannello: true }));
    await session.setContentSize(1400, 860);

    // A plain wheel between two cards of a row: the page moves, the row stays.
    const gap = await page(() => {
      const content = document.querySelector('main.content');
      const row = [...document.querySelectorAll('#homeContent .cat-row')].find((r) => r.children.length > 2 && r.scrollWidth > r.clientWidth);
      row.scrollIntoView({ block: 'center' });
      row.scrollLeft = 0;
      const [a, b] = [row.children[0].getBoundingClientRect(), row.children[1].getBoundingClientRect()];
      row.dataset.provaRuota = '1';
      content.dataset.provaInizio = String(content.scrollTop);
      return { x: Math.round((a.right + b.left) / 2), y: Math.round(a.top + a.height / 2) };
    });
    await session.send('POST', '/actions', {
      actions: [{ type: 'wheel', id: 'rotella', actions: [{ type: 'scroll', x: gap.x, y: gap.y, deltaX: 0, deltaY: 240, origin: 'viewport' }] }],
    });
    const moved = await session.waitFor(() => {
      const content = document.querySelector('main.content');
      const row = document.querySelector('[data-prova-ruota]');
      const down = content.scrollTop > Number(content.dataset.provaInizio);
      return down || row.scrollLeft > 0 ? [down, row.scrollLeft] : null;
    }, 'the wheel to move something');
    assert.deepEqual(moved, [true, 0], `${look}: the wheel between two cards`);

    // A row's scrollbar under the solid bar of the light page: the bar looks the same with and
    // without it. The composited bar is glass, which shows a blur of what lies under it.
    if (rendering === 'software') {
      const bar = await page(() => {
        const content = document.querySelector('main.content');
        const row = document.querySelector('[data-prova-ruota]');
        const p = document.querySelector('.player').getBoundingClientRect();
        content.scrollTop += row.getBoundingClientRect().bottom - (p.top + 20);
        // The cover and the title, where the row's scrollbar starts; the times to the right run on.
        const t = document.getElementById('titleMarquee').getBoundingClientRect();
        return { left: Math.round(p.left) + 12, right: Math.round(t.right), top: Math.round(p.top) + 6, bottom: Math.round(p.bottom) - 6 };
      });
      await session.keepScreenshot('home-layout-light-row-under-bar.png');
      await page(() => {
        document.querySelector('[data-prova-ruota]').style.overflowX = 'hidden';
      });
      await session.keepScreenshot('home-layout-light-row-under-bar-without.png');
      await page(() => document.querySelector('[data-prova-ruota]').style.removeProperty('overflow-x'));
      const [a, b] = ['', '-without'].map((n) => pixels(join(artifacts, `home-layout-light-row-under-bar${n}.png`)));
      let differ = 0;
      for (let y = bar.top; y < bar.bottom; y++) {
        for (let x = bar.left; x < bar.right; x++) if (a.at(x, y).some((v, i) => Math.abs(v - b.at(x, y)[i]) > 8)) differ++;
      }
      assert.equal(differ, 0, `${differ} pixels of the player bar change with the row's scrollbar under it`);
    }

    // The update banner leaves the greeting in sight.
    await page(() => {
      document.querySelector('main.content').scrollTop = 0;
      document.getElementById('updateBanner').classList.remove('hidden');
    });
    for (const [w, h] of [[1400, 860], [900, 600], [700, 800]]) {
      await session.setContentSize(w, h);
      const free = await session.waitFor(() => {
        const b = document.getElementById('updateBanner').getBoundingClientRect();
        const g = document.getElementById('homeGreeting').getBoundingClientRect();
        return g.top >= b.bottom ? [Math.round(b.bottom), Math.round(g.top)] : null;
      }, `the greeting below the banner at ${w}x${h}`).catch((e) => e);
      assert.ok(Array.isArray(free), `${look}, ${w}x${h}: ${free}`);
      if (w === 1400) await session.keepScreenshot(`home-layout-${look}-update-banner.png`);
    }
    await page(() => document.getElementById('updateBanner').classList.add('hidden'));
    await session.setContentSize(1400, 860);
  };
}

describe('Home measures, composited', { skip: noSound && 'no sound server: scripts/test starts one' }, () => layoutChecks('hardware'));
describe('Home measures, the light page', { skip: noSound && 'no sound server: scripts/test starts one' }, () => layoutChecks('software'));
