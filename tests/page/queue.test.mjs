// The queue view, the offline switch and the queues the page builds: playFast, the shuffle of
// what is still to come, the reaction to each new track, genre families and the radio.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { deferred, openPage, settle } from './page.mjs';
import { installClock, seeded } from './clock.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));
const item = (id, extra = {}) => ({ id, title: 'Titolo ' + id, artist: 'Artista ' + id, durationSecs: 100, cover: null, manual: false, ...extra });

// The queue module with the player bar, a seeded random source and stand-ins for what the
// catalogue offers, recording every call.
async function openQueue({ answers = {}, seed = 7, catalog = {} } = {}) {
  let clock;
  const log = [];
  const rec = (name) => (...args) => log.push([name, ...args]);
  const page = await openPage({
    modules: ['store.js', 'api.js', 'player.js', 'queue.js', 'catalog.js'],
    answers,
    before(w) {
      clock = installClock(w, seed);
      w.MarnovikCatalog = { ...catalog };
      w.MarnovikUI = { openContextMenu: rec('openContextMenu'), switchView: rec('switchView') };
    },
  });
  // In place of the catalogue's own history view and Home, which it has just put there: the test
  // counts their redraws.
  Object.assign(page.window.MarnovikCatalog, { renderHistory: rec('renderHistory'), renderHome: rec('renderHome') });
  const calls = (cmd) => page.host.calls.filter((c) => c.cmd === cmd).map((c) => plain(c.args));
  return { ...page, clock, log, calls, store: page.window.Marnovik, catalog: page.window.MarnovikCatalog, queue: page.window.MarnovikQueue };
}

function showQueue(page, queue, current) {
  page.store.currentView = 'queue';
  page.store.queue = queue;
  page.store.currentTrackIndex = current;
  page.queue.renderQueue();
}

function rows(page) {
  return [...page.$('queueList').querySelectorAll('.queue-section-title, .item, .stato-vuoto')].map((el) =>
    el.classList.contains('item')
      ? [el.className, el.dataset.index, el.querySelector('.item-title').textContent, el.getAttribute('draggable') === 'true']
      : [el.className, el.textContent.slice(0, 40)],
  );
}

function dispatch(page, el, type, data) {
  const e = new page.window.Event(type, { bubbles: true, cancelable: true });
  const store = new Map(data ? [['text/plain', data]] : []);
  e.dataTransfer = { setData: (k, v) => store.set(k, v), getData: (k) => store.get(k) || '' };
  el.dispatchEvent(e);
  return { e, data: store };
}

describe('the queue view', () => {
  test('the now-playing row, then the upcoming rows in queue order, titles as text', async () => {
    const page = await openQueue();
    try {
      showQueue(page, [item('a'), item('b', { title: '<b>x</b>' }), item('c')], 1);
      assert.deepEqual(rows(page), [
        ['queue-section-title', 'In riproduzione ora'],
        ['item now-playing', '1', '<b>x</b>', false],
        ['queue-section-title', 'Coda'],
        ['item', '0', 'Titolo a', true],
        ['item', '2', 'Titolo c', true],
      ]);
      assert.equal(page.$('queueList').querySelector('b'), null);
      // Hidden view: no drawing, only the offline label.
      page.store.currentView = 'home';
      page.store.queue = [];
      page.queue.renderQueue();
      assert.equal(rows(page).length, 5);
    } finally {
      await page.close();
    }
  });

  test('only the current item: it shows, then the empty notice whose button leads Home', async () => {
    const page = await openQueue();
    try {
      showQueue(page, [item('a')], 0);
      const list = page.$('queueList');
      assert.equal(list.querySelector('.item.now-playing .item-title').textContent, 'Titolo a');
      const empty = list.querySelector('.stato-vuoto');
      assert.equal(empty.querySelector('.sv-titolo').textContent, 'La coda è vuota');
      let home = 0;
      page.document.querySelector('.tab[data-tab="home"]').addEventListener('click', () => home++);
      empty.querySelector('button').click();
      assert.equal(home, 1);
    } finally {
      await page.close();
    }
  });

  test('double click jumps from a queue row only; the menu opens on any row with no playlist on screen', async () => {
    const page = await openQueue();
    try {
      showQueue(page, [item('a'), item('b'), item('c')], 0);
      const [now, , second] = page.$('queueList').querySelectorAll('.item');
      dispatch(page, now, 'dblclick');
      dispatch(page, second.querySelector('.item-title'), 'dblclick');
      assert.deepEqual(page.calls('player_play_queue_index'), [{ index: 2 }]);
      page.store._ctxPlaylistId = 'pl';
      const { e } = dispatch(page, now, 'contextmenu');
      assert.equal(e.defaultPrevented, true);
      assert.equal(page.store._ctxPlaylistId, null);
      assert.deepEqual(page.log.filter((l) => l[0] === 'openContextMenu').map((l) => l[3].id), ['a']);
      // A row left over from an older drawing whose index is gone is ignored.
      page.store.queue = [item('a')];
      page.queue.renderQueue([item('a')]);
      second.dataset.index = '2';
      page.$('queueList').append(second);
      dispatch(page, second, 'dblclick');
      assert.equal(page.calls('player_play_queue_index').length, 1);
    } finally {
      await page.close();
    }
  });

  test('drag and drop sends one move in engine positions; onto itself or a bad index sends nothing', async () => {
    const page = await openQueue();
    try {
      showQueue(page, [item('a'), item('b'), item('c'), item('d')], 0);
      const row = (i) => page.$('queueList').querySelector(`.item[data-index="${i}"]`);
      const { data } = dispatch(page, row(3), 'dragstart');
      assert.equal(data.get('text/plain'), '3');
      assert.equal(dispatch(page, row(1), 'dragover').e.defaultPrevented, true);
      assert.equal(dispatch(page, row(0), 'dragover').e.defaultPrevented, false);
      dispatch(page, row(1), 'drop', '3');
      dispatch(page, row(2), 'drop', '2');
      dispatch(page, row(2), 'drop', 'x');
      dispatch(page, row(0), 'drop', '3');
      assert.deepEqual(page.calls('player_move_queue_item'), [{ from: 3, to: 1 }]);
      // The page's copy is untouched: the engine's event redraws.
      assert.deepEqual(page.store.queue.map((q) => q.id), ['a', 'b', 'c', 'd']);
      page.$('clearQueueBtn').click();
      assert.equal(page.calls('player_clear_queue').length, 1);
    } finally {
      await page.close();
    }
  });
});

// A long queue is drawn as a window over it: the rows in sight and a margin, laid out as the
// real view would be, with the list scrolled so that `top` pixels of it are above the content's
// top edge (happy-dom lays nothing out, so the test gives the boxes).
function layOut(page, top, viewport = 800) {
  const content = page.document.querySelector('.content');
  const body = page.$('queueList').querySelector('.queue-body');
  content.getBoundingClientRect = () => ({ top: 0, bottom: viewport, height: viewport, left: 0, right: 1000, width: 1000 });
  body.getBoundingClientRect = () => {
    const h = parseFloat(body.style.height) || 0;
    return { top: 100 - top, bottom: 100 - top + h, height: h, left: 0, right: 1000, width: 1000 };
  };
  return body;
}

const drawnIndices = (page) => [...page.$('queueList').querySelectorAll('.queue-body .item')].map((r) => Number(r.dataset.index));
const longQueue = (n) => Array.from({ length: n }, (_, i) => item('q' + i));

// The first drawing puts the list's body in place, the second is laid out at the top.
function showLong(page, n) {
  showQueue(page, longQueue(n), 0);
  layOut(page, 0);
  page.queue.renderQueue();
}

describe('a long queue', () => {
  test('50,000 items: a few hundred elements, the first screen in order, then the rows in sight as it scrolls, reused', async () => {
    const page = await openQueue();
    try {
      showLong(page, 50000);
      const list = page.$('queueList');
      assert.ok(list.querySelectorAll('*').length < 500, list.querySelectorAll('*').length + ' elements');
      const first = drawnIndices(page);
      assert.deepEqual(first.slice(0, 10), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
      assert.deepEqual(first, first.map((_, i) => i + 1), 'contiguous, in queue order');
      assert.ok(first.length * 74 >= 800, 'the visible screen is covered');
      const before = new Set(list.querySelectorAll('.queue-body .item'));
      // Scrolled to the 1000th item to come.
      layOut(page, 1000 * 74);
      page.document.querySelector('.content').dispatchEvent(new page.window.Event('scroll'));
      await page.clock.frame();
      const shown = drawnIndices(page);
      assert.ok(shown.includes(1001) && shown.includes(1010), shown.join());
      assert.deepEqual(shown, shown.map((_, i) => shown[0] + i));
      const rowsNow = [...list.querySelectorAll('.queue-body .item')];
      assert.ok([...before].every((r) => rowsNow.includes(r)), 'rows are reused, not made anew');
      assert.equal(rowsNow.find((r) => r.dataset.index === '1005').querySelector('.item-title').textContent, 'Titolo q1005');
      assert.ok(list.querySelectorAll('*').length < 500);
    } finally {
      await page.close();
    }
  });

  test('a reader hears the length of the whole queue and the place of each row, also scrolled far down', async () => {
    const page = await openQueue();
    try {
      showLong(page, 500);
      const body = page.$('queueList').querySelector('.queue-body');
      const marks = () => [...body.querySelectorAll('.item')].map((r) => [r.getAttribute('role'), r.getAttribute('aria-setsize'), r.getAttribute('aria-posinset'), r.dataset.index]);
      assert.equal(body.getAttribute('role'), 'list');
      const first = marks();
      assert.ok(first.length < 40, first.length + ' rows');
      // Queue index 0 plays, so the k-th row to come is index k and place k of 499.
      assert.deepEqual(first.slice(0, 3), [['listitem', '499', '1', '1'], ['listitem', '499', '2', '2'], ['listitem', '499', '3', '3']]);
      layOut(page, 495 * 74);
      page.document.querySelector('.content').dispatchEvent(new page.window.Event('scroll'));
      await page.clock.frame();
      const last = marks().at(-1);
      assert.deepEqual(last, ['listitem', '499', '499', '499']);
      // A shorter queue tells the rows it keeps.
      page.store.queue = page.store.queue.slice(0, 20);
      page.queue.renderQueue();
      assert.ok(marks().every((m) => m[1] === '19' && m[2] === m[3]), JSON.stringify(marks()));
    } finally {
      await page.close();
    }
  });

  test('a queue change redraws only what changed in sight', async () => {
    const page = await openQueue();
    try {
      showLong(page, 20000);
      const list = page.$('queueList');
      const rowsBefore = [...list.querySelectorAll('.item')];
      const changes = [];
      const watch = new page.window.MutationObserver((m) => changes.push(...m));
      watch.observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
      // The engine's event: a fresh array of fresh objects, the same but for one title in sight.
      const next = longQueue(20000);
      next[3] = item('q3', { title: 'Nuovo titolo' });
      page.store.queue = next;
      page.queue.renderQueue();
      await settle();
      watch.disconnect();
      assert.deepEqual([...list.querySelectorAll('.item')], rowsBefore, 'the same elements');
      assert.equal(list.querySelector('.item[data-index="3"] .item-title').textContent, 'Nuovo titolo');
      const touched = new Set(changes.map((m) => (m.target.nodeType === 1 ? m.target : m.target.parentNode).closest('.item')));
      assert.deepEqual([...touched].map((r) => r.dataset.index), ['3']);
    } finally {
      await page.close();
    }
  });

  test('drag and drop across the whole queue: the drop line shows where the item lands, a gap drops on the row above', async () => {
    const page = await openQueue();
    try {
      showLong(page, 5000);
      const list = page.$('queueList');
      const row = (i) => list.querySelector(`.item[data-index="${i}"]`);
      const line = list.querySelector('.queue-drop-line');
      let image = null;
      const start = new page.window.Event('dragstart', { bubbles: true, cancelable: true });
      const data = new Map();
      start.dataTransfer = { setData: (k, v) => data.set(k, v), getData: (k) => data.get(k) || '', setDragImage: (el, x, y) => (image = [el, x, y]) };
      row(2).dispatchEvent(start);
      assert.equal(data.get('text/plain'), '2');
      // The drag image: an opaque card of the theme with the dragged item's texts.
      assert.ok(image[0].classList.contains('queue-drag-image'));
      assert.equal(image[0].querySelector('.item-title').textContent, 'Titolo q2');
      assert.ok(page.document.body.contains(image[0]), 'drawn for the snapshot');
      await page.clock.advance(0);
      assert.ok(!page.document.body.contains(image[0]), 'and gone after it');
      assert.equal(line.hidden, true);
      // Far down the queue, after a scroll during the drag: the line goes under the target row.
      layOut(page, 3000 * 74);
      page.document.querySelector('.content').dispatchEvent(new page.window.Event('scroll'));
      await page.clock.frame();
      assert.equal(dispatch(page, row(3005), 'dragover').e.defaultPrevented, true);
      assert.equal(line.hidden, false);
      assert.equal(line.style.top, 3004 * 74 + 68 + 3 + 'px');
      // Moving up, it goes above the target.
      const up = new page.window.Event('dragstart', { bubbles: true, cancelable: true });
      up.dataTransfer = start.dataTransfer;
      row(3010).dispatchEvent(up);
      dispatch(page, row(3005), 'dragover');
      assert.equal(line.style.top, 3004 * 74 - 3 + 'px');
      // Onto itself: no line and no move.
      dispatch(page, row(3010), 'dragover');
      assert.equal(line.hidden, true);
      // A drop in the gap under the row of index 3007 (position 3006) moves onto that row.
      const body = list.querySelector('.queue-body');
      const drop = new page.window.Event('drop', { bubbles: true, cancelable: true });
      drop.dataTransfer = { getData: () => '2' };
      Object.defineProperty(drop, 'clientY', { value: 100 - 3000 * 74 + 3006 * 74 + 70 });
      body.dispatchEvent(drop);
      assert.deepEqual(page.calls('player_move_queue_item'), [{ from: 2, to: 3007 }]);
      assert.equal(line.hidden, true);
      assert.equal(list.querySelectorAll('.trascinata').length, 0);
    } finally {
      await page.close();
    }
  });
});

describe('the offline switch', () => {
  test('its label follows the reported status', async () => {
    let answer;
    const page = await openQueue({
      answers: {
        player_offline_queue_status: () => {
          if (answer instanceof Error) throw answer.message;
          return answer;
        },
      },
    });
    try {
      const btn = page.$('offlineQueueBtn');
      const cases = [
        [{ enabled: false, ready: 0, window: 0 }, 'Ascolto offline', false],
        [{ enabled: true, ready: 3, window: 10 }, 'Scarico 3/10', true],
        [{ enabled: true, ready: 0, window: 0 }, 'Offline pronto', true],
        [{ enabled: true, ready: 10, window: 10 }, 'Offline pronto', true],
        [new Error('motore audio non raggiungibile'), 'Ascolto offline', true],
      ];
      for (const [status, label, on] of cases) {
        answer = status;
        await page.queue.aggiornaOffline();
        assert.deepEqual([btn.querySelector('span').textContent, btn.classList.contains('attivo')], [label, on], JSON.stringify(status));
      }
      // A cached track asks again.
      answer = { enabled: true, ready: 4, window: 10 };
      page.host.emit('player://track-cached', { trackId: 'a' });
      await settle();
      assert.equal(btn.querySelector('span').textContent, 'Scarico 4/10');
    } finally {
      await page.close();
    }
  });

  test('a click turns it over with its toast, and a refusal says so', async () => {
    let enabled = false;
    let refuse = false;
    const page = await openQueue({
      answers: {
        player_offline_queue_status: () => ({ enabled, ready: 0, window: 3 }),
        player_set_offline_queue: ({ enabled: on }) => {
          if (refuse) throw 'no';
          enabled = on;
          return null;
        },
      },
    });
    try {
      const btn = page.$('offlineQueueBtn');
      btn.click();
      await settle();
      assert.deepEqual([page.$('toast').textContent, btn.querySelector('span').textContent], ['Ascolto offline attivo: i prossimi brani vengono scaricati.', 'Scarico 0/3']);
      btn.click();
      await settle();
      assert.deepEqual([page.$('toast').textContent, btn.classList.contains('attivo')], ['Ascolto offline disattivato.', false]);
      refuse = true;
      btn.click();
      await settle();
      assert.equal(page.$('toast').textContent, "Non e' stato possibile cambiare l'ascolto offline.");
      assert.deepEqual(page.calls('player_set_offline_queue'), [{ enabled: true }, { enabled: false }, { enabled: true }]);
    } finally {
      await page.close();
    }
  });
});

describe('starting and shuffling', () => {
  test('playFast drops empty ids, hands the list to a controlled device, else plays here', async () => {
    const page = await openQueue();
    try {
      assert.equal(page.catalog.playFast(['', null]), undefined);
      await page.catalog.playFast(['a', '', 'b'], 1, true);
      assert.deepEqual(page.calls('player_play_tracks'), [{ trackIds: ['a', 'b'], startIndex: 1, shuffle: true }]);
      const handed = [];
      page.window.MarnovikRemote = { dirottaSeServe: (...a) => handed.push(a) > 0 };
      page.catalog.playFast(['c']);
      assert.deepEqual(plain(handed), [[['c'], 0, false]]);
      assert.equal(page.calls('player_play_tracks').length, 1);
    } finally {
      await page.close();
    }
  });

  // The fake engine applies each move to its own queue, as the real one does.
  async function shuffled(page, queue, current) {
    const engine = queue.slice();
    page.host.calls.length = 0;
    page.store.queue = queue;
    page.store.currentTrackIndex = current;
    await page.catalog.shuffleUpcoming();
    for (const { cmd, args } of page.host.calls) {
      if (cmd !== 'player_move_queue_item') continue;
      const [moved] = engine.splice(args.from, 1);
      engine.splice(args.to, 0, moved);
    }
    return engine;
  }

  test('shuffleUpcoming is uniform over the orders of what is to come (χ²) and keeps the current item', async () => {
    const page = await openQueue({ seed: 12345 });
    try {
      const counts = new Map();
      const rounds = 1200;
      for (let i = 0; i < rounds; i++) {
        const q = [item('prima'), item('ora'), item('x'), item('y'), item('z')];
        const out = (await shuffled(page, q, 1)).map((t) => t.id);
        assert.deepEqual(out.slice(0, 2), ['prima', 'ora']);
        counts.set(out.slice(2).join(), (counts.get(out.slice(2).join()) || 0) + 1);
      }
      assert.equal(counts.size, 6);
      const expected = rounds / 6;
      const chi2 = [...counts.values()].reduce((s, n) => s + (n - expected) ** 2 / expected, 0);
      // 5 degrees of freedom: 20.5 is the 0.1 % tail.
      assert.ok(chi2 < 20.5, `χ² = ${chi2}`);
      assert.equal(page.$('toast').textContent, 'Coda mescolata 🔀');
    } finally {
      await page.close();
    }
  });

  // A shuffle of 5,000 items whose every move is answered only when the test lets it.
  async function heldShuffle(seed) {
    const held = [];
    const page = await openQueue({ seed, answers: { player_move_queue_item: () => { const d = deferred(); held.push(d); return d.promise; } } });
    page.store.queue = Array.from({ length: 5000 }, (_, i) => item('t' + i));
    page.store.currentTrackIndex = 0;
    const done = page.catalog.shuffleUpcoming();
    await settle();
    return { page, held, done };
  }

  test('a long shuffle sends its moves without waiting for each answer, and "Svuota coda" stops it at once', async () => {
    // A shuffle that waits per move sends one.
    const { page, held, done } = await heldShuffle(9);
    try {
      const sent = page.calls('player_move_queue_item').length;
      assert.ok(sent > 100, `${sent} moves sent before the first answer`);
      for (const d of held.splice(0)) d.resolve(null);
      await settle();
      const before = page.calls('player_move_queue_item').length;
      assert.ok(before > sent);
      page.$('clearQueueBtn').click();
      assert.equal(page.calls('player_clear_queue').length, 1);
      for (const d of held.splice(0)) d.resolve(null);
      await done;
      await settle();
      assert.equal(page.calls('player_move_queue_item').length, before, 'no move after the clear');
      assert.notEqual(page.$('toast').textContent, 'Coda mescolata 🔀');
    } finally {
      await page.close();
    }
  });

  test('a long shuffle keeps only a few hundred moves unanswered, sending more as the oldest are answered', async () => {
    // The host takes the messages in turn: a script or a click waits behind every move already
    // sent. With a thousand sent at once, a trivial script waited a quarter of a second.
    const { page, held, done } = await heldShuffle(5);
    try {
      const first = held.length;
      assert.ok(first > 100 && first <= 256, `${first} moves unanswered`);
      // Answering the oldest few lets as many more go, never more than the first lot at once.
      let answered = 0;
      while (held.length > answered) {
        for (const d of held.slice(answered, answered + 50)) d.resolve(null);
        answered = Math.min(held.length, answered + 50);
        await settle();
        assert.ok(held.length - answered <= first, `${held.length - answered} moves unanswered`);
      }
      await done;
      assert.equal(page.calls('player_move_queue_item').length, held.length);
      assert.ok(held.length > 4900, String(held.length));
      assert.equal(page.$('toast').textContent, 'Coda mescolata 🔀');
    } finally {
      await page.close();
    }
  });

  test('without a current item the first stays first; fewer than two to come is refused', async () => {
    const page = await openQueue({ seed: 3 });
    try {
      const seen = new Set();
      for (let i = 0; i < 40; i++) {
        const out = await shuffled(page, [item('p'), item('q'), item('r')], -1);
        assert.equal(out[0].id, 'p');
        seen.add(out.map((t) => t.id).join());
      }
      assert.deepEqual([...seen].sort(), ['p,q,r', 'p,r,q']);
      await shuffled(page, [item('a'), item('b')], 0);
      assert.equal(page.$('toast').textContent, 'Niente da mescolare nella coda.');
      assert.equal(page.host.calls.filter((c) => c.cmd === 'player_move_queue_item').length, 0);
    } finally {
      await page.close();
    }
  });

  test('upcomingCount and the shuffle button choice', async () => {
    const page = await openQueue();
    try {
      const cases = [
        [[], -1, 0],
        [['a'], 0, 0],
        [['a', 'b', 'c'], -1, 2],
        [['a', 'b', 'c'], 0, 2],
        [['a', 'b', 'c'], 1, 1],
      ];
      for (const [ids, c, n] of cases) {
        page.store.queue = ids.map((id) => item(id));
        page.store.currentTrackIndex = c;
        assert.equal(page.catalog.upcomingCount(), n, JSON.stringify([ids, c]));
      }
      // One to come and no library track to seed from: the radio asks for a track first.
      await page.catalog.shuffleOrRadio();
      assert.equal(page.$('toast').textContent, 'Riproduci prima un brano.');
    } finally {
      await page.close();
    }
  });
});

describe('each new track', () => {
  test('counted once per start: pause, seek and volume echoes of the same track are not', async () => {
    const page = await openQueue();
    try {
      const st = (id, status = 'playing') => ({ status, currentTrack: item(id), positionSecs: 0, durationSecs: 100, volume: 1, buffering: false });
      page.store.currentView = 'history';
      for (const [id, status] of [['a', 'playing'], ['a', 'paused'], ['a', 'playing'], ['b', 'playing'], ['a', 'playing']]) {
        page.host.emit('player://state-changed', st(id, status));
      }
      page.host.emit('player://state-changed', { status: 'stopped', currentTrack: null });
      // The catalogue's own play counts: two starts of a, one of b.
      const counts = JSON.parse(page.window.localStorage.getItem('orvalin_play_counts'));
      assert.deepEqual(Object.fromEntries(Object.entries(counts).map(([id, v]) => [id, v.c])), { a: 2, b: 1 });
      // The listening log, newest first, written by the catalogue.
      const ascolti = JSON.parse(page.window.localStorage.getItem('orvalin_listen_log'));
      assert.deepEqual(ascolti.map((v) => v.id), ['a', 'b', 'a']);
      assert.equal(page.log.filter((l) => l[0] === 'renderHistory').length, 3);
      // Home redraws once for a burst, 1200 ms after the last start, only while it is shown.
      page.store.currentView = 'home';
      page.catalog.onTrackStart('c');
      await page.clock.advance(600);
      page.catalog.onTrackStart('d');
      await page.clock.advance(1199);
      assert.equal(page.log.filter((l) => l[0] === 'renderHome').length, 0);
      await page.clock.advance(1);
      assert.equal(page.log.filter((l) => l[0] === 'renderHome').length, 1);
    } finally {
      await page.close();
    }
  });
});

describe('genre families', () => {
  test('the examples of the family rules', async () => {
    const page = await openQueue();
    try {
      const cases = [
        ['Alternative & Pop', 'rock'],
        ['R&B / Soul', 'urban'],
        ['r & b', 'urban'],
        ['Soundtrack', null],
        ['Soundtrack, Pop', 'pop'],
        ['dance-pop', 'pop'],
        ['Electropop', 'pop'],
        ['Folk Rock', 'rock'],
        ['Latin Music', 'latin'],
        ['Classic Rock', 'rock'],
        ['Drum and Bass', 'electronic'],
        ['Hip-Hop - Trap; Pop', 'urban'],
        ['Pop; Rock | Metal', 'rock'],
        ['', null],
        [undefined, null],
      ];
      for (const [g, fam] of cases) assert.equal(page.catalog.genreFamily(g), fam, String(g));
    } finally {
      await page.close();
    }
  });

  test('mixes need three tracks, ordered by count; a mix plays the family shuffled and stops the radio', async () => {
    const page = await openQueue();
    try {
      const t = (id, genre, cover = null) => ({ id, title: id, artist: 'x', album: '', genre, year: null, durationSecs: 1, cover });
      page.store.tracks = [
        t('r1', 'Rock'), t('p1', 'Pop'), t('p2', 'Pop', '/c/1.jpg'), t('r2', 'Metal'), t('p3', 'Synth-Pop', '/c/1.jpg'),
        t('r3', 'Punk'), t('j1', 'Jazz'), t('f1', 'Folk'), t('f2', 'Folk'), t('p4', 'pop'),
      ];
      assert.deepEqual(plain(page.catalog.availableGenreMixes()), ['pop', 'rock']);
      const card = page.catalog.mixCard('pop');
      const cover = card.querySelector('.mix-cover');
      assert.deepEqual([card.className, cover.className, card.querySelector('.cat-name').textContent, card.querySelector('.cat-sub').textContent],
        ['cat-card mix-card', 'cat-cover mix-cover mix-single', 'Pop', 'Mix radio']);
      assert.equal(cover.style.backgroundImage, 'url("orvalin://cover/c/1.jpg")');
      card.click();
      assert.deepEqual(page.calls('player_play_tracks'), [{ trackIds: ['p1', 'p2', 'p3', 'p4'], startIndex: 0, shuffle: true }]);
      assert.equal(page.$('toast').textContent, 'Mix Pop · 4 brani in ordine casuale 🔀');
    } finally {
      await page.close();
    }
  });
});

describe('the similarity radio', () => {
  // A library of a few artists with genres and years, drawn from a seeded source.
  function library(rand, n) {
    const artists = ['Anna', 'Bruno', 'Carla', 'Dario', 'Elsa & Franco'];
    const genres = ['Rock', 'Pop', 'Indie Rock', 'Jazz', '', 'Dance-Pop'];
    return Array.from({ length: n }, (_, i) => ({
      id: 'id' + i,
      title: 'T' + i,
      artist: artists[Math.floor(rand() * artists.length)],
      album: '',
      genre: genres[Math.floor(rand() * genres.length)],
      year: rand() < 0.2 ? null : 1990 + Math.floor(rand() * 30),
      durationSecs: 100,
      cover: null,
    }));
  }

  test('buildQueue never places three of one artist in a row while other tracks remain', async () => {
    const page = await openQueue({ seed: 99 });
    try {
      const rand = seeded(2024);
      for (let round = 0; round < 60; round++) {
        page.store.tracks = library(rand, 10 + Math.floor(rand() * 60));
        const seed = page.store.tracks[0];
        const scored = page.catalog.scoreCandidates(seed, {});
        const shares = new Map(scored.map((c) => [c.track.id, c.sharesArtist]));
        const out = page.catalog.buildQueue(scored, { limit: 1000 });
        const flags = out.map((t) => shares.get(t.id));
        assert.equal(new Set(out.map((t) => t.id)).size, out.length, 'no track twice');
        for (let i = 2; i < flags.length; i++) {
          if (flags[i] && flags[i - 1] && flags[i - 2]) {
            assert.ok(flags.slice(i + 1).every(Boolean), `round ${round}: a third same-artist track at ${i} while others remain`);
          }
        }
      }
    } finally {
      await page.close();
    }
  });

  test('scores: shared artist, equal genre or family, and the year window', async () => {
    const page = await openQueue();
    try {
      const seed = { id: 's', title: 's', artist: 'Anna', genre: 'Rock', year: 2000 };
      page.store.tracks = [
        seed,
        { id: 'a', artist: 'Anna', genre: 'rock', year: 2008 },
        { id: 'b', artist: 'Bruno', genre: 'Metal', year: 2003 },
        { id: 'c', artist: 'Carla', genre: 'Jazz', year: 2010 },
        { id: 'd', artist: 'Dario', genre: '', year: null },
      ];
      const byId = (opts) => Object.fromEntries(page.catalog.scoreCandidates(seed, opts).map((c) => [c.track.id, Math.round(c.score * 1000) / 1000]));
      // a: 2 + 1 + 0.6 × (1 − 6/6); b: 0.6 + 0.6 × 0.5; c: 0 + 0.6 × −1.5; d: 0.6 × 0.5.
      assert.deepEqual(byId({}), { a: 3, b: 0.9, c: -0.9, d: 0.3 });
      assert.deepEqual(byId({ discover: true, exclude: new Set(['b']) }), { a: 0.4, c: -0.9, d: 0.3 });
    } finally {
      await page.close();
    }
  });

  test('the discovery share: 50 → 13, 30 → 8, 25 → 6, never below 4', async () => {
    const page = await openQueue();
    try {
      assert.deepEqual([50, 30, 25, 10, 1].map((n) => page.catalog.quanteScoperte(n)), [13, 8, 6, 4, 4]);
    } finally {
      await page.close();
    }
  });

  test('smartShuffle starts the seed and its radio; the last radio tracks extend it; another track ends it', async () => {
    const page = await openQueue({ seed: 5 });
    try {
      page.store.tracks = library(seeded(77), 120);
      const seed = page.store.tracks[3];
      page.catalog.smartShuffle(seed.id);
      const [{ trackIds, startIndex, shuffle }] = page.calls('player_play_tracks');
      assert.deepEqual([trackIds[0], startIndex, shuffle, trackIds.length], [seed.id, 0, false, 51]);
      assert.equal(new Set(trackIds).size, 51);
      assert.equal(page.$('toast').textContent, 'Radio da "\u2068' + seed.title + '\u2069" · simili + qualche scoperta.');
      page.catalog.onTrackStart(trackIds[10]);
      assert.equal(page.calls('player_enqueue').length, 0);
      page.catalog.onTrackStart(trackIds[48]);
      const more = page.calls('player_enqueue');
      assert.equal(more.length, 25);
      assert.ok(more.every((a) => a.manual === false && !trackIds.includes(a.trackId)));
      page.catalog.onTrackStart('not-in-radio');
      page.catalog.onTrackStart(more[24].trackId);
      assert.equal(page.calls('player_enqueue').length, 25);
    } finally {
      await page.close();
    }
  });

  test('radioQueueFromCurrent queues up to 30 similar tracks one at a time behind the current one', async () => {
    const page = await openQueue({ seed: 8 });
    try {
      page.store.tracks = library(seeded(11), 80);
      const seed = page.store.tracks[0];
      page.store.queue = [item(seed.id)];
      page.store.currentTrackIndex = 0;
      await page.catalog.shuffleOrRadio();
      const queued = page.calls('player_enqueue');
      // A discovery that the similar list also holds is placed once, so a few fewer than 30 may come.
      assert.ok(queued.length >= 25 && queued.length <= 30, String(queued.length));
      assert.equal(new Set(queued.map((a) => a.trackId)).size, queued.length);
      assert.ok(queued.every((a) => a.manual === false && a.trackId !== seed.id));
      assert.equal(page.$('toast').textContent, 'In coda ' + queued.length + ' brani simili a "\u2068' + seed.title + '\u2069" 🎧');
      // A library of the seed alone has nothing similar.
      page.store.tracks = [seed];
      await page.catalog.radioQueueFromCurrent();
      assert.equal(page.$('toast').textContent, 'Non ho trovato brani simili.');
    } finally {
      await page.close();
    }
  });
});
