// The shell's page script on a stand-in transport: what it sends, how answers settle the page's
// promises, and how event handlers come and go.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const source = fs.readFileSync(
  path.join(__dirname, '..', '..', 'desktop-shell', 'window-shell', 'js', 'global_page_script.js'), 'utf8');

// A page with the script run in it. `answer(request)` gives [resolved, text] for each call, or
// throws as the native transport does.
// With `globals.TextEncoder`, the page has an encoder as in the engine, and the transport gets
// bytes: it decodes them at once, as the native one copies them before post() returns.
function pageWith(answer, extra = {}, globals = {}) {
  const sent = [];
  const posted = [];
  const window = { ...extra };
  if (answer) {
    window.__zorvaTransport = {
      post(body, callback) {
        posted.push(body instanceof Uint8Array ? { bytes: body.byteLength } : { text: body.length });
        const text = typeof body === 'string' ? body : new TextDecoder('utf-8', { fatal: true }).decode(body);
        const request = JSON.parse(text);
        sent.push(request);
        const [resolved, reply] = answer(request);
        setImmediate(() => callback(resolved, reply));
      }
    };
  }
  const context = vm.createContext({ window, Promise, JSON, Map, Array, Object, String, ArrayBuffer, Uint8Array, setImmediate, ...globals });
  vm.runInContext(source, context);
  return { shell: window.__ZORVA_SHELL__, sent, posted, window, context };
}

const ok = value => [true, JSON.stringify(value)];
// Objects made inside the page have the page's own prototypes; compare them as plain data.
const plain = value => JSON.parse(JSON.stringify(value));

test('invoke sends the command and resolves with the answer', async () => {
  const { shell, sent } = pageWith(() => ok({ echoed: 'hi' }));
  assert.deepEqual(plain(await shell.invoke('echo', { text: 'hi' })), { echoed: 'hi' });
  await shell.invoke('echo');
  assert.deepEqual(sent, [
    { cmd: 'echo', args: { text: 'hi' }, raw: false },
    { cmd: 'echo', args: {}, raw: false }
  ]);
});

test('invoke rejects with the error text', async () => {
  const { shell } = pageWith(() => [false, 'Command nope not found']);
  await assert.rejects(shell.invoke('nope', {}), error => error === 'Command nope not found');
});

test('raw bytes are marked and not sent as arguments', async () => {
  const { shell, sent, context } = pageWith(() => ok(null));
  await shell.invoke('upload', vm.runInContext('new Uint8Array([1, 2, 3])', context));
  await shell.invoke('upload', vm.runInContext('new ArrayBuffer(4)', context));
  assert.deepEqual(sent.map(request => [request.raw, request.args]), [[true, null], [true, null]]);
});

test('a transport that throws rejects the call with its message', async () => {
  const { shell } = pageWith(() => { throw new Error('The calling document has been replaced'); });
  await assert.rejects(shell.invoke('echo', {}), error => error === 'The calling document has been replaced');
});

test('without a transport every call is rejected', async () => {
  const { shell } = pageWith(null);
  await assert.rejects(shell.invoke('echo', {}), error => typeof error === 'string');
});

test('a shell object already there is kept', () => {
  const own = { invoke() {} };
  const { shell } = pageWith(() => ok(null), { __ZORVA_SHELL__: own });
  assert.equal(shell, own);
});

test('listen registers once admitted, and unlisten removes the handler', async () => {
  const { shell, sent } = pageWith(request => ok(request.cmd === 'plugin:event|listen' ? request.args.handler : null));
  const seen = [];
  const unlisten = await shell.listen('ping', event => seen.push(event));
  shell.__emit('ping', { n: 1 });
  shell.__emit('other', { n: 2 });
  await unlisten();
  shell.__emit('ping', { n: 3 });
  assert.deepEqual(plain(seen), [{ event: 'ping', payload: { n: 1 } }]);
  const id = sent[0].args.handler;
  assert.deepEqual(sent, [
    { cmd: 'plugin:event|listen', args: { event: 'ping', handler: id }, raw: false },
    { cmd: 'plugin:event|unlisten', args: { event: 'ping', eventId: id }, raw: false }
  ]);
});

test('a refused listen leaves no handler behind', async () => {
  const { shell } = pageWith(() => [false, 'Command plugin:event|listen not allowed by ACL']);
  const seen = [];
  await assert.rejects(shell.listen('ping', event => seen.push(event)),
    error => error === 'Command plugin:event|listen not allowed by ACL');
  shell.__emit('ping', {});
  assert.deepEqual(seen, []);
});

test('a failing handler does not keep the event from the others', async () => {
  const { shell } = pageWith(request => ok(request.args.handler ?? null));
  const seen = [];
  await shell.listen('ping', () => { throw new Error('broken'); });
  await shell.listen('ping', event => seen.push(event.payload));
  shell.__emit('ping', 7);
  assert.deepEqual(seen, [7]);
});

test('requests go to the transport as their UTF-8 bytes', async () => {
  const { shell, sent, posted } = pageWith(() => ok(null), {}, { TextEncoder });
  const long = 'x'.repeat(100000);
  const texts = [long, 'short', 'h\u00e9llo \u20ac \ud83d\ude00', 'lone \ud800', '', long + '\u00e9'];
  for (const text of texts) {
    await shell.invoke('echo', { text });
  }
  // A short request after a long one in the same kept array carries nothing of the long one.
  assert.deepEqual(sent.map(request => request.args.text), texts);
  assert.deepEqual(posted, texts.map(text =>
    ({ bytes: Buffer.byteLength(JSON.stringify({ cmd: 'echo', args: { text }, raw: false })) })));
});
