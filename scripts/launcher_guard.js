// Launcher guard: platform pages send people to the launcher at the origin's root, which in a
// panel window would strand them outside the panel. The guard sends such a window back to the
// panel it was opened for, with a brake so that a page that insists cannot make it loop.
(function () {
  'use strict';

  if (window.__ZV_SCOPE_GUARD__) return;
  window.__ZV_SCOPE_GUARD__ = true;

  var LAUNCHER_ENTRY_PATHS = ['', '/', '/index.html', '/index.htm', '/home'];
  // Sign-in and hand-over routes find their way back to the panel by themselves.
  var KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'zorva_sso', 'signin', 'login', 'ticket'];
  // The browser panel may show any address of the platform.
  var UNGUARDED_PANEL_PATH = '/app/browser';
  var BOUNCE_KEY = 'zorva.scope.bounce';
  var BOUNCE_LIMIT = 3;
  var BOUNCE_WINDOW_MS = 15000;
  var ADDRESS_BRAKE_PARAM = 'zvb';
  var ADDRESS_BRAKE_LIMIT = 2;

  function isLauncherEntry(path) {
    return LAUNCHER_ENTRY_PATHS.indexOf(path) !== -1;
  }

  function parseAddress(text) {
    try {
      return new URL(text);
    } catch (e) {
      return null;
    }
  }

  // Opaque origins ("null") are never the same as anything, not even each other.
  function sameOrigin(a, b) {
    return a.origin !== 'null' && a.origin === b.origin;
  }

  function hasKeptParam(url) {
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (url.searchParams.has(KEEP_PARAMS[i])) return true;
    }
    return false;
  }

  // Gives the address to return to, or '' to leave the page alone. Free of side effects, so the
  // panel's code may ask it too.
  function scopeTarget(start, here, referrer) {
    var startUrl = parseAddress(start);
    var hereUrl = parseAddress(here);
    if (!startUrl || !hereUrl) return '';
    if (!sameOrigin(hereUrl, startUrl)) return '';

    var panel = /^\/app\/([^\/]+)/.exec(startUrl.pathname);
    if (!panel) return '';
    var panelPath = '/app/' + panel[1];
    if (panelPath === UNGUARDED_PANEL_PATH) return '';

    var path = hereUrl.pathname;
    if (path === panelPath || path.indexOf(panelPath + '/') === 0) return '';
    if (hasKeptParam(hereUrl)) return '';
    if (isLauncherEntry(path)) return startUrl.href;

    // A page reached by a link from the launcher is the launcher's doing too.
    if (referrer) {
      var referrerUrl = parseAddress(referrer);
      if (referrerUrl && sameOrigin(referrerUrl, startUrl) && isLauncherEntry(referrerUrl.pathname)) {
        return startUrl.href;
      }
    }
    return '';
  }

  window.__zvScopeTarget = scopeTarget;

  function readReferrer() {
    try {
      var referrer = window.document.referrer;
      return referrer ? String(referrer) : '';
    } catch (e) {
      return '';
    }
  }

  // Counts returns in the window's session storage; throws when that storage is unusable.
  // Gives whether the brake allows one more return.
  function countReturnInSession() {
    var storage = window.sessionStorage;
    var stored = storage.getItem(BOUNCE_KEY);
    var now = Date.now();
    var count = 0;
    if (stored) {
      var record = JSON.parse(stored);
      if (record && typeof record === 'object' && typeof record.t === 'number' &&
          now - record.t < BOUNCE_WINDOW_MS && typeof record.n === 'number') {
        count = record.n | 0;
      }
    }
    if (count >= BOUNCE_LIMIT) return false;
    storage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: now }));
    return true;
  }

  // Without session storage the count rides in the address of the return itself.
  function returnWithAddressBrake(here, target) {
    var carried = /[?&]zvb=(\d+)/.exec(here);
    var bounces = carried ? parseInt(carried[1], 10) : 0;
    if (bounces >= ADDRESS_BRAKE_LIMIT) return;
    var next = new URL(target);
    next.searchParams.set(ADDRESS_BRAKE_PARAM, String(bounces + 1));
    window.location.replace(next.href);
  }

  // The guard must never break a page, so every failure leaves the page as it is.
  try {
    if (window.top !== window) return;
    var start = window.__ZV_PANEL_URL;
    if (typeof start !== 'string' || !start) return;
    var here = String(window.location.href);
    var target = scopeTarget(start, here, readReferrer());
    if (!target) return;

    var allowed;
    try {
      allowed = countReturnInSession();
    } catch (e) {
      try {
        returnWithAddressBrake(here, target);
      } catch (ignored) {
        // Nothing more to try; the page stays.
      }
      return;
    }
    // A replace, so that the launcher page does not stay in the history.
    if (allowed) window.location.replace(target);
  } catch (e) {
    // Leave the page alone.
  }
})();
