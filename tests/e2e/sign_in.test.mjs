// The device-code sign-in and the new-version banner in the real window, against the loopback
// music server, identity server and release endpoint that scripts/e2e runs. There is no browser
// here, so the confirmation page is "opened" by the test approving the code at the fake.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Driver, until } from '../harness/webdriver.mjs';

const music = process.env.ORVALIN_E2E_MUSIC_SERVER;
const identity = process.env.ORVALIN_E2E_IDENTITY_SERVER;
const release = process.env.ORVALIN_E2E_RELEASE_SERVER;
const skip = music && identity && release ? false : 'no loopback servers (scripts/e2e starts them)';

// A signed-out data folder of its own, with no server address stored.
const home = mkdtempSync(join(tmpdir(), 'orvalin-sign-in-'));
process.env.XDG_DATA_HOME = home;

const post = (url, body) => fetch(url, { method: 'POST', body: JSON.stringify(body) });
const checks = async () => Number(await (await fetch(release + '/test/checks')).text());

let driver;
let session;
let started;
async function start() {
  session = await driver.newSession();
  await session.waitFor(() => document.documentElement.dataset.pronto === '1', 'the end of start-up', 30000);
  started = Date.now();
  await session.setContentSize(1200, 800);
}

before(async () => {
  if (skip) return;
  const r = await post(release + '/test/release', { version: '4.5.0', url: 'https://www.vey.example/orvalin/4.5.0', notes: '' });
  assert.equal(r.status, 204);
  driver = await Driver.start();
  await start();
});
after(async () => {
  await session?.close().catch(() => {});
  await driver?.stop();
  if (release) await post(release + '/test/release', { version: '0.0.0', url: '', notes: '' }).catch(() => {});
  rmSync(home, { recursive: true, force: true });
});

describe('the new-version banner and the device-code sign-in', { skip }, () => {
  test('the data folder the program makes on a fresh home is its owner\'s from the start', () => {
    const app = join(home, 'com.marnovik.app');
    assert.equal((statSync(app).mode & 0o777).toString(8), '700');
    assert.equal((statSync(join(app, 'webview')).mode & 0o777).toString(8), '700');
    const log = readFileSync(join(app, 'logs', 'Orvalin.log'), 'utf8');
    assert.doesNotMatch(log, /accessibile ad altri utenti/);
  });

  test('a release of 4.5.0 shows the banner a few seconds after start; "Non ora" dismisses it', async () => {
    const r = await session.waitFor(() => {
      const b = document.getElementById('updateBanner');
      if (b.classList.contains('hidden')) return null;
      return { title: document.getElementById('updateTitolo').textContent, sub: document.getElementById('updateSotto').textContent };
    }, 'the update banner', 15000);
    assert.deepEqual(r, { title: 'Orvalin \u20684.5.0\u2069 è disponibile', sub: 'Hai la versione \u20684.4.0\u2069.' });
    // Three seconds after the module loaded, which is before the end of start-up.
    assert.ok(Date.now() - started < 6000, `the banner came ${Date.now() - started} ms after start-up`);
    await session.keepScreenshot('update-banner.png');
    await session.setContentSize(600, 800);
    await session.keepScreenshot('update-banner-narrow.png');
    await session.setContentSize(1200, 800);
    await session.click('#updateChiudi');
    const dismissed = await session.run(() => ({
      hidden: document.getElementById('updateBanner').classList.contains('hidden'),
      kept: localStorage.getItem('orvalin_update_ignorata'),
    }));
    assert.deepEqual(dismissed.ok, { hidden: true, kept: '4.5.0' });
  });

  test('"Accedi con Tandrel": the address to open, the approval at the identity server, the server\'s library', async () => {
    await session.click('.tab[data-tab="profile"]');
    await session.click('.mode-btn[data-mode="profile"]');
    await session.click('#openTandrelBtn');
    const waiting = await session.waitFor(() => {
      const t = document.getElementById('toast').textContent;
      const s = document.getElementById('ssoStatus').textContent;
      return t.startsWith('Apri nel browser: ') && s === 'In attesa della conferma sul sito…' ? t : null;
    }, 'the address to open by hand');
    assert.match(waiting, new RegExp(`^Apri nel browser: \u2068${identity}/device/C\\d+\u2069 \\(copiato\\)$`));
    await session.keepScreenshot('sign-in-waiting.png');
    assert.equal((await post(identity + '/test/approve', {})).status, 204);
    const done = await session.waitFor(() => {
      const t = document.getElementById('toast').textContent;
      return t.startsWith('Connesso a Tandrel') ? t : null;
    }, 'the greeting', 20000);
    assert.equal(done, 'Connesso a Tandrel come \u2068mario\u2069.');
    const profile = await session.run(() => ({
      status: document.getElementById('profileStatus').textContent,
      name: document.getElementById('profileConnectedUsername').textContent,
      label: document.getElementById('librarySourceLabel').textContent,
      server: document.getElementById('serverUrlLabel').textContent,
      tracks: window.Marnovik.tracks.length,
      button: document.getElementById('openTandrelBtn').disabled,
    }));
    assert.deepEqual(profile.ok, {
      status: 'Connesso',
      name: 'mario',
      label: 'mario',
      server: music.replace(/^https?:\/\//, ''),
      tracks: 12,
      button: false,
    });
    await session.keepScreenshot('sign-in-connected.png');
    await session.click('.tab[data-tab="home"]');
    const home = await session.waitFor(() => {
      if (!document.getElementById('view-home').classList.contains('active')) return null;
      const ids = window.Marnovik.tracks.map((t) => t.id);
      // Whatever Home draws of the library comes from the server's tracks.
      const text = document.getElementById('homeContent').textContent;
      if (text && !text.includes('Brano del server')) return null;
      return { server: ids.length > 0 && ids.every((id) => id.startsWith('srv-')), source: window.Marnovik.activeSource };
    }, "Home with the server's library", 15000);
    assert.deepEqual(home, { server: true, source: 'profile' });
    await session.keepScreenshot('sign-in-home.png');
  });

  test('after "Non ora" a restart shows no banner for the same version', async () => {
    await session.close();
    session = null;
    const before = await checks();
    await start();
    await until(async () => (await checks()) !== before, 'the restarted page’s update check', 20000);
    assert.equal(await checks(), before + 1, 'the restarted page checked once');
    // The answer has arrived at the page once the check is logged; give it two frames to draw.
    await session.run(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const r = await session.run(() => document.getElementById('updateBanner').classList.contains('hidden'));
    assert.equal(r.ok, true);
    await session.keepScreenshot('update-dismissed-restart.png');
  });
});
