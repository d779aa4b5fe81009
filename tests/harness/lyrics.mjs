// The now-playing panel's lyrics as the window suites look at them: the track whose synchronised
// text is the longest the lookup passes on (3,000 lines 10 ms apart, known to the run's fake
// lyrics service), its following while the window keeps answering, and the lines a short window
// still shows.
import assert from 'node:assert/strict';

export const LONG_LYRICS = {
  file: 'lunghissimo.mp3',
  title: 'Testo lunghissimo',
  artist: 'Voce di prova',
  album: 'Prove',
  tone: ['32', 'sine', '330', 'vol', '0.4'],
};

// The index of the sung line, -1 while none is marked (or not drawn yet).
const sung = () => {
  const line = document.querySelector('#npLyrics .np-line.current');
  return line ? Array.prototype.indexOf.call(line.parentNode.children, line) : -1;
};

// The panel's lyrics switch, turned as a click turns it.
const showText = (session, on) => session.run((acceso) => {
  const t = document.getElementById('npLyricsToggle');
  if (t.checked !== acceso) {
    t.checked = acceso;
    t.dispatchEvent(new Event('change'));
  }
}, on);

// Plays the long track from the library, its text hidden at first: the slowest answer to a trivial
// script while the song plays without its lines (`playing`) and then for `ms` while they follow it
// (`slowest`), and the sung line at both ends. Composited on software GL, the compositor's frames
// of a playing window take most of the processors: both figures carry that cost, so that their
// difference is what the following adds.
export async function followLongLyrics(session, ms) {
  await showText(session, false);
  const started = await session.run((title) => {
    const track = window.Marnovik.tracks.find((t) => t.title === title);
    return window.MarnovikCatalog.playFast([track.id]);
  }, LONG_LYRICS.title);
  if (started.err) throw new Error('the long track did not start: ' + started.err);
  await session.waitFor(() => document.getElementById('playPauseBtn').classList.contains('suona') || null, 'the long track playing', 30000);
  try {
    // One late answer is the machine's (another process, a collection); a page that the lines
    // hold answers late at each of them: the slowest answer but one, in both.
    const playing = (await session.answerTimes(4000))[1] ?? 0;
    await showText(session, true);
    const from = await session.waitFor(`() => { const i = (${sung})(); return i >= 0 ? i : null; }`, 'the first sung line of the long text', 30000);
    const slowest = (await session.answerTimes(ms))[1] ?? 0;
    const to = (await session.run(sung)).ok;
    return { playing, slowest, from, to };
  } finally {
    await showText(session, true);
  }
}

// Waits until the lyrics rest (no scrolling, no line changing its look), then counts the lines wholly inside what the panel shows of them:
// the lyrics box within the panel, the window and above the floating player bar.
export async function lyricLinesShown(session) {
  await session.waitFor(() => {
    const box = document.getElementById('npLyrics');
    const top = box.scrollTop;
    return new Promise((done) => setTimeout(() => done(box.scrollTop === top && box.getAnimations({ subtree: true }).length === 0), 300));
  }, 'the lyrics at rest');
  return (await session.run(() => {
    const r = (el) => el.getBoundingClientRect();
    const box = r(document.getElementById('npLyrics'));
    const panel = r(document.getElementById('nowPanel'));
    const top = Math.max(box.top, panel.top, 0);
    const bottom = Math.min(box.bottom, panel.bottom, window.innerHeight, r(document.querySelector('.player')).top);
    return [...document.querySelectorAll('#npLyrics .np-line')].filter((l) => {
      const line = r(l);
      return line.height > 0 && line.top >= top - 0.5 && line.bottom <= bottom + 0.5;
    }).length;
  })).ok;
}

// The whole check, in the look the window was started with: the long text followed in a
// 1400 × 900 window, then a 900 × 600 one, paused, in the dark and the light theme; screenshots
// named after `name`. A machine busy with other work answers late even while the song plays
// without its text: the window may take three times its answer then, or 100 ms,
// whichever is more (the benchmark measures the times). The text is followed for
// ORVALIN_E2E_LYRICS_FOLLOW_MS, 10 s unless set (its song lasts 32 s).
export async function checkLongLyrics(session, name, followMs = Number(process.env.ORVALIN_E2E_LYRICS_FOLLOW_MS) || 10000) {
  await session.setContentSize(1400, 900);
  const within = (f) => f.slowest <= Math.max(100, 3 * f.playing);
  let r = await followLongLyrics(session, followMs);
  // The lines keep the window near 70 ms at rest: a spell of the work run beside the window suites
  // can take it past the bound once, where a page that the lines hold stays past it when followed
  // again.
  if (r.to > r.from && !within(r)) r = await followLongLyrics(session, followMs);
  assert.ok(r.to > r.from, `the sung line stayed at ${r.from}`);
  assert.ok(within(r), `the window answered after ${r.slowest} ms while the lines followed (${r.playing} ms while the song played without them)`);
  await session.run(() => window.MarnovikAPI.pause());
  // At rest, the line before the sung one and the one after it share their look, the third after
  // it another.
  await lyricLinesShown(session);
  const looks = (await session.run(() => {
    const line = document.querySelector('#npLyrics .np-line.current');
    const color = (l) => (l ? getComputedStyle(l).color : null);
    return [color(line.previousElementSibling), color(line.nextElementSibling), color(line.nextElementSibling?.nextElementSibling?.nextElementSibling)];
  })).ok;
  assert.equal(looks[0], looks[1]);
  assert.notEqual(looks[1], looks[2]);
  await session.keepScreenshot(`${name}-long.png`);
  // The short window while the song goes on, until the view has followed it there.
  await session.setContentSize(900, 600);
  const paused = (await session.run(sung)).ok;
  await session.run(() => window.MarnovikAPI.play());
  await session.waitFor(`() => (${sung})() > ${paused}`, 'the song going on in the short window', 20000);
  await session.run(() => window.MarnovikAPI.pause());
  for (const tema of ['grafite', 'avorio']) {
    await session.run((t) => window.MarnovikSettings.set({ tema: t }), tema);
    const shown = await lyricLinesShown(session);
    assert.ok(shown >= 3, `${tema}: ${shown} lines of the lyrics shown at 900 × 600`);
    await session.keepScreenshot(`${name}-narrow-${tema}.png`);
  }
  await session.run(() => window.MarnovikSettings.set({ tema: 'grafite' }));
  await session.setContentSize(1200, 800);
}
