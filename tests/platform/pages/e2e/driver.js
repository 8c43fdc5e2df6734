// Test driver shared by the pages of the local test platform. Each page load reports itself to
// the platform, then asks the platform for one scripted step (queued by a test for this page's
// path under /__e2e/next) and carries it out; without a queued step the platform answers with
// its default page, which is no JSON, and nothing happens. So the pages also work for a person
// looking at the program by hand.
(function () {
  'use strict';

  var load = window.__E2E_LOAD__ || String(Math.random()).slice(2);
  var page = document.documentElement.getAttribute('data-page') || location.pathname;

  function report(kind, fields) {
    var body = { kind: kind, page: page, load: load, href: String(location.href) };
    for (var name in fields) body[name] = fields[name];
    return fetch('/__report', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      keepalive: true
    }).catch(function () {});
  }

  function errorText(error) {
    if (typeof error === 'string') return error;
    return error && error.message ? String(error.message) : String(error);
  }

  async function call(cmd, args) {
    var outcome;
    try {
      var value = await window.__ZORVA_SHELL__.invoke(cmd, args === undefined ? {} : args);
      outcome = { cmd: cmd, outcome: 'resolved', value: value === undefined ? null : value };
    } catch (error) {
      outcome = { cmd: cmd, outcome: 'rejected', error: errorText(error), error_type: typeof error };
    }
    await report('invoke', outcome);
  }

  // Speech answers of the desktop bridge, reported as they arrive and kept for await_message.
  var received = [];
  window.addEventListener('message', function (event) {
    var data = event.data;
    if (!data || typeof data.type !== 'string' || data.type === 'zorva.tts.speak' ||
        data.type === 'zorva.tts.stop' || data.type === 'zorva.tts.ping') return;
    received.push(data.type);
    report('message', { data: data, origin: event.origin });
  });

  function awaitMessage(type, timeoutMs) {
    return new Promise(function (resolve) {
      var waited = 0;
      (function check() {
        if (received.indexOf(type) !== -1 || waited >= timeoutMs) return resolve(received.indexOf(type) !== -1);
        waited += 50;
        setTimeout(check, 50);
      })();
    });
  }

  // Runs one step: waiting for a message, session entries, messages posted to the own window,
  // the command calls one after another (each outcome is reported before the next call), a
  // report, then a navigation. With `more` the page asks for a further step afterwards.
  async function run(step) {
    if (step.await_message) {
      var arrived = await awaitMessage(step.await_message, step.await_ms || 20000);
      if (!arrived) await report('step', { note: 'no ' + step.await_message });
    }
    if (step.session) {
      for (var key in step.session) window.sessionStorage.setItem(key, step.session[key]);
    }
    var posts = step.post || [];
    for (var p = 0; p < posts.length; p++) window.postMessage(posts[p], '*');
    if (step.invoke) await call(step.invoke, step.args);
    var calls = step.calls || [];
    for (var i = 0; i < calls.length; i++) await call(calls[i].cmd, calls[i].args);
    if (step.report) await report('step', { note: step.report });
    if (step.navigate) location.href = step.navigate;
    if (step.replace) location.replace(step.replace);
    if (step.more) nextStep();
  }

  function nextStep() {
    fetch('/__e2e/next' + location.pathname, { cache: 'no-store' })
      .then(function (answer) { return answer.text(); })
      .then(function (text) {
        var step;
        try {
          step = JSON.parse(text);
        } catch (e) {
          return;
        }
        if (step && typeof step === 'object') return run(step);
      })
      .catch(function () {});
  }

  window.addEventListener('load', function () {
    var navigation = performance.getEntriesByType && performance.getEntriesByType('navigation')[0];
    report('load', {
      title: document.title,
      referrer: document.referrer,
      navigation: navigation ? navigation.type : '',
      scope_guard: window.__ZV_SCOPE_GUARD__ === true
    }).then(nextStep);
    // A page that is still shown a while after its load was left alone by the injected scripts.
    setTimeout(function () { report('settled', {}); }, 2000);
  });
})();
