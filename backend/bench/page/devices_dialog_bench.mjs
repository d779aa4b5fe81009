// The devices dialog in the real web view, opened on a reply of 24,990 online devices (a list far
// longer than any account has) against the same dialog opened on a real account's two devices
// (the floor), in one run: the time from the click to the drawn and laid out rows, and how late
// a zero-delay timer set at that moment fires (the page answering once the dialog is drawn).
// Usage: node devices_dialog_bench.mjs (under an X display, with ORVALIN_E2E_BINARY naming the
// program).
import { Driver } from '../../../tests/harness/webdriver.mjs';
import { size } from './bench_size.mjs';

const DEVICES = size(24990, 200);
const ROUNDS = size(11, 1);
const TARGET_MS = 100;

// Runs in the page.
async function measure(devices, rounds) {
  const api = window.MarnovikAPI;
  const device = (i) => ({ id: 'dev_' + i, name: 'Dispositivo ' + i, platform: i % 2 ? 'android' : 'linux', online: true, isOutput: i === 1, state: i === 1 ? { title: 'Brano', artist: 'Gruppo', isPlaying: true } : null });
  const long = Array.from({ length: devices }, (_, i) => device(i));
  const short = [device(0), device(1)];
  let reply = short;
  api.remoteDevices = async () => reply;
  const $ = (id) => document.getElementById(id);
  const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];
  const tick = () => new Promise((done) => setTimeout(done, 0));

  async function open(list) {
    reply = list;
    $('devicesClose').click();
    $('devicesList').replaceChildren();
    void document.body.offsetHeight;
    const t0 = performance.now();
    $('devicesBtn').click();
    while ($('devicesList').children.length === 0) await tick();
    void document.body.offsetHeight;
    const drawn = performance.now();
    await tick();
    return { draw: drawn - t0, answer: performance.now() - drawn, rows: $('devicesList').children.length };
  }

  const floor = [];
  const whole = [];
  let rows = 0;
  for (let r = 0; r < rounds; r++) {
    floor.push(await open(short));
    const w = await open(long);
    whole.push(w);
    rows = w.rows;
  }
  $('devicesClose').click();
  const pick = (list, key) => median(list.map((x) => x[key]));
  return { floorDraw: pick(floor, 'draw'), floorAnswer: pick(floor, 'answer'), draw: pick(whole, 'draw'), answer: pick(whole, 'answer'), rows };
}

const driver = await Driver.start();
let session;
try {
  session = await driver.newSession();
  await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the page start-up', 30000);
  const r = await session.run(`async function (devices, rounds) { const measure = ${measure}; return measure(devices, rounds); }`, DEVICES, ROUNDS);
  if (!r.ok) throw new Error(r.err);
  const { floorDraw, floorAnswer, draw, answer, rows } = r.ok;
  console.log(`devices dialog on 2 devices (floor): drawn in ${floorDraw.toFixed(2)} ms, answering ${floorAnswer.toFixed(2)} ms later`);
  console.log(`devices dialog on ${DEVICES} devices (${rows} rows drawn): drawn in ${draw.toFixed(2)} ms, ${(draw / floorDraw).toFixed(2)}x`);
  console.log(`the page answers ${answer.toFixed(2)} ms after it is drawn (target under ${TARGET_MS} ms), ${(answer / Math.max(floorAnswer, 0.01)).toFixed(2)}x the floor's`);
} finally {
  await session?.close().catch(() => {});
  await driver.stop();
}
