// The profile page's sign-in and sign-out controls: the device-code loop on a hand-driven clock,
// the password form, the server address field, "Disconnetti" and "Usa la libreria locale".
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { moduleSource, openPage, settle } from './page.mjs';
import { installClock } from './clock.mjs';

const RESTING = "Si apre il sito: accedi o registrati, l'app si collega da sola.";
const DEFAULT_SERVER = /const DEFAULT_SERVER = '([^']*)';/.exec(moduleSource('app.js'))[1];

// A signed-out device source; `over` replaces or adds answers. The source turns to "profile"
// once a sign-in command has answered, as the back end's stored state would.
function signedOut(over = {}) {
  const state = { source: 'device', server: '', name: null };
  const answers = {
    get_active_source: () => state.source,
    get_profile_username: () => state.name,
    get_music_folder: () => null,
    get_server_url: () => state.server,
    set_server_url: ({ url }) => {
      state.server = url;
      return null;
    },
    get_playlists: () => [],
    sso_start: () => ({ code: 'C1', verifyUrl: 'https://accesso.example/device/C1' }),
    open_external: () => null,
    profile_logout: () => {
      state.source = 'device';
      state.name = null;
      return null;
    },
    ...over,
  };
  return { state, answers };
}

async function open(answers) {
  let clock;
  const page = await openPage({
    answers,
    before: (w) => {
      clock = installClock(w);
      w.Date.now = () => clock.now();
    },
  });
  await settle(40);
  const toasts = [];
  page.window.MarnovikPlayer.showToast = (t) => toasts.push(t);
  return { page, clock, toasts };
}

const calls = (page, cmd) => page.host.calls.filter((c) => c.cmd === cmd);

function submitForm($, nome, password) {
  $('profileUsernameInput').value = nome;
  $('profilePasswordInput').value = password;
  $('profileLoginConfirm').click();
}

describe('sign-in by device code', () => {
  test('the first poll goes 2.5 s after the browser opened; approval reloads, then greets by name', async () => {
    const { state, answers } = signedOut();
    let polls = 0;
    answers.sso_poll = () => {
      polls += 1;
      if (polls < 3) return { status: 'pending', username: null };
      state.source = 'profile';
      state.name = 'mario';
      return { status: 'approved', username: 'mario' };
    };
    const { page, clock, toasts } = await open(answers);
    try {
      const { $ } = page;
      $('openTandrelBtn').click();
      await settle(20);
      assert.deepEqual(calls(page, 'open_external').map((c) => ({ ...c.args })), [{ url: 'https://accesso.example/device/C1' }]);
      assert.equal($('openTandrelBtn').disabled, true);
      assert.equal($('ssoStatus').textContent, 'In attesa della conferma sul sito…');
      await clock.advance(2499);
      assert.equal(calls(page, 'sso_poll').length, 0);
      await clock.advance(1);
      assert.deepEqual(calls(page, 'sso_poll').map((c) => ({ ...c.args })), [{ code: 'C1' }]);
      // A second click while waiting starts nothing.
      $('openTandrelBtn').click();
      await settle(20);
      assert.equal(calls(page, 'sso_start').length, 1);
      const playlistsBefore = calls(page, 'get_playlists').length;
      await clock.advance(5000);
      assert.equal(calls(page, 'sso_poll').length, 3);
      assert.ok(calls(page, 'get_playlists').length > playlistsBefore, 'the reload ran');
      assert.deepEqual(toasts, ['Connesso a Tandrel come \u2068mario\u2069.']);
      assert.equal($('librarySourceLabel').textContent, 'mario');
      assert.equal($('openTandrelBtn').disabled, false);
      assert.equal($('ssoStatus').textContent, RESTING);
      await clock.advance(10000);
      assert.equal(calls(page, 'sso_poll').length, 3, 'no poll after the approval');
    } finally {
      await page.close();
    }
  });

  test('the endings: approved without a name, expired, the opener failing, failing start and reload', async () => {
    const cases = [
      { name: 'approved, no name', poll: () => ({ status: 'approved', username: '' }), toast: ['Connesso a Tandrel.'] },
      { name: 'approved, null name', poll: () => ({ status: 'approved', username: null }), toast: ['Connesso a Tandrel.'] },
      { name: 'expired', poll: () => ({ status: 'expired', username: null }), toast: ['Codice scaduto, riprova.'] },
      {
        name: 'no browser',
        over: { open_external: () => { throw 'nessun gestore'; } },
        poll: () => ({ status: 'expired', username: null }),
        toast: ['Apri nel browser: \u2068https://accesso.example/device/C1\u2069 (copiato)', 'Codice scaduto, riprova.'],
        copied: ['https://accesso.example/device/C1'],
      },
      {
        // A server-chosen address that is not a web page is neither copied nor shown.
        name: 'no browser, not a web address',
        over: {
          sso_start: () => ({ code: 'C1', verifyUrl: 'file:///etc/passwd' }),
          open_external: () => { throw 'nessun gestore'; },
        },
        toast: ['Accesso non riuscito, riprova.'],
        polls: 0,
        copied: [],
      },
      {
        name: 'start refused',
        over: { sso_start: () => { throw 'avvio accesso fallito: 500 Internal Server Error'; } },
        toast: ['Accesso non riuscito, riprova.'],
        polls: 0,
      },
      {
        name: 'identity server unreachable',
        over: { sso_start: () => { throw 'errore di rete: connessione rifiutata'; } },
        toast: ['Non riesco a raggiungere il server. Controlla la connessione.'],
        polls: 0,
      },
      {
        name: 'reload fails',
        over: { get_playlists: () => [], get_active_source: () => { throw 'io error: disco'; } },
        poll: () => ({ status: 'approved', username: 'mario' }),
        toast: ['Accesso non riuscito, riprova.'],
        afterOpen: true,
      },
    ];
    for (const c of cases) {
      const { answers } = signedOut(c.afterOpen ? {} : c.over);
      if (c.poll) answers.sso_poll = c.poll;
      const { page, clock, toasts } = await open(answers);
      try {
        // The reload's failure is set up after the page's own start-up has used the same command.
        if (c.afterOpen) Object.assign(answers, c.over);
        const copied = [];
        Object.defineProperty(page.window.navigator, 'clipboard', {
          configurable: true,
          value: { writeText: (t) => (copied.push(t), Promise.resolve()) },
        });
        page.$('openTandrelBtn').click();
        await settle(20);
        await clock.advance(2500);
        assert.deepEqual(toasts, c.toast, c.name);
        assert.equal(calls(page, 'sso_poll').length, c.polls ?? 1, c.name);
        assert.equal(page.$('openTandrelBtn').disabled, false, c.name);
        assert.equal(page.$('ssoStatus').textContent, RESTING, c.name);
        if (c.copied) assert.deepEqual(copied, c.copied, c.name);
        if (c.name === 'reload fails' || c.name.startsWith('start') || c.name.startsWith('identity')) {
          assert.ok(page.errors.some((e) => e[0] === 'SSO fallito:'), c.name);
        }
      } finally {
        await page.close();
      }
    }
  });

  test('every poll failing ends after five minutes with "Tempo scaduto", one poll at a time', async () => {
    const { answers } = signedOut();
    let inFlight = 0;
    let most = 0;
    const failures = ['errore di rete: giù', 'verifica accesso fallita: 503 Service Unavailable', 'token mancante nella risposta'];
    let n = 0;
    answers.sso_poll = () => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      const text = failures[n++ % failures.length];
      // Each answer takes a second of the page's clock.
      return new Promise((_, reject) => setTimeoutOfPage(() => {
        inFlight -= 1;
        reject(text);
      }, 1000));
    };
    let setTimeoutOfPage;
    const { page, clock, toasts } = await open(answers);
    setTimeoutOfPage = page.window.setTimeout;
    try {
      page.$('openTandrelBtn').click();
      await settle(20);
      await clock.advance(299000);
      assert.deepEqual(toasts, []);
      assert.equal(page.$('openTandrelBtn').disabled, true);
      await clock.advance(10000);
      assert.deepEqual(toasts, ['Tempo scaduto, riprova.']);
      assert.equal(most, 1);
      // A wait of 2.5 s and an answer of 1 s: the deadline is tested before each wait.
      assert.equal(calls(page, 'sso_poll').length, Math.ceil(300000 / 3500));
      assert.equal(page.$('openTandrelBtn').disabled, false);
      assert.equal(page.$('ssoStatus').textContent, RESTING);
    } finally {
      await page.close();
    }
  });
});

describe('sign-ins that overlap', () => {
  // The device-code loop waiting on pending polls, as the tests below start it.
  async function waiting(answers) {
    answers.sso_poll = () => ({ status: 'pending', username: null });
    const opened = await open(answers);
    opened.page.$('openTandrelBtn').click();
    await settle(20);
    await opened.clock.advance(2500);
    assert.equal(calls(opened.page, 'sso_poll').length, 1);
    return opened;
  }

  test('the device-code loop ends, storing nothing, once the user signs in by the form', async () => {
    const { state, answers } = signedOut({
      profile_login: ({ username }) => {
        state.source = 'profile';
        state.name = username;
        return null;
      },
    });
    const { page, clock, toasts } = await waiting(answers);
    try {
      const { $ } = page;
      submitForm($, 'bruno', 'pw');
      await settle(40);
      assert.deepEqual(toasts, ['Connesso al tuo account Tandrel.']);
      await clock.advance(10000);
      assert.equal(calls(page, 'sso_poll').length, 1, 'no poll after the sign-in by the form');
      assert.deepEqual(toasts, ['Connesso al tuo account Tandrel.']);
      assert.equal($('openTandrelBtn').disabled, false);
      assert.equal($('ssoStatus').textContent, RESTING);
      assert.equal($('librarySourceLabel').textContent, 'bruno');
    } finally {
      await page.close();
    }
  });

  test('the device-code loop ends once the user signs out, or when the back end answers it was overtaken', async () => {
    for (const ending of ['sign-out', 'cancelled']) {
      const { state, answers } = signedOut();
      state.source = 'profile';  // the local-library button shows on the profile source
      const { page, clock, toasts } = await waiting(answers);
      try {
        const { $ } = page;
        if (ending === 'sign-out') {
          $('useDeviceBtn').click();
          await settle(40);
        } else {
          answers.sso_poll = () => ({ status: 'cancelled', username: null });
        }
        await clock.advance(10000);
        assert.equal(calls(page, 'sso_poll').length, ending === 'sign-out' ? 1 : 2, ending);
        assert.deepEqual(toasts, ending === 'sign-out' ? ['Ora ascolti la musica del telefono.'] : [], ending);
        assert.equal($('openTandrelBtn').disabled, false, ending);
        assert.equal($('ssoStatus').textContent, RESTING, ending);
      } finally {
        await page.close();
      }
    }
  });
});

describe('sign-in by password', () => {
  test('the hidden server field with no stored address stores the default server first', async () => {
    const { state, answers } = signedOut();
    const order = [];
    answers.set_server_url = ({ url }) => {
      order.push(['set_server_url', url]);
      state.server = url;
      return null;
    };
    answers.profile_login = (args) => {
      order.push(['profile_login', args.username, args.password]);
      state.source = 'profile';
      state.name = args.username;
      return null;
    };
    const { page, toasts } = await open(answers);
    try {
      const { $ } = page;
      $('profileUsernameInput').value = '  mario ';
      $('profilePasswordInput').value = ' pw ';
      $('profileLoginConfirm').click();
      await settle(40);
      assert.deepEqual(order, [['set_server_url', DEFAULT_SERVER], ['profile_login', 'mario', ' pw ']]);
      assert.equal($('profilePasswordInput').value, '');
      assert.deepEqual(toasts, ['Connesso al tuo account Tandrel.']);
      assert.equal($('profileStatus').textContent, 'Connesso');
    } finally {
      await page.close();
    }
  });

  test('the address comes from the shown field, the stored one, or the default; failures keep it', async () => {
    const cases = [
      { name: 'stored address', stored: 'http://mio.server', field: null, sent: 'http://mio.server' },
      { name: 'field shown', stored: 'http://mio.server', field: '  http://altro.server  ', sent: 'http://altro.server' },
      { name: 'field shown blank', stored: 'http://mio.server', field: '   ', sent: DEFAULT_SERVER },
    ];
    for (const c of cases) {
      const { state, answers } = signedOut({
        profile_login: () => { throw 'credenziali non valide o server non raggiungibile'; },
      });
      state.server = c.stored;
      const { page, toasts } = await open(answers);
      try {
        const { $ } = page;
        if (c.field !== null) {
          $('editServerBtn').click();
          await settle(10);
          assert.equal($('serverUrlInput').value, c.stored, c.name);
          $('serverUrlInput').value = c.field;
        }
        $('profileUsernameInput').value = 'mario';
        $('profilePasswordInput').value = 'pw';
        $('profileLoginConfirm').click();
        await settle(40);
        assert.deepEqual(calls(page, 'set_server_url').map((x) => x.args.url), [c.sent], c.name);
        assert.equal(state.server, c.sent, c.name);
        assert.deepEqual(toasts, ['Accesso non riuscito: controlla nome utente e password.'], c.name);
        assert.ok(page.errors.some((e) => e[0] === 'Accesso al profilo fallito:'), c.name);
      } finally {
        await page.close();
      }
    }
  });

  test('"Accedi" is disabled while a sign-in runs; an overtaken one says nothing', async () => {
    for (const outcome of ['signed in', 'refused', 'cancelled']) {
      let answer;
      const { state, answers } = signedOut({
        profile_login: () =>
          new Promise((resolve, reject) => {
            answer = () => {
              if (outcome === 'refused') return reject('credenziali non valide o server non raggiungibile');
              if (outcome === 'signed in') state.source = 'profile';
              resolve(outcome === 'cancelled' ? { cancelled: true } : null);
            };
          }),
      });
      const { page, toasts } = await open(answers);
      try {
        const { $ } = page;
        submitForm($, 'mario', 'pw');
        await settle(20);
        assert.equal($('profileLoginConfirm').disabled, true, outcome);
        $('profileLoginConfirm').click();
        await settle(20);
        assert.equal(calls(page, 'profile_login').length, 1, outcome);
        answer();
        await settle(40);
        assert.equal($('profileLoginConfirm').disabled, false, outcome);
        const expected = {
          'signed in': ['Connesso al tuo account Tandrel.'],
          refused: ['Accesso non riuscito: controlla nome utente e password.'],
          cancelled: [],
        }[outcome];
        assert.deepEqual(toasts, expected, outcome);
      } finally {
        await page.close();
      }
    }
  });

  test('a sign-in from the Home ends once the Home is drawn, not when a slow statistics call answers', async () => {
    const { state, answers } = signedOut({
      profile_login: () => {
        state.source = 'profile';
        return null;
      },
      get_stats: () => new Promise(() => {}),
      get_plan: () => ({ max: false }),
      get_library: () => [],
    });
    const { page, clock, toasts } = await open(answers);
    try {
      const { $ } = page;
      page.window.Marnovik.currentView = 'home';
      submitForm($, 'mario', 'pw');
      await settle(20);
      await clock.advance(1000);
      await settle(20);
      assert.deepEqual(toasts, ['Connesso al tuo account Tandrel.']);
      assert.equal($('profileLoginConfirm').disabled, false);
    } finally {
      await page.close();
    }
  });

  test('a blank name or an empty password asks for both and sends nothing', async () => {
    for (const [nome, password] of [['   ', 'pw'], ['mario', ''], ['', '']]) {
      const { answers } = signedOut();
      const { page, toasts } = await open(answers);
      try {
        page.$('profileUsernameInput').value = nome;
        page.$('profilePasswordInput').value = password;
        page.$('profileLoginConfirm').click();
        await settle(20);
        assert.deepEqual(toasts, ['Inserisci nome utente e password.']);
        assert.equal(calls(page, 'set_server_url').length + calls(page, 'profile_login').length, 0);
      } finally {
        await page.close();
      }
    }
  });

  test('a network failure shows the unreachable-server notice', async () => {
    const { answers } = signedOut({ profile_login: () => { throw 'errore di rete: timeout'; } });
    const { page, toasts } = await open(answers);
    try {
      page.$('profileUsernameInput').value = 'mario';
      page.$('profilePasswordInput').value = 'pw';
      page.$('profileLoginConfirm').click();
      await settle(40);
      assert.deepEqual(toasts, ['Non riesco a raggiungere il server. Controlla la connessione.']);
    } finally {
      await page.close();
    }
  });

  test('"cambia" shows the field with the stored address or the default, and hides it again', async () => {
    const { answers } = signedOut();
    const { page } = await open(answers);
    try {
      const { $ } = page;
      assert.ok($('serverUrlInput').classList.contains('hidden'));
      $('editServerBtn').click();
      await settle(10);
      assert.equal($('serverUrlInput').classList.contains('hidden'), false);
      assert.equal($('serverUrlInput').value, DEFAULT_SERVER);
      assert.equal(page.document.activeElement, $('serverUrlInput'));
      $('editServerBtn').click();
      await settle(10);
      assert.ok($('serverUrlInput').classList.contains('hidden'));
    } finally {
      await page.close();
    }
  });
});

describe("the account's favourites after a sign-in", () => {
  // The back end answers the account's list only once signed in, as it does with no session.
  const signIns = [
    ['the form', async (page) => {
      submitForm(page.$, 'mario', 'pw');
      await settle(40);
    }],
    ['the device code', async (page, clock) => {
      page.$('openTandrelBtn').click();
      await settle(20);
      await clock.advance(2500);
    }],
  ];
  for (const [way, signIn] of signIns) {
    test(`a sign-in by ${way} takes them as the start-up does`, async () => {
      const { state, answers } = signedOut();
      const account = () => {
        state.source = 'profile';
        state.name = 'mario';
      };
      answers.profile_login = () => (account(), null);
      answers.sso_poll = () => (account(), { status: 'approved', username: 'mario' });
      answers.scan_library = () => [{ id: 's1', title: 'Uno' }, { id: 's2', title: 'Due' }, { id: 's3', title: 'Tre' }];
      answers.get_favorites = () => (state.source === 'profile' ? [{ trackId: 's3' }, { trackId: 's1' }] : null);
      const { page, clock } = await open(answers);
      try {
        await signIn(page, clock);
        assert.equal(page.window.localStorage.getItem('orvalin_favorites_profile'), '["s3","s1"]');
        assert.deepEqual([...page.window.MarnovikCatalog.favoriteTracks()].map((t) => t.id), ['s1', 's3']);
      } finally {
        await page.close();
      }
    });
  }
});

describe('signing out', () => {
  test('the relay hears this device leave while the account is still signed in, and a silent relay holds it 3 s at most', async () => {
    // [the relay's answer to the sign-off, the time it may take before the sign-out goes on]
    const cases = [
      [() => null, 0],
      [() => Promise.reject('errore di rete: x'), 0],
      [() => new Promise(() => {}), 3000],
    ];
    for (const [bye, wait] of cases) {
      const { state, answers } = signedOut();
      state.source = 'profile';
      const order = [];
      answers.remote_bye = (args) => (order.push(['remote_bye', args.deviceId, state.source]), bye());
      const logout = answers.profile_logout;
      answers.profile_logout = () => (order.push(['profile_logout']), logout());
      const { page, clock } = await open(answers);
      try {
        const me = page.window.localStorage.getItem('orvalin_device_id');
        page.$('profileLogoutBtn').click();
        await settle(40);
        if (wait) {
          assert.deepEqual(order, [['remote_bye', me, 'profile']]);
          await clock.advance(wait - 1);
          assert.equal(order.length, 1, 'still waiting for the relay');
          await clock.advance(1);
        }
        assert.deepEqual(order, [['remote_bye', me, 'profile'], ['profile_logout']], String(bye));
        assert.equal(page.$('profileStatus').textContent, 'Non connesso');
      } finally {
        await page.close();
      }
    }
  });

  for (const [button, toast] of [['profileLogoutBtn', []], ['useDeviceBtn', ['Ora ascolti la musica del telefono.']]]) {
    test(`${button} signs out and reloads the device source`, async () => {
      const { state, answers } = signedOut();
      state.source = 'profile';
      state.name = 'mario';
      const { page, toasts } = await open(answers);
      try {
        const { $ } = page;
        assert.equal($('librarySourceLabel').textContent, 'mario');
        $(button).click();
        await settle(40);
        assert.equal(calls(page, 'profile_logout').length, 1);
        assert.equal($('librarySourceLabel').textContent, 'Utente Locale');
        assert.equal($('profileStatus').textContent, 'Non connesso');
        assert.deepEqual(toasts, toast);
      } finally {
        await page.close();
      }
    });
  }
});
