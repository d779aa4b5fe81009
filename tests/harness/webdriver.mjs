// A small WebDriver client over fetch, and the lifetime of one WebKitWebDriver process.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { tree } from './proc_cpu.mjs';

export const binary = process.env.ORVALIN_E2E_BINARY;
export const artifacts = process.env.ORVALIN_E2E_ARTIFACTS;

// Runs marnovik-cli on the data folder of XDG_DATA_HOME with one JSON line per call; the answers
// to calls, in the order they came.
export function runCli(lines, env = process.env) {
  const cli = join(dirname(binary), 'marnovik-cli');
  const r = spawnSync(cli, [], { input: lines.map((l) => JSON.stringify(l)).join('\n') + '\n', encoding: 'utf8', env, timeout: 60000 });
  if (r.status !== 0) throw new Error(`marnovik-cli ended with ${r.status}: ${r.stderr}`);
  return r.stdout.split('\n').filter((l) => l.startsWith('{"id"')).map((l) => JSON.parse(l));
}

// Signs the data folder of `env`'s XDG_DATA_HOME in to the music server at `url` as the fakes'
// user, the way a person would before starting the window.
export function signInWithCli(url, env = process.env) {
  const answers = runCli([
    { id: 1, cmd: 'set_server_url', args: { url } },
    { id: 2, cmd: 'profile_login', args: { username: 'mario', password: 'pw' } },
  ], env);
  const expected = [{ id: 1, ok: null }, { id: 2, ok: null }];
  if (JSON.stringify(answers) !== JSON.stringify(expected)) throw new Error(`signing in through marnovik-cli: ${JSON.stringify(answers)}`);
}

// Polls `check` (in this process) until it gives a value, which it answers; the time-out is only
// a last guard.
export async function until(check, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};
const killAll = (pids, signal) => {
  for (const pid of pids) {
    try {
      process.kill(pid, signal);
    } catch {
      // already gone
    }
  }
};

// Stops a child process and waits for it, at once if it has already ended; SIGKILL after 5 s.
export async function stopProcess(child, signal = 'SIGTERM') {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

// Drivers still running; a file that ends early (its time-out, a throw) takes their programs
// with it, so that no window outlives its test file and holds the run's output open.
const running = new Set();
process.on('exit', () => {
  for (const d of running) killAll([d.child.pid, ...tree(d.child.pid)], 'SIGKILL');
});
process.once('SIGTERM', () => process.exit(143));
process.once('SIGINT', () => process.exit(130));

const lostResult = (e) => /Could not parse script result/.test(String(e && e.message));
const staleElement = (e) => /stale element reference/.test(String(e && e.message));

// A page script's own limit: WebDriver's 30 s unless the run sets another (the benchmarks' long
// rounds on a slow machine).
const SCRIPT_LIMIT_MS = Number(process.env.ORVALIN_E2E_SCRIPT_MS) || 0;
// The last guard on one WebDriver call: a script or a window that never answers fails its test.
const CALL_LIMIT_MS = Math.max(180000, SCRIPT_LIMIT_MS + 60000);

export class Driver {
  // `rendering` ("software" or "hardware") overrides the run's ORVALIN_RENDERING for the windows
  // this driver starts.
  static async start({ rendering } = {}) {
    const port = await freePort();
    const env = rendering ? { ...process.env, ORVALIN_RENDERING: rendering } : process.env;
    const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      stdio: ['ignore', 'inherit', 'inherit'],
      env,
    });
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    running.add(driver);
    for (let i = 0; i < 100; i++) {
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
      try {
        const res = await fetch(`${driver.base}/status`);
        if (res.ok) return driver;
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    await driver.stop();
    throw new Error('WebKitWebDriver did not start');
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
  }

  // Stops the driver, then whatever it started that is still running (a window whose session
  // could not be closed).
  async stop() {
    running.delete(this);
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const started = tree(this.child.pid);
    await stopProcess(this.child);
    const left = started.filter(alive);
    if (left.length === 0) return;
    killAll(left, 'SIGTERM');
    for (let i = 0; i < 50 && left.some(alive); i++) await sleep(100);
    killAll(left.filter(alive), 'SIGKILL');
  }

  async send(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(CALL_LIMIT_MS),
    });
    const reply = await res.json();
    if (!res.ok) {
      const e = reply.value || {};
      throw new Error(`${method} ${path}: ${e.error}: ${e.message}`);
    }
    return reply.value;
  }

  // Starts the program itself as the automated browser.
  async newSession() {
    const value = await this.send('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
      },
    });
    const session = new Session(this, value.sessionId);
    if (SCRIPT_LIMIT_MS) await session.send('POST', '/timeouts', { script: SCRIPT_LIMIT_MS });
    return session;
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  send(method, path, body) {
    return this.driver.send(method, `/session/${this.id}${path}`, body);
  }

  url() {
    return this.send('GET', '/url');
  }

  // Runs `fn` in the page with `args`; its result (or a promise of it) comes back.
  run(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: typeof e === 'string' ? e : String(e && e.message || e), type: typeof e }));`;
    return this.send('POST', '/execute/async', { script, args });
  }

  // Runs `fn` in the page and answers its value; an error in the page fails the caller.
  async value(fn, ...args) {
    const r = await this.run(fn, ...args);
    if ('err' in r) throw new Error(`in the page: ${r.err}`);
    return r.ok;
  }

  // Runs `fn` in the page until it gives a value, which it answers. WebKitWebDriver now and then
  // loses the result of one script; a poll just looks again.
  waitFor(fn, what, timeoutMs = 10000) {
    return until(async () => {
      try {
        return (await this.run(fn)).ok;
      } catch (e) {
        if (lostResult(e)) return undefined;
        throw e;
      }
    }, what, timeoutMs);
  }

  // The answers, in ms, of a script that does nothing, asked every 20 ms for `ms`, slowest first.
  async answerTimes(ms) {
    const times = [];
    for (const end = Date.now() + ms; Date.now() < end; await sleep(20)) {
      const start = Date.now();
      await this.run(() => 1);
      times.push(Date.now() - start);
    }
    return times.sort((a, b) => b - a);
  }

  // How long the page holds its thread at the worst, asked every 20 ms for `ms`.
  async slowestAnswer(ms) {
    return (await this.answerTimes(ms))[0] ?? 0;
  }

  rect() {
    return this.send('GET', '/window/rect');
  }

  setRect(rect) {
    return this.send('POST', '/window/rect', rect);
  }

  screenshot() {
    return this.send('GET', '/screenshot');
  }

  close() {
    return this.send('DELETE', '');
  }

  async element(selector) {
    const el = await this.send('POST', '/element', { using: 'css selector', value: selector });
    return Object.values(el)[0];
  }

  // A list that the page draws again (the devices as the server tells them, say) may replace the
  // element between its finding and its click: found again, as a person clicks what is shown.
  async click(selector) {
    for (let tries = 1; ; tries++) {
      try {
        await this.send('POST', `/element/${await this.element(selector)}/click`, {});
        return;
      } catch (e) {
        if (tries === 3 || !staleElement(e)) throw e;
      }
    }
  }

  // Sizes the content area (what the page sees as its window), whatever the decorations take.
  async setContentSize(width, height) {
    for (let i = 0; i < 4; i++) {
      const inner = await this.run(() => [window.innerWidth, window.innerHeight]);
      const dw = width - inner.ok[0];
      const dh = height - inner.ok[1];
      if (dw === 0 && dh === 0) return;
      const rect = await this.rect();
      await this.setRect({ width: rect.width + dw, height: rect.height + dh }).catch(() => {});
    }
    const inner = await this.run(() => [window.innerWidth, window.innerHeight]);
    throw new Error(`the content area is ${inner.ok}, not ${width} x ${height}`);
  }

  // Keeps a screenshot among the run's artifacts, after two frames so the last change is drawn.
  // A page that paints without compositing was seen to leave a screenshot of a still page
  // unanswered: there something is repainted every frame while the screenshot is taken.
  async keepScreenshot(name) {
    if (!artifacts) return;
    // A theme eases its colours in, a view slides in: the picture shows where they end, however
    // slowly the frames come. Endless animations (a pulse, a marquee) are not waited for.
    await this.waitFor(() => {
      const finite = (a) => a.playState === 'running' && a.effect && Number.isFinite(a.effect.getComputedTiming().endTime);
      const moving = typeof document.getAnimations === 'function' ? document.getAnimations().filter(finite) : [];
      const ended = Promise.all(moving.map((a) => a.finished.catch(() => {})));
      return Promise.race([ended, new Promise((done) => setTimeout(done, 2000))]).then(() => true);
    }, 'the end of the transitions');
    await this.waitFor(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))), 'two frames');
    const light = (await this.run(() => {
      if (!document.documentElement.classList.contains('orv-leggero')) return false;
      const el = document.getElementById('currentTime');
      let n = 0;
      const step = () => {
        el.style.opacity = n++ % 2 ? '1' : '0.999';
        window.__orvRidisegno = requestAnimationFrame(step);
      };
      step();
      return true;
    })).ok;
    try {
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, name), Buffer.from(await this.screenshot(), 'base64'));
    } finally {
      if (light) {
        await this.run(() => {
          cancelAnimationFrame(window.__orvRidisegno);
          document.getElementById('currentTime').style.removeProperty('opacity');
        });
      }
    }
  }
}

// Starts WebKitWebDriver and the program (with `options` as Driver.start takes them), and waits
// until the page has finished its start-up.
export async function startPage(options) {
  const driver = await Driver.start(options);
  try {
    const session = await driver.newSession();
    await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the end of start-up', 20000);
    return { driver, session };
  } catch (e) {
    await driver.stop();
    throw e;
  }
}
