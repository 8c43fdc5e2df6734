// The shell's global object for page script, built on the native transport the web-process
// extension gives every frame. It runs at document start in every frame, before the pages' own
// scripts; which frame called is established natively, never from anything sent here.
(function () {
  'use strict';
  if (window.__ZORVA_SHELL__) {
    return;
  }

  // Taken once, so later changes to the page's globals cannot redirect the shell's own calls.
  var transport = window.__zorvaTransport;
  var post = transport && typeof transport.post === 'function'
    ? transport.post.bind(transport)
    : null;

  // Requests go to the transport as UTF-8 bytes. The engine's encoder converts one character at a
  // time into a new array on every call; a request of plain ASCII, such as a self-update's base64
  // pieces, is copied straight into an array kept for the next call instead. The transport has
  // copied the bytes by the time post() returns, so the array is free again then.
  var Bytes = typeof Uint8Array === 'function' ? Uint8Array : null;
  var encoder = Bytes && typeof TextEncoder === 'function' ? new TextEncoder() : null;
  var keptBytes = null;
  var keptBytesLimit = 8 << 20;

  function requestBytes(text) {
    var length = text.length;
    var bytes = keptBytes && keptBytes.length >= length ? keptBytes : new Bytes(length);
    if (length <= keptBytesLimit) {
      keptBytes = bytes;
    }
    for (var at = 0; at < length; ++at) {
      var unit = text.charCodeAt(at);
      if (unit > 0x7f) {
        return encoder.encode(text);
      }
      bytes[at] = unit;
    }
    return bytes.subarray(0, length);
  }

  function errorText(error) {
    if (error && typeof error.message === 'string') {
      return error.message;
    }
    return String(error);
  }

  function isRawBytes(args) {
    return args instanceof ArrayBuffer || ArrayBuffer.isView(args);
  }

  // Calls a command; resolves with its JSON answer, rejects with its error text.
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!post) {
        reject('The shell bridge is not available in this frame');
        return;
      }
      var raw = isRawBytes(args);
      var request;
      try {
        request = JSON.stringify({
          cmd: cmd,
          args: raw ? null : (args === undefined ? {} : args),
          raw: raw
        });
      } catch (error) {
        reject(errorText(error));
        return;
      }
      try {
        post(encoder ? requestBytes(request) : request, function (resolved, text) {
          if (!resolved) {
            reject(text);
            return;
          }
          try {
            resolve(JSON.parse(text));
          } catch (error) {
            reject(errorText(error));
          }
        });
      } catch (error) {
        reject(errorText(error));
      }
    });
  }

  // Local handlers by event name, then by the id the shell knows them by.
  var handlers = Object.create(null);
  var nextHandlerId = 1;

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return Promise.reject('listen needs a handler function');
    }
    var id = nextHandlerId++;
    // Registered only once the shell has admitted it, so a refused listen leaves nothing behind.
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function () {
      var forEvent = handlers[event] || (handlers[event] = new Map());
      forEvent.set(id, handler);
      return function unlisten() {
        var registered = handlers[event];
        if (registered) {
          registered.delete(id);
        }
        return invoke('plugin:event|unlisten', { event: event, eventId: id });
      };
    });
  }

  // Where the shell delivers an event to this page.
  function emitToPage(event, payload) {
    var forEvent = handlers[event];
    if (!forEvent) {
      return;
    }
    Array.from(forEvent.values()).forEach(function (handler) {
      try {
        handler({ event: event, payload: payload });
      } catch (error) {
        // One failing handler must not keep the event from the others.
      }
    });
  }

  window.__ZORVA_SHELL__ = { invoke: invoke, listen: listen, __emit: emitToPage };
})();
