'use strict';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');

const {
  MemoryStorage, createPage, mainInitScript, refusingStorage, windowInitScript,
} = require('./page_stand_in.js');

const ORIGIN = 'https://app.zorva.example';
const START = `${ORIGIN}/app/programming?standalone=1&sv=1.0.0.8`;
const BOUNCE_KEY = 'zorva.scope.bounce';

// A page of a panel window, after the window's initialization script has run.
function guardedPage(here, options = {}) {
  const page = createPage({ href: here, ...options });
  page.run(windowInitScript(options.start ?? START));
  return page;
}

describe('scopeTarget', () => {
  const scopeTarget = guardedPage(`${ORIGIN}/app/programming`).page.__zvScopeTarget;

  const cases = [
    { name: 'root', here: `${ORIGIN}/`, target: START },
    { name: 'origin without a path', here: ORIGIN, target: START },
    { name: '/home', here: `${ORIGIN}/home`, target: START },
    { name: '/index.html', here: `${ORIGIN}/index.html`, target: START },
    { name: '/index.htm', here: `${ORIGIN}/index.htm`, target: START },
    { name: 'launcher with another parameter', here: `${ORIGIN}/?tab=2`, target: START },
    { name: 'launcher path compared by case', here: `${ORIGIN}/Home`, target: '' },
    { name: 'launcher path with a trailing slash', here: `${ORIGIN}/home/`, target: '' },
    { name: 'root with next', here: `${ORIGIN}/?next=/app/chess`, target: '' },
    { name: 'root with ticket', here: `${ORIGIN}/?ticket=abc`, target: '' },
    { name: 'root with a kept parameter without value', here: `${ORIGIN}/?login`, target: '' },
    { name: '/auth with redirect', here: `${ORIGIN}/auth?redirect=/app/programming`, target: '' },
    { name: 'own panel path', here: `${ORIGIN}/app/programming`, target: '' },
    { name: 'below the own panel path', here: `${ORIGIN}/app/programming/lesson/3?x=1`, target: '' },
    { name: 'own panel path with a slash', here: `${ORIGIN}/app/programming/`, target: '' },
    { name: 'a panel whose name only begins alike', here: `${ORIGIN}/app/programmingx`, target: '' },
    { name: 'another panel reached from /index.html', here: `${ORIGIN}/app/chess`, referrer: `${ORIGIN}/index.html`, target: START },
    { name: 'another panel reached from the root', here: `${ORIGIN}/app/chess`, referrer: `${ORIGIN}/`, target: START },
    { name: 'another panel reached from the own panel', here: `${ORIGIN}/app/chess`, referrer: START, target: '' },
    { name: 'another panel reached from another host\'s root', here: `${ORIGIN}/app/chess`, referrer: 'https://other.example/', target: '' },
    { name: 'another panel with an unparsable referrer', here: `${ORIGIN}/app/chess`, referrer: 'not an address', target: '' },
    { name: 'another panel without a referrer', here: `${ORIGIN}/app/chess`, target: '' },
    { name: 'another panel from the root but with a kept parameter', here: `${ORIGIN}/app/chess?share=1`, referrer: `${ORIGIN}/`, target: '' },
    { name: 'another host', here: 'https://other.example/', target: '' },
    { name: 'another port', here: 'https://app.zorva.example:8443/', target: '' },
    { name: 'another scheme', here: 'http://app.zorva.example/', target: '' },
    { name: 'browser panel start', start: `${ORIGIN}/app/browser?x=1`, here: `${ORIGIN}/`, target: '' },
    { name: 'browser panel start with a deeper path', start: `${ORIGIN}/app/browser/tab`, here: `${ORIGIN}/`, target: '' },
    { name: 'a deeper start path keeps its panel', start: `${ORIGIN}/app/chess/board`, here: `${ORIGIN}/home`, target: `${ORIGIN}/app/chess/board` },
    { name: 'start without a panel', start: `${ORIGIN}/`, here: `${ORIGIN}/`, target: '' },
    { name: 'start with an empty panel name', start: `${ORIGIN}/app/`, here: `${ORIGIN}/`, target: '' },
    { name: 'start with an empty first segment', start: `${ORIGIN}/app//x`, here: `${ORIGIN}/`, target: '' },
    { name: 'unparsable start', start: 'not an address', here: `${ORIGIN}/`, target: '' },
    { name: 'unparsable here', here: '::', target: '' },
    { name: 'opaque origins never match', start: 'data:/app/programming', here: 'data:/', target: '' },
    { name: 'start written back by the parser', start: 'HTTPS://APP.ZORVA.EXAMPLE:443/app/programming?a=b c', here: `${ORIGIN}/`,
      target: `${ORIGIN}/app/programming?a=b%20c` },
  ];
  for (const name of ['auth', 'next', 'redirect', 'share', 'zorva_sso', 'signin', 'login', 'ticket']) {
    cases.push({ name: `/home with kept parameter ${name}`, here: `${ORIGIN}/home?a=1&${name}=x`, target: '' });
  }
  for (const { name, start = START, here, referrer = '', target } of cases) {
    test(name, () => {
      assert.equal(scopeTarget(start, here, referrer), target);
    });
  }

  test('has no side effects', () => {
    const page = guardedPage(`${ORIGIN}/app/programming`);
    page.page.__zvScopeTarget(START, `${ORIGIN}/`, '');
    page.page.__zvScopeTarget(START, `${ORIGIN}/app/chess`, `${ORIGIN}/`);
    assert.deepEqual(page.replaced, []);
    assert.equal(page.sessionStorage.items.size, 0);
  });
});

describe('the guard', () => {
  test('sends the main window from the launcher back to its start address', () => {
    const start = `${ORIGIN}/app/programming/lesson?id=7`;
    const page = createPage({ href: `${ORIGIN}/home` });
    page.run(mainInitScript(start, 'fa'));
    assert.equal(page.page.__ZV_PANEL_URL, start);
    assert.equal(page.page.__ZV_BOOT_LANG, 'fa');
    assert.equal(page.page.__ZV_SCOPE_GUARD__, true);
    assert.deepEqual(page.replaced, [start]);
  });

  test('a further window returns to panel_url', () => {
    const page = guardedPage(`${ORIGIN}/`);
    assert.deepEqual(page.replaced, [START]);
  });

  test('the prelude carries quotes and backslashes of the start address unchanged', () => {
    const start = `${ORIGIN}/app/programming?q="x"&y=\\z'`;
    const page = createPage({ href: `${ORIGIN}/app/programming` });
    page.run(mainInitScript(start, ''));
    assert.equal(page.page.__ZV_PANEL_URL, start);
    assert.equal(page.page.__ZV_BOOT_LANG, '');
  });

  test('an iframe showing the launcher is never redirected', () => {
    const page = guardedPage(`${ORIGIN}/`, { inIframe: true });
    assert.deepEqual(page.replaced, []);
    assert.equal(page.sessionStorage.items.size, 0);
  });

  test('runs once per page', () => {
    const page = guardedPage(`${ORIGIN}/`);
    page.run(windowInitScript(START));
    assert.deepEqual(page.replaced, [START]);
  });

  test('without a start address it does nothing', () => {
    const page = guardedPage(`${ORIGIN}/`, { start: '' });
    assert.deepEqual(page.replaced, []);
  });

  test('an unreadable referrer counts as none', () => {
    assert.deepEqual(guardedPage(`${ORIGIN}/app/chess`, { referrerThrows: true }).replaced, []);
    assert.deepEqual(guardedPage(`${ORIGIN}/`, { referrerThrows: true }).replaced, [START]);
  });

  test('a refused navigation stays inside the guard', () => {
    assert.doesNotThrow(() => guardedPage(`${ORIGIN}/`, { replaceThrows: true }));
  });
});

describe('loop brake in session storage', () => {
  // One window: the storage outlives each page load, the clock moves on.
  function visitLauncher(storage, now, here = `${ORIGIN}/`) {
    return guardedPage(here, { sessionStorage: storage, now }).replaced;
  }

  test('three returns within 15 s are made, a fourth visit stays; after 15 s it counts anew', () => {
    const storage = new MemoryStorage();
    const t0 = 1_700_000_000_000;
    assert.deepEqual(visitLauncher(storage, t0), [START]);
    assert.equal(storage.getItem(BOUNCE_KEY), `{"n":1,"t":${t0}}`);
    assert.deepEqual(visitLauncher(storage, t0 + 5_000), [START]);
    assert.deepEqual(visitLauncher(storage, t0 + 10_000), [START]);
    assert.equal(storage.getItem(BOUNCE_KEY), `{"n":3,"t":${t0 + 10_000}}`);

    assert.deepEqual(visitLauncher(storage, t0 + 11_000), []);
    assert.deepEqual(visitLauncher(storage, t0 + 10_000 + 14_999), []);
    assert.equal(storage.getItem(BOUNCE_KEY), `{"n":3,"t":${t0 + 10_000}}`);

    assert.deepEqual(visitLauncher(storage, t0 + 10_000 + 15_000), [START]);
    assert.equal(storage.getItem(BOUNCE_KEY), `{"n":1,"t":${t0 + 25_000}}`);
  });

  const stored = [
    { name: 'a count is truncated', record: '{"n":2.9,"t":NOW}', stored: '{"n":3,"t":NOW}', returns: true },
    { name: 'a count at the limit stops', record: '{"t":NOW,"n":3}', stored: '{"t":NOW,"n":3}', returns: false },
    { name: 'a count that is no number counts 0', record: '{"n":"9","t":NOW}', stored: '{"n":1,"t":NOW}', returns: true },
    { name: 'a time that is no number counts 0', record: '{"n":9,"t":"NOW"}', stored: '{"n":1,"t":NOW}', returns: true },
    { name: 'JSON that is no object counts 0', record: '[9]', stored: '{"n":1,"t":NOW}', returns: true },
    { name: 'JSON null counts 0', record: 'null', stored: '{"n":1,"t":NOW}', returns: true },
  ];
  for (const { name, record, stored: after, returns } of stored) {
    test(name, () => {
      const now = 1_700_000_000_000;
      const storage = new MemoryStorage({ [BOUNCE_KEY]: record.replace('NOW', now) });
      assert.deepEqual(visitLauncher(storage, now), returns ? [START] : []);
      assert.equal(storage.getItem(BOUNCE_KEY), after.replace('NOW', now));
    });
  }
});

describe('address-carried brake', () => {
  const cases = [
    { name: 'first return adds zvb=1', here: `${ORIGIN}/`, replaced: [`${START}&zvb=1`] },
    { name: 'second return adds zvb=2', here: `${ORIGIN}/?zvb=1`, replaced: [`${START}&zvb=2`] },
    { name: 'a page with zvb=2 is left alone', here: `${ORIGIN}/?zvb=2`, replaced: [] },
    { name: 'a larger count is left alone', here: `${ORIGIN}/home?a=1&zvb=17`, replaced: [] },
    { name: 'the first carried count decides', here: `${ORIGIN}/?zvb=0&zvb=5`, replaced: [`${START}&zvb=1`] },
    { name: 'zvb without digits counts 0', here: `${ORIGIN}/?zvb=x&b=1`, replaced: [`${START}&zvb=1`] },
    { name: 'a name that only ends in zvb counts 0', here: `${ORIGIN}/?azvb=1`, replaced: [`${START}&zvb=1`] },
  ];
  for (const { name, here, replaced } of cases) {
    test(`storage unreachable: ${name}`, () => {
      assert.deepEqual(guardedPage(here, { sessionStorageThrows: true }).replaced, replaced);
    });
    test(`storage refusing: ${name}`, () => {
      assert.deepEqual(guardedPage(here, { sessionStorage: refusingStorage }).replaced, replaced);
    });
  }

  test('stored text that is not JSON falls back to the address', () => {
    const storage = new MemoryStorage({ [BOUNCE_KEY]: '{broken' });
    assert.deepEqual(guardedPage(`${ORIGIN}/`, { sessionStorage: storage }).replaced, [`${START}&zvb=1`]);
  });

  test('a zvb already in the start address is replaced', () => {
    const start = `${ORIGIN}/app/programming?zvb=9&standalone=1`;
    const page = guardedPage(`${ORIGIN}/?zvb=1`, { start, sessionStorageThrows: true });
    assert.deepEqual(page.replaced, [`${ORIGIN}/app/programming?zvb=2&standalone=1`]);
  });
});
