// The remote control's cost: two idle instances signed in to the fake music server (holding each
// heartbeat 25 s) against two idle instances on the device source, in the same run, as CPU time
// of each program and its web processes (from /proc); then the latency of a command sent from one
// signed-in instance until the other's player is called, against a bare HTTP round trip to the
// fake; then the heartbeats a second each signed-in instance sends to a relay that answers every
// heartbeat at once with a command, and to one that answers at once with nothing.
// Usage: node remote_bench.mjs BINARY FAKE_SERVER [SECONDS [RATE_SECONDS]], with marnovik-cli
// beside BINARY; needs an X display.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const [binary, fakeServer, secondsArg, rateArg] = process.argv.slice(2);
if (!binary || !fakeServer) {
  console.error('usage: remote_bench.mjs BINARY FAKE_SERVER [SECONDS]');
  process.exit(2);
}
const seconds = Number(secondsArg) || 120;
const rateSeconds = Number(rateArg) || 15;
const commands = 20;
process.env.ORVALIN_E2E_BINARY = binary;
process.env.ORVALIN_TEST_HOOKS = '1';
const { Driver, signInWithCli, until } = await import('../../../tests/harness/webdriver.mjs');
const { ticksPerSecond, tree, ticksOf } = await import('../../../tests/harness/proc_cpu.mjs');

// The CPU seconds of the processes below `root` (the program and its web processes) alive at
// both readings, from the first reading to now.
function cpuSince(first) {
  let ticks = 0;
  for (const [pid, t] of ticksOf([...first.keys()])) ticks += t - first.get(pid);
  return ticks / ticksPerSecond;
}
const reading = (root) => ticksOf(tree(root));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const work = mkdtempSync(join(tmpdir(), 'orv-remote-bench-'));
const fake = spawn(fakeServer, ['--remote-hold-ms=25000'], { stdio: ['ignore', 'pipe', 'inherit'] });
const instances = [];
try {
  let out = '';
  fake.stdout.on('data', (d) => (out += d));
  const server = await until(() => out.includes('\n') && out.split('\n')[0], 'the fake music server');

  async function start(name, signedIn) {
    const home = join(work, name);
    mkdirSync(home, { recursive: true });
    if (signedIn) signInWithCli(server, { ...process.env, XDG_DATA_HOME: home });
    process.env.XDG_DATA_HOME = home;
    const driver = await Driver.start();
    const session = await driver.newSession();
    const instance = { name, signedIn, driver, session };
    instances.push(instance);
    await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the end of start-up', 60000);
    // Side by side, none covering another: a covered page is throttled, which is not idle use.
    const k = instances.length - 1;
    await session.setRect({ x: (k % 2) * 1300, y: Math.floor(k / 2) * 900 }).catch(() => {});
    instance.id = (await session.run(() => localStorage.getItem('orvalin_device_id'))).ok;
    return instance;
  }

  const [p1, p2] = [await start('profilo-1', true), await start('profilo-2', true)];
  await start('dispositivo-1', false);
  await start('dispositivo-2', false);
  // Both signed-in instances are registered before the window opens.
  await until(async () => {
    const list = await (await fetch(server + '/api/remote/devices')).json();
    return [p1.id, p2.id].every((id) => list.some((d) => d.id === id && d.online));
  }, 'both signed-in instances at the server', 60000);
  await sleep(3000);

  const before = instances.map((i) => reading(i.driver.child.pid));
  await sleep(seconds * 1000);
  const used = instances.map((i, k) => cpuSince(before[k]));
  const share = (pick) => {
    const xs = instances.map((inst, k) => [inst, used[k]]).filter(([inst]) => pick(inst)).map(([, u]) => u);
    return (xs.reduce((a, b) => a + b, 0) / xs.length / seconds) * 100;
  };
  for (const [k, inst] of instances.entries()) {
    console.log(`${inst.name}: ${used[k].toFixed(2)} s of CPU in ${seconds} s (${((used[k] / seconds) * 100).toFixed(3)} % of a core)`);
  }
  const on = share((i) => i.signedIn);
  const off = share((i) => !i.signedIn);
  console.log(`remote control idle: ${on.toFixed(3)} % of a core per instance, device source ${off.toFixed(3)} %, added ${(on - off).toFixed(3)} % (target <= 0.1 %)`);

  // Latency: p1 sends "volume" to p2; p2 notes when its player is called.
  await p2.session.run(() => {
    const api = window.MarnovikAPI;
    const real = api.setVolume;
    window.__arrivi = [];
    api.setVolume = (...args) => {
      window.__arrivi.push(Date.now());
      return real(...args);
    };
  });
  const latencies = [];
  for (let n = 0; n < commands; n++) {
    const sent = (await p1.session.run((id, v) => {
      const t = Date.now();
      return window.MarnovikAPI.remoteCommand(id, 'volume', v).then(() => t);
    }, p2.id, n % 2 ? 40 : 60)).ok;
    const arrived = await p2.session.waitFor(() => window.__arrivi.length > 0 && window.__arrivi.shift(), 'the command at the other instance', 30000);
    latencies.push(arrived - sent);
    // The receiver's loop is back to waiting before the next one.
    await sleep(400);
  }
  const floors = [];
  for (let n = 0; n < commands; n++) {
    const t = performance.now();
    await (await fetch(server + '/api/remote/devices')).arrayBuffer();
    floors.push(performance.now() - t);
  }
  const lat = median(latencies);
  const floor = median(floors);
  console.log(`command to the other instance's player: median ${lat.toFixed(1)} ms (target <= 100 ms); bare HTTP round trip to the fake ${floor.toFixed(2)} ms; ratio ${(lat / floor).toFixed(1)}x`);

  // Heartbeats counted where the page sends them, over a window after the relay changed its ways.
  for (const p of [p1, p2]) {
    await p.session.run(() => {
      const api = window.MarnovikAPI;
      const real = api.remoteHeartbeat;
      window.__battiti = 0;
      api.remoteHeartbeat = (...args) => {
        window.__battiti += 1;
        return real(...args);
      };
    });
  }
  const mode = async (m) => {
    const r = await fetch(server + '/e2e/remote-mode', { method: 'PUT', body: m });
    if (r.status !== 204) throw new Error(`the fake refused the relay mode ${m}: ${r.status}`);
  };
  const rate = async (m) => {
    await mode(m);
    await sleep(3000);
    const counts = async () => Promise.all([p1, p2].map(async (p) => (await p.session.run(() => window.__battiti)).ok));
    const first = await counts();
    const t = performance.now();
    await sleep(rateSeconds * 1000);
    const last = await counts();
    const span = (performance.now() - t) / 1000;
    return last.map((n, k) => (n - first[k]) / span);
  };
  const fmt = (xs) => xs.map((x) => x.toFixed(2)).join(' and ');
  const busy = await rate('command');
  console.log(`relay answering every heartbeat at once with a command: ${fmt(busy)} heartbeats a second per instance (target <= 2)`);
  const idle = await rate('empty');
  console.log(`relay answering every heartbeat at once with nothing: ${fmt(idle)} heartbeats a second per instance (target 1)`);
  await mode('contract');
} finally {
  for (const i of instances) {
    await i.session.close().catch(() => {});
    await i.driver.stop();
  }
  fake.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
