// A hand-driven clock for the page: timers and animation frames run only when a test says so,
// and Math.random is a seeded generator, so timing and shuffles are the same on every run.
import { settle } from './page.mjs';

// mulberry32: small, fast and good enough for shuffles and weighted picks.
export function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Installs the clock on a page window; call from openPage's `before`.
export function installClock(window, seed = 1) {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  let frames = new Map();
  window.setTimeout = (fn, ms = 0) => {
    const id = ++seq;
    timers.set(id, { at: now + Math.max(0, Number(ms) || 0), fn });
    return id;
  };
  window.clearTimeout = (id) => timers.delete(id);
  window.requestAnimationFrame = (fn) => {
    const id = ++seq;
    frames.set(id, fn);
    return id;
  };
  window.cancelAnimationFrame = (id) => frames.delete(id);
  window.Math.random = seeded(seed);
  const clock = {
    now: () => now,
    pendingFrames: () => frames.size,
    pendingTimers: () => timers.size,
    // Moves time forward, running each timer that falls due in its order, with the page's
    // promise reactions settled after each.
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
        if (!next) break;
        timers.delete(next[0]);
        now = next[1].at;
        next[1].fn();
        await settle();
      }
      now = end;
      await settle();
    },
    // Runs one animation frame: the callbacks pending now, given the current time.
    async frame(ms = 16) {
      await settle();
      now += ms;
      const due = frames;
      frames = new Map();
      for (const fn of due.values()) fn(now);
      await settle();
    },
  };
  window.__clock = clock;
  return clock;
}

// Freezes the page's `new Date()` and `Date.now()` at `now.value` (milliseconds), which a test
// may move; call from openPage's `before`.
export function clockAt(now) {
  return (w) => {
    const Real = w.Date;
    class Fermo extends Real {
      constructor(...a) {
        if (a.length) super(...a);
        else super(now.value);
      }
      static now() {
        return now.value;
      }
    }
    w.Date = Fermo;
  };
}
