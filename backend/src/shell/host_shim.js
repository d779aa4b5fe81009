// Injected by the shell at document start, top frame, page origin only. Publishes the three
// operations the page's bridge uses and keeps the reply/event plumbing out of the page's reach.
(function () {
  'use strict';
  if (window.__orvHost) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.orvalin;
  if (!channel || typeof channel.postMessage !== 'function') return;
  var post = channel.postMessage.bind(channel);
  var COVER_BASE = 'orvalin://cover';
  var BAD_REPLY = 'shell error: invalid reply from the host';
  var listeners = new Map();

  function rejection(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // A long array answer comes in parts: `{"more":ticket,"ok":[...]}` until the last, a plain envelope.
  var PART = /^\{"more":(\d+),"ok":/;

  function isEnvelope(text) {
    return (
      typeof text === 'string' &&
      (text.lastIndexOf('{"ok":', 0) === 0 || text.lastIndexOf('{"err":', 0) === 0 || PART.test(text.slice(0, 32)))
    );
  }

  // The shell answers through the reply's message text (the envelope), which arrives as a
  // rejection; any other rejection is WebKit's own and passes on as it is.
  function send(message) {
    var sent;
    try {
      sent = post(message);
    } catch (e) {
      return Promise.reject(rejection(e));
    }
    return Promise.resolve(sent).then(undefined, function (e) {
      var text = rejection(e);
      if (isEnvelope(text)) return text;
      throw text;
    });
  }

  // `gathered` holds the elements of the parts before this one, or is null for a first reply.
  function settle(reply, gathered) {
    var part = typeof reply === 'string' ? PART.exec(reply.slice(0, 32)) : null;
    var envelope;
    try {
      envelope = typeof reply === 'string' ? JSON.parse(reply) : null;
    } catch (e) {
      envelope = null;
    }
    if (envelope === null || typeof envelope !== 'object' || Array.isArray(envelope)) throw BAD_REPLY;
    if (Object.prototype.hasOwnProperty.call(envelope, 'err')) throw String(envelope.err);
    if (!Object.prototype.hasOwnProperty.call(envelope, 'ok')) throw BAD_REPLY;
    if (!part && gathered === null) return envelope.ok;
    if (!Array.isArray(envelope.ok)) throw BAD_REPLY;
    var all = gathered || [];
    var items = envelope.ok;
    for (var i = 0; i < items.length; i++) all.push(items[i]);
    if (!part) return all;
    // The next part is asked for in a task of its own: replies that arrive together are handled
    // together, and the page would draw nothing until the last.
    var pull = JSON.stringify({ part: Number(part[1]) });
    return new Promise(function (resolve) {
      setTimeout(resolve, 0);
    })
      .then(function () {
        return send(pull);
      })
      .then(function (r) {
        return settle(r, all);
      });
  }

  function call(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(rejection(e));
    }
    return send(message).then(function (reply) {
      return settle(reply, null);
    });
  }

  function coverUrl(path) {
    var p = String(path);
    if (p.charAt(0) !== '/') p = '/' + p;
    return COVER_BASE + p.split('/').map(encodeURIComponent).join('/');
  }

  function subscribe(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('shell error: the handler is not a function');
    var name = String(event);
    var set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    var entry = function (record) { handler(record); };
    set.add(entry);
    return Promise.resolve(function unsubscribe() {
      var current = listeners.get(name);
      if (current) current.delete(entry);
    });
  }

  // The last payload of each event, kept as text until someone reads it: a later delivery may
  // carry only part of an array member and take the rest from it (the queue at a track change).
  var last = new Map();

  function valueOf(entry) {
    if (entry.text !== null) {
      entry.value = JSON.parse(entry.text);
      entry.text = null;
    }
    return entry.value;
  }

  // The items of a run between the kept ends, a number standing for the last payload's item at
  // that index; null for a number it does not hold.
  function heldItems(run, old) {
    for (var i = 0; i < run.length; i++) {
      var x = run[i];
      if (typeof x !== 'number') continue;
      if (!(x >= 0 && x < old.length && x % 1 === 0)) return null;
      run[i] = old[x];
    }
    return run;
  }

  // `kept` is [member, head, from, ahead]: the member is the last payload's first `head` items,
  // then the `ahead` items of the parts delivered before it, then the payload's own, then the last
  // payload's from index `from` on.
  function withKept(name, payloadJson, kept, gathered) {
    var entry = last.get(name);
    var before = entry ? valueOf(entry) : null;
    var k = JSON.parse(kept);
    var member = k[0];
    var old = before !== null && typeof before === 'object' ? before[member] : undefined;
    if (!Array.isArray(old) || k[1] > old.length || k[2] > old.length) return null;
    if ((k.length > 3 ? k[3] : 0) !== gathered.length) return null;
    var payload = JSON.parse(payloadJson);
    var run = heldItems(gathered.concat(payload[member]), old);
    if (run === null) return null;
    payload[member] = old.slice(0, k[1]).concat(run, old.slice(k[2]));
    return { text: null, value: payload };
  }

  // The items of the parts that came ahead of each event's next payload, each read in a task of
  // its own: one long text would hold the page while it is read.
  var ahead = new Map();
  var PART_KEPT = '["queue","part"]';

  // Called by the shell with the event name, the payload's JSON text and, when the payload carries
  // part of a member, what to take from the event's last payload, as function arguments.
  function deliver(event, payloadJson, kept) {
    var name = String(event);
    var gathered = ahead.get(name) || [];
    if (String(kept) === PART_KEPT) {
      var items = JSON.parse(String(payloadJson));
      for (var i = 0; i < items.length; i++) gathered.push(items[i]);
      ahead.set(name, gathered);
      return true;
    }
    ahead.delete(name);
    var entry = kept ? withKept(name, String(payloadJson), String(kept), gathered) : { text: String(payloadJson), value: null };
    // Nothing to take the member from (a new document): null asks the shell for the whole payload.
    if (entry === null) return null;
    last.set(name, entry);
    var set = listeners.get(name);
    if (!set || set.size === 0) return false;
    var payload = valueOf(entry);
    Array.from(set).forEach(function (listener) {
      try {
        listener({ event: name, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
    return true;
  }

  Object.defineProperty(window, '__orvHostDeliver', { value: deliver });
  Object.defineProperty(window, '__orvHost', {
    value: Object.freeze({ call: call, coverUrl: coverUrl, subscribe: subscribe }),
    enumerable: true,
  });
})();
