// Texts as a person reads them in the real window, in both looks and both themes, at the widths of
// the wide layout: no text drawn over another, no word broken across lines, titles whole enough to
// tell rows apart, the first start's actions clear of the player bar, the search field's and the
// top bar's texts whole where they are shown. The window starts as a new user's (no folder, no
// account), signs in through the page's own form with Enter, then searches the account's library.
// Screenshots at 900 × 600 and 1400 × 900 are kept.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { runCli, startPage } from '../harness/webdriver.mjs';

const server = process.env.ORVALIN_E2E_MUSIC_SERVER;
const skip = server ? false : 'no loopback music server (scripts/e2e starts it)';
const work = mkdtempSync(join(tmpdir(), 'orv-e2e-text-layout-'));
after(() => rmSync(work, { recursive: true, force: true }));

const SIZES = [[781, 600], [900, 600], [1100, 700], [1400, 900]];
const THEMES = [['scuro', 'grafite'], ['chiaro', 'avorio']];
const SHOTS = new Set(['900x600', '1400x900']);

// Pairs of texts under `selector` drawn over each other, and texts drawn over a painted box that
// is not their own (a pill, a button). A text's ink is the boxes of its own text nodes, line by
// line, cut by every ancestor that clips; a painted box is a background or a picture.
function textsOver(selector) {
  const roots = [...document.querySelectorAll(selector)];
  const shown = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.display === 'none' || cs.visibility === 'hidden' || Number(cs.opacity) === 0) return false;
    }
    return true;
  };
  // What scrolls out of sight can be scrolled back: only a box that cuts its content clips.
  const cuts = (v) => v === 'hidden' || v === 'clip';
  const clip = (el, r) => {
    let { l, t, r: right, b } = r;
    for (let e = el; e && e !== document.documentElement; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cuts(cs.overflowX) || cuts(cs.overflowY)) {
        const c = e.getBoundingClientRect();
        if (cuts(cs.overflowX)) { l = Math.max(l, c.left); right = Math.min(right, c.right); }
        if (cuts(cs.overflowY)) { t = Math.max(t, c.top); b = Math.min(b, c.bottom); }
      }
    }
    return right - l > 0.5 && b - t > 0.5 ? { l, t, r: right, b } : null;
  };
  const name = (el) => (el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.classList.length ? '.' + [...el.classList].join('.') : ''));
  const texts = [];
  const painted = [];
  for (const root of roots) {
    for (const el of [root, ...root.querySelectorAll('*')]) {
      if (!shown(el)) continue;
      const own = [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim());
      if (own.length) {
        const range = document.createRange();
        range.setStartBefore(own[0]);
        range.setEndAfter(own[own.length - 1]);
        const ink = [...range.getClientRects()].map((q) => clip(el, { l: q.left, t: q.top, r: q.right, b: q.bottom })).filter(Boolean);
        if (ink.length) texts.push({ el, ink, text: own.map((n) => n.textContent.trim()).join(' ').slice(0, 40) });
      }
      const cs = getComputedStyle(el);
      const fill = cs.backgroundColor !== 'rgba(0, 0, 0, 0)' && cs.backgroundColor !== 'transparent';
      if (el !== root && (fill || cs.backgroundImage !== 'none')) {
        const q = el.getBoundingClientRect();
        const box = clip(el.parentElement, { l: q.left, t: q.top, r: q.right, b: q.bottom });
        if (box) painted.push({ el, box });
      }
    }
  }
  const hit = (a, b) => a.l < b.r - 1 && b.l < a.r - 1 && a.t < b.b - 1 && b.t < a.b - 1;
  const meet = (as, bs) => as.some((a) => bs.some((b) => hit(a, b)));
  const found = [];
  for (let i = 0; i < texts.length; i++) {
    for (let j = i + 1; j < texts.length; j++) {
      const [a, b] = [texts[i], texts[j]];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      if (meet(a.ink, b.ink)) found.push(`"${a.text}" (${name(a.el)}) over "${b.text}" (${name(b.el)})`);
    }
    for (const p of painted) {
      if (p.el.contains(texts[i].el) || texts[i].el.contains(p.el)) continue;
      if (meet(texts[i].ink, [p.box])) found.push(`"${texts[i].text}" (${name(texts[i].el)}) under ${name(p.el)}`);
    }
  }
  return found;
}

// What a person sees cut or broken: [where, what].
function cutTexts() {
  const found = [];
  const shown = (el) => el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  // A greeting breaks between words, never inside one: every word is one piece.
  const greeting = document.getElementById('homeGreeting');
  if (shown(greeting)) {
    const before = greeting.textContent;
    for (const s of ['Buonanotte', 'Buongiorno', 'Buon pomeriggio', 'Buonasera']) {
      greeting.textContent = s + ', mario';
      const node = greeting.firstChild;
      const range = document.createRange();
      for (const m of node.textContent.matchAll(/\S+/g)) {
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const lines = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
        if (lines.size > 1) found.push(['greeting', `"${m[0]}" of "${node.textContent}" on ${lines.size} lines`]);
      }
    }
    greeting.textContent = before;
  }
  // The search field's placeholder whole in its box.
  const field = document.getElementById('searchInput');
  if (shown(field) && field.value === '') {
    const cs = getComputedStyle(field);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const need = ctx.measureText(field.placeholder).width;
    const room = field.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    // Where the capsule has given way to the bar's buttons, the cut shows as an ellipsis.
    const cut = need > room + 0.5;
    if (cut && (window.innerWidth >= 1100 || cs.textOverflow !== 'ellipsis')) found.push(['placeholder', `${Math.round(need)} px of text in ${Math.round(room)} px`]);
  }
  // The top bar's notice, where it shows its text, shows all of it.
  const notice = document.querySelector('#localSourceNotice > span');
  if (shown(notice) && (notice.scrollWidth > notice.clientWidth + 1 || notice.scrollHeight > notice.clientHeight + 1)) {
    found.push(['notice', `${notice.scrollWidth}x${notice.scrollHeight} px of text in ${notice.clientWidth}x${notice.clientHeight} px`]);
  }
  return found;
}

// The first start's actions in sight above the player bar: without scrolling from 900 px of
// width, where the centre is wide enough for them; beside a narrower centre, once scrolled to.
function underTheBar() {
  const content = document.querySelector('main.content');
  content.scrollTop = window.innerWidth >= 900 ? 0 : content.scrollHeight;
  const bar = document.querySelector('.player').getBoundingClientRect();
  const found = [...document.querySelectorAll('#homeContent button')]
    .filter((b) => b.getClientRects().length > 0)
    .map((b) => [b.textContent.trim(), b.getBoundingClientRect()])
    .filter(([, r]) => r.bottom > bar.top + 0.5)
    .map(([t, r]) => `"${t}" bottom ${Math.round(r.bottom)} under the bar from ${Math.round(bar.top)}`);
  content.scrollTop = 0;
  return found;
}

// Texts under `selector` that are not shown whole, from 900 px of width: beside the panel, a
// narrower window leaves the centre a strip a few letters wide.
function notWhole(selector) {
  if (window.innerWidth < 900) return [];
  return [...document.querySelectorAll(selector)]
    .filter((t) => t.getClientRects().length > 0 && (t.scrollWidth > t.clientWidth + 1 || t.scrollHeight > t.clientHeight + 1))
    .map((t) => `"${t.textContent}" ${t.scrollWidth}x${t.scrollHeight} in ${t.clientWidth}x${t.clientHeight}`);
}

// The measures above as one script for the page: `what` is an expression of them.
const HELPERS = [textsOver, cutTexts, underTheBar, notWhole].map((f) => `const ${f.name} = ${f};`).join('\n');
const measuring = (what) => `function () {\n${HELPERS}\nreturn ${what};\n}`;

function checks(rendering) {
  const look = rendering === 'software' ? 'light' : 'full';
  let driver;
  let session;
  const page = (fn, ...args) => session.value(fn, ...args);
  const settle = () => page(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))));

  // Measures `what` at every size in both themes; keeps screenshots at 900 × 600 and 1400 × 900
  // named after `shot`, with the element `into` scrolled into sight.
  async function everywhere(what, shot, into) {
    const measure = measuring(what);
    const faults = [];
    for (const [label, theme] of THEMES) {
      await page((t) => window.MarnovikSettings.set({ tema: t }), theme);
      for (const [w, h] of SIZES) {
        await session.setContentSize(w, h);
        await settle();
        for (const f of await page(measure)) faults.push(`${look}, ${label}, ${w}x${h}: ${Array.isArray(f) ? f.join(': ') : f}`);
        if (into) {
          await page((sel) => {
            document.querySelector(sel).scrollIntoView({ block: 'start' });
            document.querySelector('main.content').scrollTop -= document.querySelector('.top-bar').offsetHeight + 12;
          }, into);
        }
        if (shot && SHOTS.has(`${w}x${h}`)) await session.keepScreenshot(`text-layout-${shot}-${look}-${label}-${w}x${h}.png`);
      }
    }
    await page(() => window.MarnovikSettings.set({ tema: 'grafite' }));
    return faults;
  }

  before(async () => {
    process.env.XDG_DATA_HOME = join(work, `data-${rendering}`);
    // Only the server address is set: the sign-in goes to the loopback server.
    assert.deepEqual(runCli([{ id: 1, cmd: 'set_server_url', args: { url: server } }]), [{ id: 1, ok: null }]);
    ({ driver, session } = await startPage({ rendering }));
    await session.setContentSize(900, 600);
  });
  after(async () => {
    await session?.close().catch(() => {});
    await driver?.stop();
  });

  test('the first start: the greeting, the top bar and the empty Home', async () => {
    await session.waitFor(() => document.querySelector('#homeContent .sv-azione'), 'the empty Home', 15000);
    const faults = await everywhere("[...textsOver('.top-bar, .home-head-left, #homeContent'), ...underTheBar(), ...cutTexts()]", 'first-start');
    assert.deepEqual(faults, []);
  });

  test('Enter in the name of a new playlist creates it', async () => {
    await page(() => { window.__orvStessaPagina = true; });
    await session.click('.tab[data-tab="playlists"]');
    await session.click('#newPlaylistBtn');
    const name = await session.element('#newPlaylistName');
    await session.send('POST', `/element/${name}/value`, { text: 'Serata\uE007' });
    const made = await session.waitFor(() => {
      const pl = (window.Marnovik.playlists || []).find((p) => p.title === 'Serata');
      return pl ? { hidden: document.getElementById('modal').classList.contains('hidden'), same: window.__orvStessaPagina === true } : null;
    }, 'the playlist made by Enter').catch((e) => e.message);
    await page(() => document.getElementById('modal').classList.add('hidden'));
    assert.deepEqual(made, { hidden: true, same: true });
  });

  const PROFILE = "[...textsOver('.mode-select, #panel-profile'), ...notWhole('.mode-btn > span')]";
  test('the profile card signed out', async () => {
    await session.click('.tab[data-tab="profile"]');
    await session.click('.mode-btn[data-mode="profile"]');
    assert.deepEqual(await everywhere(PROFILE, 'profile-signed-out', '#panel-profile'), []);
  });

  test('Enter in the password field signs in, in the same page', async () => {
    await session.setContentSize(900, 600);
    await session.send('POST', `/element/${await session.element('#profileUsernameInput')}/value`, { text: 'mario' });
    await session.send('POST', `/element/${await session.element('#profilePasswordInput')}/value`, { text: 'pw\uE007' });
    const signedIn = () => (document.getElementById('profileStatus').classList.contains('yes') && window.Marnovik.tracks.length > 0
      ? window.__orvStessaPagina === true : null);
    const signed = await session.waitFor(signedIn, 'the sign-in by Enter', 20000).catch((e) => e.message);
    // Signed in all the same for the checks that follow, which measure the account's page.
    if (signed !== true) {
      await session.click('#profileLoginConfirm');
      await session.waitFor(signedIn, 'the sign-in by the button', 20000);
    }
    assert.equal(signed, true);
  });

  test('the profile card signed in', async () => {
    assert.deepEqual(await everywhere(PROFILE, 'profile-signed-in', '#panel-profile'), []);
  });

  test('the account\'s search rows', async () => {
    await session.click('#searchInput');
    await session.send('POST', `/element/${await session.element('#searchInput')}/value`, { text: 'brano' });
    await session.waitFor(() => document.querySelectorAll('#searchResults .item').length >= 10, 'the search results', 15000);
    const faults = await everywhere("[...textsOver('.top-bar, #searchResults'), ...notWhole('#searchResults .item-title')]", 'search-rows');
    assert.deepEqual(faults, []);
  });
}

describe('texts in the window, composited', { skip }, () => checks('hardware'));
describe('texts in the window, the light page', { skip }, () => checks('software'));
