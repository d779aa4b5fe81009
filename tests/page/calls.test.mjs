// Every call by name in the page's modules reaches a function that the whole page, once started,
// publishes: a misspelt or missing name would otherwise do nothing without a word.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { moduleSource, openPage, pageHtml, settle } from './page.mjs';

const MODULES = [...pageHtml.matchAll(/<script[^>]* src="([\w.]+\.js)"/g)].map((m) => m[1]);

// The forms a module calls by name with: the helper with the object, and the two helpers that name
// a catalogue function only.
function callsIn(name) {
  const src = moduleSource(name);
  const getters = new Map([...src.matchAll(/const (\w+) = \(\) => window\.(Marnovik\w+);/g)].map((m) => [m[1] + '()', m[2]]));
  const object = (expr) => (expr.startsWith('window.') ? expr.slice(7) : getters.get(expr) || null);
  const out = [];
  for (const m of src.matchAll(/\bchiama\(\s*([\w.()]+)\s*,\s*'(\w+)'/g)) out.push([m[1], object(m[1]), m[2]]);
  for (const m of src.matchAll(/\b(?:dalCatalogo|catalogo)\('(\w+)'/g)) out.push(['catalogue helper', 'MarnovikCatalog', m[1]]);
  return out;
}

test('every call by name in every module reaches a published function', async () => {
  const page = await openPage({ answers: { get_active_source: () => 'device', get_playlists: () => [] } });
  try {
    await settle(30);
    assert.deepEqual(page.failures, []);
    const missing = [];
    let seen = 0;
    for (const name of MODULES) {
      for (const [expr, object, fn] of callsIn(name)) {
        seen++;
        const target = object && page.window[object];
        if (!target || typeof target[fn] !== 'function') missing.push(`${name}: ${expr} → ${object}.${fn}`);
      }
    }
    assert.ok(seen > 50, `the scan found only ${seen} calls`);
    assert.deepEqual(missing, []);
  } finally {
    await page.close();
  }
});

test('the helper says once which name reaches nothing, and calls what is there', async () => {
  const page = await openPage({ modules: ['store.js'] });
  try {
    const warned = [];
    page.window.console.warn = (...a) => warned.push(a.join(' '));
    const { chiama } = page.window.MarnovikAttrezzi;
    const modulo = { somma: (a, b) => a + b };
    assert.equal(chiama(modulo, 'somma', 2, 3), 5);
    // While the page starts, a module may not have published the name yet.
    assert.equal(chiama(modulo, 'divisione', 2, 3), undefined);
    page.document.documentElement.dataset.pronto = '1';
    assert.equal(chiama(modulo, 'sotrazione', 2, 3), undefined);
    assert.equal(chiama(modulo, 'sotrazione', 2, 3), undefined);
    // A module that is not there yet stays quiet.
    assert.equal(chiama(undefined, 'qualcosa'), undefined);
    assert.deepEqual(warned, ['chiamata a una funzione che nessuno offre: sotrazione']);
  } finally {
    await page.close();
  }
});
