// The remote control in the page: the heartbeat loop with its back-off and pushes, the actions
// another device sends, the role each reply decides, the mirrored bar with its intercepted
// controls, the redirected play requests and the devices dialog.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { deferred, openPage, settle } from './page.mjs';
import { installClock } from './clock.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));
const EPOCH = 1_700_000_000_000;
const ME = 'dev_qui';
const track = (id, extra = {}) => ({ id, title: 'Titolo ' + id, artist: 'Artista ' + id, durationSecs: 200, cover: null, ...extra });

// Intervals on top of the test clock's timers.
function installIntervals(w) {
  const live = new Map();
  let seq = 0;
  w.setInterval = (fn, ms) => {
    const id = ++seq;
    const giro = () => live.set(id, w.setTimeout(() => {
      giro();
      fn();
    }, ms));
    giro();
    return id;
  };
  w.clearInterval = (id) => {
    w.clearTimeout(live.get(id));
    live.delete(id);
  };
}

// The page with the player bar and the remote control; every heartbeat waits until the test
// answers it, and the device list is whatever `devices` gives at that moment. The start's first
// heartbeat is kept apart as `first` and answered with `first` at once, unless that is 'manual'.
// With `relay` set (args => reply) every later heartbeat is answered at once with its reply.
async function openRemote({ source = 'profile', appInfo = () => ({ platform: 'linux' }), answers = {}, devices = () => [], id = ME, start = true, first = { commands: [], outputDeviceId: null }, relay = null } = {}) {
  let clock;
  const beats = [];
  const panel = [];
  const page = await openPage({
    modules: ['store.js', 'api.js', 'player.js', 'remote.js'],
    answers: {
      get_active_source: () => source,
      get_app_info: appInfo,
      player_audio_level: () => ({ picco: 0, rms: 0 }),
      remote_heartbeat: (args) => {
        const d = deferred();
        const beat = { args: plain(args), at: clock.now(), ...d, done: false };
        if (!r.first) {
          r.first = beat;
          if (first !== 'manual') {
            beat.done = true;
            d.resolve(first);
          }
          return d.promise;
        }
        beats.push(beat);
        if (relay) {
          beat.done = true;
          d.resolve(relay(beat.args));
        }
        return d.promise;
      },
      remote_devices: () => r.devices(),
      ...answers,
    },
    before(w) {
      clock = installClock(w);
      installIntervals(w);
      w.Date.now = () => EPOCH + clock.now();
      if (id) w.localStorage.setItem('orvalin_device_id', id);
    },
  });
  // The panel's redraw is counted, not drawn: player.js publishes its own, replaced here.
  page.window.MarnovikPlayer.refreshNowPanel = () => panel.push('refresh');
  const r = {
    ...page,
    clock,
    beats,
    panel,
    devices,
    remote: page.window.MarnovikRemote,
    calls: (cmd) => page.host.calls.filter((c) => c.cmd === cmd).map((c) => plain(c.args)),
    waiting: () => beats.filter((b) => b.args.wait && !b.done),
    pushes: () => beats.filter((b) => !b.args.wait),
    // Answers the open waiting heartbeat (there is one while the loop runs, after the second
    // the loop lets pass from one heartbeat to the next).
    async reply(value) {
      await r.floor();
      const open = r.waiting();
      assert.equal(open.length, 1, 'one waiting heartbeat');
      open[0].done = true;
      open[0].resolve(value);
      await settle();
    },
    async fail(err = 'errore di rete: giù') {
      await r.floor();
      const open = r.waiting();
      assert.equal(open.length, 1, 'one waiting heartbeat');
      open[0].done = true;
      open[0].reject(err);
      await settle();
    },
    async floor() {
      if (r.waiting().length === 0 && r.first) await clock.advance(1000);
    },
    emit: (event, payload) => page.host.emit(event, payload),
    toast: () => page.$('toast').textContent,
  };
  if (start) {
    await r.remote.avvia();
    await settle();
  }
  return r;
}

const playerCalls = (page, from) =>
  page.host.calls.slice(from).filter((c) => c.cmd.startsWith('player_') && c.cmd !== 'player_audio_level' && c.cmd !== 'player_get_snapshot').map((c) => [c.cmd, plain(c.args)]);

describe('start and identity', () => {
  test('the device source starts nothing, and the sign-off still goes on unload', async () => {
    const page = await openRemote({ source: 'device' });
    try {
      assert.ok(page.$('devicesBtn').classList.contains('hidden'));
      await page.clock.advance(120000);
      assert.deepEqual(page.calls('remote_heartbeat'), []);
      assert.deepEqual(page.calls('remote_devices'), []);
      page.window.dispatchEvent(new page.window.Event('beforeunload'));
      await settle();
      assert.deepEqual(page.calls('remote_bye'), [{ deviceId: ME }]);
    } finally {
      await page.close();
    }
  });

  test('after the sign-off no heartbeat announces this device again', async () => {
    const page = await openRemote();
    try {
      page.emit('player://state-changed', { status: 'paused', currentTrack: null });
      page.window.dispatchEvent(new page.window.Event('beforeunload'));
      await settle();
      assert.deepEqual(page.calls('remote_bye'), [{ deviceId: ME }]);
      // The push the state asked for and the loop's next round are both dropped.
      await page.clock.advance(1000);
      await page.reply({ commands: [], outputDeviceId: null });
      await page.clock.advance(120000);
      assert.equal(page.beats.length, 1, 'only the heartbeat that was already waiting');
    } finally {
      await page.close();
    }
  });

  test('the profile source: id, name by platform, the waiting heartbeat and the safety net', async () => {
    const cases = [
      [() => ({ platform: 'linux' }), 'Computer', 'linux'],
      [() => ({ platform: 'android' }), 'Telefono', 'android'],
      [() => ({ platform: 'toaster' }), 'Dispositivo', 'toaster'],
      [() => { throw 'guasto'; }, 'Dispositivo', ''],
    ];
    for (const [appInfo, name, platform] of cases) {
      const page = await openRemote({ appInfo, id: null });
      try {
        assert.ok(!page.$('devicesBtn').classList.contains('hidden'));
        const stored = page.window.localStorage.getItem('orvalin_device_id');
        assert.match(stored, /^dev_[0-9a-z]+$/);
        assert.equal(page.waiting().length, 1);
        const args = page.waiting()[0].args;
        assert.deepEqual([args.deviceId, args.name, args.platform, args.wait], [stored, name, platform, true]);
        assert.equal(args.state.queueOffset, 0);
        // Once at start, then every minute.
        assert.equal(page.calls('remote_devices').length, 1);
        await page.clock.advance(60000);
        assert.equal(page.calls('remote_devices').length, 2);
      } finally {
        await page.close();
      }
    }
  });

  test('a null reply stops the loop for good', async () => {
    const page = await openRemote();
    try {
      await page.reply(null);
      await page.clock.advance(120000);
      assert.equal(page.beats.length, 1);
      // Nor do state events push any more.
      page.emit('player://state-changed', { status: 'paused', currentTrack: null });
      await page.clock.advance(1000);
      assert.equal(page.beats.length, 1);
    } finally {
      await page.close();
    }
  });
});

describe('the loop', () => {
  test('failures back off 3 s more each time up to 30 s; a success goes straight on and resets', async () => {
    const page = await openRemote();
    try {
      for (let n = 1; n <= 12; n++) {
        await page.fail();
        const wait = Math.min(30000, 3000 * n);
        await page.clock.advance(wait - 1);
        assert.equal(page.waiting().length, 0, `still backing off after failure ${n}`);
        await page.clock.advance(1);
        assert.equal(page.waiting().length, 1, `retried ${wait} ms after failure ${n}`);
      }
      await page.reply({ commands: [] });
      await page.clock.advance(1000);
      assert.equal(page.waiting().length, 1, 'a success goes on after a second at most');
      await page.fail();
      await page.clock.advance(3000);
      assert.equal(page.waiting().length, 1, 'the count started again');
    } finally {
      await page.close();
    }
  });

  test('a burst of state events sends one push; only a tick off the running clock pushes', async () => {
    const page = await openRemote();
    try {
      for (const status of ['playing', 'paused', 'playing']) {
        page.emit('player://state-changed', { status, currentTrack: track('a'), positionSecs: 0, durationSecs: 200, volume: 1 });
        await page.clock.advance(100);
      }
      await page.clock.advance(250);
      assert.equal(page.pushes().length, 1);
      assert.equal(page.pushes()[0].args.wait, false);
      assert.equal(page.pushes()[0].args.state.title, 'Titolo a');

      for (let s = 1; s <= 5; s++) {
        page.emit('player://position-tick', { positionSecs: s });
        await page.clock.advance(1000);
      }
      assert.equal(page.pushes().length, 1, 'ticks on the clock push nothing');
      page.emit('player://position-tick', { positionSecs: 90 });
      await page.clock.advance(250);
      assert.equal(page.pushes().length, 2, 'a seek made here pushes');
      assert.equal(page.pushes()[1].args.state.position, 90);
    } finally {
      await page.close();
    }
  });
});

describe('the actions another device sends', () => {
  test('each action and what it makes this device do', async () => {
    const page = await openRemote({
      answers: {
        player_next: () => {
          throw 'il lettore non risponde';
        },
      },
    });
    try {
      const cases = [
        [{ action: 'volume', value: 50 }, [['player_set_volume', { volume: 0.5 }]]],
        [{ action: 'volume', value: '50' }, []],
        [{ action: 'seek', value: 42 }, [['player_seek', { positionSecs: 42 }]]],
        [{ action: 'seek', value: null }, []],
        [{ action: 'play' }, [['player_play', {}]]],
        [{ action: 'pause', value: null }, [['player_pause', {}]]],
        [{ action: 'prev', value: null }, [['player_prev', {}]]],
        [{ action: 'play_queue_index', value: 7 }, [['player_play_queue_index', { index: 7 }]]],
        [{ action: 'play_queue_index', value: '7' }, []],
        [{ action: 'play_tracks', value: { trackIds: ['a', 'b'], startIndex: 1, shuffle: 1 } }, [['player_play_tracks', { trackIds: ['a', 'b'], startIndex: 1, shuffle: true }]]],
        [{ action: 'play_tracks', value: { trackIds: ['a'] } }, [['player_play_tracks', { trackIds: ['a'], startIndex: 0, shuffle: false }]]],
        [{ action: 'play_tracks', value: { trackIds: 'a' } }, []],
        [{ action: 'take_over', value: { queue: [], index: 0, position: 50, isPlaying: true } }, []],
        [{ action: 'take_over', value: { queue: ['a'], position: 0.8, isPlaying: true } }, [['player_play_tracks', { trackIds: ['a'], startIndex: 0, shuffle: false }]]],
        [
          { action: 'take_over', value: { queue: ['a', 'b'], index: 1, position: 30, isPlaying: false } },
          [['player_play_tracks', { trackIds: ['a', 'b'], startIndex: 1, shuffle: false }], ['player_seek', { positionSecs: 30 }], ['player_pause', {}]],
        ],
        [{ action: 'take_over', value: { queue: ['a'], index: 0, position: 3 } }, [['player_play_tracks', { trackIds: ['a'], startIndex: 0, shuffle: false }], ['player_seek', { positionSecs: 3 }], ['player_pause', {}]]],
        [{ action: 'constructor', value: null }, []],
        [{ action: 'riavvolgi_nel_futuro', value: 1 }, []],
      ];
      for (const [cmd, expected] of cases) {
        const from = page.host.calls.length;
        const pushes = page.pushes().length;
        await page.reply({ commands: [cmd] });
        // The take-over's pause before the seek, then the push.
        await page.clock.advance(350);
        assert.deepEqual(playerCalls(page, from), expected, JSON.stringify(cmd));
        await page.clock.advance(250);
        assert.equal(page.pushes().length, pushes + 1, 'each action pushes: ' + JSON.stringify(cmd));
      }
      // A failing action is logged and the next one of the same reply still runs.
      const from = page.host.calls.length;
      await page.reply({ commands: [{ action: 'next' }, { action: 'play' }] });
      assert.deepEqual(playerCalls(page, from).map((c) => c[0]), ['player_next', 'player_play']);
      assert.ok(page.errors.some((e) => e[0] === 'telecomando: comando fallito'));
    } finally {
      await page.close();
    }
  });

  test('a run of commands between two heartbeats runs whole and in order; a flood loses its end; runs of one kind collapse; the next heartbeat goes at once', async () => {
    // Each player call takes 100 ms: run one after another, 20 of them would hold the loop 2 s.
    let page;
    const slow = () => new Promise((done) => page.window.setTimeout(done, 100));
    const answers = Object.fromEntries(['player_play', 'player_pause', 'player_next', 'player_prev', 'player_seek', 'player_set_volume', 'player_play_queue_index', 'player_play_tracks'].map((c) => [c, slow]));
    const next = { action: 'next' };
    const times = (n, x) => Array.from({ length: n }, () => x);
    // Past the bound, a flood keeps its beginning: 9,970 commands collapse to a next and a volume
    // in turn, and the first 200 of them run.
    const flood = Array.from({ length: 9970 }, (_, i) => (i % 3 === 0 ? next : { action: 'volume', value: i % 100 }));
    const floodRun = Array.from({ length: 100 }, (_, k) => [['player_next', {}], ['player_set_volume', { volume: ((3 * k + 2) % 100) / 100 }]]).flat();
    const cases = [
      ['25 next', times(25, next), times(25, ['player_next', {}])],
      ['a list played, then 20 next', [{ action: 'play_tracks', value: { trackIds: ['a', 'b'] } }, ...times(20, next)],
        [['player_play_tracks', { trackIds: ['a', 'b'], startIndex: 0, shuffle: false }], ...times(20, ['player_next', {}])]],
      ['mixed, the runs collapse', [
        { action: 'prev' }, { action: 'prev' }, { action: 'seek', value: 1 }, { action: 'seek', value: 2 }, { action: 'play' }, next, next,
        { action: 'volume', value: 10 }, { action: 'volume', value: 20 }, { action: 'volume', value: 30 }, { action: 'pause' }, { action: 'seek', value: 3 }], [
        ['player_prev', {}], ['player_prev', {}], ['player_seek', { positionSecs: 2 }], ['player_play', {}], ['player_next', {}], ['player_next', {}],
        ['player_set_volume', { volume: 0.3 }], ['player_pause', {}], ['player_seek', { positionSecs: 3 }]]],
      ['a flood', [...flood, { action: 'play' }, ...times(30, { action: 'prev' })], floodRun],
      ['10,000 volume moves', Array.from({ length: 10000 }, (_, i) => ({ action: 'volume', value: (i + 1) % 101 })), [['player_set_volume', { volume: 0.01 }]]],
    ];
    for (const [what, commands, expected] of cases) {
      page = await openRemote({ answers });
      try {
        const from = page.host.calls.length;
        await page.reply({ commands });
        assert.equal(page.waiting().length, 1, `${what}: the next heartbeat is out`);
        assert.equal(page.waiting()[0].at, page.clock.now(), `${what}: at once`);
        await page.clock.advance(100 * expected.length + 1000);
        assert.deepEqual(playerCalls(page, from), expected, what);
      } finally {
        await page.close();
      }
    }
  });

  test('a push reply carries commands too, and they are carried out', async () => {
    const page = await openRemote();
    try {
      page.emit('player://state-changed', { status: 'paused', currentTrack: null });
      await page.clock.advance(250);
      const push = page.pushes()[0];
      push.resolve({ commands: [{ action: 'play', value: null }] });
      await settle();
      assert.equal(page.calls('player_play').length, 1);
    } finally {
      await page.close();
    }
  });

  test('each state counts the actions dealt with once the player has caught up with them', async () => {
    const page = await openRemote();
    try {
      const counted = (beat) => beat.args.state.commandsHandled;
      await page.reply({ commands: [{ action: 'seek', value: 5 }, { action: 'seek', value: 9 }, { action: 'pause', value: null }] });
      assert.deepEqual(page.calls('player_seek'), [{ positionSecs: 9 }], 'the run of seeks cut to its last');
      // The next wait goes at once, before the player has shown any of them.
      assert.equal(counted(page.waiting()[0]), 0);
      await page.clock.advance(250);
      assert.equal(counted(page.pushes()[0]), 3, 'the push after them: two carried out, one cut');

      await page.reply({ commands: [{ action: 'play', value: null }] });
      assert.equal(counted(page.waiting()[0]), 3);
      page.emit('player://state-changed', { status: 'playing', currentTrack: track('a'), positionSecs: 0, durationSecs: 200, volume: 1 });
      await page.clock.advance(250);
      assert.equal(counted(page.pushes().at(-1)), 4, 'the push after the state event that shows it');
    } finally {
      await page.close();
    }
  });
});

const REMOTE_STATE = {
  title: 'Canzone lontana',
  artist: 'Gruppo',
  trackId: 'x',
  cover: 'HTTPS://server.test/c.jpg',
  isPlaying: true,
  position: 100,
  duration: 120,
  queue: ['a', 'b', 'c'],
  index: 1,
  queueOffset: 40,
  at: EPOCH,
};
const phone = (state = REMOTE_STATE, extra = {}) => ({ id: 'B', name: 'Telefono', platform: 'android', online: true, isOutput: true, state, ...extra });

// A page mirroring device B, whose device list says `list`.
async function mirroring(list = [phone()], options = {}) {
  const page = await openRemote({ devices: () => page.list, ...options });
  page.list = list;
  await page.reply({ commands: [], outputDeviceId: 'B' });
  return page;
}

describe('the role and the mirrored bar', () => {
  test('another output attaches, the bar shows it; this device as output detaches without a toast', async () => {
    const page = await mirroring();
    try {
      const $ = page.$;
      assert.ok($('devicesBtn').classList.contains('active'));
      assert.equal($('title').textContent, 'Canzone lontana');
      assert.equal($('artist').textContent, 'Gruppo  ·  su Telefono');
      assert.equal($('npArtist').textContent, 'Gruppo  ·  su Telefono');
      assert.match($('cover').style.backgroundImage, /HTTPS:\/\/server\.test\/c\.jpg/);
      assert.equal($('npCoverImg').getAttribute('src'), 'HTTPS://server.test/c.jpg');
      assert.equal($('playPauseBtn').querySelector('use').getAttribute('href'), '#icon-pause');
      assert.equal(page.remote.bersaglio.name, 'Telefono');

      // The fast path: a reply with the output's state redraws at once.
      await page.reply({ commands: [], outputDeviceId: 'B', outputState: { ...REMOTE_STATE, title: null, cover: '/home/b/c.jpg', isPlaying: false } });
      assert.equal($('title').textContent, 'Nessun brano');
      assert.equal($('artist').textContent, 'Gruppo  ·  su Telefono');
      assert.equal($('npArtist').textContent, 'Gruppo', 'the panel names the device only with a title');
      assert.equal($('cover').style.backgroundImage, '');
      assert.ok($('npCoverImg').classList.contains('hidden'));
      assert.equal($('playPauseBtn').querySelector('use').getAttribute('href'), '#icon-play');

      // The sound comes here: the bar is left as it is until the take-over redraws it.
      await page.reply({ commands: [], outputDeviceId: ME });
      assert.ok(!$('devicesBtn').classList.contains('active'));
      assert.equal(page.remote.bersaglio, null);
      assert.equal($('title').textContent, 'Nessun brano');
      assert.equal($('artist').textContent, 'Gruppo  ·  su Telefono');
      assert.equal(page.toast(), '');
    } finally {
      await page.close();
    }
  });

  test('no output detaches and redraws the local bar; local playback makes this device the output', async () => {
    const page = await mirroring();
    try {
      page.panel.length = 0;
      await page.reply({ commands: [], outputDeviceId: null });
      assert.equal(page.$('title').textContent, 'Nessun brano');
      assert.equal(page.$('artist').textContent, '');
      assert.deepEqual(page.panel, ['refresh']);

      await page.reply({ commands: [], outputDeviceId: 'B' });
      assert.ok(page.$('devicesBtn').classList.contains('active'));
      page.emit('player://state-changed', { status: 'playing', currentTrack: track('a'), positionSecs: 0, durationSecs: 200, volume: 1 });
      await settle();
      assert.ok(!page.$('devicesBtn').classList.contains('active'));
      assert.deepEqual(page.calls('remote_set_output'), [{ deviceId: ME }]);
      assert.equal(page.toast(), '');
    } finally {
      await page.close();
    }
  });

  test('the position runs on with the clock only while playing, and stops at the duration', async () => {
    const page = await mirroring();
    try {
      const shown = () => page.$('currentTime').textContent;
      assert.equal(shown(), '1:40');
      await page.clock.advance(10000);
      assert.equal(shown(), '1:50');
      // The device re-read keeps the same state.
      await page.clock.advance(30000);
      assert.equal(shown(), '2:00');
      page.list = [phone({ ...REMOTE_STATE, isPlaying: false, at: EPOCH })];
      await page.clock.advance(3000);
      await page.clock.advance(20000);
      assert.equal(shown(), '1:40');
    } finally {
      await page.close();
    }
  });

  test('a device missing from the list is given up at the seventh miss; failing reads never give up', async () => {
    const page = await mirroring();
    try {
      page.list = [phone(REMOTE_STATE, { online: false })];
      await page.clock.advance(6 * 3000);
      assert.ok(page.remote.bersaglio, 'six misses');
      page.list = [];
      await page.clock.advance(3000);
      assert.equal(page.remote.bersaglio, null);
      assert.equal(page.toast(), '\u2068Telefono\u2069 non risponde più: torni ad ascoltare qui.');
    } finally {
      await page.close();
    }
    const failing = await mirroring();
    try {
      failing.list = 'not a list';
      await failing.clock.advance(120000);
      assert.equal(failing.remote.bersaglio.id, 'B');
      // A present device resets the count.
      failing.list = [phone()];
      await failing.clock.advance(3000);
      failing.list = [];
      await failing.clock.advance(6 * 3000);
      assert.equal(failing.remote.bersaglio.id, 'B');
    } finally {
      await failing.close();
    }
  });
});

describe('a slow server', () => {
  test('each kind of poll waits for its answer before it asks again', async () => {
    const page = await mirroring();
    try {
      const slow = deferred();
      page.list = slow.promise;
      const asked = () => page.calls('remote_devices').length;
      const before = asked();
      await page.clock.advance(3000);
      assert.equal(asked(), before + 1, 'the mirror polls');
      await page.clock.advance(5 * 3000);
      assert.equal(asked(), before + 1, 'not again while its call is out');
      // The safety net is a poll of its own, and waits for its own call alike.
      await page.clock.advance(60000 - 6 * 3000);
      assert.equal(asked(), before + 2);
      slow.resolve([phone()]);
      await settle();
      page.list = [phone()];
      await page.clock.advance(3000);
      assert.equal(asked(), before + 3, 'the mirror polls again once answered');
      assert.equal(page.remote.bersaglio.id, 'B');
      await page.clock.advance(57000);
      assert.equal(asked(), before + 4 + 19, 'the safety net too, at its minute; the mirror every 3 s');

      // The devices dialog refreshes the same way.
      const dialog = deferred();
      page.list = dialog.promise;
      page.$('devicesBtn').click();
      await settle();
      const open = asked();
      await page.clock.advance(4000 * 3);
      assert.equal(asked(), open + 1, 'one mirror poll; the dialog waits for its first call');
      dialog.resolve([phone()]);
      await settle();
    } finally {
      await page.close();
    }
  });

  test('a relay that answers the waiting heartbeat at once gets at most one a second', async () => {
    const page = await openRemote();
    try {
      for (let n = 0; n < 10; n++) {
        const open = page.waiting();
        assert.equal(open.length, 1);
        open[0].done = true;
        open[0].resolve({ commands: [] });
        await page.clock.advance(999);
        assert.equal(page.waiting().length, 0, 'not before a second has passed');
        await page.clock.advance(1);
      }
      assert.equal(page.beats.length, 11);
      // A reply that took its time is followed at once.
      await page.clock.advance(20000);
      await page.reply({ commands: [] });
      assert.equal(page.waiting().length, 1);
    } finally {
      await page.close();
    }
  });
});

describe('the bar commands the output', () => {
  const click = (page, id) => page.$(id).dispatchEvent(new page.window.MouseEvent('click', { bubbles: true, cancelable: true }));
  const fire = (page, id, type) => page.$(id).dispatchEvent(new page.window.Event(type, { bubbles: true }));
  const sent = (page) => page.calls('remote_command').map((c) => [c.action, c.value]);

  test('buttons, progress and volume go to the output, never to the local player', async () => {
    const page = await mirroring();
    try {
      page.window.Marnovik.tracks = [track('a'), track('b'), track('c', { title: 'Terzo' })];
      const from = page.host.calls.length;
      click(page, 'playPauseBtn');
      assert.equal(page.$('playPauseBtn').querySelector('use').getAttribute('href'), '#icon-play', 'optimistic pause');
      click(page, 'playPauseBtn');
      click(page, 'nextBtn');
      assert.equal(page.$('title').textContent, 'Terzo', 'the next item of the window');
      click(page, 'nextBtn');
      assert.equal(page.$('title').textContent, 'Terzo', 'past the window nothing changes');
      click(page, 'prevBtn');
      click(page, 'shuffleBtn');
      assert.equal(page.toast(), "Shuffle inviato all'uscita audio 🔀");

      fire(page, 'progress', 'pointerdown');
      page.$('progress').value = '50';
      fire(page, 'progress', 'input');
      fire(page, 'progress', 'pointerup');

      for (const v of ['10', '20', '30']) {
        page.$('volumeSlider').value = v;
        fire(page, 'volumeSlider', 'input');
        await page.clock.advance(100);
      }
      assert.ok(!sent(page).some((c) => c[0] === 'volume'), 'not while the slider moves');
      await page.clock.advance(50);
      await settle();
      assert.deepEqual(sent(page), [
        ['pause', null],
        ['play', null],
        ['next', null],
        ['next', null],
        ['prev', null],
        ['shuffle_queue', null],
        ['seek', 100],
        ['volume', 30],
      ]);
      assert.deepEqual(playerCalls(page, from), [], 'the local player saw nothing');
      assert.ok(page.calls('remote_command').every((c) => c.deviceId === 'B'));
    } finally {
      await page.close();
    }
  });

  test('a press keeps its optimistic state against older replies, until a reply shows it or the guard passes', async () => {
    const page = await mirroring();
    try {
      page.window.Marnovik.tracks = [track('a'), track('b'), track('c', { title: 'Terzo' })];
      const icon = () => page.$('playPauseBtn').querySelector('use').getAttribute('href');
      const later = (ms, extra) => ({ ...REMOTE_STATE, at: EPOCH + ms, ...extra });
      const state = (outputState) => page.reply({ commands: [], outputDeviceId: 'B', outputState });

      click(page, 'playPauseBtn');
      assert.equal(icon(), '#icon-play', 'paused at once');
      // Formed before the pause reached the output: the state the press acted on.
      await state(REMOTE_STATE);
      assert.equal(icon(), '#icon-play', 'an older reply does not undo the press');
      click(page, 'playPauseBtn');
      await settle();
      assert.deepEqual(sent(page), [['pause', null], ['play', null]], 'the second press acts on what is shown');
      // Newer, yet without the play: the pause arrived, the play not yet.
      await state(later(2000, { isPlaying: false }));
      assert.equal(icon(), '#icon-pause');
      await state(later(3000, { title: 'Dopo' }));
      assert.equal(page.$('title').textContent, 'Dopo', 'the reply that shows the play is taken');

      click(page, 'nextBtn');
      assert.equal(page.$('title').textContent, 'Terzo');
      await state(later(4000, { title: 'Dopo' }));
      assert.equal(page.$('title').textContent, 'Terzo', 'the track the press went to stays');
      await state(later(5000, { title: 'Terzo', trackId: 'c', index: 2 }));
      assert.equal(page.$('title').textContent, 'Terzo');

      // An output that never shows the effect: its own state comes back after about 10 s.
      click(page, 'playPauseBtn');
      const pressed = page.clock.now();
      await state(later(6000, { title: 'Ancora', trackId: 'c' }));
      assert.equal(icon(), '#icon-play');
      await page.clock.advance(pressed + 9500 - page.clock.now());
      assert.equal(icon(), '#icon-play');
      await page.clock.advance(1000);
      assert.equal(icon(), '#icon-pause');
      assert.equal(page.$('title').textContent, 'Ancora');
    } finally {
      await page.close();
    }
  });

  // The output reports in every state how many of the actions sent to it it has dealt with.
  test('a press stands until a state formed after the output carried it out: play, pause, play 1 s apart end playing', async () => {
    const page = await mirroring([phone({ ...REMOTE_STATE, isPlaying: false, commandsHandled: 5 })]);
    try {
      const icon = () => page.$('playPauseBtn').querySelector('use').getAttribute('href');
      const shown = [];
      const state = async (ms, isPlaying, commandsHandled) => {
        await page.reply({ commands: [], outputDeviceId: 'B', outputState: { ...REMOTE_STATE, at: EPOCH + ms, isPlaying, commandsHandled } });
        shown.push(icon());
      };
      for (let i = 0; i < 3; i++) {
        if (i > 0) await page.clock.advance(1000);
        click(page, 'playPauseBtn');
        await settle();
      }
      assert.deepEqual(sent(page), [['play', null], ['pause', null], ['play', null]], 'each press acts on what the screen shows');
      // What a relay that answers each call 1.5 s late hands over, in order: a state formed before
      // the output carried anything out, then one after each action.
      await page.clock.advance(500);
      await state(1500, false, 5);
      await page.clock.advance(1500);
      await state(3500, true, 6);
      await page.clock.advance(1000);
      await state(4500, false, 7);
      await page.clock.advance(1000);
      shown.push(icon());
      await state(5500, true, 8);
      assert.deepEqual(shown, Array(5).fill('#icon-pause'), 'the last press is never shown undone');
      assert.equal(page.remote.statoRemoto.commandsHandled, 8, 'the real state is taken');
      await page.clock.advance(12000);
      assert.equal(icon(), '#icon-pause');

      // A guard of some seconds more than a slow relay's round trip: an action the output never
      // deals with gives way to what it reports, but not before.
      click(page, 'playPauseBtn');
      const pressed = page.clock.now();
      await state(7000, true, 8);
      await page.clock.advance(pressed + 7000 - page.clock.now());
      assert.equal(icon(), '#icon-play', 'still the press, past a slow round trip');
      await page.clock.advance(5000);
      assert.equal(icon(), '#icon-pause', 'the output’s own state in the end');
    } finally {
      await page.close();
    }
  });

  test('next and seek stand the same way while a slow relay brings states formed before the output dealt with them', async () => {
    const page = await mirroring([phone({ ...REMOTE_STATE, commandsHandled: 2 })]);
    try {
      page.window.Marnovik.tracks = [track('a'), track('b'), track('c', { title: 'Terzo' })];
      const seek = () => {
        page.$('progress').value = '25';
        for (const type of ['pointerdown', 'pointerup']) fire(page, 'progress', type);
      };
      const cases = [
        ['next', () => click(page, 'nextBtn'), (s) => s.trackId, 'c', { trackId: 'c', title: 'Terzo', index: 2 }],
        ['seek', seek, (s) => s.position, 30, { position: 31 }],
      ];
      let handled = 2;
      let at = EPOCH;
      for (const [what, press, shown, wanted, effect] of cases) {
        press();
        const pressed = page.clock.now();
        const state = (extra) => page.reply({ commands: [], outputDeviceId: 'B', outputState: { ...REMOTE_STATE, at: (at += 1000), commandsHandled: handled, ...extra } });
        await page.clock.advance(1500);
        await state({});
        assert.equal(shown(page.remote.statoRemoto), wanted, what + ': a state formed before the output dealt with it');
        await page.clock.advance(pressed + 4500 - page.clock.now());
        assert.equal(shown(page.remote.statoRemoto), wanted, what + ': 4.5 s on');
        handled += 1;
        await state(effect);
        assert.equal(page.remote.statoRemoto.commandsHandled, handled, what + ': the state after it is taken');
      }
    } finally {
      await page.close();
    }
  });

  test('one click on the progress bar sends one seek, whatever events the release fires', async () => {
    const page = await mirroring();
    try {
      const cases = [
        ['pointer and mouse', ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click']],
        ['a cancelled pointer, then the mouse', ['pointerdown', 'mousedown', 'pointercancel', 'mouseup']],
        ['mouse only', ['mousedown', 'mouseup']],
      ];
      for (const [what, events] of cases) {
        const before = sent(page).length;
        page.$('progress').value = '25';
        for (const type of events) fire(page, 'progress', type);
        await settle();
        assert.deepEqual(sent(page).slice(before), [['seek', 30]], what);
      }
    } finally {
      await page.close();
    }
  });

  test('releasing the progress bar of a state without duration sends nothing', async () => {
    const page = await mirroring([phone({ ...REMOTE_STATE, duration: 0 })]);
    try {
      fire(page, 'progress', 'mousedown');
      fire(page, 'progress', 'mouseup');
      await settle();
      assert.deepEqual(sent(page), []);
    } finally {
      await page.close();
    }
  });
});

describe('play requests while mirroring', () => {
  test('leaving the profile source lets go of the output at once, for good', async () => {
    const src = { value: 'profile' };
    const page = await mirroring([phone()], { answers: { get_active_source: () => src.value } });
    try {
      const $ = page.$;
      // A heartbeat is out while the source changes.
      await page.floor();
      src.value = 'device';
      const change = page.remote.cambioOrigine();
      // Before the source is even asked: the bar is this device's again, and plays here.
      assert.equal(page.remote.bersaglio, null);
      assert.equal($('title').textContent, 'Nessun brano');
      assert.equal($('artist').textContent, '');
      assert.equal($('playPauseBtn').querySelector('use').getAttribute('href'), '#icon-play');
      assert.equal(page.remote.dirottaSeServe(['a', 'b'], 0, false), false);
      await change;
      assert.ok($('devicesBtn').classList.contains('hidden'));
      assert.ok(!$('devicesBtn').classList.contains('active'));
      // The heartbeat that was waiting answers with the old output: nothing attaches again.
      await page.reply({ commands: [], outputDeviceId: 'B' });
      assert.equal(page.remote.bersaglio, null);
      const beats = page.beats.length;
      const lists = page.calls('remote_devices').length;
      await page.clock.advance(180000);
      assert.equal(page.beats.length, beats);
      assert.equal(page.calls('remote_devices').length, lists);
      assert.equal(page.remote.bersaglio, null);
    } finally {
      await page.close();
    }
  });

  test('a change that keeps the profile source detaches, and the next reply decides again', async () => {
    const page = await mirroring();
    try {
      await page.remote.cambioOrigine();
      assert.equal(page.remote.bersaglio, null);
      assert.ok(!page.$('devicesBtn').classList.contains('hidden'));
      await page.reply({ commands: [], outputDeviceId: 'B' });
      assert.equal(page.remote.bersaglio && page.remote.bersaglio.id, 'B');
    } finally {
      await page.close();
    }
  });

  test('a list travels as a 300-id window around the chosen track', async () => {
    const page = await mirroring();
    try {
      const ids = (n) => Array.from({ length: n }, (_, i) => 'id' + i);
      const cases = [
        [1000, 400, 350, 50],
        [1000, 9, 0, 9],
        [1000, 989, 700, 289],
        [120, 77, 0, 77],
      ];
      for (const [n, start, from, index] of cases) {
        const before = page.calls('remote_command').length;
        assert.equal(page.remote.dirottaSeServe(ids(n), start, false), true);
        await settle();
        const [c] = page.calls('remote_command').slice(before);
        const length = Math.min(300, n);
        assert.deepEqual(c, { deviceId: 'B', action: 'play_tracks', value: { trackIds: ids(n).slice(from, from + length), startIndex: index, shuffle: false } }, `${n} ids from ${start}`);
        assert.equal(c.value.trackIds[c.value.startIndex], 'id' + start);
      }
    } finally {
      await page.close();
    }
  });

  test('a queue jump inside the output window goes by its offset; outside it plays nothing', async () => {
    const page = await mirroring();
    try {
      page.window.Marnovik.queue = [track('z'), track('c'), track('q')];
      assert.equal(page.remote.dirottaIndiceSeServe(1), true);
      assert.equal(page.remote.dirottaIndiceSeServe(2), true);
      await settle();
      assert.deepEqual(page.calls('remote_command'), [{ deviceId: 'B', action: 'play_queue_index', value: 42 }]);
      assert.equal(page.toast(), "Questo brano non e' nella coda dell'uscita audio.");
      assert.deepEqual(page.calls('player_play_queue_index'), []);
    } finally {
      await page.close();
    }
    const idle = await openRemote();
    try {
      assert.equal(idle.remote.dirottaSeServe(['a'], 0, false), false);
      assert.equal(idle.remote.dirottaIndiceSeServe(0), false);
    } finally {
      await idle.close();
    }
  });
});

describe('the devices dialog', () => {
  test('rows, new-row marking, and a choice that moves the sound here', async () => {
    const me = { id: ME, name: 'Computer', platform: 'linux', online: true, isOutput: false, state: null };
    const page = await mirroring([me, phone()]);
    try {
      page.$('devicesBtn').click();
      await settle();
      const rows = () => [...page.$('devicesList').querySelectorAll('.dv-riga')];
      assert.equal(page.$('devicesNota').textContent, "Scegli da dove esce l'audio.");
      assert.deepEqual(rows().map((b) => [b.className, b.getAttribute('aria-pressed'), b.querySelector('.dv-testa').textContent, b.querySelector('.dv-brano').textContent]), [
        ['dv-riga dv-io', 'false', 'Computerquesto', 'Pronto'],
        ['dv-riga dv-scelto', 'true', 'Telefono', 'Canzone lontana · Gruppo'],
      ]);
      assert.equal(rows()[0].querySelector('.dv-qui').textContent, 'questo');
      assert.equal(rows()[1].querySelector('.dv-icona use').getAttribute('href'), '#icon-dev-phone');
      assert.ok(!rows()[1].querySelector('.dv-onde').classList.contains('ferme'));

      page.list = [me, phone(), { id: 'C', name: '<b>Tablet</b>', platform: 'iPad', online: true, isOutput: false, state: null }];
      // The mirror's re-read of the list redraws the open dialog too.
      await page.clock.advance(3000);
      assert.deepEqual(rows().map((b) => b.classList.contains('dv-nuovo')), [false, false, true]);
      assert.equal(rows()[2].querySelector('.dv-nome').textContent, '<b>Tablet</b>');
      assert.equal(rows()[2].querySelector('.dv-icona use').getAttribute('href'), '#icon-dev-tablet');
      await page.clock.advance(1000);
      assert.ok(!rows().some((b) => b.classList.contains('dv-nuovo')));

      rows()[0].click();
      await settle();
      assert.deepEqual(page.calls('remote_set_output'), [{ deviceId: ME }]);
      assert.equal(page.toast(), "L'audio ora esce da questo dispositivo.");
      assert.ok(page.$('devicesModal').classList.contains('hidden'));
      assert.equal(page.remote.bersaglio, null, 'the role decision ran at once');
    } finally {
      await page.close();
    }
  });

  test('a list far longer than any account draws a bounded number of rows, this device and the output among them', async () => {
    const me = { id: ME, name: 'Computer', platform: 'linux', online: true, isOutput: false, state: null };
    const others = Array.from({ length: 24990 }, (_, i) => ({ id: 'd' + i, name: 'Dispositivo ' + i, platform: 'android', online: true, isOutput: false, state: null }));
    others.splice(20000, 0, me);
    others.splice(24000, 0, phone());
    const page = await mirroring(others);
    try {
      page.$('devicesBtn').click();
      await settle();
      const rows = () => [...page.$('devicesList').querySelectorAll('.dv-riga')];
      for (const when of ['at opening', 'at the refresh']) {
        const names = rows().map((b) => b.querySelector('.dv-nome').textContent);
        assert.ok(rows().length <= 50, when + ': ' + rows().length + ' rows');
        assert.deepEqual(names.slice(0, 3), ['Dispositivo 0', 'Dispositivo 1', 'Dispositivo 2'], when + ': in the server order');
        assert.deepEqual(names.slice(-2), ['Computer', 'Telefono'], when);
        assert.ok(!rows().some((b) => b.classList.contains('dv-nuovo')), when);
        await page.clock.advance(4000);
      }
    } finally {
      await page.close();
    }
  });

  test('without an account list, and a failed choice keeps the dialog open', async () => {
    const page = await openRemote({
      devices: () => page.list,
      answers: {
        remote_set_output: () => {
          throw 'errore di rete';
        },
      },
    });
    try {
      page.list = null;
      page.$('devicesBtn').click();
      await settle();
      assert.equal(page.$('devicesNota').textContent, "Il telecomando funziona con l'account Tandrel connesso.");
      page.list = [phone(null, { isOutput: false })];
      await page.clock.advance(4000);
      assert.equal(page.$('devicesNota').textContent, 'Apri Orvalin con lo stesso account su un altro dispositivo: comparirà qui.');
      const row = page.$('devicesList').querySelector('.dv-riga');
      assert.ok(!row.classList.contains('dv-nuovo'), 'the first list after opening marks nothing');
      row.click();
      await settle();
      page.pushes()[0].resolve({ commands: [] });
      await settle();
      assert.equal(page.toast(), "Non riesco a spostare l'audio: dispositivo scollegato?");
      assert.ok(!page.$('devicesModal').classList.contains('hidden'));
      assert.ok(!row.classList.contains('dv-in-corso'));
      page.$('devicesClose').click();
      assert.ok(page.$('devicesModal').classList.contains('hidden'));
    } finally {
      await page.close();
    }
  });
});

describe('a device that is gone', () => {
  const click = (page, id) => page.$(id).dispatchEvent(new page.window.MouseEvent('click', { bubbles: true, cancelable: true }));
  const playing = (id = 'a') => ({ status: 'playing', currentTrack: track(id), positionSecs: 0, durationSecs: 200, volume: 1 });

  test('an output given up on is not mirrored again, whatever the replies say; here Play plays here', async () => {
    const page = await mirroring();
    try {
      page.list = [phone(REMOTE_STATE, { online: false })];
      await page.clock.advance(4 * 3000);
      // The relay still hands out the gone device's last state: no sign of life.
      await page.reply({ commands: [], outputDeviceId: 'B', outputState: REMOTE_STATE });
      await page.clock.advance(3 * 3000);
      assert.equal(page.remote.bersaglio, null, 'given up at the seventh miss');
      assert.equal(page.toast(), '\u2068Telefono\u2069 non risponde più: torni ad ascoltare qui.');

      await page.reply({ commands: [], outputDeviceId: 'B', outputState: REMOTE_STATE });
      await page.clock.advance(60000);
      assert.equal(page.remote.bersaglio, null);
      assert.ok(!page.$('devicesBtn').classList.contains('active'));

      const from = page.host.calls.length;
      click(page, 'playPauseBtn');
      assert.equal(page.remote.dirottaSeServe(['a'], 0, false), false);
      await settle();
      assert.deepEqual(playerCalls(page, from), [['player_play', {}]]);
      assert.deepEqual(page.calls('remote_command'), []);

      // Sounding here, this device claims the output; the take-over that answers the claim
      // would replace what the user started.
      page.emit('player://state-changed', playing());
      await settle();
      assert.deepEqual(page.calls('remote_set_output'), [{ deviceId: ME }]);
      await page.reply({ commands: [{ action: 'take_over', value: { queue: ['x'], index: 0, position: 50, isPlaying: true } }], outputDeviceId: ME });
      await page.clock.advance(1000);
      assert.deepEqual(page.calls('player_play_tracks'), []);
    } finally {
      await page.close();
    }
  });

  test('a device seen offline that a reply names the output with a fresh state is mirrored at once', async () => {
    const back = { ...REMOTE_STATE, title: 'Di nuovo qui', at: EPOCH + 90000 };
    const cases = [
      ['given up after its silence', async (page) => {
        page.list = [phone(REMOTE_STATE, { online: false })];
        await page.clock.advance(7 * 3000);
      }],
      ['listed offline before it was mirrored', async (page) => {
        await page.reply({ commands: [], outputDeviceId: null });
        page.list = [phone(REMOTE_STATE, { online: false })];
        await page.clock.advance(60000);
      }],
    ];
    for (const [what, gone] of cases) {
      const page = await mirroring();
      try {
        await gone(page);
        assert.equal(page.remote.bersaglio, null, what);
        // The list still says offline (its next check is a minute away); the reply is fresher.
        await page.reply({ commands: [], outputDeviceId: 'B', outputState: back });
        assert.equal(page.remote.bersaglio && page.remote.bersaglio.id, 'B', what + ': mirrored');
        assert.equal(page.$('title').textContent, 'Di nuovo qui', what);
        click(page, 'playPauseBtn');
        await settle();
        assert.deepEqual(page.calls('remote_command').slice(-1), [{ deviceId: 'B', action: 'pause', value: null }], what + ': Play commands it');
        assert.deepEqual(page.calls('player_pause').length + page.calls('player_play').length, 0, what);
      } finally {
        await page.close();
      }
    }
  });

  test('an output the device list shows offline is never attached; online again, it is', async () => {
    const page = await openRemote({ devices: () => page.list });
    try {
      page.list = [phone(REMOTE_STATE, { online: false })];
      await page.clock.advance(60000);
      await page.reply({ commands: [], outputDeviceId: 'B', outputState: REMOTE_STATE });
      assert.equal(page.remote.bersaglio, null);
      page.list = [phone()];
      await page.clock.advance(60000);
      assert.equal(page.remote.bersaglio && page.remote.bersaglio.id, 'B');
    } finally {
      await page.close();
    }
  });
});

describe('moving the sound', () => {
  test('this device reports where it is before the sound moves, so the other goes on from there', async () => {
    const me = { id: ME, name: 'Computer', platform: 'linux', online: true, isOutput: true, state: null };
    const page = await openRemote({ devices: () => [me, phone(null, { isOutput: false })], first: { commands: [], outputDeviceId: ME } });
    try {
      page.emit('player://state-changed', { status: 'playing', currentTrack: track('a'), positionSecs: 0, durationSecs: 200, volume: 1 });
      await page.clock.advance(250);
      page.pushes()[0].resolve({ commands: [] });
      for (let s = 1; s <= 6; s++) {
        await page.clock.advance(1000);
        page.emit('player://position-tick', { positionSecs: s + 0.6 });
      }
      page.$('devicesBtn').click();
      await settle();
      page.$('devicesList').querySelectorAll('.dv-riga')[1].click();
      await settle();
      assert.equal(page.pushes().length, 2);
      assert.equal(page.pushes()[1].args.state.position, 6.6);
      assert.deepEqual(page.calls('remote_set_output'), [], 'not before the state is in');
      page.pushes()[1].resolve({ commands: [] });
      await settle();
      assert.deepEqual(page.calls('remote_set_output'), [{ deviceId: 'B' }]);
      assert.equal(page.toast(), "L'audio ora esce da \u2068Telefono\u2069.");
    } finally {
      await page.close();
    }
  });
});

describe('a restart', () => {
  test('commands that waited for this device before it started are not carried out', async () => {
    const page = await openRemote({ first: 'manual' });
    try {
      assert.equal(page.first.args.wait, false, 'the first heartbeat collects what waited, at once');
      const from = page.host.calls.length;
      page.first.resolve({
        commands: [{ action: 'pause' }, { action: 'next' }, { action: 'play_tracks', value: { trackIds: ['a', 'b'] } }, { action: 'pause' }],
        outputDeviceId: ME,
      });
      await settle();
      await page.clock.advance(1000);
      assert.deepEqual(playerCalls(page, from), []);
      // Then the real state, at once, and what comes from now on is carried out.
      assert.equal(page.waiting().length, 1);
      assert.equal(page.waiting()[0].args.state.isPlaying, false);
      await page.reply({ commands: [{ action: 'play' }] });
      assert.deepEqual(playerCalls(page, from), [['player_play', {}]]);
    } finally {
      await page.close();
    }
  });
});

describe('the heartbeat rates', () => {
  const second = (beats, from) => beats.filter((b) => b.at >= from).length;

  test('a reply with commands is followed at once; the relay drives two heartbeats a second at most', async () => {
    const cases = [
      ['a command in every reply', () => ({ commands: [{ action: 'pause' }] }), 2],
      ['nothing, at once', () => ({ commands: [] }), 1],
    ];
    for (const [what, relay, perSecond] of cases) {
      const page = await openRemote({ relay });
      try {
        await page.clock.advance(20000);
        const from = page.clock.now();
        await page.clock.advance(30000);
        const n = second(page.beats, from);
        assert.ok(n <= perSecond * 30 + 1 && n >= perSecond * 30 - 2, `${what}: ${n} heartbeats in 30 s`);
      } finally {
        await page.close();
      }
    }
    const page = await openRemote();
    try {
      // A person pressing a button on another device every 400 ms: the relay holds the wait until
      // each command, and the pushes that follow come back empty.
      for (let n = 0; n < 10; n++) {
        await page.reply({ commands: [{ action: 'volume', value: 20 }] });
        assert.equal(page.waiting().length, 1, `the next wait starts at once after command ${n + 1}`);
        await page.clock.advance(400);
        for (const push of page.pushes().filter((b) => !b.done)) {
          push.done = true;
          push.resolve({ commands: [] });
        }
        await settle();
      }
      await page.reply({ commands: [] });
      assert.equal(page.waiting().length, 0, 'after a reply with nothing, not before a second');
    } finally {
      await page.close();
    }
  });
});

describe('device names in the notices', () => {
  test('a name with a direction override stays apart from the sentence around it', async () => {
    const anna = (extra = {}) => phone(REMOTE_STATE, { name: '\u202eAnna', ...extra });
    const page = await mirroring([anna()]);
    try {
      page.list = [anna({ online: false })];
      await page.clock.advance(7 * 3000);
      assert.equal(page.toast(), '\u2068Anna\u2069 non risponde più: torni ad ascoltare qui.');
    } finally {
      await page.close();
    }
    const me = { id: ME, name: 'Computer', platform: 'linux', online: true, isOutput: true, state: null };
    const idle = await openRemote({ devices: () => [me, anna({ isOutput: false })] });
    try {
      idle.$('devicesBtn').click();
      await settle();
      idle.$('devicesList').querySelectorAll('.dv-riga')[1].click();
      await settle();
      // Where this device is goes first.
      idle.pushes()[0].resolve({ commands: [] });
      await settle();
      assert.equal(idle.toast(), "L'audio ora esce da \u2068Anna\u2069.");
    } finally {
      await idle.close();
    }
  });
});
