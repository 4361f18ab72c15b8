// End to end: Debian's Chromium (or its Firefox ESR, with ZK_E2E_BROWSER=firefox) loads the test
// extension, which starts the adapter through chrome.runtime.connectNative and talks to it the way
// the real extension does. The device is the simulator, which the test drives from outside as a user
// would press buttons or pull the cable.
// ZK_E2E_BACKEND says how the adapter's control driver reaches it: "simulator" (the default) over
// the simulator's socket, or "hidraw", where the simulator plays a real hand microphone byte for
// byte as hidraw nodes under a fake sysfs root and the driver works it as it works real hardware.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import {
  closeSync, mkdirSync, openSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync,
} from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import {
  HOST_NAME, addonId, assertAllowed, assertAllowedAddon, chromiumLaunchOptions, extensionId, firefoxAddonId,
  installAdapter, launchFirefox, openAddonPage, projectVersion, scratchFolder, withSanitizerLogs,
} from './nativeHost.mjs';
import { Type } from '../demo/extension/protocol.mjs';


// Guards against a hang, not performance checks: nothing here asserts how long a step took.
const WAIT_MS = 20_000;

// The message kinds, as the demo names them.
const {
  ACTIVATE, ACTIVATE_REPLY, GET_CONTROL_DEVICE, GET_CONTROL_DEVICE_REPLY, SET_LED_STATE, SET_LED_STATE_REPLY,
  GET_DEVICE_NAME, GET_DEVICE_NAME_REPLY, SET_LOG_LEVEL: LOG_LEVEL, LOG_MESSAGE: LOG_LINE, BUTTON_EVENT, DEVICE_CHANGED,
} = Type;
const INVALID_LED_VALUE = 2;
const SENDER = 4711;

// What each LED request value shows on the device (the simulator's display state), and the state
// name the adapter logs for it. Values 0 and 1 both show the default display.
const LED_STATES = {
  0: { display: 1, name: 'Default' },
  1: { display: 1, name: 'Stop' },
  2: { display: 2, name: 'Play' },
  3: { display: 6, name: 'RecordInsert' },
  4: { display: 7, name: 'Record' },
  5: { display: 9, name: 'RecordBlink' },
  6: { display: 10, name: 'Cmd' },
  7: { display: 11, name: 'CmdBlink' },
  8: { display: 1, name: 'Default' },
  9: { display: 1, name: 'Default' },
  10: { display: 1, name: 'Default' },
};
// Every value once, ordered so that each one changes the display from the one before.
const LED_ORDER = [3, 0, 4, 1, 5, 8, 6, 9, 7, 10, 2];
// The LED fields a hand microphone gets for a display state (two bits per LED: record green and
// red, instruction green and red; insert green and red; F4 to F1), as the simulator shows the
// bytes last written; every state not listed turns all LEDs off.
const LED_FIELDS = { 6: '03 30 00', 7: '0C 00 00', 9: '04 00 00', 10: '30 00 00', 11: '10 00 00' };
const ALL_OFF = '00 00 00';

const here = dirname(fileURLToPath(import.meta.url));
const extensionDir = join(here, 'extension');
// ctest passes the programs it built; by hand the release build tree is the default. The adapter
// is the one the setup package installs (ZK_SETUP_PACKAGE, see nativeHost.mjs).
const simulatorProgram = realpathSync(process.env.ZK_DEVICESIM_PROGRAM
  ?? resolve(here, '..', 'build', 'bin', 'zelcor-devicesim'));
// The version the build stamps into the package and the adapter.
const [major, minor, build, patch] = [...projectVersion().split('.'), 0, 0, 0].slice(0, 4).map(Number);
const ADAPTER_VERSION = { major, minor, build, patch };

// The installed adapter reads the ini beside it; the setup ships it with the trace log off. This
// one turns it on, as a person looking into a fault would, so that the test can read how the
// adapter ended.
const TRACE_INI = [
  '[LOGInitSettings]', 'Enable=yes', 'File=.\\ZelcorTalkWandWebAdapter.log', 'MaxLines=nolimit', 'LogParams=no',
  'LogComments=yes', 'LogVariables=yes', 'Timeout=2000', 'WrapAtMax=yes', 'UseOutputDebug=no',
  'FilterFunctions="\u00a7"', 'FilterVariables=no', 'FilterComments=no',
].join('\n');

// Both browsers pass their environment on to the hosts they start; a token of this run in it tells
// our adapter apart from others that parallel tests start from the same program.
const RUN_VARIABLE = 'ZK_E2E_RUN';
const runId = randomUUID();

let hostProgram;

function adapterPids() {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== hostProgram) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`${RUN_VARIABLE}=${runId}`)) pids.push(Number(entry));
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return pids;
}

// A zombie is as good as gone: it has exited and only waits for the browser to reap it.
function running(pid) {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'latin1').replace(/^.*\) /s, '').startsWith('Z');
  } catch {
    return false;
  }
}

async function waitFor(what, condition) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`${what} within ${WAIT_MS} ms`);
    await sleep(50);
  }
}

// The simulator of this run, on a socket in the run's folder so that it meets no other test's.
let simulatorEnv;
let simulatorProcess;

function simulator(...words) {
  return execFileSync(simulatorProgram, words, { env: simulatorEnv, encoding: 'utf8', timeout: WAIT_MS });
}

const simulatorStatus = () => JSON.parse(simulator('status'));

// What differs between the two ways to the device; everything else the test does is the same.
const backends = {
  simulator: {
    simulatorArguments: () => [],
    // The adapter finds the simulator through the socket it inherits.
    adapterEnv: () => ({ ...simulatorEnv }),
    heldBy: (status, pid) => assert.deepEqual(status.drivers.map((driver) => driver.pid), [pid],
      'the adapter holds the device'),
    active: (status) => assert.deepEqual(status.drivers.map((driver) => driver.active), [true], 'the device is active'),
    released: (status) => status.drivers.length === 0,
    deviceName: 'Zelcor TalkWand III',
    presses: [
      { words: ['press', 'Record'], code: 5, source: 0 },
      { words: ['release', 'Record'], code: 6, source: 0 },
      { words: ['press', 'PSToggle', '--source', 'foot'], code: 17, source: 1 },
      { words: ['release', 'PSToggle', '--source', 'foot'], code: 18, source: 1 },
    ],
    replug: { words: ['plug', '--model', 'SMP3700', '--vendor', '2321', '--product', '3200'], name: 'Philips SpeechMike' },
    shows: (status, value) => assert.equal(status.display, LED_STATES[value].display,
      `LED ${value} shows display state ${LED_STATES[value].display}`),
  },
  hidraw: {
    // A wired hand microphone of the oldest identification path, its nodes open to everyone.
    simulatorArguments: (folder) => ['--hidraw-root', join(folder, 'hidraw'), '--model', '3200'],
    // Only the fake root: the adapter must not reach the device through the simulator's socket.
    adapterEnv: (folder) => {
      const env = { ...process.env, ZELCOR_CONTROL_BACKEND: 'hidraw', ZELCOR_HIDRAW_ROOT: join(folder, 'hidraw') };
      delete env.ZELCOR_DEVICESIM_SOCKET;
      return env;
    },
    // The node has no notion of who opened it, only how many did.
    heldBy: (status) => assert.equal(status.hidraw.openers, 1, 'the adapter holds the node'),
    active: () => {},
    released: (status) => status.hidraw.openers === 0,
    deviceName: 'Philips SpeechMike',
    presses: [
      { words: ['press', 'Record'], code: 5, source: 0 },
      { words: ['release', 'Record'], code: 6, source: 0 },
      { words: ['press', 'FastForward'], code: 13, source: 0 },
      { words: ['release', 'FastForward'], code: 14, source: 0 },
    ],
    replug: { words: ['plug', '--model', 'SMP3800', '--serial', 'HM-2'], name: 'Philips SpeechMike' },
    shows: (status, value) => {
      const fields = LED_FIELDS[LED_STATES[value].display] ?? ALL_OFF;
      assert.equal(status.led, fields, `LED ${value} writes the LED fields ${fields}`);
    },
  },
};
const backendName = process.env.ZK_E2E_BACKEND ?? 'simulator';
const device = backends[backendName];
if (!device) throw new Error(`ZK_E2E_BACKEND=${backendName}: "simulator" or "hidraw"`);

// How each browser gets the scratch installation's registration, the test extension and its page;
// each returns the page and a function that closes the browser.
const browsers = {
  chromium: {
    title: 'Chromium',
    async open(installed, env) {
      const id = extensionId(extensionDir);
      assertAllowed(installed.manifest, id);
      const context = await chromium.launchPersistentContext(installed.userDataDir, chromiumLaunchOptions({
        extensionDir, headless: true, env, args: ['--disable-quic'],
      }));
      try {
        const page = await context.newPage();
        // Opening the page at the computed id also proves that the id matches the key.
        await page.goto(`chrome-extension://${id}/test.html`);
        return { page, close: () => context.close() };
      } catch (error) {
        await context.close();
        throw error;
      }
    },
  },
  firefox: {
    title: 'Firefox',
    async open(installed, env) {
      const addon = addonId(extensionDir);
      assert.equal(addon, firefoxAddonId(), 'the test add-on has the id the build allows (ZK_FIREFOX_ADDON_ID)');
      // Firefox finds the adapter through the manifest the setup wrote into the home's .mozilla.
      const manifest = installed.firefoxManifest();
      assertAllowedAddon(manifest, addon);
      assert.equal(manifest.path, installed.adapterProgram, 'both browsers start the same adapter');
      const { browser, baseUrl } = await launchFirefox(installed, { extensionDir, headless: true, env });
      try {
        return { page: await openAddonPage(browser, `${baseUrl}test.html`, WAIT_MS), close: () => browser.close() };
      } catch (error) {
        await browser.close();
        throw error;
      }
    },
  },
};
const browserName = process.env.ZK_E2E_BROWSER ?? 'chromium';
const browser = browsers[browserName];
if (!browser) throw new Error(`ZK_E2E_BROWSER=${browserName}: "chromium" or "firefox"`);

// A folder of its own: the driver watches the socket's folder, which is better not the profile.
function startSimulator(folder) {
  mkdirSync(folder);
  simulatorEnv = { ...process.env, ZELCOR_DEVICESIM_SOCKET: join(folder, 'devicesim.sock') };
  const output = openSync(join(folder, 'devicesim.log'), 'w');
  simulatorProcess = spawn(simulatorProgram, ['--no-stdin', ...device.simulatorArguments(folder)],
    { env: simulatorEnv, stdio: ['ignore', output, output] });
  closeSync(output);
  simulator('wait', '--timeout', String(WAIT_MS / 1000));
}

async function stopSimulator() {
  if (!simulatorProcess || simulatorProcess.exitCode !== null || simulatorProcess.signalCode !== null) return;
  const ended = new Promise((done) => simulatorProcess.once('exit', done));
  simulatorProcess.kill('SIGTERM');
  // An unreferenced guard, so that it does not keep the test process alive once the simulator is gone.
  if (await Promise.race([ended.then(() => true), sleep(WAIT_MS, false, { ref: false })])) return;
  simulatorProcess.kill('SIGKILL');
  await ended;
}

describe(`adapter under ${browser.title} native messaging, device through ${backendName}`, () => {
  let scratch;
  let sanitizerDir;
  let closeBrowser;
  let page;
  let adapterPid;

  const send = (message) => page.evaluate((m) => window.send(m), message);
  const nextMessage = () => page.evaluate((ms) => window.nextMessage(ms), WAIT_MS);

  // Reads messages up to the reply that carries the given correlation value; returns the reply
  // and everything that came before it.
  async function replyTo(correlation) {
    const before = [];
    for (;;) {
      const message = await nextMessage();
      if (message.e2eCorrelation === correlation) return { reply: message, before };
      before.push(message);
    }
  }

  // Sends a request with a correlation value and returns its reply and the log lines before it;
  // anything else before the reply fails the test.
  async function request(message) {
    const correlation = randomUUID();
    await send({ senderId: SENDER, ...message, e2eCorrelation: correlation });
    const { reply, before } = await replyTo(correlation);
    assert.deepEqual(before.filter((m) => m.type !== LOG_LINE), [], 'only log lines before the reply');
    return { reply, logs: before };
  }

  // The next message that is not a log line, such as an event.
  async function nextEvent() {
    for (;;) {
      const message = await nextMessage();
      if (message.type !== LOG_LINE) return message;
    }
  }

  before(async () => {
    scratch = scratchFolder('zk-e2e-');
    sanitizerDir = join(scratch, 'sanitizer');
    mkdirSync(sanitizerDir);
    const simulatorFolder = join(scratch, 'devicesim');
    startSimulator(simulatorFolder);
    // The browser finds the adapter through the setup's own registration, in the scratch home.
    const installed = installAdapter(join(scratch, 'install'), { env: device.adapterEnv(simulatorFolder) });
    hostProgram = realpathSync(installed.adapterProgram);
    writeFileSync(join(dirname(hostProgram), 'ZelcorTalkWandWebAdapter.ini'), TRACE_INI, 'latin1');

    // The adapter inherits this and so finds the device of this run; a sanitized build's package
    // installs a sanitized adapter, whose reports go to the sanitizer folder.
    ({ page, close: closeBrowser } = await browser.open(installed,
      withSanitizerLogs({ ...installed.env, [RUN_VARIABLE]: runId }, sanitizerDir)));
  });

  after(async () => {
    await closeBrowser?.();
    await stopSimulator();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('starts the adapter, which opens the device and then answers the registration', async () => {
    assert.deepEqual(adapterPids(), [], 'no adapter of this run before connecting');
    await page.evaluate((name) => window.connect(name), HOST_NAME);
    await send({ type: GET_CONTROL_DEVICE, senderId: SENDER, e2eCorrelation: 'register' });

    // The reply waits until the controller has opened the device; log lines may come first.
    const reply = await nextEvent();
    assert.equal(reply.e2eCorrelation, 'register', 'the member the adapter does not know comes back');
    assert.equal(reply.type, GET_CONTROL_DEVICE_REPLY);
    assert.equal(reply.errorCode, 0);
    assert.equal(reply.senderId, SENDER);
    assert.deepEqual(reply.adapterVersion, ADAPTER_VERSION);

    const pids = adapterPids();
    assert.equal(pids.length, 1, `one adapter process of this run, found ${pids.length}`);
    [adapterPid] = pids;
    device.heldBy(simulatorStatus(), adapterPid);
  });

  it('carries out device commands for the registered sender', async () => {
    const { reply, logs } = await request({ type: ACTIVATE, senderId: 9 });
    assert.equal(reply.type, ACTIVATE_REPLY);
    assert.equal(reply.errorCode, 0);
    assert.equal(reply.senderId, SENDER, 'replies carry the registered sender, not the request\'s');
    assert.ok(logs.some((m) => m.logLevel === 2 && m.senderId === SENDER),
      `info lines at the start-up log level: ${JSON.stringify(logs)}`);
    assert.ok(!logs.some((m) => m.logLevel === 3), 'no trace lines at the start-up log level');
    device.active(simulatorStatus());

    const name = await request({ type: GET_DEVICE_NAME });
    assert.equal(name.reply.type, GET_DEVICE_NAME_REPLY);
    assert.equal(name.reply.errorCode, 0);
    assert.equal(name.reply.deviceName, device.deviceName, 'the maker\'s prefix before the model name');
  });

  it('sends button presses and releases on the device as button events', async () => {
    for (const { words, code, source } of device.presses) {
      simulator(...words);
      assert.deepEqual(await nextEvent(),
        { type: BUTTON_EVENT, senderId: SENDER, deviceEventCode: code, deviceEventSourceCode: source },
        words.join(' '));
    }
  });

  it('reports the device unplugged and another one plugged in, with their names', async () => {
    simulator('unplug');
    const removed = await nextEvent();
    assert.deepEqual(removed, {
      type: DEVICE_CHANGED, senderId: SENDER, deviceChangedEventCode: 1, deviceName: device.deviceName,
    });

    simulator(...device.replug.words);
    const added = await nextEvent();
    assert.deepEqual(added, {
      type: DEVICE_CHANGED, senderId: SENDER, deviceChangedEventCode: 0, deviceName: device.replug.name,
    });
    const { reply } = await request({ type: GET_DEVICE_NAME });
    assert.equal(reply.errorCode, 0);
    assert.equal(reply.deviceName, device.replug.name);
  });

  it('shows each LED state on the device', async () => {
    for (const value of LED_ORDER) {
      const { name } = LED_STATES[value];
      const { reply, logs } = await request({ type: SET_LED_STATE, newValue: value });
      assert.equal(reply.type, SET_LED_STATE_REPLY);
      assert.equal(reply.errorCode, 0, `LED ${value}`);
      assert.equal(reply.newValue, value);
      assert.ok(logs.some((m) => m.logLevel === 2 && m.logMessage.startsWith(`${name} [`)),
        `LED ${value} logs its state ${name}: ${JSON.stringify(logs)}`);
      device.shows(simulatorStatus(), value);
    }
    const { reply } = await request({ type: SET_LED_STATE, newValue: 11 });
    assert.equal(reply.errorCode, INVALID_LED_VALUE);
    device.shows(simulatorStatus(), LED_ORDER.at(-1));
  });

  it('sends the log lines of the requested log level', async () => {
    await send({ type: LOG_LEVEL, logLevel: 0 });
    const quiet = await request({ type: SET_LED_STATE, newValue: 4 });
    assert.equal(quiet.reply.errorCode, 0);
    assert.deepEqual(quiet.logs, [], 'no info lines at level 0');
    const failed = await request({ type: SET_LED_STATE, newValue: 11 });
    assert.equal(failed.reply.errorCode, INVALID_LED_VALUE);
    assert.ok(failed.logs.length > 0 && failed.logs.every((m) => m.logLevel === 0),
      `error lines only at level 0: ${JSON.stringify(failed.logs)}`);
    assert.ok(failed.logs.some((m) => m.logError === INVALID_LED_VALUE), 'the error line carries the code');

    await send({ type: LOG_LEVEL, logLevel: 3 });
    const traced = await request({ type: SET_LED_STATE, newValue: 4 });
    assert.equal(traced.reply.errorCode, 0);
    assert.ok(traced.logs.some((m) => m.logLevel === 3), `trace lines at level 3: ${JSON.stringify(traced.logs)}`);
    assert.ok(traced.logs.some((m) => m.logLevel === 2), 'info lines still at level 3');
  });

  it('ends the adapter when the extension disconnects', async () => {
    assert.ok(running(adapterPid), 'the adapter runs until the port closes');
    device.shows(simulatorStatus(), 4);
    await page.evaluate(() => window.disconnect());
    await waitFor(`adapter process ${adapterPid} to end`, () => !running(adapterPid));
    // The browser kills a host that outlives its port; these lines are only written by an adapter
    // that saw the end of its input and shut down by itself.
    const log = readFileSync(join(dirname(hostProgram), 'ZelcorTalkWandWebAdapter.log'), 'latin1');
    assert.match(log, /COMMENT Port closed\. Closing application\./);
    assert.match(log, /FUNC Exit closeButtonController\./, 'the controller was closed and released');
    assert.match(log, /FUNC Exit ExitInstance\./, 'the adapter ended on its own');
    // Closing the device sets its LED to Stop.
    device.shows(simulatorStatus(), 1);
    await waitFor('the simulator to see the driver go', () => device.released(simulatorStatus()));
    const reports = readdirSync(sanitizerDir).map((file) => readFileSync(join(sanitizerDir, file), 'utf8'));
    assert.deepEqual(reports, [], 'no sanitizer reports from the adapter');
  });
});
