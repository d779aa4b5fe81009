// The components and the themes in the real window: long texts, card grids, long dialogs and the
// Home spotlight measured through computed styles and boxes, a theme that survives a restart, and
// screenshots of every theme in the wide and the narrow layout. Rows, cards and the spotlight are
// built here under the class names the catalogue and queue modules use.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from '../harness/webdriver.mjs';

let driver;
let session;
before(async () => {
  ({ driver, session } = await startPage());
});
after(async () => {
  // Later runs start from the default theme.
  await session?.run(() => localStorage.removeItem('orvalin_impostazioni')).catch(() => {});
  await session?.close().catch(() => {});
  await driver?.stop();
});

const page = (fn, ...args) => session.value(fn, ...args);

const LUNGO = 'Un titolo lunghissimo che non entra mai nella riga, nemmeno nella finestra più larga del mondo intero';

// Fills the Home with a spotlight, a row of cards and a few list rows, as the catalogue draws them.
function fillHome(lungo) {
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  };
  const icon = (name) => {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    const use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
    use.setAttribute('href', `#icon-${name}`);
    svg.append(use);
    return svg;
  };
  const home = document.getElementById('homeContent');
  home.replaceChildren();
  const rif = el('section', 'home-riflettore');
  rif.style.setProperty('--rif-rgb', '224, 120, 80');
  rif.style.setProperty('--rif-2-rgb', '120, 60, 200');
  const card = el('button', 'rif-card');
  card.type = 'button';
  const cover = el('div', 'rif-cover rif-cover-vuota');
  cover.append(el('span', 'rif-iniziale', 'S'));
  const testo = el('div', 'rif-testo');
  const fatti = el('div', 'rif-fatti');
  fatti.append(el('span', 'rif-fatto', '12 brani'), el('span', 'rif-fatto', '48 min'), el('span', 'rif-fatto', 'Jazz'));
  testo.append(el('div', 'rif-occhiello', 'Da riascoltare'), el('div', 'rif-titolo', 'Sere d\'estate sul lungomare di notte'),
    el('div', 'rif-meta', `Lina Ferri · ${lungo}`), fatti);
  card.append(el('div', 'rif-sfondo'), cover, testo);
  const azioni = el('div', 'rif-azioni');
  for (const [ico, label] of [['play', 'Riproduci'], ['shuffle', 'Mescola'], ['heart', 'Preferito']]) {
    const b = el('button', 'btn ghost rif-azione');
    b.append(icon(ico), el('span', 'rif-azione-testo', label));
    azioni.append(b);
  }
  rif.append(card, azioni);

  const sezione = el('section', 'home-section');
  sezione.append(el('div', 'section-eyebrow', 'Per te'), el('h2', 'section-title', 'Album recenti'));
  const riga = el('div', 'cat-row');
  for (let i = 0; i < 8; i++) {
    const c = el('div', 'cat-card');
    const cc = el('div', 'cat-cover', String.fromCharCode(65 + i));
    c.append(cc, el('div', 'cat-name', i === 0 ? lungo : `Album ${i + 1}`), el('div', 'cat-sub', 'Artista'));
    riga.append(c);
  }
  sezione.append(riga);

  const brani = el('section', 'home-section');
  brani.append(el('h2', 'section-title', 'Brani'));
  const lista = el('div', 'items list-view');
  for (let i = 0; i < 4; i++) {
    const row = el('div', i === 1 ? 'item now-playing' : 'item');
    row.setAttribute('role', 'button');
    row.tabIndex = 0;
    const info = el('div', 'item-info');
    info.append(el('div', 'item-title', i === 0 ? lungo : `Brano ${i + 1}`), el('div', 'item-sub', i === 0 ? lungo : 'Artista · Album'));
    row.append(el('div', 'item-cover'), info, el('button', 'item-kebab', '⋮'));
    lista.append(row);
  }
  brani.append(lista);
  home.append(rif, sezione, brani);
  document.getElementById('homeGreeting').textContent = 'Buonasera';
  document.getElementById('homeSubtitle').textContent = 'La tua musica, come l\'avevi lasciata.';
  document.getElementById('title').textContent = 'Sere d\'estate';
  document.getElementById('artist').textContent = 'Lina Ferri';
}

describe('components and themes in the program window', () => {
  test('long texts end in an ellipsis on one line and never widen their row', async () => {
    await session.setContentSize(1100, 800);
    await page(fillHome, LUNGO);
    const got = await page(() => {
      const one = (el) => {
        const cs = getComputedStyle(el);
        return [cs.textOverflow, cs.whiteSpace, cs.overflowX, el.scrollWidth > el.clientWidth];
      };
      const row = document.querySelector('#homeContent .item');
      const list = row.parentElement;
      return {
        title: one(row.querySelector('.item-title')),
        sub: one(row.querySelector('.item-sub')),
        card: one(document.querySelector('#homeContent .cat-name')),
        meta: one(document.querySelector('.rif-meta')),
        rowInside: row.getBoundingClientRect().right <= list.getBoundingClientRect().right + 0.5,
        titleLines: (() => {
          const t = document.querySelector('.rif-titolo');
          return Math.round(t.getBoundingClientRect().height / parseFloat(getComputedStyle(t).lineHeight));
        })(),
      };
    });
    for (const what of ['title', 'sub', 'card', 'meta']) {
      assert.deepEqual(got[what], ['ellipsis', 'nowrap', 'hidden', true], what);
    }
    assert.ok(got.rowInside, 'the row stays inside its list');
    assert.ok(got.titleLines <= 2, `the spotlight title takes ${got.titleLines} lines`);
  });

  test('cards in a grid never outgrow their column and keep a square cover', async () => {
    for (const width of [820, 1280]) {
      await session.setContentSize(width, 800);
      const got = await page((lungo) => {
        window.MarnovikUI.switchView('artist');
        const grid = document.getElementById('artistAlbums');
        grid.replaceChildren();
        for (let i = 0; i < 7; i++) {
          const c = document.createElement('div');
          c.className = 'cat-card';
          c.innerHTML = '<div class="cat-cover">A</div><div class="cat-name"></div><div class="cat-sub">2024</div>';
          c.querySelector('.cat-name').textContent = i === 2 ? lungo : `Album ${i}`;
          grid.append(c);
        }
        const tracks = getComputedStyle(grid).gridTemplateColumns.split(' ').map(parseFloat);
        const g = grid.getBoundingClientRect();
        const cards = [...grid.children].map((c) => {
          const r = c.getBoundingClientRect();
          const cv = c.querySelector('.cat-cover').getBoundingClientRect();
          return { w: r.width, left: r.left, right: r.right, cover: [cv.width, cv.height], coverRight: cv.right };
        });
        const out = { tracks, grid: [g.left, g.right], cards };
        grid.replaceChildren();
        window.MarnovikUI.switchView('home');
        return out;
      }, LUNGO);
      const column = got.tracks[0];
      for (const [i, c] of got.cards.entries()) {
        const what = `${width} px, card ${i}`;
        assert.ok(c.w <= column + 0.5, `${what}: ${c.w} px in a ${column} px column`);
        assert.ok(c.right <= got.grid[1] + 0.5 && c.left >= got.grid[0] - 0.5, `${what} leaves the grid`);
        assert.ok(Math.abs(c.cover[0] - c.cover[1]) <= 0.5, `${what}: cover ${c.cover}`);
        assert.ok(c.coverRight <= c.right + 0.5, `${what}: cover wider than its card`);
      }
    }
  });

  test('a dialog with more content than the window scrolls under its head', async () => {
    await session.setContentSize(900, 600);
    const got = await page(async () => {
      const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const modal = document.getElementById('devicesModal');
      const list = document.getElementById('devicesList');
      list.replaceChildren();
      for (let i = 0; i < 8; i++) {
        const r = document.createElement('button');
        r.className = i === 0 ? 'dv-riga dv-scelto' : 'dv-riga';
        r.innerHTML = '<span class="dv-icona"></span><span><span class="dv-testa"><span class="dv-nome"></span></span>'
          + '<span class="dv-brano"></span></span><span class="dv-stato"></span>';
        r.querySelector('.dv-nome').textContent = `Dispositivo con un nome molto lungo numero ${i + 1} della casa`;
        r.querySelector('.dv-brano').textContent = 'Sere d\'estate · Lina Ferri · un brano dal titolo lungo';
        list.append(r);
      }
      modal.classList.remove('hidden');
      await frame();
      const content = modal.querySelector('.modal-content').getBoundingClientRect();
      const scrolls = list.scrollHeight > list.clientHeight + 1;
      list.scrollTop = list.scrollHeight;
      const content2 = modal.querySelector('.modal-content');
      content2.scrollTop = content2.scrollHeight;
      await frame();
      const head = modal.querySelector('.modal-head').getBoundingClientRect();
      const name = list.querySelector('.dv-nome');
      const nameCs = getComputedStyle(name);
      const row = list.firstElementChild.getBoundingClientRect();
      const devices = { content: [content.top, content.bottom], scrolls, head: [head.top, head.bottom], inner: innerHeight,
        name: [nameCs.textOverflow, name.scrollWidth > name.clientWidth], rowInside: row.right <= content.right + 0.5 };
      modal.classList.add('hidden');
      list.replaceChildren();

      // The information dialog with many rows: the cover never squashes.
      const info = document.getElementById('infoModal');
      const rows = document.getElementById('infoRows');
      for (let i = 0; i < 20; i++) {
        const r = document.createElement('div');
        r.className = 'info-row';
        r.innerHTML = '<span>Campo</span><span>Un valore</span>';
        rows.append(r);
      }
      info.classList.remove('hidden');
      await frame();
      const cover = document.getElementById('infoCover').getBoundingClientRect();
      const box = info.querySelector('.modal-content');
      const infoScrolls = box.scrollHeight > box.clientHeight + 1;
      info.classList.add('hidden');
      rows.replaceChildren();
      return { devices, cover: [cover.width, cover.height], infoScrolls };
    });
    const d = got.devices;
    assert.ok(d.content[0] >= 0 && d.content[1] <= d.inner + 0.5, `dialog at ${d.content}`);
    assert.ok(d.scrolls, 'the device list scrolls by itself');
    assert.ok(d.head[0] >= d.content[0] - 0.5 && d.head[0] <= d.content[0] + 0.5, `head at ${d.head}, dialog at ${d.content}`);
    assert.deepEqual(d.name, ['ellipsis', true]);
    assert.ok(d.rowInside, 'device rows stay inside the dialog');
    assert.deepEqual(got.cover, [92, 92]);
    assert.ok(got.infoScrolls, 'the information dialog scrolls');
  });

  test('the spotlight\'s action row never covers its text', async () => {
    // [width, height, panel, labels shown, row under the text]
    const cases = [
      [800, 1000, true, false, false],
      [800, 1000, false, false, false],
      [1100, 1000, true, false, false],
      [1100, 1000, false, true, true],
      [1420, 1000, true, true, true],
      [1420, 1000, false, true, true],
      [1920, 1000, true, true, true],
      [1920, 1000, false, true, true],
      [1100, 820, true, false, true],
    ];
    await page(fillHome, LUNGO);
    for (const [width, height, panel, labels, under] of cases) {
      await session.setContentSize(width, height);
      const got = await page((p) => {
        document.querySelector('.app-shell').classList.toggle('with-panel', p);
        document.getElementById('nowPanel').classList.toggle('hidden', !p);
        const box = (el) => {
          const r = el.getBoundingClientRect();
          return { l: r.left, r: r.right, t: r.top, b: r.bottom };
        };
        const row = box(document.querySelector('.rif-azioni'));
        const card = box(document.querySelector('.rif-card'));
        const cover = box(document.querySelector('.rif-cover'));
        const texts = [...document.querySelectorAll('.rif-testo > *, .rif-fatto')].map(box);
        const label = getComputedStyle(document.querySelector('.rif-azione-testo')).display;
        return { row, card, cover, texts, label };
      }, panel);
      const what = `${width} x ${height}, panel ${panel}`;
      const overlaps = (a, b) => a.l < b.r - 0.5 && b.l < a.r - 0.5 && a.t < b.b - 0.5 && b.t < a.b - 0.5;
      for (const t of got.texts) assert.ok(!overlaps(got.row, t), `${what}: actions ${JSON.stringify(got.row)} over text ${JSON.stringify(t)}`);
      assert.ok(got.row.r <= got.card.r + 0.5 && got.row.l >= got.card.l - 0.5, `${what}: actions leave the card sideways`);
      assert.equal(got.label !== 'none', labels, `${what}: labels`);
      assert.equal(got.row.l >= got.cover.r - 0.5, under, `${what}: row under the text`);
      if (width === 1420 && panel) await session.keepScreenshot('spotlight-1420.png');
    }
    await page(() => {
      document.querySelector('.app-shell').classList.add('with-panel');
      document.getElementById('nowPanel').classList.remove('hidden');
    });
  });

  test('each theme, wide and narrow, with the settings dialog', async () => {
    const themes = ['grafite', 'inchiostro', 'foresta', 'ambra', 'avorio'];
    // Synchronised lyrics in the panel, as the player draws them, so the lines show in every theme.
    await page(() => {
      const lyrics = document.getElementById('npLyrics');
      lyrics.classList.add('np-synced');
      lyrics.replaceChildren();
      const lines = ['Sulla riva il vento piano', 'porta via le voci della sera', 'e la luna resta sola',
        'sopra il mare che ci guarda', 'come ieri, come sempre', 'finché torna la mattina', 'e noi ancora qui'];
      lines.forEach((t, i) => {
        const line = document.createElement('div');
        line.className = i === 3 ? 'np-line current' : 'np-line';
        line.textContent = t;
        lyrics.append(line);
      });
      document.getElementById('npTitle').textContent = 'Sere d\'estate';
      document.getElementById('npArtist').textContent = 'Lina Ferri';
    });
    for (const tema of themes) {
      await session.setContentSize(1280, 800);
      const got = await page((t) => {
        window.MarnovikSettings.set({ tema: t });
        const cs = getComputedStyle(document.documentElement);
        return { accent: cs.getPropertyValue('--accent').trim(), light: document.body.classList.contains('orv-chiaro') };
      }, tema);
      assert.equal(got.light, tema === 'avorio', tema);
      await session.keepScreenshot(`theme-${tema}-wide.png`);
      await session.setContentSize(700, 640);
      await session.keepScreenshot(`theme-${tema}-narrow.png`);
    }
    await session.setContentSize(1280, 800);
    await page(() => window.MarnovikSettings.apri());
    await session.keepScreenshot('theme-avorio-settings.png');
    await page(() => {
      window.MarnovikSettings.chiudi();
      window.MarnovikSettings.set({ tema: 'grafite' });
      window.MarnovikSettings.apri();
    });
    await session.keepScreenshot('theme-grafite-settings.png');
    await session.setContentSize(700, 640);
    await session.keepScreenshot('theme-grafite-settings-narrow.png');
    await page(() => window.MarnovikSettings.chiudi());
  });
});

describe('a restart', () => {
  test('keeps the chosen theme and custom colour', async () => {
    await page(() => window.MarnovikSettings.set({ tema: 'foresta', accentoLibero: '#ffd400', zoom: 115 }));
    await session.close();
    session = await driver.newSession();
    await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the end of start-up', 20000);
    const got = await page(() => {
      const cs = getComputedStyle(document.documentElement);
      return {
        tema: window.MarnovikSettings.get().tema,
        accent: cs.getPropertyValue('--accent').trim(),
        surface: getComputedStyle(document.body).getPropertyValue('--bg-surface').trim(),
        zoom: Number(getComputedStyle(document.getElementById('view-home')).zoom),
      };
    });
    assert.deepEqual(got, { tema: 'foresta', accent: '#ffd400', surface: '#101b18', zoom: 1.15 });
  });
});
