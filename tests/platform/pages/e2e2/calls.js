// Calls commands through the shell's bridge and reports each outcome to the platform, tagged with
// the caller's name and whether it runs in the top frame. Shared by the access pages.
(function () {
  'use strict';

  // Sent as plain text, which needs no preflight, so a frame with an opaque origin reports too.
  // The origin is the document's own, "null" in a sandboxed frame whatever its address.
  function report(fields) {
    var body = { kind: 'access', href: String(location.href), origin: self.origin, top: window.top === window };
    for (var name in fields) body[name] = fields[name];
    return fetch('/__report', {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify(body),
      keepalive: true
    }).catch(function () {});
  }

  function errorText(error) {
    if (typeof error === 'string') return error;
    return error && error.message ? String(error.message) : String(error);
  }

  // Arguments that each command would accept, so only the access check can refuse it.
  var argumentsOf = {
    'plugin:event|listen': { event: 'e2e-access', handler: 1 }
  };

  async function call(tag, cmd, args) {
    var outcome = { tag: tag, cmd: cmd };
    var shell = window.__ZORVA_SHELL__;
    try {
      if (!shell) throw 'no window.__ZORVA_SHELL__ in this frame';
      var value = await shell.invoke(cmd, args !== undefined ? args : (argumentsOf[cmd] || {}));
      outcome.outcome = 'resolved';
      outcome.value = value === undefined ? null : value;
    } catch (error) {
      outcome.outcome = 'rejected';
      outcome.error = errorText(error);
      outcome.error_type = typeof error;
    }
    await report(outcome);
  }

  window.__E2E_CALLS__ = { report: report, call: call };
})();
