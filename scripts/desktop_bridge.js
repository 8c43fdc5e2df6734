// Desktop bridge: lets the panel reach the desktop speech commands through the postMessage
// protocol it already speaks in the mobile shell. A top-level panel has no parent frame, so its
// messages "to the parent" arrive at its own window, where this listener waits.
(function () {
  'use strict';

  if (window.__ZORVA_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__ZORVA_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__ZORVA_DESKTOP__ = true;

  // Filled in by the program when it builds the page script, as a quoted string literal.
  var PLATFORM_DOMAIN = ZORVA_PLATFORM_DOMAIN_LITERAL;
  var MAX_TEXT = 400;
  var DEFAULT_LANG = 'fa-IR';
  var DEFAULT_RATE = 1.0;
  var MESSAGE_PREFIX = 'zorva.tts.';

  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) return true;
    var host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    // A build without a platform domain trusts no host by name.
    if (PLATFORM_DOMAIN) {
      if (host === PLATFORM_DOMAIN) return true;
      var suffix = '.' + PLATFORM_DOMAIN;
      if (host.slice(-suffix.length) === suffix) return true;
    }
    return host === 'localhost' || host === '127.0.0.1';
  }

  // The shell's API is looked up at every call: it may appear after this script has run, and
  // without it the page simply has no desktop speech.
  function invoke(cmd, args) {
    try {
      var shell = window.__ZORVA_SHELL__;
      if (!shell || typeof shell.invoke !== 'function') return undefined;
      return shell.invoke(cmd, args);
    } catch (e) {
      return undefined;
    }
  }

  // Speech replies are not read; a failed speak must not surface as an unhandled rejection.
  function invokeIgnoringReply(cmd, args) {
    var pending = invoke(cmd, args);
    if (pending && typeof pending.then === 'function') pending.then(undefined, function () {});
  }

  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  // Asks the desktop once per page. Calls made while that question is outstanding answer false
  // at once, so the panel falls back to its own speech instead of waiting.
  function probeNativeTts() {
    if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    var pending = invoke('tts_available', {});
    if (!pending || typeof pending.then !== 'function') {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return new Promise(function (resolve) {
      function settle(available) {
        nativeTtsAvailable = available;
        resolve(available);
      }
      try {
        pending.then(function (answer) { settle(!!answer); }, function () { settle(false); });
      } catch (e) {
        settle(false);
      }
    });
  }

  // Cut at MAX_TEXT UTF-16 units, but never between the two halves of a surrogate pair: a lone
  // half is no text the shell accepts, and the whole request would be refused.
  function cutText(text) {
    if (text.length <= MAX_TEXT) return text;
    var end = MAX_TEXT;
    var last = text.charCodeAt(end - 1);
    var next = text.charCodeAt(end);
    if (last >= 0xD800 && last <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) end -= 1;
    return text.slice(0, end);
  }

  function speechText(data) {
    if (typeof data.text !== 'string') return '';
    return cutText(data.text).trim();
  }

  function speechRate(data) {
    var rate = data.rate;
    return typeof rate === 'number' && rate > 0 && rate <= 2 ? rate : DEFAULT_RATE;
  }

  function onSpeak(data) {
    var text = speechText(data);
    if (!text) return;
    var lang = typeof data.lang === 'string' ? data.lang : DEFAULT_LANG;
    var rate = speechRate(data);
    probeNativeTts().then(function (available) {
      if (available) invokeIgnoringReply('tts_speak', { text: text, lang: lang, rate: rate });
    });
  }

  function onStop() {
    if (nativeTtsAvailable) invokeIgnoringReply('tts_stop', {});
  }

  function onPing(event) {
    probeNativeTts().then(function (available) {
      if (!available) return;
      try {
        var target = event.source || window;
        var targetOrigin = event.origin === 'null' ? '*' : event.origin;
        target.postMessage({ type: 'zorva.tts.pong' }, targetOrigin);
      } catch (e) {
        // The asking frame may be gone already; it then needs no answer.
      }
    });
  }

  window.addEventListener('message', function (event) {
    var data = event.data;
    if (!data || typeof data.type !== 'string' || data.type.indexOf(MESSAGE_PREFIX) !== 0) return;
    if (!isTrustedOrigin(event.origin)) return;
    switch (data.type) {
    case 'zorva.tts.speak':
      onSpeak(data);
      break;
    case 'zorva.tts.stop':
      onStop();
      break;
    case 'zorva.tts.ping':
      onPing(event);
      break;
    default:
      break;
    }
  });
})();
