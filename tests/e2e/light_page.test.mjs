// The light page, the program's own path where the web view paints without GPU compositing:
// started here with the software override (the other window suites run composited). Its root
// class arrives with the document, the floating bars stand solid, what moves on its own stands
// still, and a playing track costs little more than a paused one. One window serves every check.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startPage } from '../harness/webdriver.mjs';
import { dataWithTrack, soundServer, writeTracks } from '../harness/sound.mjs';
import { LONG_LYRICS, checkLongLyrics } from '../harness/lyrics.mjs';
import { cpuPercent, tree } from '../harness/proc_cpu.mjs';
import { prepareSearch, typeKeys, typingSeen } from '../harness/typing.mjs';

const TITLE = 'Un titolo molto lungo che non entra mai nella barra del lettore, nemmeno in una finestra larga';
const noSound = !soundServer();
const fakeLyrics = Number(process.env.ORVALIN_E2E_FAKE_PID) > 0;

let work;
let driver;
let session;

before(async () => {
  if (noSound) return;
  work = mkdtempSync(join(tmpdir(), 'orv-light-e2e-'));
  process.env.XDG_DATA_HOME = dataWithTrack(work, { seconds: 120, synth: ['sine', '330', 'vol', '0.4'], title: TITLE, artist: 'Banda Leggera', bitrate: '96' });
  ({ driver, session } = await startPage({ rendering: 'software' }));
  await session.setContentSize(1200, 800);
});

after(async () => {
  await session?.close().catch(() => {});
  await driver?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function page(fn, ...args) {
  const r = await session.run(fn, ...args);
  if ('err' in r) throw new Error(`in the page: ${r.err}`);
  return r.ok;
}

const playing = () => document.getElementById('playPauseBtn').classList.contains('suona');

describe('the light page', { skip: noSound && 'no sound server: scripts/test starts one' }, () => {
  test('its class comes with the document, before the page has started', async () => {
    await page(() => {
      window.__primo = true;
      setTimeout(() => location.reload(), 0);
    });
    // Every look at the new document finds the class, also the looks before its start-up ends;
    // looked at without a pause, as often as the driver answers.
    const looks = [];
    const end = Date.now() + 30000;
    while (!looks.some((l) => l[2])) {
      if (Date.now() > end) throw new Error(`the reloaded page did not start: ${JSON.stringify(looks)}`);
      const r = await session.run(() => [window.__primo === true, document.documentElement.classList.contains('orv-leggero'), document.documentElement.dataset.pronto === '1']).catch(() => ({}));
      if (r.ok && !r.ok[0]) looks.push(r.ok);
    }
    assert.ok(looks.every((l) => l[1]), JSON.stringify(looks));
    assert.ok(looks.some((l) => !l[2]), `no look before the start-up ended: ${JSON.stringify(looks)}`);
  });

  test('solid bars, a still halo, no visualiser, an ellipsis for the long title, views without an entrance; the level loop stays off', async () => {
    const start = await session.run(async () => {
      const tracks = await window.MarnovikAPI.scanLibrary();
      window.Marnovik.tracks = tracks;
      await window.MarnovikCatalog.playFast(tracks.map((t) => t.id));
    });
    assert.equal(start.err, undefined);
    await session.waitFor(playing, 'playback', 20000);
    await session.waitFor(() => document.getElementById('titleMarquee').classList.contains('overflowing'), 'the long title measured');
    // The sleep menu and a dialog open too: every floating surface at once.
    await page(() => {
      document.getElementById('sleepTimerMenu').classList.remove('hidden');
      document.getElementById('settingsModal').classList.remove('hidden');
    });
    const look = await page(() => {
      const probe = document.createElement('div');
      probe.style.background = 'var(--bg-surface)';
      document.body.appendChild(probe);
      const surface = getComputedStyle(probe).backgroundColor;
      probe.remove();
      const bg = (sel) => {
        const cs = getComputedStyle(document.querySelector(sel));
        return [cs.backgroundColor === surface, cs.backgroundImage, cs.backdropFilter || cs.webkitBackdropFilter || 'none'];
      };
      const halo = getComputedStyle(document.getElementById('playPauseBtn'), '::before');
      const title = getComputedStyle(document.getElementById('title'));
      return {
        bars: ['.top-bar', '.player', '#settingsModal .modal-content', '.sleep-menu'].map(bg),
        halo: [halo.animationName, Number(halo.opacity) > 0.5],
        viz: getComputedStyle(document.getElementById('playerViz')).display,
        title: [title.animationName, title.textOverflow, title.transform],
        star: getComputedStyle(document.querySelector('.hmb-star') || document.body).animationName,
        view: getComputedStyle(document.querySelector('.view.active')).animationName,
      };
    });
    assert.deepEqual(look, {
      bars: Array(4).fill([true, 'none', 'none']),
      halo: ['none', true],
      viz: 'none',
      title: ['none', 'ellipsis', 'none'],
      star: 'none',
      view: 'none',
    });
    await page(() => {
      document.getElementById('sleepTimerMenu').classList.add('hidden');
      document.getElementById('settingsModal').classList.add('hidden');
    });
    // The loop never ran: the level kept its resting value and no bar has a height of its own.
    await sleep(1500);
    const loop = await page(() => [document.documentElement.style.getPropertyValue('--livello') || '0', [...document.querySelectorAll('#playerViz i')].map((b) => b.style.height).join('')]);
    assert.deepEqual(loop, ['0', '']);
  });

  test('the cut title shows whole in the tooltip; the settings keep the three effects off and say why', async () => {
    await session.waitFor(() => document.getElementById('titleMarquee').dataset.tip, 'the cut title measured');
    const tip = await page(() => {
      document.getElementById('title').dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      const t = document.querySelector('.app-tooltip');
      const r = t.getBoundingClientRect();
      return [t.classList.contains('show'), t.textContent, r.left >= 0 && r.right <= window.innerWidth && r.top >= 0];
    });
    assert.deepEqual(tip, [true, TITLE, true]);
    await page(() => document.body.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    await page(() => window.MarnovikSettings.apri());
    const rows = await page(() => [...document.querySelectorAll('#setAspetto .set-row-spenta')].map((r) => {
      const box = r.querySelector('input');
      const small = r.querySelector('small').getBoundingClientRect();
      return [r.querySelector('.set-label').firstChild.textContent, box.checked, box.disabled, small.height < 24];
    }));
    assert.deepEqual(rows, [['Sfocatura del vetro', false, true, true], ['Sfondo che respira', false, true, true], ['Visualizer nella barra', false, true, true]]);
    await page(() => document.querySelector('#setAspetto .set-row-spenta').scrollIntoView({ block: 'center' }));
    await session.keepScreenshot('light-page-settings-dark.png');
    await page(() => window.MarnovikSettings.set({ tema: 'avorio' }));
    await session.keepScreenshot('light-page-settings-light.png');
    await page(() => {
      window.MarnovikSettings.set({ tema: 'grafite' });
      window.MarnovikSettings.chiudi();
    });
  });

  test('screenshots while playing, dark and light', async () => {
    await session.waitFor(playing, 'playback');
    await session.keepScreenshot('light-page-dark.png');
    await page(() => window.MarnovikSettings.set({ tema: 'avorio' }));
    await session.keepScreenshot('light-page-light.png');
    await page(() => window.MarnovikSettings.set({ tema: 'grafite' }));
  });

  test('typing real keys into the search: every key reaches the field, the results wait for the typing to pause and are those of the whole term', async () => {
    // A new library of each size just before the typing, whose search indices are made meanwhile.
    for (const n of [285, 20000]) {
      await prepareSearch(session, n);
      const term = 'sole notte';
      const lastKeyAt = await typeKeys(session, term, 35);
      const seen = await typingSeen(session, lastKeyAt);
      assert.deepEqual(seen.texts, [...term].map((_, i) => term.slice(0, i + 1)), `${n} tracks`);
      // Each drawing here is painted on the page's thread and holds the next key: none while the
      // keys come, but for one should a loaded machine hold a key past the pause.
      assert.ok(seen.drawnWhileTyping <= 5, `${n} tracks: the results changed ${seen.drawnWhileTyping} times while typing`);
      const shown = () => [document.getElementById('searchInput').value, document.querySelector('#searchResults .section-count')?.textContent,
        [...document.querySelectorAll('#searchResults .item-title')].map((e) => e.textContent)];
      const drawn = await page(shown);
      assert.equal(drawn[0], term);
      // The same search run again from the page draws the same rows and count.
      await page(async (t) => {
        await window.MarnovikCatalog.renderSearch(t);
      }, term);
      await session.waitFor(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))), 'two frames');
      assert.deepEqual(await page(shown), drawn, `${n} tracks`);
      assert.ok(drawn[2].length > 0, `${n} tracks: no rows for the term`);
      await session.keepScreenshot(`light-page-search-${n}.png`);
    }
  });

  test('playing for 20 s adds at most 10 % of a core over paused', async () => {
    await session.waitFor(playing, 'playback');
    const pids = tree(driver.child.pid);
    const whilePlaying = await cpuPercent(pids, 20);
    await page(() => window.MarnovikAPI.pause());
    await session.waitFor(() => !document.getElementById('playPauseBtn').classList.contains('suona'), 'the pause');
    const whilePaused = await cpuPercent(pids, 20);
    assert.ok(whilePlaying - whilePaused <= 10, `playing ${whilePlaying.toFixed(1)} %, paused ${whilePaused.toFixed(1)} % of a core`);
  });

  test('the longest lyrics follow the song while the window answers at once; a 900 × 600 window still shows three of their lines', { skip: !fakeLyrics && 'no fake lyrics service: scripts/e2e starts one' }, async () => {
    writeTracks(work, join(work, 'musica'), [LONG_LYRICS], { tone: LONG_LYRICS.tone, bitrate: '96' });
    await page(async () => {
      window.Marnovik.tracks = await window.MarnovikAPI.scanLibrary();
    });
    await checkLongLyrics(session, 'light-page-lyrics');
  });
});
