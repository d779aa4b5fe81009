// The shell at its edges, in one window start: the cover protocol's refusals and a large cover
// served while the page keeps running, then a call answered only after the window has closed,
// which must end the process cleanly. The program runs under the address sanitizer when the
// build made that variant.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync,
  truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { deflateSync } from 'node:zlib';
import { Driver, Session, binary } from '../harness/webdriver.mjs';

assert.ok(binary, 'ORVALIN_E2E_BINARY names the program under test');
assert.ok(process.env.XDG_DATA_HOME, 'a fresh XDG_DATA_HOME is set for the run');

const program = process.env.ORVALIN_E2E_ASAN_BINARY || binary;
const dataHome = process.env.XDG_DATA_HOME;
const coversDir = join(dataHome, 'com.marnovik.app', 'covers');
const repoIcon = fileURLToPath(new URL('../../backend/icons/32x32.png', import.meta.url));
const coverCap = 32 * 1024 * 1024;

// A PNG of `width` x `height` RGBA pixels stored without compression, so its size is about
// 4 bytes a pixel; the pixels are not all alike, so a cut-off file would not decode.
function storedPng(width, height) {
  const crcTable = new Int32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c;
  });
  const crc = (buf) => {
    let c = -1;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ -1) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const row = 1 + width * 4;
  const raw = Buffer.alloc(row * height);
  for (let y = 0; y < height; y++) {
    for (let x = 1; x < row; x++) raw[y * row + x] = (x * 7 + y * 13) & 0xff;
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 0 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The page side of one image load: whether it arrived and decoded whole.
function loadImage(src) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => img.decode().then(() => resolve('loaded'), () => resolve('undecodable'));
    img.onerror = () => resolve('failed');
    img.src = src;
  });
}

// The address of a cover path with its last segment as given, already escaped.
function rawCoverUrl(folder, lastSegment) {
  return `orvalin://cover${folder.split('/').map(encodeURIComponent).join('/')}/${lastSegment}`;
}

describe('the shell at its edges', () => {
  let driver;
  let session;
  let outDir;

  before(async () => {
    mkdirSync(coversDir, { recursive: true });
    copyFileSync(repoIcon, join(coversDir, 'edges-plain.png'));
    copyFileSync(repoIcon, join(dataHome, 'edges-beside.png'));
    symlinkSync(join(coversDir, 'edges-plain.png'), join(coversDir, 'edges-alias.png'));
    symlinkSync(join(dataHome, 'edges-beside.png'), join(coversDir, 'edges-escape.png'));
    mkdirSync(join(coversDir, 'edges-sub'), { recursive: true });
    copyFileSync(repoIcon, join(coversDir, 'edges-sub', 'edges-nested.png'));
    assert.equal(spawnSync('mkfifo', [join(coversDir, 'edges-pipe.png')]).status, 0, 'mkfifo');
    // The icon with zeros after its end: readable at the cap, refused one byte past it.
    for (const [name, size] of [['edges-at-cap.png', coverCap], ['edges-over-cap.png', coverCap + 1]]) {
      copyFileSync(repoIcon, join(coversDir, name));
      truncateSync(join(coversDir, name), size);
    }
    const big = storedPng(2560, 2048);
    assert.ok(big.length >= 20 * 1024 * 1024 && big.length < coverCap, `big cover of ${big.length} bytes`);
    writeFileSync(join(coversDir, 'edges-big.png'), big);

    // The driver starts the program through this script, which keeps its exit status and its
    // output for the last check (the driver itself may end the browser it started by force).
    outDir = mkdtempSync(join(tmpdir(), 'orv-e2e-edges-'));
    const wrapper = join(outDir, 'program.sh');
    const q = (s) => `'${s.replaceAll("'", "'\\''")}'`;
    // Leak checks do not apply: the program ends with _exit, leaving what the system takes back.
    writeFileSync(wrapper, `#!/bin/sh
(
  ASAN_OPTIONS=detect_leaks=0 ${q(program)} "$@" >${q(join(outDir, 'stdout'))} 2>${q(join(outDir, 'stderr'))}
  echo $? >${q(join(outDir, 'status.part'))} && mv ${q(join(outDir, 'status.part'))} ${q(join(outDir, 'status'))}
) &
wait $!
`);
    chmodSync(wrapper, 0o755);

    driver = await Driver.start();
    const value = await driver.send('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] } } },
    });
    session = new Session(driver, value.sessionId);
    await session.waitFor(() => document.readyState === 'complete' && !!window.__orvHost, 'the page and its host');
  });

  after(async () => {
    await session?.close().catch(() => {});
    await driver?.stop();
    if (outDir) rmSync(outDir, { recursive: true, force: true });
  });

  test('covers: only plain files of the covers folder within the cap load', async () => {
    const cases = [
      [{ path: join(coversDir, 'edges-plain.png') }, 'loaded'],
      [{ path: join(coversDir, 'edges-at-cap.png') }, 'loaded'],
      [{ path: join(coversDir, 'edges-over-cap.png') }, 'failed'],
      [{ path: join(coversDir, 'edges-alias.png') }, 'failed'], // a link, even to a cover
      [{ path: join(coversDir, 'edges-escape.png') }, 'failed'],
      [{ path: join(coversDir, 'edges-pipe.png') }, 'failed'], // a FIFO nobody writes: no wait
      [{ path: join(coversDir, 'edges-sub', 'edges-nested.png') }, 'failed'],
      [{ path: `${coversDir}/../edges-beside.png` }, 'failed'],
      [{ url: rawCoverUrl(coversDir, '..%2Fedges-beside.png') }, 'failed'],
      [{ url: rawCoverUrl(coversDir, 'edges-sub%2Fedges-nested.png') }, 'failed'],
      [{ url: rawCoverUrl(coversDir, '%2E%2E%2Fedges-beside.png') }, 'failed'],
      [{ url: rawCoverUrl(coversDir, 'edges-plain.png%00.png') }, 'failed'],
      [{ path: join(coversDir, 'edges-missing.png') }, 'failed'],
      [{ path: join(dataHome, 'edges-beside.png') }, 'failed'],
    ];
    for (const [where, expected] of cases) {
      const r = await session.run(
        (w, load) => new Function(`return (${load})`)()(w.url || window.__orvHost.coverUrl(w.path)),
        where,
        loadImage.toString(),
      );
      assert.equal(r.ok, expected, JSON.stringify(where));
    }
  });

  test('covers: a 20 MiB picture arrives whole while the page and the bridge keep running', async () => {
    const r = await session.run(
      async (url, load) => {
        let ticks = 0;
        const timer = setInterval(() => ticks++, 5);
        let answered = 0;
        let loading = true;
        const calls = (async () => {
          while (loading) {
            await window.__orvHost.call('get_app_info', {});
            if (loading) answered++;
          }
        })();
        const started = ticks;
        const result = await new Function(`return (${load})`)()(url);
        loading = false;
        clearInterval(timer);
        await calls;
        return { result, ticks: ticks - started, answered };
      },
      await session.run((p) => window.__orvHost.coverUrl(p), join(coversDir, 'edges-big.png')).then((v) => v.ok),
      loadImage.toString(),
    );
    assert.equal(r.ok.result, 'loaded');
    assert.ok(r.ok.ticks > 0, `the page's timer ran during the load: ${JSON.stringify(r.ok)}`);
    assert.ok(r.ok.answered > 0, `bridge calls were answered during the load: ${JSON.stringify(r.ok)}`);
    const size = await session.run(
      (p) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
        img.onerror = () => resolve(null);
        img.src = window.__orvHost.coverUrl(p);
      }),
      join(coversDir, 'edges-big.png'),
    );
    assert.deepEqual(size.ok, [2560, 2048]);
  });

  test('a call answered after the window has closed ends the process cleanly', async () => {
    const r = await session.run(() => {
      // Not awaited: its answer comes only once the main loop has ended.
      window.__orvHost.call('__orv_test_answer_after_loop', {});
      return true;
    });
    assert.equal(r.ok, true);
    await session.send('DELETE', '/window').catch(() => {});
    const statusFile = join(outDir, 'status');
    for (let i = 0; i < 300 && !existsSync(statusFile); i++) await sleep(100);
    assert.ok(existsSync(statusFile), 'the program ended');
    const stderr = readFileSync(join(outDir, 'stderr'), 'utf8');
    assert.equal(readFileSync(statusFile, 'utf8').trim(), '0', stderr);
    assert.match(stderr, /__orv_test_answer_after_loop answered after the loop/);
    // Test builds say so when the bridge touches WebKit off the GTK thread or after the loop.
    assert.doesNotMatch(stderr, /WebKit called|AddressSanitizer|runtime error|CRITICAL|Segmentation/);
  });
});
