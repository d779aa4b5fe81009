// The password sign-in: from the click on "Accedi" to Home drawn with the server's 10,000 tracks,
// in the real window, against the floor: scan_library of the same list through marnovik-cli on
// the profile source, in the same run and against the same loopback server. Usage:
// node sign_in_bench.mjs MARNOVIK [ROUNDS] (under an X display, with XDG_DATA_HOME set).
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';

const binary = process.argv[2];
const ROUNDS = Number(process.argv[3] || 7);
const COUNT = 10000;
process.env.ORVALIN_E2E_BINARY = binary;
const { Driver } = await import('../../../tests/harness/webdriver.mjs');

function records(n) {
  const words = ('luna sole notte stella mare vento cuore amore strada fuoco pioggia cielo sogno tempo silenzio ' +
    'river night heart light fire dream road summer winter rain stone city shadow ocean dance').split(' ');
  const out = [];
  for (let i = 0; i < n; i++) {
    const w = (k) => words[(i * 7 + k * 13) % words.length];
    out.push({
      id: `srv-${String(i).padStart(6, '0')}`, title: `${w(1)[0].toUpperCase()}${w(1).slice(1)} ${w(2)} ${w(3)}`,
      artist: `Artista ${i % 340}`, album: `Album ${Math.floor(i / 10)}`, genre: ['Pop', 'Rock', 'Jazz', ''][i % 4],
      year: 1970 + (i % 55), durationSecs: 120 + ((i * 37) % 240) + 0.5, cover: null, addedAt: 1700000000 + i,
      sampleRate: 44100, format: 'mp3',
    });
  }
  return out;
}

// The music server: the sign-in, the 10,000 tracks, and an account with no extras.
const library = Buffer.from(JSON.stringify(records(COUNT)));
const server = createServer((req, res) => {
  const send = (status, body) => {
    res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
    res.end(body);
  };
  req.resume();
  req.on('end', () => {
    if (req.method === 'POST' && req.url === '/api/auth/login') return send(200, '{"token":"bench-token"}');
    if (req.method === 'GET' && req.url === '/api/library/tracks') return send(200, library);
    if (req.method === 'GET' && req.url === '/api/playlists') return send(200, '[]');
    if (req.method === 'GET' && (req.url === '/api/me/favorites' || req.url === '/api/me/history')) return send(200, '[]');
    return send(404, '{}');
  });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

// The floor: one marnovik-cli on a profile signed in at the same server; a round times
// scan_library from the line sent to its answer.
async function startFloor() {
  const cli = spawn(join(dirname(binary), 'marnovik-cli'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let buffered = '';
  const waiting = new Map();
  cli.stdout.on('data', (chunk) => {
    buffered += chunk;
    let at;
    while ((at = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, at);
      buffered = buffered.slice(at + 1);
      if (!line.startsWith('{"id"')) continue;
      const id = Number(/^\{"id":(\d+)/.exec(line)[1]);
      waiting.get(id)?.(line);
    }
  });
  let next = 0;
  const call = (cmd, args) => new Promise((resolve) => {
    const id = ++next;
    waiting.set(id, resolve);
    cli.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
  });
  await call('set_server_url', { url: base });
  const login = await call('profile_login', { username: 'bench', password: 'pw' });
  if (!login.includes('"ok":null')) throw new Error('floor sign-in failed: ' + login);
  return {
    async round() {
      const t0 = process.hrtime.bigint();
      const answer = await call('scan_library');
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      if (!answer.startsWith('{"id":' + next + ',"ok":[')) throw new Error('scan_library failed: ' + answer.slice(0, 200));
      return ms;
    },
    async stop() {
      await call('profile_logout');
      cli.stdin.end();
      await new Promise((r) => cli.once('exit', r));
    },
  };
}

// Runs in the page: signs out to the empty device source, then fills the form, clicks "Accedi"
// and waits for the greeting (the reload is done), switches to Home and waits for two frames.
async function oneSignIn() {
  const ui = window.MarnovikUI;
  await window.MarnovikAPI.profileLogout();
  await ui.reloadAfterSourceChange();
  ui.activateTab('profile');
  // The tab's own refresh of the profile page ends before the clock starts.
  await new Promise((done) => {
    const look = () => (document.getElementById('profileStatus').textContent === 'Non connesso' ? done() : setTimeout(look, 1));
    look();
  });
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  document.getElementById('profileUsernameInput').value = 'bench';
  document.getElementById('profilePasswordInput').value = 'pw';
  const toast = document.getElementById('toast');
  toast.textContent = '';
  const t0 = performance.now();
  document.getElementById('profileLoginConfirm').click();
  await new Promise((done) => {
    const look = () => (toast.textContent === 'Connesso al tuo account Tandrel.' ? done() : setTimeout(look, 1));
    look();
  });
  ui.activateTab('home');
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const ms = performance.now() - t0;
  return { ms, tracks: window.Marnovik.tracks.length };
}

async function startWindow() {
  const driver = await Driver.start();
  try {
    const session = await driver.newSession();
    await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the end of start-up', 30000);
    await session.run((url) => window.MarnovikAPI.setServerUrl(url), base);
    return {
      async round() {
        const r = await session.run(oneSignIn);
        if (r.err) throw new Error('sign-in round failed: ' + r.err);
        if (r.ok.tracks !== COUNT) throw new Error(`Home holds ${r.ok.tracks} tracks`);
        return r.ok.ms;
      },
      async stop() {
        await session.close();
        await driver.stop();
      },
    };
  } catch (e) {
    await driver.stop();
    throw e;
  }
}

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
let floorSide;
let windowSide;
try {
  floorSide = await startFloor();
  windowSide = await startWindow();
  // Rounds alternate, so that a change in the machine's load weighs on both sides alike; the
  // first of each warms connections and caches.
  const floorTimes = [];
  const pageTimes = [];
  for (let i = 0; i <= ROUNDS; i++) {
    const f = await floorSide.round();
    const p = await windowSide.round();
    if (i > 0) {
      floorTimes.push(f);
      pageTimes.push(p);
    }
  }
  const f = median(floorTimes);
  const p = median(pageTimes);
  console.log(`scan_library of ${COUNT} server tracks through marnovik-cli (floor): median ${f.toFixed(1)} ms`);
  console.log(`"Accedi" to Home drawn with ${COUNT} tracks in the window:        median ${p.toFixed(1)} ms`);
  console.log(`sign-in ratio (window / floor): ${(p / f).toFixed(2)}x (target <= 1.5x)`);
} finally {
  await windowSide?.stop();
  await floorSide?.stop();
  server.close();
}
