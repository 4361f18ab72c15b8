// The test drives this page through Playwright (Chromium) or Puppeteer (Firefox): it calls these
// functions with page.evaluate.
// The page holds one native port and queues what comes through it, so the test can read the
// messages one at a time in the order the adapter sent them.

let port = null;
const received = [];
let waiting = null; // { resolve, reject, timer } of the one pending nextMessage()
let disconnectError = null; // set once the port is gone; the reason, if the browser gave one

function settle() {
  if (!waiting) return;
  const { resolve, reject, timer } = waiting;
  if (received.length > 0) {
    clearTimeout(timer);
    waiting = null;
    resolve(received.shift());
  } else if (disconnectError !== null) {
    clearTimeout(timer);
    waiting = null;
    reject(new Error(`native port disconnected: ${disconnectError}`));
  }
}

window.connect = (hostName) => {
  received.length = 0;
  disconnectError = null;
  port = chrome.runtime.connectNative(hostName);
  port.onMessage.addListener((message) => {
    received.push(message);
    settle();
  });
  port.onDisconnect.addListener((closed) => {
    // Why, e.g. a host manifest the browser could not use: Firefox tells it on the port, Chromium
    // in lastError.
    disconnectError = closed.error?.message ?? chrome.runtime.lastError?.message ?? 'no reason given';
    port = null;
    settle();
  });
};

window.send = (message) => {
  if (!port) throw new Error(`not connected: ${disconnectError ?? 'connect() first'}`);
  port.postMessage(message);
};

// Resolves with the next message from the adapter; rejects when none comes within timeoutMs
// or the port closes first.
window.nextMessage = (timeoutMs) => {
  if (waiting) return Promise.reject(new Error('nextMessage() is already waiting'));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      waiting = null;
      reject(new Error(`no message from the adapter within ${timeoutMs} ms`));
    }, timeoutMs);
    waiting = { resolve, reject, timer };
    settle();
  });
};

window.disconnect = () => {
  if (port) port.disconnect();
  port = null;
};
