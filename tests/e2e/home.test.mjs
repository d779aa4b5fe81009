// Home in the real window: on the device source a small generated library gives the greeting,
// the spotlight and its rows, and two hearts from the track menu become the favourites'
// spotlight and row; on the profile source a loopback music server of this file's own gives the
// statistics; held by a stand-in before the server, the Home is drawn without them until they
// come; a library that did not arrive is said; then, with the server stopped, the network band,
// and "Riprova" once it is back. Screenshots of the wide and narrow layout and of the light theme
// are kept.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer, request } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { binary, runCli, signInWithCli, startPage, stopProcess } from '../harness/webdriver.mjs';
import { settingsNaming, writeTracks } from '../harness/sound.mjs';

const work = mkdtempSync(join(tmpdir(), 'orv-e2e-home-'));
after(() => rmSync(work, { recursive: true, force: true }));

const sections = (session) =>
  session.run(() => [...document.querySelectorAll('#homeContent > .home-section')].map((s) => s.querySelector('.section-title').textContent));
// A loopback stand-in before the music server that passes every call on, but holds the
// statistics from `hold()` until `release()`: a server slow on one call only.
function holdingProxy(target) {
  let holding = false;
  const held = [];
  const server = createServer((req, res) => {
    const pass = () => {
      const up = request(target + req.url, { method: req.method, headers: { ...req.headers, host: new URL(target).host } }, (r) => {
        res.writeHead(r.statusCode, r.headers);
        r.pipe(res);
      });
      up.on('error', () => res.destroy());
      req.pipe(up);
    };
    if (holding && req.url.startsWith('/api/me/stats')) held.push(pass);
    else pass();
  });
  return {
    url: () => new Promise((done) => server.listen(0, '127.0.0.1', () => done(`http://127.0.0.1:${server.address().port}`))),
    hold: () => (holding = true),
    held: () => held.length,
    release: () => {
      holding = false;
      for (const pass of held.splice(0)) pass();
    },
    close: () => {
      server.closeAllConnections();
      return new Promise((done) => server.close(done));
    },
  };
}

// The statistics bar's first cell once `gone` (a band or a note the bar replaces) has left.
const firstStatCell = (session, gone, what) =>
  session.waitFor(`function () {
    if (document.querySelector(${JSON.stringify(gone)})) return null;
    const cell = document.querySelector('#homeContent .home-stat-cell');
    return cell ? cell.textContent : null;
  }`, what, 15000);
const spotlight = (session) =>
  session.run(() => {
    const r = document.querySelector('#homeContent .home-riflettore');
    return r && { eyebrow: r.querySelector('.rif-occhiello').textContent, title: r.querySelector('.rif-titolo').textContent };
  });

async function screenshots(session, name) {
  await session.setContentSize(1280, 860);
  await session.keepScreenshot(`home-${name}-wide.png`);
  // The lower rows: the charts and the statistics bar.
  await session.run(() => {
    document.querySelector('main.content').scrollTop = 1e6;
  });
  await session.keepScreenshot(`home-${name}-wide-end.png`);
  await session.run(() => {
    document.querySelector('main.content').scrollTop = 0;
  });
  await session.setContentSize(600, 860);
  await session.keepScreenshot(`home-${name}-narrow.png`);
  await session.setContentSize(1280, 860);
  const before = await session.run(() => {
    const tema = window.MarnovikSettings.get().tema;
    window.MarnovikSettings.set({ tema: 'avorio' });
    return tema;
  });
  await session.keepScreenshot(`home-${name}-light.png`);
  await session.run((tema) => window.MarnovikSettings.set({ tema }), before.ok);
}

describe('Home on the device source', () => {
  const LIBRARY = [
    { file: 'aurora.mp3', title: 'Aurora', artist: 'Nina Rossi', album: 'Mattino', year: '2019', genre: 'Rock', freq: 440 },
    { file: 'bosco.mp3', title: 'Bosco', artist: 'Nina Rossi', album: 'Mattino', year: '2019', genre: 'Rock', freq: 523 },
    { file: 'cometa.mp3', title: 'Cometa', artist: 'Leo', album: 'Sera', year: '2021', genre: 'Pop', freq: 330 },
    { file: 'duna.mp3', title: 'Duna', artist: 'Orsa', album: 'Cielo', year: '2020', genre: 'Pop', freq: 660 },
  ];
  let driver;
  let session;
  before(async () => {
    process.env.XDG_DATA_HOME = join(work, 'device-data');
    const music = join(work, 'Musica');
    writeTracks(work, music, LIBRARY.map((t) => ({ ...t, tone: ['4', 'sine', String(t.freq), 'vol', '0.5'] })), {});
    settingsNaming(process.env.XDG_DATA_HOME, music);
    ({ driver, session } = await startPage());
    await session.setContentSize(1280, 860);
  });
  after(async () => {
    await session?.close().catch(() => {});
    await driver?.stop();
  });

  test('the greeting, the spotlight and its rows after the scan', async () => {
    const head = await session.waitFor(() => {
      const sub = document.getElementById('homeSubtitle').textContent;
      return sub && document.querySelector('#homeContent .home-riflettore') ? [document.getElementById('homeGreeting').textContent, sub] : null;
    }, 'Home drawn from the library', 15000);
    assert.match(head[0], /^(Buonanotte|Buongiorno|Buon pomeriggio|Buonasera)$/);
    assert.equal(head[1], '4 brani nella tua libreria');
    // The files are new, but the registry's first filling dates them by their own file time.
    const spot = await spotlight(session);
    assert.equal(spot.ok.eyebrow, 'Appena arrivato');
    assert.deepEqual(await sections(session).then((r) => r.ok), ['Nuove aggiunte', 'Esplora artisti']);
    const xl = await session.run(() => [...document.querySelectorAll('#homeContent .cat-row-xl')].map((r) => r.closest('.home-section').querySelector('.section-title').textContent));
    assert.deepEqual(xl.ok, ['Nuove aggiunte']);
    await screenshots(session, 'device');
  });

  test('two hearts from the track menu become the spotlight and the favourites row', async () => {
    for (const n of [0, 1]) {
      // The menu button shows on hover; the click is the one it would get.
      await session.run((i) => document.querySelectorAll('#homeContent .home-section .cat-kebab')[i].click(), n);
      await session.waitFor(() => !document.getElementById('contextMenu').classList.contains('hidden'), 'the track menu');
      await session.click('#ctxFavBtn');
    }
    const spot = await session.waitFor(() => {
      const e = document.querySelector('#homeContent .rif-occhiello');
      return e && e.textContent === 'Dai tuoi preferiti' ? e.textContent : null;
    }, 'the favourites spotlight after the delayed redraw', 10000);
    assert.equal(spot, 'Dai tuoi preferiti');
    const rows = await sections(session);
    assert.ok(rows.ok.includes('I tuoi preferiti'), rows.ok.join());
    const favs = await session.run(() =>
      [...document.querySelectorAll('#homeContent .home-section')].find((s) => s.querySelector('.section-title').textContent === 'I tuoi preferiti').querySelectorAll('.cat-card').length);
    assert.equal(favs.ok, 1);
    await screenshots(session, 'device-favourites');
  });
});

describe('Home on the profile source', () => {
  const fakeBinary = binary && join(dirname(binary), 'orv_fake_music_server');
  const record = (i, plays) => ({ id: `srv-${i}`, title: `Brano del server ${i}`, artist: `Artista ${i % 3}`, album: 'Album', durationSecs: 180, cover: null, plays });
  const STATS = JSON.stringify({
    recent: [record(3), record(5), record(7)],
    topTracks: [record(2, 120), record(4, 80), record(6, 33)],
    // The first playlist the server makes (in `before`), and one it does not hold, which no card offers.
    topPlaylists: [{ id: 'srv-pl-1', title: 'Serate <i>lunghe</i>', cover: null, plays: 44 }, { id: 'sparita', title: 'Sparita', cover: null, plays: 40 }],
    topArtists: [{ name: 'Artista 1', plays: 210, cover: null }, { name: 'Artista 2', plays: 90, cover: null }],
    totalListens: 1234,
    distinctTracks: 87,
  });
  let fake = null;
  let driver;
  let session;

  // Its own server, so that stopping it touches no other suite.
  async function startFake() {
    const child = spawn(fakeBinary, [], { env: { ...process.env, ORVALIN_FAKE_STATS: STATS }, stdio: ['ignore', 'pipe', 'inherit'] });
    const url = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (c) => {
        out += c;
        if (out.includes('\n')) resolve(out.split('\n')[0].trim());
      });
      child.once('exit', (code) => reject(new Error(`the fake music server ended with ${code}`)));
    });
    fake = { child, url };
    return url;
  }
  async function stopFake() {
    if (!fake) return;
    const { child } = fake;
    fake = null;
    await stopProcess(child);
  }

  before(async () => {
    process.env.XDG_DATA_HOME = join(work, 'profile-data');
    const url = await startFake();
    signInWithCli(url);
    const made = runCli([{ id: 1, cmd: 'create_playlist', args: { title: 'Serate <i>lunghe</i>', description: '' } }]);
    assert.equal(made[0].ok.id, 'srv-pl-1', JSON.stringify(made));
    ({ driver, session } = await startPage());
    await session.setContentSize(1280, 860);
  });
  after(async () => {
    await session?.close().catch(() => {});
    await driver?.stop();
    await stopFake();
  });

  test('the statistics sections, the badge and "1.234 ascolti"', async () => {
    const bar = await session.waitFor(() => {
      const cells = [...document.querySelectorAll('#homeContent .home-stat-cell')].map((c) => c.textContent);
      return cells.length ? cells : null;
    }, 'the statistics bar', 15000);
    assert.deepEqual(bar, ['1.234ascolti', '87brani diversi', '12in libreria']);
    const head = await session.run(() => [document.getElementById('homeGreeting').textContent, !document.getElementById('homeMaxBadge').classList.contains('hidden')]);
    assert.match(head.ok[0], /, mario$/);
    assert.equal(head.ok[1], true);
    assert.equal((await spotlight(session)).ok.eyebrow, 'Riprendi da dove eri');
    const rows = (await sections(session)).ok;
    for (const s of ['Ascoltati di recente', 'Playlist che ascolti di più', 'I brani che ascolti di più', 'Artisti che ascolti di più']) assert.ok(rows.includes(s), `${s} in ${rows}`);
    const playlist = await session.run(() =>
      [...document.querySelectorAll('#homeContent .cat-card:not(.cat-card-sm)')].filter((c) => !c.querySelector('.round')).map((c) => c.querySelector('.cat-name').textContent));
    assert.deepEqual(playlist.ok, ['Serate <i>lunghe</i>']);
    await screenshots(session, 'profile');
  });

  test('a slow statistics answer holds only its own part; an account library that did not arrive says so', async () => {
    // The same server behind a stand-in that holds the statistics; a library of its own in the
    // page, so that no statistics of the one before stand in for them.
    const proxy = holdingProxy(fake.url);
    after(() => proxy.close());
    const through = await session.run((u) => window.MarnovikAPI.setServerUrl(u), await proxy.url());
    assert.equal(through.err, undefined);
    proxy.hold();
    await session.run(() => {
      window.Marnovik.tracks = window.Marnovik.tracks.slice();
    });
    await session.click('.tab[data-tab="home"]');
    const waiting = await session.waitFor(() => {
      const note = document.querySelector('#homeContent .home-attesa');
      return note && document.querySelector('#homeContent .home-riflettore') ? note.textContent : null;
    }, 'the Home drawn while its statistics wait', 15000);
    assert.equal(waiting, "Carico le statistiche dell'account…");
    await session.run(() => {
      document.querySelector('#homeContent .home-attesa').scrollIntoView();
    });
    await session.keepScreenshot('home-profile-waiting-wide.png');
    assert.equal(proxy.held(), 1);
    proxy.release();
    const bar = await firstStatCell(session, '#homeContent .home-attesa', 'the statistics filled in');
    const home = await session.run((u) => window.MarnovikAPI.setServerUrl(u), fake.url);
    assert.equal(home.err, undefined);
    assert.equal(bar, '1.234ascolti');

    // The library gone from the page (a load that failed): no card offers a track.
    const before = await session.run(() => {
      const tracce = window.Marnovik.tracks;
      window.Marnovik.tracks = [];
      return tracce.length;
    });
    await session.click('.tab[data-tab="home"]');
    const box = await session.waitFor(() => {
      const t = document.querySelector('#homeContent .stato-vuoto .sv-titolo');
      return t && !document.querySelector('#homeContent .home-riflettore, #homeContent .rank-row') ? t.textContent : null;
    }, 'the state of the missing library', 15000);
    assert.equal(box, "La libreria dell'account non è arrivata");
    await screenshots(session, 'profile-no-library');
    // The theme's restoring redraws the Home: the button of the drawing shown then.
    await session.waitFor(() => {
      const b = document.querySelector('#homeContent .stato-vuoto .sv-azione');
      return b ? (b.click(), true) : null;
    }, 'the button to try again');
    const back = await session.waitFor(() => (window.Marnovik.tracks.length && document.querySelector('#homeContent .home-riflettore') ? window.Marnovik.tracks.length : null), 'the library loaded again', 15000);
    assert.equal(back, before.ok);
  });

  test('with the server stopped the band, and "Riprova" once it is back', async () => {
    await stopFake();
    await session.click('.tab[data-tab="home"]');
    const band = await session.waitFor(() => {
      const b = document.querySelector('#homeContent > .home-rete');
      return b ? b.textContent : null;
    }, 'the network band', 15000);
    assert.equal(band, 'Non riesco a raggiungere il server: questi sono i dati salvati su questo dispositivo. Riprova');
    const rows = (await sections(session)).ok;
    assert.ok(rows.includes('Esplora artisti'), rows.join());
    await session.setContentSize(1280, 860);
    await session.keepScreenshot('home-profile-offline-wide.png');
    // Back, on a new port: the stored address follows it.
    const url = await startFake();
    const set = await session.run((u) => window.MarnovikAPI.setServerUrl(u), url);
    assert.equal(set.err, undefined);
    await session.click('#homeContent .home-rete button');
    const bar = await firstStatCell(session, '#homeContent .home-rete', 'the statistics again');
    assert.equal(bar, '1.234ascolti');
  });
});
