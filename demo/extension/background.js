// The demo's background. Chromium starts it as a service worker ("service_worker"), Firefox as an
// event page ("scripts"); each ignores the other's key. The toolbar button opens the demo page, and
// the page asks here which kind of background its browser started, to show that one runs.
const ext = globalThis.browser ?? globalThis.chrome;

const kind = typeof ServiceWorkerGlobalScope !== 'undefined' && self instanceof ServiceWorkerGlobalScope
  ? 'service worker' : 'event page';

ext.action.onClicked.addListener(() => {
  ext.tabs.create({ url: ext.runtime.getURL('demo.html') });
});

ext.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message?.type === 'background?') sendResponse({ kind });
});
