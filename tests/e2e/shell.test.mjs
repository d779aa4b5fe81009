// The real program under Xvfb, driven through WebKitWebDriver: window, bridge, events, covers
// and the persistence of the page's storage.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, copyFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Driver, binary } from '../harness/webdriver.mjs';

assert.ok(binary, 'ORVALIN_E2E_BINARY names the program under test');
assert.ok(process.env.XDG_DATA_HOME, 'a fresh XDG_DATA_HOME is set for the run');

const dataDir = join(process.env.XDG_DATA_HOME, 'com.marnovik.app');
const coversDir = join(dataDir, 'covers');
const repoIcon = fileURLToPath(new URL('../../backend/icons/32x32.png', import.meta.url));

let driver;
before(async () => {
  driver = await Driver.start();
});
after(async () => {
  await driver?.stop();
});

async function openProgram() {
  const session = await driver.newSession();
  await session.waitFor(() => document.readyState === 'complete' && !!window.__orvHost, 'the page and its host');
  return session;
}

// Loads an image in the page and tells whether it arrived.
function loadImage(src) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth > 0 ? 'loaded' : 'empty');
    img.onerror = () => resolve('failed');
    img.src = src;
  });
}

describe('the program window and its bridge', () => {
  let session;
  before(async () => {
    session = await openProgram();
  });
  after(async () => {
    await session?.close().catch(() => {});
  });

  test('the page is served from the fixed origin with the host published frozen', async () => {
    assert.equal(await session.url(), 'orvalin://localhost/');
    const r = await session.run(() => ({
      frozen: Object.isFrozen(window.__orvHost),
      keys: Object.keys(window.__orvHost).sort(),
      title: document.title,
    }));
    assert.deepEqual(r.ok, { frozen: true, keys: ['call', 'coverUrl', 'subscribe'], title: 'Orvalin' });
  });

  test('the window opens at 900 x 600 and cannot be made smaller than 600 x 400', async () => {
    const first = await session.run(() => [window.innerWidth, window.innerHeight]);
    assert.deepEqual(first.ok, [900, 600]);
    try {
      await session.setRect({ width: 300, height: 200 });
    } catch {
      // The driver may report that the window did not take the size asked for.
    }
    const small = await session.run(() => [window.innerWidth, window.innerHeight]);
    assert.ok(small.ok[0] >= 600 && small.ok[1] >= 400, `content area ${small.ok}`);
    await session.setRect({ width: 1200, height: 800 });
    const large = await session.run(() => [window.innerWidth, window.innerHeight]);
    assert.ok(large.ok[0] > 900 && large.ok[1] > 600, `content area ${large.ok}`);
    await session.setRect({ width: 900, height: 600 }).catch(() => {});
  });

  test('get_app_info answers through the bridge', async () => {
    const r = await session.run(() => window.__orvHost.call('get_app_info', {}).then((v) => JSON.stringify(v)));
    assert.deepEqual(r, { ok: '{"name":"Orvalin","platform":"linux","version":"4.4.0"}' });
  });

  test('large answers and many at once arrive whole', async () => {
    // A few megabytes, as a library of many thousand tracks gives, again and again: a fault in
    // how the shell hands answers to WebKit shows up as a corrupted heap within a few rounds.
    const r = await session.run(async () => {
      const piece = 'Brano «ñ» 🎵 "quoted" \\ ';
      const seen = [];
      for (let round = 0; round < 12; round++) {
        const answers = await Promise.all([0, 1, 2].map(() => window.__orvHost.call('__orv_test_echo', { text: piece, times: 100000 })));
        for (const a of answers) seen.push(a.length === piece.length * 100000 && a.startsWith(piece) && a.endsWith(piece));
      }
      const many = await Promise.all(Array.from({ length: 200 }, (_, i) => window.__orvHost.call('__orv_test_echo', { text: String(i), times: 1 })));
      return { whole: seen.every(Boolean), rounds: seen.length, many: many.every((v, i) => v === String(i)) };
    });
    assert.deepEqual(r, { ok: { whole: true, rounds: 36, many: true } });
  });

  test('a command error reaches the page as the plain string', async () => {
    for (const name of ['no_such_command', 'GET_APP_INFO', 'get_app_info ']) {
      const r = await session.run((n) => window.__orvHost.call(n, {}), name);
      assert.deepEqual(r, { err: `Command ${name} not found`, type: 'string' });
    }
    const badArgs = await session.run(() => window.__orvHost.call('open_external', { url: null }));
    assert.equal(badArgs.type, 'string');
    assert.match(badArgs.err, /^invalid args `url` for command `open_external`: /);
    // Not a web address: refused with the opener's plain text, and nothing is opened.
    const refused = await session.run(() => window.__orvHost.call('open_external', { url: 'file:///etc/hostname' }));
    assert.equal(refused.type, 'string');
    assert.ok(refused.err.length > 0 && !/^(shell|io|json) error: /.test(refused.err), refused.err);
  });

  test('Ctrl with the wheel, plus or minus does not zoom the view', async () => {
    const before = await session.run(() => [window.innerWidth, window.devicePixelRatio]);
    const ctrl = '\uE009';
    await session.send('POST', '/actions', {
      actions: [
        { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: ctrl }, { type: 'pause', duration: 0 },
          { type: 'keyDown', value: '+' }, { type: 'keyUp', value: '+' }, { type: 'keyDown', value: '-' },
          { type: 'keyUp', value: '-' }, { type: 'keyDown', value: '=' }, { type: 'keyUp', value: '=' }] },
      ],
    });
    try {
      await session.send('POST', '/actions', {
        actions: [
          { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: ctrl }, { type: 'pause', duration: 0 }] },
          { type: 'wheel', id: 'wheel', actions: [{ type: 'pause', duration: 0 },
            { type: 'scroll', x: 200, y: 200, deltaX: 0, deltaY: -500, origin: 'viewport' }] },
        ],
      });
    } catch (e) {
      assert.match(String(e), /unsupported|unknown|not implemented/i);
    }
    await session.send('DELETE', '/actions');
    const after = await session.run(() => [window.innerWidth, window.devicePixelRatio]);
    assert.deepEqual(after.ok, before.ok);
  });

  test('an event from a back-end thread reaches a subscriber with its payload intact', async () => {
    const payload = { text: 'quote " back \\ </script> line\u2028sep\u2029 end', n: 7, list: [null, true, 1.5] };
    const r = await session.run(async (p) => {
      const got = [];
      const unsubscribe = await window.__orvHost.subscribe('player://e2e-check', (record) => got.push(record));
      await window.__orvHost.call('__orv_test_emit', { event: 'player://e2e-check', payload: p });
      const end = Date.now() + 5000;
      while (got.length === 0 && Date.now() < end) await new Promise((res) => setTimeout(res, 20));
      unsubscribe();
      await window.__orvHost.call('__orv_test_emit', { event: 'player://e2e-check', payload: p });
      await new Promise((res) => setTimeout(res, 300));
      return got;
    }, payload);
    assert.deepEqual(r.ok, [{ event: 'player://e2e-check', payload }]);
  });

  test('covers load from the covers folder only', async () => {
    mkdirSync(coversDir, { recursive: true });
    copyFileSync(repoIcon, join(coversDir, 'inside.png'));
    copyFileSync(repoIcon, join(process.env.XDG_DATA_HOME, 'outside.png'));
    symlinkSync(join(process.env.XDG_DATA_HOME, 'outside.png'), join(coversDir, 'link.png'));
    mkdirSync(join(coversDir, 'sub'), { recursive: true });
    copyFileSync(repoIcon, join(coversDir, 'sub', 'nested.png'));
    const cases = [
      [join(coversDir, 'inside.png'), 'loaded'],
      [join(process.env.XDG_DATA_HOME, 'outside.png'), 'failed'],
      [join(coversDir, 'link.png'), 'failed'],
      [`${coversDir}/../outside.png`, 'failed'],
      [join(coversDir, 'sub', 'nested.png'), 'failed'],
      [join(coversDir, 'missing.png'), 'failed'],
    ];
    for (const [path, expected] of cases) {
      const r = await session.run(
        (p, load) => new Function(`return (${load})`)()(window.__orvHost.coverUrl(p)),
        path,
        loadImage.toString(),
      );
      assert.equal(r.ok, expected, path);
    }
  });

  test('navigation never leaves the page origin', async () => {
    writeFileSync(join(process.env.XDG_DATA_HOME, 'elsewhere.html'), '<p>elsewhere</p>');
    for (const target of ['about:blank', `file://${process.env.XDG_DATA_HOME}/elsewhere.html`, 'orvalin://cover/x']) {
      await session.run((t) => {
        window.location.href = t;
      }, target);
      await new Promise((res) => setTimeout(res, 500));
      assert.equal(await session.url(), 'orvalin://localhost/', target);
    }
    const r = await session.run(() => typeof window.__orvHost.call);
    assert.equal(r.ok, 'function');
  });

  test('the page keeps its local storage for the next start', async () => {
    const r = await session.run(() => {
      localStorage.setItem('orvalin_e2e', JSON.stringify({ kept: 'sì' }));
      return localStorage.getItem('orvalin_e2e');
    });
    assert.equal(r.ok, '{"kept":"sì"}');
    await session.keepScreenshot('main-window.png');
  });
});

describe('a second start', () => {
  test('finds the local storage of the first', async () => {
    const session = await openProgram();
    try {
      const r = await session.run(() => localStorage.getItem('orvalin_e2e'));
      assert.equal(r.ok, '{"kept":"sì"}');
    } finally {
      await session.close();
    }
  });
});

describe('start-up', () => {
  test('a set-up hook that cannot add its log sink ends the program with status 101', () => {
    // The data folder lies below a plain file, so the log folder cannot be made.
    const blocker = join(process.env.XDG_DATA_HOME, 'not-a-folder');
    writeFileSync(blocker, '');
    const r = spawnSync(binary, [], {
      env: { ...process.env, XDG_DATA_HOME: blocker },
      encoding: 'utf8',
      timeout: 30000,
    });
    assert.equal(r.status, 101, r.stderr);
    assert.match(r.stderr, /Failed to setup app: error encountered during setup hook: failed to initialize plugin `log`: /);
  });
});
