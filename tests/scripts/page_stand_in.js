'use strict';

// A stand-in page for the injected scripts: a vm context whose global object is the window, with
// location, document.referrer, session storage, postMessage, message listeners, a settable clock
// and an optional stand-in for the window shell's script API. The scripts themselves are the
// texts the program builds, printed by the pagetext_print tool.

const { execFileSync } = require('node:child_process');
const vm = require('node:vm');

function printTool() {
  const tool = process.env.ZORVA_PAGETEXT_PRINT;
  if (!tool) {
    throw new Error('ZORVA_PAGETEXT_PRINT must name the pagetext_print program; ctest sets it');
  }
  return tool;
}

const printed = new Map();
function productText(...args) {
  const key = JSON.stringify(args);
  if (!printed.has(key)) printed.set(key, execFileSync(printTool(), args, { encoding: 'utf8' }));
  return printed.get(key);
}

const platformDomain = () => productText('platform-domain');
const mainInitScript = (startUrl, bootLang) => productText('main', startUrl, bootLang);
const windowInitScript = (panelUrl) => productText('window', panelUrl);

// Values made inside the page belong to another realm; a JSON round trip makes them plain.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

class MemoryStorage {
  constructor(items = {}) {
    this.items = new Map(Object.entries(items));
  }
  getItem(key) {
    return this.items.has(key) ? this.items.get(key) : null;
  }
  setItem(key, value) {
    this.items.set(key, String(value));
  }
}

// A storage that refuses every use, as a browser does when storage is switched off.
const refusingStorage = {
  getItem() { throw new Error('SecurityError: storage is disabled'); },
  setItem() { throw new Error('SecurityError: storage is disabled'); },
};

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

// Stand-in for window.__ZORVA_SHELL__: records calls; tts_available answers `available`, which may
// be a value, a promise or a function giving one.
function createShell({ available = true, speakReply = () => Promise.resolve(null) } = {}) {
  const calls = [];
  return {
    calls,
    commands: () => calls.map((call) => call.cmd),
    api: {
      invoke(cmd, args) {
        calls.push({ cmd, args: plain(args) });
        if (cmd === 'tts_available') {
          const answer = typeof available === 'function' ? available() : available;
          return answer instanceof Promise ? answer : Promise.resolve(answer);
        }
        if (cmd === 'tts_speak') return speakReply();
        return Promise.resolve(null);
      },
    },
  };
}

function createPage({
  href,
  referrer = '',
  inIframe = false,
  sessionStorage = new MemoryStorage(),
  sessionStorageThrows = false,
  referrerThrows = false,
  replaceThrows = false,
  now = 1_700_000_000_000,
  shell,
} = {}) {
  const listeners = [];
  const replaced = [];
  const posted = [];
  const page = {};
  page.window = page;
  page.self = page;
  page.top = inIframe ? {} : page;
  page.location = {
    href,
    origin: new URL(href).origin,
    replace(address) {
      if (replaceThrows) throw new Error('navigation refused');
      replaced.push(String(address));
    },
  };
  page.document = {};
  Object.defineProperty(page.document, 'referrer', {
    get() {
      if (referrerThrows) throw new Error('referrer unreadable');
      return referrer;
    },
  });
  Object.defineProperty(page, 'sessionStorage', {
    get() {
      if (sessionStorageThrows) throw new Error('SecurityError: storage is disabled');
      return sessionStorage;
    },
  });
  page.addEventListener = (type, listener) => listeners.push({ type, listener });
  page.postMessage = (message, targetOrigin) => {
    posted.push({ to: 'own window', message: plain(message), targetOrigin });
  };
  page.URL = URL;
  if (shell) page.__ZORVA_SHELL__ = shell.api;

  vm.createContext(page);
  const clock = { now };
  vm.runInContext('Date', page).now = () => clock.now;

  return {
    page,
    replaced,
    posted,
    clock,
    sessionStorage,
    run(script) {
      vm.runInContext(script, page);
    },
    messageListenerCount: () => listeners.filter((entry) => entry.type === 'message').length,
    // Delivers a message event the way the browser does: synchronously, to every listener.
    dispatchMessage({ data, origin, source = null }) {
      const event = { data, origin, source };
      for (const entry of listeners) {
        if (entry.type === 'message') entry.listener(event);
      }
    },
  };
}

// A frame that posted a message and may receive the answer.
function createSourceWindow({ throws = false } = {}) {
  const received = [];
  return {
    received,
    postMessage(message, targetOrigin) {
      if (throws) throw new Error('frame is gone');
      received.push({ message: plain(message), targetOrigin });
    },
  };
}

// Lets every pending promise reaction run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

module.exports = {
  MemoryStorage,
  createPage,
  createShell,
  createSourceWindow,
  deferred,
  mainInitScript,
  platformDomain,
  plain,
  refusingStorage,
  settle,
  windowInitScript,
};
