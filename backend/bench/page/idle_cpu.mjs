// An idle window signed in to the fake music server, its Home showing the MAX badge, against an
// idle window on the device source, one after the other in the same run: CPU of the program and
// its web processes from /proc, the program (UI) and the web processes apart.
// Usage: node idle_cpu.mjs BINARY FAKE_SERVER [SECONDS], with marnovik-cli beside BINARY; needs an
// X display.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const [binary, fakeServer, secondsArg] = process.argv.slice(2);
if (!binary || !fakeServer) {
  console.error('usage: idle_cpu.mjs BINARY FAKE_SERVER [SECONDS]');
  process.exit(2);
}
const seconds = Number(secondsArg) || 30;
process.env.ORVALIN_E2E_BINARY = binary;
process.env.ORVALIN_TEST_HOOKS = '1';
const { startPage, signInWithCli, until } = await import('../../../tests/harness/webdriver.mjs');
const { cpuByName, tree } = await import('../../../tests/harness/proc_cpu.mjs');

const sum = (m) => [...m.values()].reduce((a, b) => a + b, 0);
const web = (m) => [...m].filter(([n]) => n.startsWith('WebKit')).reduce((a, [, v]) => a + v, 0);
const show = (m) => `${sum(m).toFixed(2)} % (UI ${(m.get('marnovik') || 0).toFixed(2)}, web ${web(m).toFixed(2)})`;

const work = mkdtempSync(join(tmpdir(), 'orv-idle-cpu-'));
// The fake holds each remote-control poll 25 s, as a server with nothing to say does.
const fake = spawn(fakeServer, ['--remote-hold-ms=25000'], { stdio: ['ignore', 'pipe', 'inherit'] });
try {
  let out = '';
  fake.stdout.on('data', (d) => (out += d));
  const server = await until(() => out.includes('\n') && out.split('\n')[0], 'the fake music server');

  async function idle(name, signedIn) {
    const home = join(work, name);
    mkdirSync(home, { recursive: true });
    process.env.XDG_DATA_HOME = home;
    if (signedIn) signInWithCli(server);
    const { driver, session } = await startPage();
    try {
      await session.setContentSize(1200, 800);
      const badge = signedIn
        ? await session.waitFor(() => !document.getElementById('homeMaxBadge').classList.contains('hidden'), 'the MAX badge', 30000)
        : false;
      const light = (await session.run(() => document.documentElement.classList.contains('orv-leggero'))).ok;
      // The start-up's own work (library, favourites, statistics) is over by then.
      await sleep(10000);
      return { cpu: await cpuByName(tree(driver.child.pid), seconds), badge, light };
    } finally {
      await session.close().catch(() => {});
      await driver.stop();
    }
  }

  const device = await idle('device', false);
  const signed = await idle('profile', true);
  console.log(`idle windows over ${seconds} s each (${signed.light ? 'software GL: the light page' : 'composited'}), % of one core`);
  console.log(`  signed in, MAX badge ${signed.badge ? 'shown' : 'NOT shown'}: ${show(signed.cpu)}`);
  console.log(`  device source:                ${show(device.cpu)}`);
  console.log(`  added by the signed-in Home: ${(sum(signed.cpu) - sum(device.cpu)).toFixed(2)} % (target <= 0.5 %)`);
} finally {
  fake.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
