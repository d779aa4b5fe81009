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

  function isEnvelope(text) {
    return typeof text === 'string' && (text.lastIndexOf('{"ok":', 0) === 0 || text.lastIndexOf('{"err":', 0) === 0);
  }

  function settle(reply) {
    var envelope;
    try {
      envelope = typeof reply === 'string' ? JSON.parse(reply) : null;
    } catch (e) {
      envelope = null;
    }
    if (envelope === null || typeof envelope !== 'object' || Array.isArray(envelope)) throw BAD_REPLY;
    if (Object.prototype.hasOwnProperty.call(envelope, 'err')) throw String(envelope.err);
    if (Object.prototype.hasOwnProperty.call(envelope, 'ok')) return envelope.ok;
    throw BAD_REPLY;
  }

  function call(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(rejection(e));
    }
    var sent;
    try {
      sent = post(message);
    } catch (e) {
      return Promise.reject(rejection(e));
    }
    // The shell answers through the reply's message text (the envelope), which arrives as a
    // rejection; any other rejection is WebKit's own and passes on as it is.
    return Promise.resolve(sent).then(settle, function (e) {
      var text = rejection(e);
      if (isEnvelope(text)) return settle(text);
      throw text;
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

  // Called by the shell with the event name and the payload's JSON text as function arguments.
  function deliver(event, payloadJson) {
    var set = listeners.get(String(event));
    if (!set || set.size === 0) return false;
    var payload = JSON.parse(payloadJson);
    Array.from(set).forEach(function (entry) {
      try {
        entry({ event: String(event), payload: payload });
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
