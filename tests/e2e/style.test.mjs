// The style sheet in the real window: the shell's grid on both sides of the breakpoint, the
// stacking of the floating surfaces, the state and switch classes, the light theme's materials,
// the top bar in a small window and dialogs that never outgrow it. States the page would reach
// through modules that are not there yet are set from here. One window serves every check.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage } from '../harness/webdriver.mjs';

let driver;
let session;
before(async () => {
  ({ driver, session } = await startPage());
});
after(async () => {
  await session?.close().catch(() => {});
  await driver?.stop();
});

const page = (fn, ...args) => session.value(fn, ...args);

function near(actual, expected, what, tolerance = 0.5) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual}, expected ${expected}`);
}

describe('the style sheet in the program window', () => {
  test('the shell grid on both sides of 780 px, with and without the panel and the swap', async () => {
    // [width, panel, swap, columns, areas, panel shown]
    const cases = [
      [780, true, false, [248, 532], '"sidebar main"', false],
      [780, false, false, [248, 532], '"sidebar main"', false],
      [780, true, true, [248, 532], '"sidebar main"', false],
      [781, false, false, [196, 543], '"sidebar main"', false],
      [781, true, false, [196, 189, 340], '"sidebar main nowpanel"', true],
      [781, true, true, [196, 129, 400], '"sidebar nowpanel main"', true],
      // The swap without the panel falls back to the two-column wide grid.
      [781, false, true, [196, 543], '"sidebar main"', false],
    ];
    for (const [width, panel, swap, columns, areas, panelShown] of cases) {
      await session.setContentSize(width, 700);
      const got = await page((p, s) => {
        const shell = document.querySelector('.app-shell');
        // As the player module switches the panel: the column and the panel itself.
        shell.classList.toggle('with-panel', p);
        document.getElementById('nowPanel').classList.toggle('hidden', !p);
        shell.classList.toggle('lyrics-swap', s);
        const cs = getComputedStyle(shell);
        const box = (sel) => document.querySelector(sel).getBoundingClientRect();
        return {
          columns: cs.gridTemplateColumns.split(' ').map(parseFloat),
          areas: cs.gridTemplateAreas,
          overflowX: cs.overflowX,
          panel: getComputedStyle(document.getElementById('nowPanel')).display !== 'none',
          sidebar: box('.sidebar').width,
          sidebarRadius: getComputedStyle(document.querySelector('.sidebar')).borderTopLeftRadius,
          order: [box('.sidebar').left, box('.main').left, box('#nowPanel').left],
          areasOf: ['.sidebar', '.main', '#nowPanel'].map((q) => getComputedStyle(document.querySelector(q)).gridArea),
        };
      }, panel, swap);
      const what = `${width} px, panel ${panel}, swap ${swap}`;
      assert.equal(got.columns.length, columns.length, `${what}: ${got.columns}`);
      got.columns.forEach((c, i) => near(c, columns[i], `${what}, column ${i + 1}`));
      assert.equal(got.areas, areas, what);
      assert.equal(got.overflowX, 'clip', what);
      assert.equal(got.panel, panelShown, `${what}: panel displayed`);
      near(got.sidebar, columns[0], `${what}: sidebar width`);
      // The floating cards exist only in the wide layout.
      assert.equal(got.sidebarRadius, width > 780 ? '22px' : '0px', what);
      // Elements keep their own areas; the swap moves the areas, not the elements.
      assert.deepEqual(got.areasOf.map((a) => a.split(' / ')[0]), ['sidebar', 'main', 'nowpanel'], what);
      if (panelShown) {
        const [side, main, np] = got.order;
        assert.ok(swap ? side < np && np < main : side < main && main < np, `${what}: order ${got.order}`);
      }
    }
    await page(() => {
      document.querySelector('.app-shell').classList.remove('lyrics-swap');
      document.querySelector('.app-shell').classList.add('with-panel');
      document.getElementById('nowPanel').classList.remove('hidden');
    });
  });

  test('hidden beats the display a component rule gives', async () => {
    await session.setContentSize(700, 600);
    // [selector, the display its own rules give]; the Favourites tab is shown by the narrow layout.
    const cases = [
      ['#sleepTimerMenu', 'flex'],
      ['.player-left', 'flex'],
      ['.tab[data-tab="favorites"]', 'flex'],
      ['.update-banner', 'flex'],
      ['#nowPanel .np-lyrics-head', 'flex'],
    ];
    for (const [selector, shown] of cases) {
      const got = await page((sel) => {
        const el = document.querySelector(sel);
        const had = el.classList.contains('hidden');
        el.classList.remove('hidden');
        const open = getComputedStyle(el).display;
        el.classList.add('hidden');
        const closed = getComputedStyle(el).display;
        el.classList.toggle('hidden', had);
        return { open, closed };
      }, selector);
      assert.deepEqual(got, { open: shown, closed: 'none' }, selector);
    }
  });

  test('the views follow the zoom while the content area and the bars keep their size', async () => {
    await session.setContentSize(1200, 800);
    const got = await page(async () => {
      const root = document.documentElement;
      const measure = () => ({
        view: Number(getComputedStyle(document.getElementById('view-home')).zoom),
        area: Number(getComputedStyle(document.querySelector('.content')).zoom),
        content: getComputedStyle(document.querySelector('.content')).paddingTop,
        bar: document.querySelector('.top-bar').getBoundingClientRect().height,
        player: document.querySelector('.player').getBoundingClientRect().height,
      });
      const before = measure();
      root.style.setProperty('--ui-zoom', '1.3');
      await new Promise((done) => requestAnimationFrame(done));
      const zoomed = measure();
      root.style.removeProperty('--ui-zoom');
      return { before, zoomed };
    });
    assert.deepEqual([got.before.view, got.zoomed.view, got.zoomed.area], [1, 1.3, 1]);
    assert.deepEqual([got.zoomed.content, got.zoomed.bar, got.zoomed.player], [got.before.content, got.before.bar, got.before.player]);
  });

  test('tooltip over toast over an open menu over a dialog', async () => {
    await session.setContentSize(1200, 800);
    const levels = await page(() => {
      const z = (sel) => getComputedStyle(document.querySelector(sel)).zIndex;
      return ['.top-bar', '.player', '.update-banner', '#sleepTimerMenu', '#confirmModal', '#ctxBackdrop',
        '#contextMenu', '#playlistMenu', '#toast'].map(z);
    });
    assert.deepEqual(levels, ['20', '40', '60', '900', '1100', '1190', '1200', '1200', '1300']);

    const got = await page(async () => {
      window.__domanda = window.MarnovikUI.confirm('Conferma', 'Prova di sovrapposizione.', 'Elimina');
      const dialog = document.querySelector('#confirmModal .modal-content');
      const d = dialog.getBoundingClientRect();
      const cx = d.left + d.width / 2;
      const cy = d.top + d.height / 2;
      // The tooltip exists on pointer devices; a touch-only run still probes the sheet's rule.
      let tip = document.querySelector('.app-tooltip');
      if (!tip) {
        tip = document.createElement('div');
        tip.className = 'app-tooltip';
        document.body.appendChild(tip);
      }
      tip.textContent = 'Suggerimento';
      tip.classList.add('show');
      window.MarnovikPlayer.showToast('Messaggio di prova');
      const menu = document.getElementById('contextMenu');
      const backdrop = document.getElementById('ctxBackdrop');
      menu.classList.remove('hidden');
      backdrop.classList.remove('hidden');
      // The three are laid over the dialog's centre; toast and tooltip take pointer events only
      // for the probe, so the hit test sees them.
      const toast = document.getElementById('toast');
      for (const el of [tip, toast, menu]) {
        el.style.left = cx - 60 + 'px';
        el.style.top = cy - 20 + 'px';
        el.style.right = 'auto';
        el.style.bottom = 'auto';
        el.style.width = '120px';
        el.style.height = '40px';
        el.style.transform = 'none';
        el.style.pointerEvents = 'auto';
      }
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const which = () => {
        const el = document.elementFromPoint(cx, cy);
        const owner = el && el.closest('.app-tooltip, #toast, #contextMenu, #ctxBackdrop, .modal');
        return owner ? owner.id || owner.className.split(' ')[0] : el && el.tagName;
      };
      const seen = [which()];
      tip.classList.remove('show');
      tip.style.display = 'none';
      seen.push(which());
      toast.classList.remove('visible');
      toast.style.display = 'none';
      seen.push(which());
      // Beside the menu, its backdrop covers the dialog.
      const beside = document.elementFromPoint(cx - 100, cy);
      menu.classList.add('hidden');
      backdrop.classList.add('hidden');
      seen.push(which());
      for (const el of [tip, toast, menu]) el.removeAttribute('style');
      document.getElementById('confirmCancelBtn').click();
      const answer = await window.__domanda;
      return { seen, beside: beside && beside.id, answer };
    });
    assert.deepEqual(got, { seen: ['app-tooltip', 'toast', 'contextMenu', 'confirmModal'], beside: 'ctxBackdrop', answer: false });
  });

  test('with animations off every duration collapses, the visualiser goes and the aurora rests', async () => {
    await session.setContentSize(1200, 800);
    const got = await page(async () => {
      const body = document.body;
      const root = document.documentElement;
      const svg = document.querySelector('#refreshLibraryBtn svg');
      const play = document.getElementById('playPauseBtn');
      const viz = document.getElementById('playerViz');
      // Pseudo-elements' computed styles follow a class change only once a frame has passed.
      const settle = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const classes = async (add, remove = []) => {
        body.classList.remove(...remove);
        body.classList.add(...add);
        await settle();
      };
      document.getElementById('refreshLibraryBtn').classList.add('spinning');
      play.classList.add('suona');
      viz.classList.add('playing');
      root.style.setProperty('--livello', '1');
      await settle();
      const secs = (t) => Math.max(...t.split(',').map((x) => (x.trim().endsWith('ms') ? parseFloat(x) / 1000 : parseFloat(x))));
      const aurora = () => Number(getComputedStyle(body, '::before').opacity);
      // The longest animation and transition anywhere, pseudo-elements included.
      const longest = () => {
        let anim = 0;
        let trans = 0;
        for (const el of [body, ...document.querySelectorAll('body *')]) {
          for (const pseudo of [null, '::before', '::after']) {
            const cs = getComputedStyle(el, pseudo);
            if (cs.animationName !== 'none') anim = Math.max(anim, secs(cs.animationDuration));
            trans = Math.max(trans, secs(cs.transitionDuration));
          }
        }
        return [anim, trans];
      };
      const state = () => ({
        spin: [secs(getComputedStyle(svg).animationDuration), getComputedStyle(svg).animationIterationCount],
        halo: secs(getComputedStyle(play, '::before').animationDuration),
        toast: secs(getComputedStyle(document.getElementById('toast')).transitionDuration),
        viz: getComputedStyle(viz).display,
        aurora: aurora(),
        scroll: getComputedStyle(root).scrollBehavior,
        longest: longest(),
      });
      const on = state();
      await classes(['orv-no-anim']);
      const off = state();
      await classes(['orv-no-viva'], ['orv-no-anim']);
      const still = aurora();
      await classes(['orv-no-viz'], ['orv-no-viva']);
      const noViz = getComputedStyle(viz).display;
      await classes(['orv-chiaro'], ['orv-no-viz']);
      const light = aurora();
      await classes(['orv-no-anim']);
      const lightStill = aurora();
      await classes([], ['orv-chiaro', 'orv-no-anim']);
      root.style.removeProperty('--livello');
      await settle();
      const rest = aurora();
      document.getElementById('refreshLibraryBtn').classList.remove('spinning');
      play.classList.remove('suona');
      viz.classList.remove('playing');
      return { on, off, still, noViz, light, lightStill, rest };
    });
    assert.deepEqual(got.on.spin, [0.8, 'infinite']);
    near(got.on.halo, 2.6, 'halo', 1e-6);
    assert.ok(got.on.toast >= 0.15, `toast transition ${got.on.toast}`);
    assert.equal(got.on.scroll, 'smooth');
    assert.notEqual(got.on.viz, 'none');
    near(got.on.aurora, 0.7, 'aurora at full level', 0.01);

    assert.deepEqual(got.off.spin, [0.000001, '1']);
    assert.ok(got.off.halo <= 0.000001, `halo ${got.off.halo}`);
    assert.ok(got.off.toast <= 0.000001, `toast ${got.off.toast}`);
    assert.ok(got.off.longest.every((d) => d <= 0.000001), `longest ${got.off.longest}`);
    assert.equal(got.off.scroll, 'auto');
    assert.equal(got.off.viz, 'none');
    near(got.off.aurora, 0.2, 'aurora with animations off', 0.01);

    near(got.still, 0.2, 'aurora with breathing off', 0.01);
    assert.equal(got.noViz, 'none');
    near(got.light, 0.85, 'light aurora at full level', 0.01);
    near(got.lightStill, 0.55, 'light aurora held', 0.01);
    near(got.rest, 0.2, 'aurora at level 0', 0.01);
  });

  test('with glass off nothing blurs and the bars stand on the solid surface', async () => {
    await session.setContentSize(1200, 800);
    const bars = ['.top-bar', '.player', '.sidebar', '#nowPanel', '.modal-content', '#contextMenu', '#sleepTimerMenu',
      '.update-banner', '.search'];
    const got = await page((surfaces) => {
      const filterOf = (cs) => [cs.backdropFilter, cs.webkitBackdropFilter].find((f) => f && f !== 'none') || 'none';
      // Every element and pseudo-element that still blurs what lies behind it.
      const blurred = () => {
        const found = [];
        for (const el of [document.documentElement, document.body, ...document.querySelectorAll('body *')]) {
          for (const pseudo of [null, '::before', '::after']) {
            if (filterOf(getComputedStyle(el, pseudo)) !== 'none') found.push((el.id || el.tagName) + (pseudo || ''));
          }
        }
        return found;
      };
      const glass = [...surfaces, '#settingsModal'].map((q) => [q, filterOf(getComputedStyle(document.querySelector(q)))]);
      document.body.classList.add('orv-no-glass');
      const left = blurred();
      const solid = surfaces.map((q) => {
        const cs = getComputedStyle(document.querySelector(q));
        return [q, cs.backgroundColor, cs.backgroundImage];
      });
      const backdrop = getComputedStyle(document.getElementById('settingsModal')).backgroundColor;
      document.body.classList.remove('orv-no-glass');
      return { glass, left, solid, backdrop };
    }, bars);
    for (const [q, filter] of got.glass) {
      const radius = q === '.search' ? 16 : q === '#settingsModal' ? 4 : 28;
      assert.match(filter, new RegExp(`^blur\\(${radius}px\\)`), `${q} with glass on`);
    }
    assert.deepEqual(got.left, []);
    for (const [q, color, image] of got.solid) assert.deepEqual([color, image], ['rgb(21, 24, 30)', 'none'], q);
    assert.equal(got.backdrop, 'rgba(0, 0, 0, 0.74)');
  });

  test('the light theme switches the glass tokens and the materials that read them', async () => {
    await session.setContentSize(1200, 800);
    const got = await page(() => {
      const names = ['--glass-fill', '--glass-fill-strong', '--glass-rim', '--glass-rim-dim', '--glass-inner-light',
        '--glass-tint', '--glass-shadow', '--danger'];
      const read = () => {
        const cs = getComputedStyle(document.body);
        return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n).replace(/\s+/g, '')]));
      };
      const capsule = () => getComputedStyle(document.querySelector('.search')).backgroundColor;
      const dark = read();
      const darkCapsule = capsule();
      document.body.classList.add('orv-chiaro');
      const light = read();
      const lightCapsule = capsule();
      document.body.classList.remove('orv-chiaro');
      return { dark, light, darkCapsule, lightCapsule };
    });
    assert.deepEqual(got.dark, {
      '--glass-fill': 'rgba(255,255,255,0.055)',
      '--glass-fill-strong': 'rgba(255,255,255,0.09)',
      '--glass-rim': 'rgba(255,255,255,0.30)',
      '--glass-rim-dim': 'rgba(255,255,255,0.07)',
      '--glass-inner-light': 'inset01px0rgba(255,255,255,0.13)',
      '--glass-tint': 'rgba(151,172,255,0.05)',
      '--glass-shadow': '010px34pxrgba(0,0,0,0.45)',
      '--danger': '#ff4d6a',
    });
    assert.deepEqual(got.light, {
      '--glass-fill': 'rgba(0,0,0,0.035)',
      '--glass-fill-strong': 'rgba(0,0,0,0.06)',
      '--glass-rim': 'rgba(0,0,0,0.14)',
      '--glass-rim-dim': 'rgba(0,0,0,0.07)',
      '--glass-inner-light': 'inset01px0rgba(255,255,255,0.75)',
      '--glass-tint': 'rgba(111,141,255,0.035)',
      '--glass-shadow': '010px34pxrgba(24,22,18,0.12)',
      '--danger': '#9e0f2b',
    });
    assert.equal(got.darkCapsule, 'rgba(255, 255, 255, 0.055)');
    assert.equal(got.lightCapsule, 'rgba(0, 0, 0, 0.035)');
  });

  test('the top bar stays one 64 px row in a 600 px window', async () => {
    await session.setContentSize(600, 600);
    for (const panel of [true, false]) {
      const got = await page((p) => {
        document.querySelector('.app-shell').classList.toggle('with-panel', p);
        const ids = ['addSongBtn', 'fetchSongBtn', 'localSourceNotice'];
        const were = ids.map((id) => document.getElementById(id).classList.contains('hidden'));
        for (const id of ids) document.getElementById(id).classList.remove('hidden');
        const bar = document.querySelector('.top-bar');
        const b = bar.getBoundingClientRect();
        const kids = [...bar.children].filter((el) => getComputedStyle(el).display !== 'none').map((el) => {
          const r = el.getBoundingClientRect();
          return { what: el.id || el.className, top: r.top, bottom: r.bottom, left: r.left, right: r.right };
        });
        ids.forEach((id, i) => document.getElementById(id).classList.toggle('hidden', were[i]));
        return { height: b.height, top: b.top, bottom: b.bottom, left: b.left, right: b.right, wrap: getComputedStyle(bar).flexWrap, kids };
      }, panel);
      assert.equal(got.height, 64, `panel ${panel}`);
      assert.equal(got.wrap, 'nowrap');
      assert.equal(got.kids.length, 5);
      for (const k of got.kids) {
        assert.ok(k.top >= got.top && k.bottom <= got.bottom, `panel ${panel}: ${k.what} leaves the bar vertically`);
        assert.ok(k.left >= got.left && k.right <= got.right, `panel ${panel}: ${k.what} leaves the bar sideways`);
      }
    }
    await page(() => document.querySelector('.app-shell').classList.add('with-panel'));
  });

  test('a dialog never grows beyond the window; its head stays in view while the body scrolls', async () => {
    for (const [width, height] of [[900, 600], [700, 420]]) {
      await session.setContentSize(width, height);
      const got = await page(async () => {
        const modal = document.getElementById('settingsModal');
        modal.classList.remove('hidden');
        const content = modal.querySelector('.modal-content');
        const body = modal.querySelector('.settings-body');
        const close = document.getElementById('settingsClose');
        const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        await frame();
        const c = content.getBoundingClientRect();
        const scrolls = body.scrollHeight > body.clientHeight + 1;
        body.scrollTop = body.scrollHeight;
        await frame();
        const h = modal.querySelector('.modal-head').getBoundingClientRect();
        const x = close.getBoundingClientRect();
        const hit = document.elementFromPoint(x.left + x.width / 2, x.top + x.height / 2);
        const end = body.getBoundingClientRect();
        body.scrollTop = 0;
        modal.classList.add('hidden');
        return {
          inner: window.innerHeight,
          content: [c.top, c.bottom, c.height],
          scrolls,
          head: [h.top, h.bottom],
          closeHit: !!hit && close.contains(hit),
          bodyBottom: end.bottom,
          contentTop: c.top,
        };
      });
      const what = `${width} x ${height}`;
      const cap = Math.min(0.88 * got.inner, got.inner - 32);
      assert.ok(got.content[2] <= cap + 0.5, `${what}: dialog ${got.content[2]} px high, cap ${cap}`);
      assert.ok(got.content[0] >= 0 && got.content[1] <= got.inner + 0.5, `${what}: dialog at ${got.content}`);
      assert.ok(got.scrolls, `${what}: the settings body scrolls`);
      near(got.head[0], got.contentTop, `${what}: head top after scrolling`);
      assert.ok(got.closeHit, `${what}: the close button is reachable`);
      assert.ok(got.bodyBottom <= got.content[1] + 0.5, `${what}: body inside the dialog`);
    }
    await session.setContentSize(700, 420);
    await page(() => document.getElementById('settingsModal').classList.remove('hidden'));
    await session.keepScreenshot('style-dialog-small.png');
    await page(() => document.getElementById('settingsModal').classList.add('hidden'));
  });

  test('screenshots of the wide, narrow and light layouts', async () => {
    await session.setContentSize(1280, 800);
    await session.keepScreenshot('style-wide.png');
    await page(() => document.querySelector('.app-shell').classList.add('lyrics-swap'));
    await session.keepScreenshot('style-wide-swap.png');
    await page(() => document.querySelector('.app-shell').classList.remove('lyrics-swap'));
    await session.setContentSize(700, 600);
    await session.keepScreenshot('style-narrow.png');
    await session.setContentSize(1280, 800);
    // The light theme's tokens, as the settings module writes them for it.
    await page(() => {
      const avorio = {
        '--bg-void': '#ffffff', '--bg-base': '#f7f6f4', '--bg-surface': '#f1efec', '--bg-surface-hover': '#e8e5e1',
        '--bg-elevated': '#ffffff', '--void-rgb': '255, 255, 255', '--base-rgb': '247, 246, 244',
        '--surface-rgb': '241, 239, 236', '--hover-rgb': '232, 229, 225', '--elevated-rgb': '255, 255, 255',
        '--raised-rgb': '220, 216, 210', '--text-primary': '#16181d', '--text-secondary': '#484e5b',
        '--text-tertiary': '#585e69', '--accent': '#4a45d6', '--accent-rgb': '74, 69, 214', '--accent-bright': '#3b36c4',
        '--accent-bright-rgb': '59, 54, 196', '--accent-hi-rgb': '63, 58, 184', '--accent-dim': 'rgba(74, 69, 214, 0.12)',
        '--accent-gradient': 'linear-gradient(135deg, #4a45d6 0%, #6a63ff 100%)', '--aurora-1-rgb': '106, 99, 255',
        '--aurora-2-rgb': '74, 69, 214', '--border-subtle': 'rgba(0, 0, 0, 0.09)', '--border-strong': 'rgba(0, 0, 0, 0.17)',
      };
      for (const [k, v] of Object.entries(avorio)) document.documentElement.style.setProperty(k, v);
      window.__avorio = Object.keys(avorio);
      document.body.classList.add('orv-chiaro');
    });
    await session.keepScreenshot('style-light.png');
    await page(() => {
      for (const k of window.__avorio) document.documentElement.style.removeProperty(k);
      document.body.classList.remove('orv-chiaro');
    });
  });
});
