// The now-playing panel: the lyrics view and its following of the song, the lyrics switch, the
// fallback of related tracks and the empty state.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { deferred, framesUntil, openPage, settle } from './page.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));
const track = (id, extra = {}) => ({ id, title: 'Titolo ' + id, artist: 'Artista ' + id, album: '', durationSecs: 200, cover: null, ...extra });
const playing = (t) => ({ status: 'playing', currentTrack: t, positionSecs: 0, durationSecs: 200, volume: 1, buffering: false });

// The whole page, with a library, play counts, stored switch state and a clock for Date.now.
async function openPanel({ answers = {}, tracks = [], counts, lyricsPref, before, expose } = {}) {
  const time = { now: 1_000_000 };
  const page = await openPage({
    answers,
    expose,
    before(w) {
      w.Date.now = () => time.now;
      if (counts) w.localStorage.setItem('orvalin_play_counts', typeof counts === 'string' ? counts : JSON.stringify(counts));
      if (lyricsPref !== undefined) w.localStorage.setItem('orvalin_np_lyrics', lyricsPref);
      if (before) before(w);
    },
    ahead: { 'player.js': (w) => { w.Marnovik.tracks = tracks; } },
  });
  const lyricsCalls = () => page.host.calls.filter((c) => c.cmd === 'get_lyrics').map((c) => plain(c.args));
  const play = async (t) => {
    page.host.emit('player://state-changed', playing(t));
    await settle();
  };
  const stop = async () => {
    page.host.emit('player://state-changed', { status: 'stopped', currentTrack: null, positionSecs: 0, durationSecs: 0 });
    await settle();
  };
  const tick = async (s) => {
    page.host.emit('player://position-tick', { positionSecs: s });
    await settle();
  };
  const shown = () => ({
    lyrics: !page.$('npLyrics').classList.contains('hidden'),
    fallback: !page.$('npRipiego').classList.contains('hidden'),
  });
  return { ...page, time, lyricsCalls, play, stop, tick, shown };
}

describe('parseLrc', () => {
  test('stamps, texts and order', async () => {
    const page = await openPanel();
    try {
      const parse = (t) => plain(page.window.MarnovikPlayer.parseLrc(t));
      const cases = [
        ['[00:12.34] a', [{ time: 12.34, text: 'a' }]],
        ['[1:02.5]x', [{ time: 62.5, text: 'x' }]],
        ['[00:10][00:20]due volte', [{ time: 10, text: 'due volte' }, { time: 20, text: 'due volte' }]],
        ['[ar:Qualcuno]\n[ti:Titolo]', []],
        ['[00:03.000]', [{ time: 3, text: '' }]],
        ['[00:5]corto\n[00:5.2]anche', []],
        ['[00:01:5]due punti', [{ time: 1.5, text: 'due punti' }]],
        ['[00:02.00]b\r\n[00:01.00]a\r\n', [{ time: 1, text: 'a' }, { time: 2, text: 'b' }]],
        ['[00:01.00]primo\n[00:01.0]secondo', [{ time: 1, text: 'primo' }, { time: 1, text: 'secondo' }]],
        ['[00:04.00]con [coro] dentro [x]', [{ time: 4, text: 'con  dentro' }]],
        ['senza tempo\n[00:07.1234]troppe cifre', []],
      ];
      for (const [text, expected] of cases) assert.deepEqual(parse(text), expected, JSON.stringify(text));
    } finally {
      await page.close();
    }
  });
});

describe('the synchronised view', () => {
  const lrc = '[00:10.00]uno\n[00:20.00]\n[00:30.00]tre\n[00:40.00]quattro';

  // A scrolling lyrics area whose lines sit 50 px apart, recording each scroll.
  function measured(page) {
    const box = page.$('npLyrics');
    const scrolls = [];
    box.style.overflowY = 'auto';
    Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => 1000 });
    Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => 300 });
    box.getBoundingClientRect = () => ({ top: 100, height: 300 });
    box.scrollTo = (o) => scrolls.push(o.top);
    [...box.children].forEach((line, i) => {
      line.getBoundingClientRect = () => ({ top: 100 + 400 + 50 * i - box.scrollTop, height: 40 });
    });
    return scrolls;
  }
  const current = (page) => [...page.$('npLyrics').children].findIndex((l) => l.classList.contains('current'));

  test('follows the position, a seek back, and a gesture that pauses the scrolling', async () => {
    const page = await openPanel({ answers: { get_lyrics: () => ({ plain: null, synced: lrc, synced_checked: true }) } });
    try {
      await page.play(track('a'));
      const box = page.$('npLyrics');
      assert.equal(box.classList.contains('np-synced'), true);
      assert.deepEqual([...box.children].map((l) => [l.className, l.textContent]),
        [['np-line', 'uno'], ['np-line', '·'], ['np-line', 'tre'], ['np-line', 'quattro']]);
      const scrolls = measured(page);

      await page.tick(5);
      assert.equal(current(page), -1, 'before the first line nothing is sung');
      await page.tick(10);
      assert.equal(current(page), 0);
      // Line 0 sits 400 px into the content: a third of the 300 px view above it.
      assert.deepEqual(scrolls, [300]);
      await page.tick(12);
      assert.deepEqual(scrolls, [300], 'no scroll without a line change');
      await page.tick(35);
      assert.equal(current(page), 2);
      await page.tick(11);
      assert.equal(current(page), 0, 'a seek back moves the highlight back');
      assert.equal(box.querySelectorAll('.current').length, 1);
      assert.equal(scrolls.length, 3);

      // A wheel inside the lyrics: the highlight keeps moving, the view stays for 4 s.
      box.children[1].dispatchEvent(new page.window.WheelEvent('wheel', { bubbles: true }));
      await page.tick(21);
      assert.equal(current(page), 1);
      assert.equal(scrolls.length, 3);
      page.time.now += 3999;
      await page.tick(22);
      assert.equal(scrolls.length, 3);
      page.time.now += 1;
      await page.tick(23);
      assert.equal(current(page), 1);
      assert.deepEqual(scrolls.slice(3), [350], 'the skipped scroll is caught up without a line change');
      await page.tick(24);
      assert.equal(scrolls.length, 4);

      // A gesture outside the lyrics pauses nothing.
      page.$('npTitle').dispatchEvent(new page.window.WheelEvent('wheel', { bubbles: true }));
      await page.tick(31);
      assert.equal(scrolls.length, 5);
    } finally {
      await page.close();
    }
  });

  test('a new track drops the pause and the lines of the previous one', async () => {
    const page = await openPanel({ answers: { get_lyrics: (a) => (a.trackId === 'a' ? { plain: null, synced: lrc } : { plain: 'solo parole', synced: null }) } });
    try {
      await page.play(track('a'));
      measured(page);
      page.$('npLyrics').children[0].dispatchEvent(new page.window.Event('pointerdown', { bubbles: true }));
      await page.play(track('b'));
      const box = page.$('npLyrics');
      assert.equal(box.classList.contains('np-synced'), false);
      assert.equal(box.textContent, 'solo parole');
      await page.tick(30);
      assert.equal(box.querySelectorAll('.current').length, 0);
    } finally {
      await page.close();
    }
  });
});

describe('a long synchronised text', () => {
  // The longest text the lookup passes on: 3,000 lines 10 ms apart, a new sung line at every tick.
  const LINES = 3000;
  let lrc = '';
  for (let i = 0; i < LINES; i++) lrc += `[00:${(i / 100).toFixed(2).padStart(5, '0')}]Riga ${i} del testo lungo\n`;

  test('drawn in slices after the first screen; each tick writes only the lines that change state and scrolls once', async () => {
    const page = await openPanel({ answers: { get_lyrics: () => ({ plain: null, synced: lrc, synced_checked: true }) } });
    try {
      const w = page.window;
      const box = page.$('npLyrics');
      const lines = () => box.querySelectorAll('.np-line');
      // The lines each task of the page adds.
      const added = [];
      const drawing = new w.MutationObserver((records) => {
        const n = records.reduce((sum, r) => sum + [...r.addedNodes].filter((x) => x.classList && x.classList.contains('np-line')).length, 0);
        if (n) added.push(n);
      });
      drawing.observe(box, { childList: true });
      await page.play(track('lungo', { durationSecs: 32 }));
      await framesUntil(w, () => lines().length === LINES, 'every line', 1000);
      await settle();
      drawing.disconnect();
      assert.ok(added[0] <= 60, `${added[0]} lines drawn at once`);
      assert.ok(Math.max(...added.slice(1)) <= 32, `a slice drew ${Math.max(...added.slice(1))} lines`);

      // A scrolling area, and the reads of the lyrics that make the engine lay the page out, counted.
      const scrolls = [];
      box.style.overflowY = 'auto';
      Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => 100000 });
      Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => 300 });
      box.scrollTo = (o) => scrolls.push(o.top);
      let reads = 0;
      const rect = w.Element.prototype.getBoundingClientRect;
      w.Element.prototype.getBoundingClientRect = function () {
        if (box.contains(this)) reads++;
        return rect.call(this);
      };
      const style = w.getComputedStyle;
      w.getComputedStyle = (el, ...rest) => {
        if (box.contains(el)) reads++;
        return style.call(w, el, ...rest);
      };
      let written = 0;
      const writes = new w.MutationObserver((records) => {
        written += records.length;
      });
      writes.observe(box, { subtree: true, childList: true, attributes: true, characterData: true });
      const worst = { writes: 0, reads: 0, scrolls: 0 };
      const tick = async (s) => {
        reads = 0;
        written = 0;
        const before = scrolls.length;
        await page.tick(s);
        const r = { writes: written, reads, scrolls: scrolls.length - before };
        for (const k of Object.keys(worst)) worst[k] = Math.max(worst[k], r[k]);
        return r;
      };
      for (let s = 0.25; s <= 30; s += 0.25) await tick(s);
      // The sung line, the two before it and the two after: ten class changes at most, and the
      // few reads of one scroll.
      assert.ok(worst.writes <= 10 && worst.reads <= 4 && worst.scrolls === 1, JSON.stringify(worst));
      assert.deepEqual(await tick(30.001), { writes: 0, reads: 0, scrolls: 0 }, 'the same line: nothing');
      const marked = () => [...box.querySelectorAll('.np-line.current, .np-line.vicina, .np-line.lontana')].map((l) => l.className + ' ' + l.textContent.split(' ')[1]);
      assert.deepEqual(marked(), ['np-line lontana 2997', 'np-line vicina 2998', 'np-line current 2999']);
      // A seek back: the three lines let go, the five around the new one taken.
      assert.equal((await tick(15.005)).writes, 8);
      assert.deepEqual(marked(), ['np-line lontana 1498', 'np-line vicina 1499', 'np-line current 1500', 'np-line vicina 1501', 'np-line lontana 1502']);
    } finally {
      await page.close();
    }
  });
});

describe('lyrics requests', () => {
  test('each track asks at once with its own words, past a lookup that never answers; at most three out, stale answers dropped', async () => {
    const answers = new Map();
    const page = await openPanel({
      answers: { get_lyrics: (a) => { const d = deferred(); answers.set(a.trackId, d); return d.promise; } },
      tracks: [track('a', { album: 'Disco' })],
    });
    try {
      await page.play(track('a', { title: ' Con spazi ', artist: undefined, durationSecs: undefined }));
      assert.equal(page.$('npLyrics').textContent, 'Ricerca del testo…');
      // The library's record is asked for where there is one; the next track does not wait for it.
      await page.play(track('b', { title: undefined, artist: undefined, durationSecs: undefined }));
      assert.deepEqual(page.lyricsCalls(), [
        { trackId: 'a', title: 'Titolo a', artist: 'Artista a', durationSecs: 200 },
        { trackId: 'b', title: '', artist: '', durationSecs: 0 },
      ]);
      answers.get('b').resolve({ plain: '<b>non markup</b>', synced: null });
      await settle();
      assert.equal(page.$('npLyrics').textContent, '<b>non markup</b>');
      assert.equal(page.$('npLyrics').children.length, 0);
      // a still hangs; c and d make three out, so e waits, and f takes its place in the wait.
      for (const id of ['c', 'd', 'e', 'f']) await page.play(track(id));
      assert.deepEqual(page.lyricsCalls().map((c) => c.trackId), ['a', 'b', 'c', 'd']);
      // An answer for a track gone is not drawn, and frees its place for the latest only.
      answers.get('c').resolve({ plain: 'parole di c', synced: null });
      await settle();
      assert.equal(page.$('npLyrics').textContent, 'Ricerca del testo…');
      assert.deepEqual(page.lyricsCalls().map((c) => c.trackId), ['a', 'b', 'c', 'd', 'f']);
      // A late failure of an old request changes nothing either.
      answers.get('d').reject('errore di rete: giù');
      await settle();
      assert.equal(page.$('npLyrics').textContent, 'Ricerca del testo…');
      answers.get('f').resolve({ plain: null, synced: '[00:01.00]parole di f', synced_checked: true });
      await settle();
      assert.equal(page.$('npLyrics').textContent, 'parole di f');
      assert.equal(page.lyricsCalls().length, 5);
    } finally {
      await page.close();
    }
  });

  test('a failure shows the error box, and "Riprova" asks again', async () => {
    let fail = true;
    const page = await openPanel({
      answers: { get_lyrics: () => (fail ? Promise.reject('errore di rete: error sending request') : { plain: 'eccolo', synced: null }) },
    });
    try {
      await page.play(track('a'));
      const box = page.$('npLyrics').querySelector('.np-errore');
      assert.ok(box);
      assert.equal(box.querySelector('.np-errore-testo').textContent, 'Impossibile scaricare il testo. Controlla la connessione.');
      const retry = box.querySelector('button');
      assert.equal(retry.className, 'btn ghost np-riprova');
      assert.equal(retry.textContent, 'Riprova');
      fail = false;
      retry.click();
      await settle();
      assert.equal(page.lyricsCalls().length, 2);
      assert.equal(page.$('npLyrics').textContent, 'eccolo');
      assert.equal(page.errors.length, 0);
    } finally {
      await page.close();
    }
  });

  test('the switch off or the panel hidden asks for nothing', async () => {
    const page = await openPanel({ lyricsPref: '0', answers: { get_lyrics: () => ({ plain: 'testo', synced: null }) } });
    try {
      const toggle = page.$('npLyricsToggle');
      assert.equal(toggle.checked, false);
      await page.play(track('a'));
      assert.deepEqual(page.lyricsCalls(), []);
      assert.deepEqual(page.shown(), { lyrics: false, fallback: false });

      toggle.checked = true;
      toggle.dispatchEvent(new page.window.Event('change', { bubbles: true }));
      await settle();
      assert.equal(page.lyricsCalls().length, 1);
      assert.equal(page.window.localStorage.getItem('orvalin_np_lyrics'), '1');
      assert.deepEqual(page.shown(), { lyrics: true, fallback: false });

      assert.equal(page.window.MarnovikPlayer.setNowPanel(false), true);
      assert.equal(page.document.querySelector('.app-shell').classList.contains('with-panel'), false);
      await page.play(track('b'));
      assert.equal(page.lyricsCalls().length, 1);
      page.window.MarnovikPlayer.setNowPanel(true);
      await settle();
      assert.deepEqual(page.lyricsCalls().map((c) => c.trackId), ['a', 'b']);
      assert.equal(page.$('npTitle').textContent, 'Titolo b');

      toggle.checked = false;
      toggle.dispatchEvent(new page.window.Event('change', { bubbles: true }));
      assert.equal(page.window.localStorage.getItem('orvalin_np_lyrics'), '0');
      await page.play(track('c'));
      assert.equal(page.lyricsCalls().length, 2);
    } finally {
      await page.close();
    }
  });
});

describe('the fallback and the empty state', () => {
  const library = [
    track('a', { album: 'Mare', artist: 'Lia & Teo' }),
    track('m1', { album: ' mare ', title: 'Onda', durationSecs: 75 }),
    track('m2', { album: 'MARE', title: 'Scoglio', durationSecs: 0 }),
    track('t1', { album: 'Altro', artist: 'teo', title: 'Di Teo' }),
    track('x', { album: 'Altro', artist: 'Nessuno' }),
  ];

  test('no lyrics: the album, the artists and the play count, all as text', async () => {
    const page = await openPanel({
      tracks: [...library, track('evil', { album: '<i>x</i>', artist: '<b>y</b>' }), track('e2', { album: '<i>x</i>' })],
      counts: { a: { c: 3, at: 5 } },
      answers: { get_lyrics: (a) => (a.trackId === 'a' ? null : { plain: null, synced: 'senza tempi' }) },
    });
    try {
      await page.play(library[0]);
      assert.deepEqual(page.shown(), { lyrics: false, fallback: true });
      assert.equal(page.$('npLyrics').textContent, 'Testo non trovato per questo brano.');
      const rip = page.$('npRipiego');
      assert.equal(rip.querySelector('.np-rip-nota').textContent, "Per questo brano non c'è un testo.");
      const groups = [...rip.querySelectorAll('.np-rip-gruppo')].map((g) => [
        g.querySelector('.np-rip-titolo').textContent,
        [...g.querySelectorAll('.np-rip-riga')].map((r) => [...r.children].map((c) => c.className + '=' + c.textContent).join(' ')),
      ]);
      assert.deepEqual(groups, [
        ["Dall'album «Mare»", ['np-rip-num=1 np-rip-nome=Onda np-rip-durata=1:15', 'np-rip-num=2 np-rip-nome=Scoglio']],
        ['Altri brani di Lia', ['np-rip-num=1 np-rip-nome=Di Teo np-rip-durata=3:20']],
      ]);
      // The start just now counted too.
      assert.equal(rip.querySelector('.np-rip-fatti .np-rip-fatto').textContent, 'Ascoltato 4 volte su questo dispositivo');

      rip.querySelector('.np-rip-riga').click();
      await settle();
      assert.deepEqual(plain(page.host.calls.filter((c) => c.cmd === 'player_play_tracks').map((c) => c.args)),
        [{ trackIds: ['m1'], startIndex: 0, shuffle: false }]);

      await page.play(track('evil', { album: '<i>x</i>', artist: '<b>y</b>' }));
      assert.equal(rip.querySelector('.np-rip-titolo').textContent, "Dall'album «<i>x</i>»");
      assert.equal(rip.querySelectorAll('i, b').length, 0);
      assert.equal(rip.querySelector('.np-rip-fatto').textContent, 'Ascoltato 1 volta su questo dispositivo');
    } finally {
      await page.close();
    }
  });

  test('a track with nothing related shows only the explanation; with the switch off, nothing', async () => {
    const page = await openPanel({ answers: { get_lyrics: () => ({ plain: null, synced: null }) } });
    try {
      await page.play(track('solo', { artist: '', album: '' }));
      // Broken play counts are none: the start just counted is lost with them.
      page.window.localStorage.setItem('orvalin_play_counts', '{broken');
      page.window.MarnovikPlayer.aggiornaPannello();
      await settle();
      const rip = page.$('npRipiego');
      assert.deepEqual([...rip.children].map((c) => c.className), ['np-rip-nota']);
      const toggle = page.$('npLyricsToggle');
      toggle.checked = false;
      toggle.dispatchEvent(new page.window.Event('change', { bubbles: true }));
      assert.deepEqual(page.shown(), { lyrics: false, fallback: false });
    } finally {
      await page.close();
    }
  });

  test('nothing playing: the invitation with the last track, cut to 25 characters past 26', async () => {
    const t26 = 'abcdefghijklmnopqrstuvwxyz';
    const t33 = 'Una canzone dal titolo molto lungo';
    const cases = [
      [[track('a', { title: t26 })], { a: { c: 1, at: 10 } }, 'Riprendi «' + t26 + '»'],
      [[track('a', { title: t33 }), track('b')], { a: { c: 2, at: 10 }, b: { c: 1, at: 5 }, gone: { c: 9, at: 99 } }, 'Riprendi «Una canzone dal titolo mo…»'],
      [[track('a'), track('b')], {}, 'Ascolta a caso'],
      [[], {}, null],
    ];
    for (const [tracks, counts, action] of cases) {
      const page = await openPanel({ tracks, counts });
      try {
        await page.stop();
        const panel = page.$('nowPanel');
        assert.equal(panel.classList.contains('np-senza-brano'), true);
        assert.equal(page.$('npTitle').textContent, 'Nessun brano');
        assert.equal(page.$('npLyrics').textContent, 'Nessun brano in riproduzione.');
        for (const sel of ['.np-head', '.np-meta', '.np-lyrics-head', '.np-body', '.np-arte']) {
          assert.equal(panel.querySelector(sel).classList.contains('hidden'), true, sel);
        }
        const rip = page.$('npRipiego');
        assert.deepEqual(page.shown(), { lyrics: false, fallback: true });
        assert.equal(rip.classList.contains('np-ripiego-vuoto'), true);
        assert.equal(rip.querySelector('.sv-titolo').textContent, 'Non stai ascoltando niente');
        const button = rip.querySelector('.sv-azione');
        assert.equal(button ? button.textContent : null, action);
        if (action === 'Ascolta a caso') {
          button.click();
          await settle();
          assert.deepEqual(plain(page.host.calls.filter((c) => c.cmd === 'player_play_tracks').map((c) => c.args.shuffle)), [true]);
        }
        assert.deepEqual(page.lyricsCalls(), []);
      } finally {
        await page.close();
      }
    }
  });

  test('no current track, here or on the device mirrored: none of the last track\'s facts or lyrics stay', async () => {
    const a = track('a', { album: 'Mare', genre: 'Jazz', year: 1999 });
    const page = await openPanel({
      tracks: [a],
      answers: { get_lyrics: () => ({ plain: null, synced: '[00:01.00]uno\n[00:02.00]due' }) },
      expose: { 'remote.js': ['aggancia', 'stacca'] },
    });
    try {
      const panel = page.$('nowPanel');
      const empty = () => ({
        title: page.$('npTitle').textContent,
        facts: page.$('npFacts').children.length,
        lyrics: page.$('npLyrics').textContent,
        lines: page.$('npLyrics').querySelectorAll('.np-line').length,
        look: panel.classList.contains('np-senza-brano'),
      });
      const none = { title: 'Nessun brano', facts: 0, lyrics: 'Nessun brano in riproduzione.', lines: 0, look: true };
      const cases = [
        ['the player stops', () => page.stop()],
        ['a device that plays nothing is mirrored', async () => {
          page.window.__inner.aggancia({ id: 'B', name: 'Telefono', state: { title: null, artist: 'Gruppo', isPlaying: false } });
          await settle();
        }],
      ];
      for (const [what, leave] of cases) {
        await page.play(a);
        assert.equal(page.$('npFacts').querySelectorAll('dd').length, 4, what);
        assert.equal(page.$('npLyrics').querySelectorAll('.np-line').length, 2, what);
        await leave();
        assert.deepEqual(empty(), none, what);
        await page.tick(1.5);
        assert.equal(page.$('npLyrics').querySelectorAll('.current').length, 0, what);
      }
      // The mirror ends: the local track is current again.
      page.window.__inner.stacca(true, false);
      await settle();
      assert.equal(page.$('npTitle').textContent, 'Titolo a');
      assert.equal(page.$('npFacts').querySelectorAll('dd').length, 4);
      assert.equal(page.$('npLyrics').querySelectorAll('.np-line').length, 2);
    } finally {
      await page.close();
    }
  });

  test('a mirrored device that plays: its track and its lyrics on the panel, facts only from the library, nothing of this device\'s own', async () => {
    const mine = track('a', { album: 'Mare', genre: 'Jazz', year: 1999 });
    const held = track('s5', { title: 'Brano remoto 5', artist: 'Gruppo', album: 'Nuvola', genre: 'Pop', year: 2001, durationSecs: 180 });
    const words = { 'Titolo a': 'parole di qui', 'Brano remoto 5': 'parole remote' };
    const page = await openPanel({
      tracks: [mine, held],
      answers: { get_lyrics: (q) => ({ plain: words[q.title] ?? null, synced: null }) },
      expose: { 'remote.js': ['aggancia', 'aggiornaSpecchioDa', 'stacca'] },
    });
    try {
      const seen = () => ({
        title: page.$('npTitle').textContent,
        facts: [...page.$('npFacts').querySelectorAll('dd')].map((d) => d.textContent),
        lyrics: page.$('npLyrics').textContent,
      });
      const remote = (trackId, title, at) => ({ trackId, title, artist: 'Gruppo', cover: null, isPlaying: true, position: 10, duration: 180, at });
      const cases = [
        ['a track the library does not hold', remote('zz', 'Brano lontano', 1), { title: 'Brano lontano', facts: [], lyrics: 'Testo non trovato per questo brano.' }],
        ['a track the library holds', remote('s5', 'Brano remoto 5', 2), { title: 'Brano remoto 5', facts: ['Nuvola', 'Pop', '2001', '3:00'], lyrics: 'parole remote' }],
      ];
      for (const local of ['playing here', 'paused here']) {
        await page.play(mine);
        if (local === 'paused here') await page.host.emit('player://state-changed', { ...playing(mine), status: 'paused' });
        await settle();
        assert.equal(seen().lyrics, 'parole di qui', local);
        page.window.__inner.aggancia({ id: 'B', name: 'Telefono', state: null });
        await settle();
        for (const [what, state, want] of cases) {
          page.window.__inner.aggiornaSpecchioDa({ outputDeviceId: 'B', outputState: state });
          await settle();
          assert.deepEqual(seen(), want, local + ': ' + what);
          assert.equal(page.lyricsCalls().at(-1).title, state.title, local + ': ' + what);
        }
        page.window.__inner.stacca(true, false);
        await settle();
        assert.deepEqual(seen(), { title: 'Titolo a', facts: ['Mare', 'Jazz', '1999', '3:20'], lyrics: 'parole di qui' }, local + ': back to this device');
      }
    } finally {
      await page.close();
    }
  });

  test('the synced lyrics of a mirrored track follow its position, not this device\'s ticks', async () => {
    const held = track('s5', { title: 'Brano remoto 5' });
    const page = await openPanel({
      tracks: [held],
      answers: { get_lyrics: () => ({ plain: null, synced: '[00:05.00]uno\n[00:20.00]due' }) },
      expose: { 'remote.js': ['aggancia', 'disegnaBarra'] },
    });
    try {
      const sung = () => [...page.$('npLyrics').querySelectorAll('.current')].map((l) => l.textContent);
      page.window.__inner.aggancia({ id: 'B', name: 'Telefono', state: { trackId: 's5', title: 'Brano remoto 5', isPlaying: true, position: 10, duration: 200, at: page.time.now } });
      await settle();
      // The next redraw of the mirror, once the lyrics are in.
      page.window.__inner.disegnaBarra();
      assert.deepEqual(sung(), ['uno']);
      await page.tick(25);
      assert.deepEqual(sung(), ['uno'], 'a tick of this device moves nothing');
      page.time.now += 15000;
      page.window.__inner.disegnaBarra();
      assert.deepEqual(sung(), ['due'], 'the mirrored position ran on');
    } finally {
      await page.close();
    }
  });

  test('a change of source redraws the panel from the new library', async () => {
    const source = { value: 'profile' };
    const server = [track('s1', { album: 'Nuvola' }), track('s2', { album: 'Nuvola' })];
    const local = [track('l1', { title: 'Locale' })];
    const page = await openPanel({
      tracks: server,
      counts: { l1: { c: 1, at: 10 } },
      answers: { get_active_source: () => source.value, get_music_folder: () => '/m', scan_library: () => (source.value === 'profile' ? server : local) },
    });
    try {
      const rip = page.$('npRipiego');
      await settle(30);
      // The track stopped was a server track; its album shows beside the lyrics' fallback.
      page.window.MarnovikPlayer.refreshNowPanel();
      await page.stop();
      assert.equal(rip.querySelector('.sv-azione').textContent, 'Ascolta a caso');
      source.value = 'device';
      await page.window.MarnovikUI.reloadAfterSourceChange();
      await settle();
      assert.equal(rip.querySelector('.sv-azione').textContent, 'Riprendi «Locale»');
      source.value = 'profile';
      await page.window.MarnovikUI.reloadAfterSourceChange();
      await settle();
      assert.equal(rip.querySelector('.sv-azione').textContent, 'Ascolta a caso');
    } finally {
      await page.close();
    }
  });

  test('the empty look keeps the swap button and a cover the remote control shows', async () => {
    const page = await openPanel({ answers: { get_lyrics: () => ({ plain: 'x', synced: null }) } });
    try {
      await page.stop();
      const panel = page.$('nowPanel');
      const shell = page.document.querySelector('.app-shell');
      page.$('lyricsSwapBtn').click();
      await settle();
      assert.equal(shell.classList.contains('lyrics-swap'), true);
      assert.equal(panel.querySelector('.np-lyrics-head').classList.contains('hidden'), false);
      assert.equal(panel.querySelector('.np-body').classList.contains('hidden'), false);
      assert.equal(panel.querySelector('.np-meta').classList.contains('hidden'), true);
      page.$('lyricsSwapBtn').click();
      await settle();
      assert.equal(panel.querySelector('.np-body').classList.contains('hidden'), true);

      // Another device's cover drawn by the remote control brings the cover row back.
      page.$('npCoverImg').setAttribute('src', 'https://example.invalid/c.jpg');
      page.$('npCoverImg').classList.remove('hidden');
      await settle();
      assert.equal(panel.querySelector('.np-arte').classList.contains('hidden'), false);

      await page.play(track('a'));
      assert.equal(panel.classList.contains('np-senza-brano'), false);
      assert.equal(panel.querySelector('.np-meta').classList.contains('hidden'), false);
      assert.equal(page.$('npCoverImg').classList.contains('hidden'), true);
      assert.equal(page.$('npCoverVuota').classList.contains('hidden'), false);
      await page.play(track('b', { cover: '/dati/covers/b.jpg' }));
      assert.equal(page.$('npCoverImg').getAttribute('src'), 'orvalin://cover/dati/covers/b.jpg');
      assert.equal(page.$('npCover').style.backgroundImage, 'url("orvalin://cover/dati/covers/b.jpg")');
      assert.equal(page.$('npCoverVuota').classList.contains('hidden'), true);
    } finally {
      await page.close();
    }
  });
});
