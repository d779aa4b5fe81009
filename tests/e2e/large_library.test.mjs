// A library of 20,000 tracks in the real window: the whole library played, the queue view opened
// and a track change while it is open leave the page answering at once, with the queue view a few
// hundred elements; the queue's drop line and drag image in the real layout.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startPage } from '../harness/webdriver.mjs';
import { tree } from '../harness/proc_cpu.mjs';
import { settingsNaming, soundServer } from '../harness/sound.mjs';
import { generate, writeTaggedLibrary } from '../harness/generated_library.mjs';

const TRACKS = 20000;
const noSound = !soundServer();

let work;
let driver;
let session;

before(async () => {
  if (noSound) return;
  work = mkdtempSync(join(tmpdir(), 'orv-large-e2e-'));
  const music = join(work, 'musica');
  // One second of a quiet tone at 8 kbit/s behind each tag: tiny files the engine can play.
  execFileSync('sox', ['-n', '-r', '8000', '-c', '1', '-b', '16', join(work, 't.wav'), 'synth', '1', 'sine', '440', 'vol', '0.3']);
  execFileSync('lame', ['--quiet', '-b', '8', '-m', 'm', join(work, 't.wav'), join(work, 't.mp3')]);
  const audio = readFileSync(join(work, 't.mp3'));
  await writeTaggedLibrary(music, generate(TRACKS), audio);
  process.env.XDG_DATA_HOME = settingsNaming(join(work, 'data'), music);
  ({ driver, session } = await startPage());
  await session.setContentSize(1200, 800);
  await session.waitFor(() => window.Marnovik.tracks.length, 'the library', 120000);
});

after(async () => {
  await session?.close().catch(() => {});
  await driver?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The time a script that does nothing takes to come back: how long the page is held.
async function answersWithin(what, limit = 1000) {
  const t0 = Date.now();
  const r = await session.run(() => 1);
  const ms = Date.now() - t0;
  assert.equal(r.ok, 1);
  assert.ok(ms < limit, `${what}: the page answered after ${ms} ms`);
  return ms;
}

const queueElements = () => document.querySelectorAll('#queueList *').length;

describe('a library of 20,000 tracks', { skip: noSound && 'no sound server: scripts/test starts one' }, () => {
  test('play all, open the queue, a track change on it: the page answers at once and the view stays small', async () => {
    // The library's answer (megabytes) reaches the page in parts: every track, once.
    const library = (await session.run(() => {
      const ids = window.Marnovik.tracks.map((t) => t.id);
      return { n: ids.length, distinct: new Set(ids).size };
    })).ok;
    assert.deepEqual(library, { n: TRACKS, distinct: TRACKS });
    // "Ascolta a caso" of the now-playing panel plays the whole library shuffled.
    await session.run(() => {
      const b = [...document.querySelectorAll('#nowPanel .sv-azione')].find((x) => x.textContent === 'Ascolta a caso');
      b.click();
    });
    await session.waitFor(() => window.Marnovik.queue.length >= 19990, 'the whole queue', 30000);
    await session.click('.tab[data-tab="queue"]');
    await answersWithin('opening the queue');
    await session.waitFor(() => document.querySelector('#queueList .now-playing .item-title')?.textContent, 'the queue view');
    assert.ok((await session.run(queueElements)).ok < 500);

    // The one-second tracks would move on by themselves, each change one more queue event of the
    // whole library: paused around the one change the test makes.
    const current = () => window.Marnovik.queue[window.Marnovik.currentTrackIndex]?.id;
    await session.run(() => window.MarnovikAPI.pause());
    const before = (await session.run(current)).ok;
    await session.run(() => void window.MarnovikAPI.next());
    await answersWithin('a track change on the queue');
    await session.waitFor(`() => (${current})() !== ${JSON.stringify(before)}`, 'the next track');
    await session.run(() => window.MarnovikAPI.pause());
    await answersWithin('the queue redrawn');
    const shown = await session.run(() => [
      document.querySelector('#queueList .now-playing .item-title').textContent,
      window.Marnovik.queue[window.Marnovik.currentTrackIndex].title,
    ]);
    assert.equal(shown.ok[0], shown.ok[1]);
    assert.ok((await session.run(queueElements)).ok < 500);

    // Far down the queue the rows in sight are drawn, and still few.
    const far = await session.run(async () => {
      const content = document.querySelector('.content');
      content.scrollTop = content.scrollHeight / 2;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const box = content.getBoundingClientRect();
      const seen = [...document.querySelectorAll('#queueList .queue-body .item')].filter((r) => {
        const b = r.getBoundingClientRect();
        return b.bottom > box.top && b.top < box.bottom;
      });
      return { seen: seen.map((r) => Number(r.dataset.index)), elements: document.querySelectorAll('#queueList *').length };
    });
    assert.ok(far.ok.seen.length >= 5 && far.ok.seen[0] > 5000, JSON.stringify(far.ok.seen));
    assert.ok(far.ok.elements < 500);
    await session.keepScreenshot('large-queue-scrolled.png');
  });

  test('a drag over the queue shows an opaque drag image in the theme and a visible drop line, dark and light', async () => {
    for (const tema of ['grafite', 'avorio']) await dragIn(tema);
    await session.run(() => window.MarnovikSettings.set({ tema: 'grafite' }));
  });

  test('the page holds the queue of the engine through track changes, additions, a move and a new document', async () => {
    // The events carry only what the page does not hold yet: each step must still leave the
    // page's copy equal to the engine's.
    const same = (what) =>
      session.waitFor(async () => {
        const snap = await window.MarnovikAPI.getSnapshot();
        const store = window.Marnovik;
        const index = snap.currentIndex === null ? -1 : snap.currentIndex;
        return store.currentTrackIndex === index && JSON.stringify(store.queue) === JSON.stringify(snap.queue);
      }, what, 20000);
    await session.run(() => window.MarnovikAPI.pause());
    await same('the queue as played');
    const steps = [
      ['a track change', () => window.MarnovikAPI.next()],
      ['a pick after the current track', () => window.MarnovikAPI.enqueue(window.Marnovik.tracks[7].id)],
      ['an automatic one at the end', () => window.MarnovikAPI.enqueueAuto(window.Marnovik.tracks[8].id)],
      ['a move', () => window.MarnovikAPI.moveQueueItem(5, 2)],
      ['a track taken back', () => window.MarnovikAPI.prev()],
    ];
    for (const [what, step] of steps) {
      await session.run(`async function () { await (${step})(); await window.MarnovikAPI.pause(); }`);
      await same(what);
    }
    const length = (await session.run(() => window.Marnovik.queue.length)).ok;
    assert.ok(length > 19990, String(length));

    await session.run(() => {
      window.documentoVecchio = true;
      setTimeout(() => location.reload(), 0);
    });
    await session.waitFor(() => !window.documentoVecchio && document.documentElement.dataset.pronto === '1', 'the page again', 120000);
    await session.run(async () => {
      await window.MarnovikAPI.next();
      await window.MarnovikAPI.pause();
    });
    await same('a track change in the new document');
  });

  test('Shuffle of the 20,000 still to come: the window keeps answering, memory stays put, the current item stays first; "Svuota coda" acts at once', async () => {
    await session.run(() => window.MarnovikAPI.pause());
    const snapshot = async () => (await session.run(async () => {
      const s = await window.MarnovikAPI.getSnapshot();
      return { ids: s.queue.map((q) => q.id), current: s.currentIndex };
    })).ok;
    const before = await snapshot();
    assert.ok(before.ids.length > 19990 && before.current !== null, String(before.ids.length));
    const program = tree(driver.child.pid).find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'marnovik');
    const rssMb = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${program}/status`, 'utf8'))[1]) / 1024;
    // Held for minutes, the window used to answer seconds late all along. A machine busy with
    // other work is slow to answer even at rest, now and then by seconds: the check is that the
    // window keeps answering, none after five seconds (or three times the idle window's slowest
    // over three seconds). The benchmark measures the times.
    let idle = 0;
    for (const end = Date.now() + 3000; Date.now() < end; await sleep(100)) idle = Math.max(idle, await answersWithin('at rest', 60000));
    const limit = Math.max(5000, 3 * idle);
    const start = rssMb();
    let peak = start;
    await session.run(() => {
      document.getElementById('toast').textContent = '';
      document.getElementById('shuffleBtn').click();
    });
    const toast = () => document.getElementById('toast').textContent;
    const end = Date.now() + 120000;
    while ((await session.run(toast)).ok !== 'Coda mescolata 🔀') {
      assert.ok(Date.now() < end, 'the shuffle did not end within two minutes');
      await answersWithin('during the shuffle', limit);
      peak = Math.max(peak, rssMb());
      await sleep(100);
    }
    peak = Math.max(peak, rssMb());
    assert.ok(peak - start < 300, `the program's memory rose by ${Math.round(peak - start)} MB`);
    const after = await snapshot();
    const c = before.current;
    assert.equal(after.current, c);
    assert.deepEqual(after.ids.slice(0, c + 1), before.ids.slice(0, c + 1), 'the current item and those before it stay');
    assert.deepEqual([...after.ids].sort(), [...before.ids].sort());
    // A uniform shuffle leaves about one item where it was.
    const still = after.ids.filter((id, i) => i > c && id === before.ids[i]).length;
    assert.ok(still < 20, `${still} items did not move`);
    await session.waitFor(async () => {
      const s = await window.MarnovikAPI.getSnapshot();
      return JSON.stringify(window.Marnovik.queue.map((q) => q.id)) === JSON.stringify(s.queue.map((q) => q.id));
    }, 'the page holding the shuffled queue', 20000);

    // "Svuota coda" once the shuffle's first moves are out: the queue keeps the current item alone.
    await session.run(async () => {
      document.getElementById('toast').textContent = '';
      document.getElementById('shuffleBtn').click();
      await new Promise((r) => setTimeout(r, 0));
      document.getElementById('clearQueueBtn').click();
    });
    await session.waitFor(() => window.Marnovik.queue.length === 1, 'the page holding the cleared queue', 20000);
    assert.equal((await session.run(async () => (await window.MarnovikAPI.getSnapshot()).queue.length)).ok, 1);
    await answersWithin('after the clear', limit);
    assert.notEqual((await session.run(toast)).ok, 'Coda mescolata 🔀', 'the shuffle went on after the clear');
  });
});

const luminance = (rgb) => {
  const [r, g, b] = rgb.match(/[\d.]+/g).map(Number);
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
};

async function dragIn(tema) {
  {
    const r = await session.run(async (tema) => {
      window.MarnovikSettings.set({ tema });
      const content = document.querySelector('.content');
      content.scrollTop = 0;
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const rows = [...document.querySelectorAll('#queueList .queue-body .item')];
      const dt = new DataTransfer();
      const at = (el) => {
        const b = el.getBoundingClientRect();
        return { clientX: b.left + 40, clientY: b.top + b.height / 2 };
      };
      rows[1].dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: dt, ...at(rows[1]) }));
      const image = document.querySelector('.queue-drag-image');
      const imageStyle = image && getComputedStyle(image);
      // A copy stays on screen for the screenshot: the real one lives only for the drag's snapshot.
      if (image) {
        const copy = image.cloneNode(true);
        copy.id = 'dragImageCopy';
        copy.style.left = '300px';
        copy.style.top = '720px';
        document.body.append(copy);
      }
      const drawnImage = image && {
        background: imageStyle.backgroundColor,
        color: imageStyle.color,
        title: image.querySelector('.item-title').textContent,
        width: image.getBoundingClientRect().width,
      };
      rows[4].dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt, ...at(rows[4]) }));
      const line = document.querySelector('.queue-drop-line');
      const b = line.getBoundingClientRect();
      const r4 = rows[4].getBoundingClientRect();
      const r5 = rows[5].getBoundingClientRect();
      return {
        image: drawnImage,
        elevated: (() => {
          const probe = document.createElement('div');
          probe.style.background = 'var(--bg-elevated)';
          document.body.append(probe);
          const c = getComputedStyle(probe).backgroundColor;
          probe.remove();
          return c;
        })(),
        line: { height: b.height, width: b.width, top: b.top, colour: getComputedStyle(line).backgroundColor },
        between: [r4.bottom, r5.top],
        dragged: rows[1].querySelector('.item-title').textContent,
      };
    }, tema);
    const m = r.ok;
    assert.ok(m.image, 'a drag image of our own');
    assert.equal(m.image.title, m.dragged);
    // Opaque, in the theme's raised colour, and its text well apart from it (the fault was white
    // text on the engine's white box).
    assert.match(m.image.background, /^rgb\(/, tema);
    assert.equal(m.image.background, m.elevated, tema);
    assert.ok(Math.abs(luminance(m.image.color) - luminance(m.image.background)) > 0.5, JSON.stringify(m.image));
    assert.ok(m.image.width > 100);
    assert.ok(m.line.height >= 2 && m.line.width > 200, JSON.stringify(m.line));
    assert.ok(m.line.top >= m.between[0] - 3 && m.line.top <= m.between[1] + 1, JSON.stringify(m));
    assert.doesNotMatch(m.line.colour, /rgba\(0, 0, 0, 0\)|transparent/);
    await session.keepScreenshot(`large-queue-drop-line-${tema}.png`);
    await session.run(() => {
      document.getElementById('dragImageCopy')?.remove();
      document.querySelector('#queueList').dispatchEvent(new DragEvent('dragend', { bubbles: true }));
    });
  }
}
