// The injected shim, run in a fresh context against a fake message handler: how it sends calls,
// turns reply envelopes into results and plain-string rejections, builds cover addresses and
// hands events to subscribers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(process.env.ORV_HOST_SHIM, 'utf8');

// A page with the shim injected; `reply(message)` plays the host's side of postMessage.
function page(reply) {
  const sent = [];
  const errors = [];
  const window = {
    webkit: {
      messageHandlers: {
        orvalin: {
          postMessage(message) {
            sent.push(message);
            return reply(message);
          },
        },
      },
    },
  };
  const context = vm.createContext({
    window,
    setTimeout: (fn) => {
      try {
        fn();
      } catch (e) {
        errors.push(e);
      }
    },
  });
  vm.runInContext(source, context);
  return { host: window.__orvHost, deliver: window.__orvHostDeliver, window, sent, errors };
}

// Values made in the shim's context have that context's prototypes; compare them as data.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

async function outcome(promise) {
  try {
    return { ok: plain(await promise) };
  } catch (e) {
    return { err: e, type: typeof e };
  }
}

test('the reply envelope resolves with the result or rejects with the plain string', async () => {
  const cases = [
    [JSON.stringify({ ok: { name: 'Orvalin', platform: 'linux', version: '4.4.0' } }),
      { ok: { name: 'Orvalin', platform: 'linux', version: '4.4.0' } }],
    ['{"ok":null}', { ok: null }],
    ['{"ok":[1,"two"]}', { ok: [1, 'two'] }],
    ['{"ok":"{\\"err\\":1}"}', { ok: '{"err":1}' }],
    ['{"err":"Command nope not found"}', { err: 'Command nope not found', type: 'string' }],
    ['{"err":"quote \\" </script> \u2028"}', { err: 'quote " </script> \u2028', type: 'string' }],
    ['{"err":""}', { err: '', type: 'string' }],
    ['not json', { err: 'shell error: invalid reply from the host', type: 'string' }],
    ['[]', { err: 'shell error: invalid reply from the host', type: 'string' }],
    ['{}', { err: 'shell error: invalid reply from the host', type: 'string' }],
    [undefined, { err: 'shell error: invalid reply from the host', type: 'string' }],
  ];
  for (const [reply, expected] of cases) {
    const { host } = page(() => Promise.resolve(reply));
    assert.deepEqual(await outcome(host.call('any', {})), expected, String(reply));
  }
});

test('a failing channel rejects with a string too', async () => {
  const thrown = page(() => {
    throw new Error('channel closed');
  });
  assert.deepEqual(await outcome(thrown.host.call('x')), { err: 'channel closed', type: 'string' });
  const rejected = page(() => Promise.reject(new Error('no handler')));
  assert.deepEqual(await outcome(rejected.host.call('x')), { err: 'no handler', type: 'string' });
  const unsendable = page(() => Promise.resolve('{"ok":null}'));
  const r = await outcome(unsendable.host.call('x', { big: 10n }));
  assert.equal(r.type, 'string');
  assert.equal(unsendable.sent.length, 0);
});

test('calls carry the name and the arguments unchanged, an absent object as {}', async () => {
  const { host, sent } = page(() => Promise.resolve('{"ok":null}'));
  await host.call('player_seek', { positionSecs: 12.5, extra: [true, null] });
  await host.call('player_play');
  await host.call('remote_command', { deviceId: 'd', action: 'next', value: null });
  await host.call(42, null);
  assert.deepEqual(sent.map((m) => JSON.parse(m)), [
    { cmd: 'player_seek', args: { positionSecs: 12.5, extra: [true, null] } },
    { cmd: 'player_play', args: {} },
    { cmd: 'remote_command', args: { deviceId: 'd', action: 'next', value: null } },
    { cmd: '42', args: null },
  ]);
  assert.ok(sent.every((m) => typeof m === 'string'));
});

test('answers may come back in any order', async () => {
  const pending = [];
  const { host } = page(() => new Promise((resolve) => pending.push(resolve)));
  const first = host.call('slow');
  const second = host.call('fast');
  pending[1]('{"ok":2}');
  pending[0]('{"err":"late"}');
  assert.deepEqual(await outcome(second), { ok: 2 });
  assert.deepEqual(await outcome(first), { err: 'late', type: 'string' });
});

test('a long answer in parts is joined in order, each next part asked for by its ticket', async () => {
  // The host's side: the first reply and then each part by ticket, as the bridge keeps them.
  const parts = {
    7: ['{"more":7,"ok":[3,{"t":"c, ] \\" }"}]}', '{"ok":[[4],5]}'],
  };
  const host = (replies) =>
    page((message) => {
      const m = JSON.parse(message);
      if (m.cmd) return Promise.reject(new Error(replies.first));
      const next = (replies.parts[m.part] || []).shift();
      return Promise.reject(new Error(next === undefined ? '{"err":"shell error: no such answer part"}' : next));
    });
  const whole = host({ first: '{"more":7,"ok":[1,"two"]}', parts: structuredClone(parts) });
  assert.deepEqual(await outcome(whole.host.call('library_get_tracks')), { ok: [1, 'two', 3, { t: 'c, ] " }' }, [4], 5] });
  assert.deepEqual(whole.sent.slice(1), ['{"part":7}', '{"part":7}']);

  // A part the host no longer holds, a part that is not an array, a broken part: the call fails.
  const cases = [
    [{ first: '{"more":8,"ok":[1]}', parts: {} }, 'shell error: no such answer part'],
    [{ first: '{"more":7,"ok":{"a":1}}', parts: structuredClone(parts) }, 'shell error: invalid reply from the host'],
    [{ first: '{"more":7,"ok":[1]}', parts: { 7: ['{"more":7,"ok":[2]', '{"ok":[3]}'] } }, 'shell error: invalid reply from the host'],
    [{ first: '{"more":7,"ok":[1]}', parts: { 7: ['{"ok":"x"}'] } }, 'shell error: invalid reply from the host'],
  ];
  for (const [replies, err] of cases) {
    assert.deepEqual(await outcome(host(replies).host.call('x')), { err, type: 'string' }, replies.first);
  }
});

test('coverUrl gives an address of the cover host that keeps the path intact', () => {
  const { host } = page(() => Promise.resolve('{"ok":null}'));
  const cases = [
    ['/home/u/.local/share/com.marnovik.app/covers/ab12.jpg',
      'orvalin://cover/home/u/.local/share/com.marnovik.app/covers/ab12.jpg'],
    ['/c/a b#1?.png', 'orvalin://cover/c/a%20b%231%3F.png'],
    ['/c/100%.jpg', 'orvalin://cover/c/100%25.jpg'],
    ['/c/città ♫.jpg', 'orvalin://cover/c/citt%C3%A0%20%E2%99%AB.jpg'],
    ['relative.jpg', 'orvalin://cover/relative.jpg'],
  ];
  for (const [path, url] of cases) {
    assert.equal(host.coverUrl(path), url);
    assert.equal(decodeURIComponent(new URL(url).pathname), path.startsWith('/') ? path : `/${path}`);
  }
});

test('subscribers get {event, payload} for their event only, until they unsubscribe', async () => {
  const { host, deliver, errors } = page(() => Promise.resolve('{"ok":null}'));
  const a = [];
  const b = [];
  const unsubscribeA = await host.subscribe('player://state-changed', (r) => a.push(r));
  await host.subscribe('player://state-changed', () => {
    throw new Error('a broken handler');
  });
  await host.subscribe('player://position-tick', (r) => b.push(r));

  const payload = { status: 'playing', title: 'quote " </script> \u2028 \u2029', n: 1.5 };
  assert.equal(deliver('player://state-changed', JSON.stringify(payload)), true);
  assert.equal(deliver('player://sleep-timer-fired', 'null'), false);
  unsubscribeA();
  unsubscribeA();
  deliver('player://state-changed', '{"status":"paused"}');
  deliver('player://position-tick', '{"positionSecs":3}');

  assert.deepEqual(plain(a), [{ event: 'player://state-changed', payload }]);
  assert.deepEqual(plain(b), [{ event: 'player://position-tick', payload: { positionSecs: 3 } }]);
  assert.equal(errors.length, 2);  // the broken handler ran twice and stopped nobody
});

test('a delivery that carries part of a member takes the rest from the last payload of its event', async () => {
  const { host, deliver } = page(() => Promise.resolve('{"ok":null}'));
  const got = [];
  const [a, b, c] = [{ id: 'a', title: 'A' }, { id: 'b', title: 'B' }, { id: 'c', title: 'C' }];
  const queue = 'player://queue-changed';
  // The first payload came before anyone listened: it is still the one taken from.
  assert.equal(deliver(queue, JSON.stringify({ queue: [a, b], currentIndex: 0 }), ''), false);
  await host.subscribe(queue, (r) => got.push(r.payload));
  assert.equal(deliver(queue, '{"queue":[],"currentIndex":1}', '["queue",2,2]'), true);
  deliver('player://state-changed', '{"status":"playing"}', '');
  deliver(queue, '{"queue":[],"currentIndex":0}', '["queue",0,1]');
  deliver(queue, JSON.stringify({ queue: [c], currentIndex: 0 }), '["queue",0,0]');
  deliver(queue, JSON.stringify({ queue: [a], currentIndex: null }), '["queue",1,1]');
  deliver(queue, JSON.stringify({ queue: [], currentIndex: null }), '');
  deliver(queue, '{"queue":[],"currentIndex":null}', '["queue",0,0]');

  assert.deepEqual(plain(got), [
    { queue: [a, b], currentIndex: 1 },
    { queue: [b], currentIndex: 0 },
    { queue: [c, b], currentIndex: 0 },
    { queue: [c, a, b], currentIndex: null },
    { queue: [], currentIndex: null },
    { queue: [], currentIndex: null },
  ]);
  assert.deepEqual(Object.keys(got[0]), ['queue', 'currentIndex']);
  // The items taken are the ones already read, not read again.
  assert.equal(got[1].queue[0], got[0].queue[1]);
});

test('parts that come ahead of a payload are read one call apiece and joined in order; a count that does not match asks for the whole', async () => {
  const { host, deliver } = page(() => Promise.resolve('{"ok":null}'));
  const got = [];
  const it = (id) => ({ id });
  const queue = 'player://queue-changed';
  const part = '["queue","part"]';
  await host.subscribe(queue, (r) => got.push(r.payload));
  deliver(queue, JSON.stringify({ queue: ['a', 'b', 'c', 'd'].map(it), currentIndex: 0 }), '');
  // a, then d c b: two parts and the payload's own item, then nothing kept from the back.
  assert.equal(deliver(queue, JSON.stringify([it('d')]), part), true);
  assert.equal(deliver(queue, JSON.stringify([it('c')]), part), true);
  assert.equal(got.length, 1, 'no listener runs for a part');
  deliver(queue, JSON.stringify({ queue: [it('b')], currentIndex: 0 }), '["queue",1,4,2]');
  assert.deepEqual(plain(got[1]), { queue: ['a', 'd', 'c', 'b'].map(it), currentIndex: 0 });
  // A part lost on the way: the count tells, and the parts do not stay for the next payload.
  deliver(queue, JSON.stringify([it('x')]), part);
  assert.equal(deliver(queue, JSON.stringify({ queue: [it('b')], currentIndex: 0 }), '["queue",1,4,2]'), null);
  deliver(queue, '{"queue":[],"currentIndex":1}', '["queue",4,4]');
  assert.deepEqual(plain(got[2]), { queue: ['a', 'd', 'c', 'b'].map(it), currentIndex: 1 });
});

test('a number among the items stands for the last payload\'s item at that index, also in a part; one it does not hold asks for the whole', async () => {
  const { host, deliver } = page(() => Promise.resolve('{"ok":null}'));
  const got = [];
  const it = (id) => ({ id });
  const queue = 'player://queue-changed';
  await host.subscribe(queue, (r) => got.push(r.payload));
  deliver(queue, JSON.stringify({ queue: ['a', 'b', 'c', 'd', 'e'].map(it), currentIndex: 0 }), '');
  // a, then d (a part), x (new), b c (held), then e kept from the back.
  assert.equal(deliver(queue, '[3]', '["queue","part"]'), true);
  deliver(queue, JSON.stringify({ queue: [it('x'), 1, 2], currentIndex: 0 }), '["queue",1,4,1]');
  assert.deepEqual(plain(got[1]), { queue: ['a', 'd', 'x', 'b', 'c', 'e'].map(it), currentIndex: 0 });
  // The held items are the ones already read.
  assert.equal(got[1].queue[1], got[0].queue[3]);
  assert.equal(got[1].queue[3], got[0].queue[1]);
  for (const bad of [6, -1, 1.5]) {
    assert.equal(deliver(queue, JSON.stringify({ queue: [bad], currentIndex: 0 }), '["queue",0,6]'), null, String(bad));
  }
  assert.equal(got.length, 2);
});

test('with nothing to take from, a delivery that carries part of a member asks for the whole payload', async () => {
  const cases = [
    [[], '["queue",0,0]'],
    [['null'], '["queue",0,0]'],
    [['{"currentIndex":0}'], '["queue",0,0]'],
    [['[1]'], '["queue",0,0]'],
    [['{"queue":[1],"currentIndex":0}'], '["queue",2,2]'],
  ];
  for (const [payloads, kept] of cases) {
    const { host, deliver } = page(() => Promise.resolve('{"ok":null}'));
    const got = [];
    await host.subscribe('player://queue-changed', (r) => got.push(r.payload));
    for (const p of payloads) deliver('player://queue-changed', p, '');
    got.length = 0;
    assert.equal(deliver('player://queue-changed', '{"queue":[],"currentIndex":1}', kept), null, JSON.stringify(payloads));
    assert.deepEqual(got, [], JSON.stringify(payloads));
  }
});

test('subscribe refuses a handler that is not a function', async () => {
  const { host } = page(() => Promise.resolve('{"ok":null}'));
  const r = await outcome(host.subscribe('player://queue-changed', 'nope'));
  assert.equal(r.type, 'string');
});

test('the host object cannot be replaced or changed by the page', () => {
  const { host, window } = page(() => Promise.resolve('{"ok":null}'));
  assert.ok(Object.isFrozen(host));
  assert.deepEqual(Object.keys(host).sort(), ['call', 'coverUrl', 'subscribe']);
  assert.throws(() => {
    window.__orvHost = {};
  });
  assert.equal(window.__orvHost, host);
  assert.throws(() => {
    window.__orvHostDeliver = null;
  });
});

test('without the message handler there is no host object', () => {
  for (const webkit of [undefined, {}, { messageHandlers: {} }, { messageHandlers: { orvalin: {} } }]) {
    const window = { webkit };
    vm.runInContext(source, vm.createContext({ window, setTimeout }));
    assert.equal(window.__orvHost, undefined);
  }
});

test('a second injection keeps the first host', () => {
  const first = page(() => Promise.resolve('{"ok":null}'));
  const context = vm.createContext({ window: first.window, setTimeout });
  vm.runInContext(source, context);
  assert.equal(first.window.__orvHost, first.host);
});
