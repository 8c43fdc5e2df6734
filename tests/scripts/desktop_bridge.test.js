'use strict';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');

const {
  createPage, createShell, createSourceWindow, deferred, platformDomain, plain, settle, windowInitScript,
} = require('./page_stand_in.js');

const PANEL = 'https://app.zorva.example/app/programming?standalone=1&sv=1.0.0.8';
const OWN_PAGE = 'https://own-site.test/app/programming';

function bridgePage({ href = OWN_PAGE, shell = createShell() } = {}) {
  const page = createPage({ href, shell });
  page.run(windowInitScript(PANEL));
  return { ...page, shell };
}

function speakCalls(shell) {
  return shell.calls.filter((call) => call.cmd === 'tts_speak').map((call) => call.args);
}

describe('installation', () => {
  test('sets the desktop flags and listens once, however often the script runs', () => {
    const page = bridgePage();
    page.run(windowInitScript(PANEL));
    assert.equal(page.page.__ZORVA_DESKTOP_BRIDGE_INSTALLED__, true);
    assert.equal(page.page.__ZORVA_DESKTOP__, true);
    assert.equal(page.messageListenerCount(), 1);
  });
});

describe('trusted origins', () => {
  const domain = platformDomain();
  const cases = [
    { name: 'own origin', origin: new URL(OWN_PAGE).origin, honoured: true },
    { name: 'platform domain', origin: `https://${domain}`, honoured: true },
    { name: 'subdomain', origin: `https://app.${domain}`, honoured: true },
    { name: 'deeper subdomain with port', origin: `https://a.b.${domain}:8443`, honoured: true },
    { name: 'localhost, any port', origin: 'http://localhost:5173', honoured: true },
    { name: 'localhost without port', origin: 'https://localhost', honoured: true },
    { name: 'loopback address', origin: 'http://127.0.0.1:9000', honoured: true },
    { name: 'another host', origin: 'https://other.example', honoured: false },
    { name: 'platform domain as a prefix', origin: `https://${domain}.evil.example`, honoured: false },
    { name: 'platform domain without the point', origin: `https://evil${domain}`, honoured: false },
    { name: 'another loopback address', origin: 'http://127.0.0.2', honoured: false },
    { name: 'opaque origin of another page', origin: 'null', honoured: false },
    { name: 'not an address', origin: 'garbage', honoured: false },
  ];
  for (const { name, origin, honoured } of cases) {
    test(`${name}: ${origin} is ${honoured ? 'honoured' : 'ignored'}`, async () => {
      const page = bridgePage();
      page.dispatchMessage({ data: { type: 'zorva.tts.speak', text: 'salam' }, origin });
      await settle();
      assert.deepEqual(page.shell.commands(), honoured ? ['tts_available', 'tts_speak'] : []);
    });
  }
});

describe('message shapes', () => {
  const cases = [null, undefined, 0, 'zorva.tts.speak', { type: 7 }, { type: 'other.tts.speak' },
    { type: 'zorva.tts' }, { type: 'zorva.tts.unknown' }];
  for (const data of cases) {
    test(`${JSON.stringify(data) ?? 'undefined'} is ignored without any call`, async () => {
      const page = bridgePage();
      page.dispatchMessage({ data, origin: new URL(OWN_PAGE).origin });
      await settle();
      assert.deepEqual(page.shell.calls, []);
      assert.deepEqual(page.posted, []);
    });
  }
});

describe('speak', () => {
  const origin = new URL(OWN_PAGE).origin;
  const cases = [
    { name: 'no lang gives fa-IR, no rate gives 1', message: { text: 'salam' }, sent: { text: 'salam', lang: 'fa-IR', rate: 1 } },
    { name: 'a given lang is kept', message: { text: 'hi', lang: 'en-US' }, sent: { text: 'hi', lang: 'en-US', rate: 1 } },
    { name: 'the empty lang is kept', message: { text: 'hi', lang: '' }, sent: { text: 'hi', lang: '', rate: 1 } },
    { name: 'a lang that is no text gives fa-IR', message: { text: 'hi', lang: 5 }, sent: { text: 'hi', lang: 'fa-IR', rate: 1 } },
    { name: 'rate 3 gives 1', message: { text: 'hi', rate: 3 }, sent: { text: 'hi', lang: 'fa-IR', rate: 1 } },
    { name: 'rate 0 gives 1', message: { text: 'hi', rate: 0 }, sent: { text: 'hi', lang: 'fa-IR', rate: 1 } },
    { name: 'rate -1 gives 1', message: { text: 'hi', rate: -1 }, sent: { text: 'hi', lang: 'fa-IR', rate: 1 } },
    { name: 'rate as text gives 1', message: { text: 'hi', rate: '1.5' }, sent: { text: 'hi', lang: 'fa-IR', rate: 1 } },
    { name: 'rate NaN gives 1', message: { text: 'hi', rate: NaN }, sent: { text: 'hi', lang: 'fa-IR', rate: 1 } },
    { name: 'rate 2 is kept', message: { text: 'hi', rate: 2 }, sent: { text: 'hi', lang: 'fa-IR', rate: 2 } },
    { name: 'rate 0.5 is kept', message: { text: 'hi', rate: 0.5 }, sent: { text: 'hi', lang: 'fa-IR', rate: 0.5 } },
    { name: 'the text is trimmed', message: { text: ' \n salam \t' }, sent: { text: 'salam', lang: 'fa-IR', rate: 1 } },
    { name: '500 characters send the first 400',
      message: { text: 'x'.repeat(500) }, sent: { text: 'x'.repeat(400), lang: 'fa-IR', rate: 1 } },
    { name: 'the text is cut before it is trimmed',
      message: { text: `  ${'a'.repeat(396)}  ${'b'.repeat(100)}` }, sent: { text: 'a'.repeat(396), lang: 'fa-IR', rate: 1 } },
    { name: 'length counts UTF-16 units',
      message: { text: '📡'.repeat(300) }, sent: { text: '📡'.repeat(200), lang: 'fa-IR', rate: 1 } },
    { name: 'a pair across the limit is left out whole',
      message: { text: `${'x'.repeat(399)}📡yz` }, sent: { text: 'x'.repeat(399), lang: 'fa-IR', rate: 1 } },
    { name: 'a pair ending at the limit is kept',
      message: { text: `${'x'.repeat(398)}📡yz` }, sent: { text: `${'x'.repeat(398)}📡`, lang: 'fa-IR', rate: 1 } },
    { name: 'a pair right after the limit is left out',
      message: { text: `${'x'.repeat(400)}📡` }, sent: { text: 'x'.repeat(400), lang: 'fa-IR', rate: 1 } },
    { name: 'a lone high half at the limit is cut as any unit',
      message: { text: `${'x'.repeat(399)}\ud83dy` }, sent: { text: `${'x'.repeat(399)}\ud83d`, lang: 'fa-IR', rate: 1 } },
  ];
  for (const { name, message, sent } of cases) {
    test(name, async () => {
      const page = bridgePage();
      page.dispatchMessage({ data: { type: 'zorva.tts.speak', ...message }, origin });
      await settle();
      assert.deepEqual(speakCalls(page.shell), [sent]);
    });
  }

  for (const [name, text] of [['blanks only', ' \t\n\u00a0 '], ['no text', undefined], ['text is a number', 42]]) {
    test(`${name}: ignored before any probe`, async () => {
      const page = bridgePage();
      page.dispatchMessage({ data: { type: 'zorva.tts.speak', text }, origin });
      await settle();
      assert.deepEqual(page.shell.calls, []);
    });
  }

  test('a failing speak reply is swallowed', async () => {
    const shell = createShell({ speakReply: () => Promise.reject(new Error('speech tool failed')) });
    const page = bridgePage({ shell });
    page.dispatchMessage({ data: { type: 'zorva.tts.speak', text: 'salam' }, origin });
    await settle();
    assert.deepEqual(shell.commands(), ['tts_available', 'tts_speak']);
  });
});

describe('probe', () => {
  const origin = new URL(OWN_PAGE).origin;

  test('a ping and a speak at once: only the ping probes, the speak is dropped', async () => {
    const answer = deferred();
    const shell = createShell({ available: answer.promise });
    const page = bridgePage({ shell });
    const source = createSourceWindow();
    page.dispatchMessage({ data: { type: 'zorva.tts.ping' }, origin, source });
    page.dispatchMessage({ data: { type: 'zorva.tts.speak', text: 'salam' }, origin });
    answer.resolve(true);
    await settle();
    assert.deepEqual(shell.commands(), ['tts_available']);
    assert.deepEqual(source.received, [{ message: { type: 'zorva.tts.pong' }, targetOrigin: origin }]);
  });

  test('a speak and a ping at once: only the speak probes, the ping gets no pong', async () => {
    const answer = deferred();
    const shell = createShell({ available: answer.promise });
    const page = bridgePage({ shell });
    const source = createSourceWindow();
    page.dispatchMessage({ data: { type: 'zorva.tts.speak', text: 'salam' }, origin });
    page.dispatchMessage({ data: { type: 'zorva.tts.ping' }, origin, source });
    answer.resolve(true);
    await settle();
    assert.deepEqual(shell.commands(), ['tts_available', 'tts_speak']);
    assert.deepEqual(source.received, []);
  });

  test('after the probe, the answer is reused without asking again', async () => {
    const page = bridgePage();
    const source = createSourceWindow();
    page.dispatchMessage({ data: { type: 'zorva.tts.ping' }, origin, source });
    await settle();
    page.dispatchMessage({ data: { type: 'zorva.tts.ping' }, origin, source });
    page.dispatchMessage({ data: { type: 'zorva.tts.speak', text: 'salam' }, origin });
    await settle();
    assert.deepEqual(page.shell.commands(), ['tts_available', 'tts_speak']);
    assert.equal(source.received.length, 2);
  });

  const unavailable = [
    { name: 'the desktop answers false', shell: () => createShell({ available: false }) },
    { name: 'the probe is refused', shell: () => createShell({ available: () => Promise.reject(new Error('Command tts_available not allowed by ACL')) }) },
    { name: 'the probe answers no promise', shell: () => ({ calls: [], commands: () => [], api: { invoke: () => true } }) },
    { name: 'invoke throws', shell: () => ({ calls: [], commands: () => [], api: { invoke() { throw new Error('bridge down'); } } }) },
    { name: 'the shell has no invoke', shell: () => ({ calls: [], commands: () => [], api: {} }) },
  ];
  for (const { name, shell: makeShell } of unavailable) {
    test(`${name}: no pong, no speech`, async () => {
      const shell = makeShell();
      const page = bridgePage({ shell });
      const source = createSourceWindow();
      page.dispatchMessage({ data: { type: 'zorva.tts.ping' }, origin, source });
      await settle();
      page.dispatchMessage({ data: { type: 'zorva.tts.speak', text: 'salam' }, origin });
      page.dispatchMessage({ data: { type: 'zorva.tts.stop' }, origin });
      await settle();
      assert.deepEqual(source.received, []);
      assert.deepEqual(shell.commands().filter((cmd) => cmd !== 'tts_available'), []);
    });
  }

  test('the shell is looked up at each call, so one that appears later is used', async () => {
    const page = createPage({ href: OWN_PAGE });
    page.run(windowInitScript(PANEL));
    const shell = createShell();
    page.page.__ZORVA_SHELL__ = shell.api;
    page.dispatchMessage({ data: { type: 'zorva.tts.speak', text: 'salam' }, origin });
    await settle();
    assert.deepEqual(shell.commands(), ['tts_available', 'tts_speak']);
  });
});

describe('stop', () => {
  const origin = new URL(OWN_PAGE).origin;

  test('before any probe it does nothing and starts no probe', async () => {
    const page = bridgePage();
    page.dispatchMessage({ data: { type: 'zorva.tts.stop' }, origin });
    await settle();
    assert.deepEqual(page.shell.calls, []);
  });

  test('after a probe that found speech it stops with an empty argument object', async () => {
    const page = bridgePage();
    page.dispatchMessage({ data: { type: 'zorva.tts.ping' }, origin });
    await settle();
    page.dispatchMessage({ data: { type: 'zorva.tts.stop' }, origin });
    await settle();
    assert.deepEqual(page.shell.calls.slice(1), [{ cmd: 'tts_stop', args: {} }]);
  });
});

describe('pong', () => {
  test('goes to the asking frame with its origin, and is exactly { type }', async () => {
    const page = bridgePage();
    const source = createSourceWindow();
    const origin = `https://app.${platformDomain()}`;
    page.dispatchMessage({ data: { type: 'zorva.tts.ping' }, origin, source });
    await settle();
    assert.deepEqual(source.received, [{ message: { type: 'zorva.tts.pong' }, targetOrigin: origin }]);
    assert.deepEqual(page.posted, []);
  });

  test('goes to the own window when the event has no source', async () => {
    const page = bridgePage();
    page.dispatchMessage({ data: { type: 'zorva.tts.ping' }, origin: 'http://localhost:3000' });
    await settle();
    assert.deepEqual(page.posted,
      [{ to: 'own window', message: { type: 'zorva.tts.pong' }, targetOrigin: 'http://localhost:3000' }]);
  });

  test('a ping from the opaque origin "null" is answered to "*"', async () => {
    // Only a page whose own origin is opaque trusts "null".
    const page = bridgePage({ href: 'data:text/html,panel' });
    const source = createSourceWindow();
    page.dispatchMessage({ data: { type: 'zorva.tts.ping' }, origin: 'null', source });
    await settle();
    assert.deepEqual(source.received, [{ message: { type: 'zorva.tts.pong' }, targetOrigin: '*' }]);
  });

  test('a frame that is gone by the time of the answer is no error', async () => {
    const page = bridgePage();
    const source = createSourceWindow({ throws: true });
    page.dispatchMessage({ data: { type: 'zorva.tts.ping' }, origin: new URL(OWN_PAGE).origin, source });
    await settle();
    assert.deepEqual(plain(page.shell.commands()), ['tts_available']);
  });
});
