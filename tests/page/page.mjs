// Builds the real page in happy-dom: the document from src/index.html, a fake host object that
// records every call, and the real module files run in the order the document lists them.
import { readFileSync } from 'node:fs';
import { Window } from 'happy-dom';

const srcDir = new URL('../../src/', import.meta.url);
export const pageHtml = readFileSync(new URL('index.html', srcDir), 'utf8');
const sources = new Map();
export function moduleSource(name) {
  if (!sources.has(name)) sources.set(name, readFileSync(new URL(name, srcDir), 'utf8'));
  return sources.get(name);
}

// Lets every pending promise reaction and zero-delay timer of the page run.
export async function settle(rounds = 8) {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
}

// A host like the shell's: `answers` maps a command to a function of its args returning the
// result (or a promise of it); throwing rejects the call with what was thrown. Commands without an
// answer resolve with null.
export function fakeHost(answers = {}) {
  const calls = [];
  const handlers = new Map();
  const host = {
    calls,
    call(cmd, args) {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) return Promise.resolve(null);
      try {
        return Promise.resolve(answer(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    coverUrl(path) {
      return 'orvalin://cover' + String(path).split('/').map(encodeURIComponent).join('/');
    },
    subscribe(event, handler) {
      if (!handlers.has(event)) handlers.set(event, []);
      handlers.get(event).push(handler);
      return Promise.resolve(() => {});
    },
    emit(event, payload) {
      for (const h of handlers.get(event) || []) h({ event, payload });
    },
    subscribed: () => [...handlers.keys()],
  };
  return host;
}

// Opens the page. `before(window)` runs after the document is parsed and before the modules;
// `partners(window)` runs just before the shell module, so a test can stand in for what the
// other modules will offer; `ahead` maps a module file to a function run just before it.
// `expose` maps a module file to names of its inner functions, which the test then finds on
// `window.__inner`.
export async function openPage({ answers, host = fakeHost(answers), width = 1200, height = 800, hover = true, before, partners, ahead = {}, modules, expose = {} } = {}) {
  const window = new Window({
    url: 'orvalin://localhost/',
    width,
    height,
    settings: {
      enableJavaScriptEvaluation: true,
      suppressInsecureJavaScriptEnvironmentWarning: true,
      disableJavaScriptFileLoading: true,
      disableCSSFileLoading: true,
      handleDisabledFileLoadingAsSuccess: true,
      navigator: { maxTouchPoints: hover ? 0 : 5 },
    },
  });
  const errors = [];
  const logged = [];
  window.console.error = (...args) => errors.push(args);
  window.console.info = (...args) => logged.push(args);
  window.document.write(pageHtml);
  if (host) window.__orvHost = Object.freeze({ call: host.call, coverUrl: host.coverUrl, subscribe: host.subscribe });
  if (!hover) {
    const real = window.matchMedia.bind(window);
    window.matchMedia = (q) => (q === '(hover: none)' ? { matches: true, media: q } : real(q));
  }
  if (before) before(window);
  const failures = [];
  for (const script of window.document.querySelectorAll('script')) {
    const name = script.getAttribute('src');
    if (modules && !modules.includes(name)) continue;
    if (name === 'app.js' && partners) partners(window);
    if (ahead[name]) ahead[name](window);
    try {
      const names = expose[name] || [];
      const tail = names.length ? `\nwindow.__inner = Object.assign(window.__inner || {}, { ${names.join(', ')} });` : '';
      window.eval(`(function () { 'use strict';\n${moduleSource(name)}${tail}\n})();`);
    } catch (e) {
      failures.push({ name, message: String(e && e.message) });
    }
  }
  await settle();
  return {
    window,
    document: window.document,
    host,
    errors,
    logged,
    failures,
    $: (id) => window.document.getElementById(id),
    async close() {
      await window.happyDOM.abort();
      window.close();
    },
  };
}

export function key(window, target, k, init = {}) {
  const e = new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
}

// Lets the page's animation frames run until `cond()` holds: long lists draw their rows one
// slice a frame.
export async function framesUntil(window, cond, what = 'the condition', max = 500) {
  for (let i = 0; i < max; i++) {
    if (cond()) return;
    await new Promise((r) => window.requestAnimationFrame(() => r()));
    await settle(1);
  }
  throw new Error('not reached after ' + max + ' frames: ' + what);
}

// A promise with its resolve and reject at hand, for answers that arrive when the test says so.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
