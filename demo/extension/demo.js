// The demo page: one native port to the adapter, registered with GetControlDevice; shows what the
// device reports and sends the adapter's commands. demo/demo.mjs reads window.demo.entries and
// clicks the same controls a user does. The same page runs in Chromium and in Firefox.
import {
  BUTTON_NAMES, LED_STATES, LOG_LEVELS, Type, buttonOfEventCode, describe, sourceName, typeName,
} from './protocol.mjs';

// Firefox's own namespace; Chromium has only chrome. Both return promises.
const ext = globalThis.browser ?? globalThis.chrome;

// The id the adapter stamps on everything it sends once registered.
const SENDER_ID = 1;
// The native host's name is the build's configuration; the launcher passes it in the page's URL.
// The page keeps it, so that the toolbar button's page, opened without it, connects to the same host.
const HOST_NAME_KEY = 'hostName';
let hostName = new URLSearchParams(location.search).get('host');
// The page keeps at most this many rows; window.demo.entries keeps everything.
const MAX_ROWS = 500;

const $ = (id) => document.getElementById(id);

const state = {
  port: null,
  entries: [], // { time, direction: 'sent' | 'received' | 'info', message?, text }
  connected: false,
  registered: false,
  background: null, // the kind of background the browser started, once it answered
};
window.demo = state;

function addEntry(direction, message, text) {
  const entry = { time: new Date().toISOString(), direction, message, text };
  state.entries.push(entry);

  const row = document.createElement('tr');
  const isEvent = message && (message.type === Type.BUTTON_EVENT || message.type === Type.DEVICE_CHANGED);
  row.className = isEvent ? 'event' : direction;
  const arrow = { sent: '→', received: '←', info: '•' }[direction];
  const cells = [entry.time.slice(11, 23), arrow, message ? `${message.type} ${typeName(message.type)}` : '', text,
    message ? JSON.stringify(message) : ''];
  for (const value of cells) {
    const cell = document.createElement('td');
    cell.textContent = value;
    row.append(cell);
  }
  const log = $('log');
  log.prepend(row);
  while (log.rows.length > MAX_ROWS) log.deleteRow(-1);
}

function showBadge(id, on, text) {
  const badge = $(id);
  badge.className = `badge ${on ? 'on' : 'off'}`;
  badge.textContent = text;
}

function showConnection() {
  showBadge('connection', state.connected, state.connected ? 'connected' : 'not connected');
  showBadge('registration', state.registered,
    state.registered ? `registered as ${SENDER_ID}` : state.connected ? 'registering…' : 'not registered');
  $('connect').disabled = state.connected;
  for (const id of ['disconnect', 'activate', 'activate-preferred', 'deactivate', 'led-set', 'read-name', 'log-level-set']) {
    $(id).disabled = !state.connected;
  }
}

function send(message) {
  if (!state.port) {
    addEntry('info', null, 'not connected');
    return;
  }
  state.port.postMessage(message);
  addEntry('sent', message, describe(message));
}

function showButton(message) {
  const button = buttonOfEventCode(message.deviceEventCode);
  const source = sourceName(message.deviceEventSourceCode);
  if (!button) {
    $('last-button').textContent = `code ${message.deviceEventCode} (${source})`;
    return;
  }
  $('last-button').textContent = `${button.name} ${button.pressed ? 'pressed' : 'released'} (${source})`;
  $(`button-${button.name}`)?.classList.toggle('down', button.pressed);
}

function showDeviceChange(message) {
  const connected = message.deviceChangedEventCode !== 1;
  // A change of the default recording device says nothing about the control device.
  if (message.deviceName === 'DefaultDevice') return;
  $('device-state').textContent = connected ? 'connected' : 'disconnected';
  $('device-name').textContent = connected ? message.deviceName || '(no name)' : '—';
  if (!connected) {
    for (const span of $('buttons').children) span.classList.remove('down');
  }
}

function receive(message) {
  addEntry('received', message, describe(message));
  switch (message.type) {
    case Type.GET_CONTROL_DEVICE_REPLY:
      state.registered = message.errorCode === 0;
      showConnection();
      // Device changes only tell of later plugging; the name says what is there now.
      if (state.registered) send({ type: Type.GET_DEVICE_NAME, senderId: SENDER_ID });
      break;
    case Type.BUTTON_EVENT:
      showButton(message);
      break;
    case Type.DEVICE_CHANGED:
      showDeviceChange(message);
      break;
    case Type.GET_DEVICE_NAME_REPLY:
      if (message.errorCode !== 0) break;
      // An empty name with success means that nothing is plugged in.
      $('device-state').textContent = message.deviceName ? 'connected' : 'none plugged in';
      $('device-name').textContent = message.deviceName || '—';
      break;
    default:
      break;
  }
}

function connect() {
  if (state.port) return;
  if (!hostName) {
    addEntry('info', null, 'no host name: open the page with ?host=<native host name>');
    return;
  }
  const port = ext.runtime.connectNative(hostName);
  state.port = port;
  state.connected = true;
  state.registered = false;
  port.onMessage.addListener(receive);
  port.onDisconnect.addListener((closed) => {
    // Why, e.g. no host manifest or a host that could not start: Firefox tells it on the port,
    // Chromium in lastError.
    const reason = closed.error?.message ?? ext.runtime.lastError?.message;
    addEntry('info', null, `disconnected${reason ? `: ${reason}` : ''}`);
    state.port = null;
    state.connected = false;
    state.registered = false;
    showConnection();
  });
  addEntry('info', null, `connecting to ${hostName}`);
  showConnection();
  // Registering makes the adapter send events and log lines to this page; it answers once the
  // device controller is open.
  send({ type: Type.GET_CONTROL_DEVICE, senderId: SENDER_ID });
}

function disconnect() {
  if (!state.port) return;
  state.port.disconnect();
  state.port = null;
  state.connected = false;
  state.registered = false;
  addEntry('info', null, 'disconnected by the page');
  showConnection();
}

function fillSelect(select, labels, selected) {
  labels.forEach((label, value) => select.add(new Option(`${value} ${label}`, String(value))));
  select.value = String(selected);
}

async function askBackground() {
  try {
    const answer = await ext.runtime.sendMessage({ type: 'background?' });
    state.background = answer?.kind ?? null;
  } catch (error) {
    addEntry('info', null, `no background: ${error.message}`);
  }
  if (state.background) addEntry('info', null, `background running as ${state.background}`);
  showBadge('background', Boolean(state.background), state.background ? `background: ${state.background}` : 'no background');
}

async function setUp() {
  for (const name of BUTTON_NAMES) {
    const span = document.createElement('span');
    span.id = `button-${name}`;
    span.textContent = name;
    $('buttons').append(span);
  }
  fillSelect($('led-value'), LED_STATES, 4);
  fillSelect($('log-level'), LOG_LEVELS, 2);

  $('connect').addEventListener('click', connect);
  $('disconnect').addEventListener('click', disconnect);
  $('activate').addEventListener('click', () => send({ type: Type.ACTIVATE, senderId: SENDER_ID }));
  $('activate-preferred').addEventListener('click', () => send({ type: Type.ACTIVATE_PREFERRED, senderId: SENDER_ID }));
  $('deactivate').addEventListener('click', () => send({ type: Type.DEACTIVATE, senderId: SENDER_ID }));
  $('led-set').addEventListener('click',
    () => send({ type: Type.SET_LED_STATE, senderId: SENDER_ID, newValue: Number($('led-value').value) }));
  $('read-name').addEventListener('click', () => send({ type: Type.GET_DEVICE_NAME, senderId: SENDER_ID }));
  $('log-level-set').addEventListener('click',
    () => send({ type: Type.SET_LOG_LEVEL, senderId: SENDER_ID, logLevel: Number($('log-level').value) }));
  $('clear-log').addEventListener('click', () => { $('log').replaceChildren(); });

  if (hostName) {
    await ext.storage.local.set({ [HOST_NAME_KEY]: hostName });
  } else {
    hostName = (await ext.storage.local.get(HOST_NAME_KEY))[HOST_NAME_KEY] ?? null;
  }
  connect();
  await askBackground();
}

setUp().catch((error) => addEntry('info', null, `set-up failed: ${error.message}`));
