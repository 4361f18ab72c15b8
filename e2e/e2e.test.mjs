// End to end: Debian's Chromium loads the test extension, which starts the adapter through
// chrome.runtime.connectNative and talks to it the way the real extension does.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomUUID } from 'node:crypto';
import {
  chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// The host name the extension asks for. For now it lives here only; it becomes a build setting
// shared with the setup's browser registration later.
const HOST_NAME = 'com.zelcor.talkwand.webadapter';

// Guards against a hang, not performance checks: nothing here asserts how long a step took.
const WAIT_MS = 20_000;

const ACTIVATE = 13398;
const ACTIVATE_REPLY = 13399;
const GET_CONTROL_DEVICE = 22133;
const GET_CONTROL_DEVICE_REPLY = 22134;
const LOG_LEVEL = 39030;
const LOG_LINE = 30743;
const NO_CONTROLLER = 25;
const UNREGISTERED_SENDER = 4294967295;

const here = dirname(fileURLToPath(import.meta.url));
const extensionDir = join(here, 'extension');
// ctest passes the program it built; by hand the release build tree is the default.
const adapterProgram = realpathSync(process.env.ZK_ADAPTER_PROGRAM
  ?? resolve(here, '..', 'build', 'bin', 'ZelcorTalkWandWebAdapter'));

// The browser starts a copy of the adapter with its libraries and an ini beside it that turns the
// trace log on, so that the test can read how the adapter ended.
const TRACE_INI = [
  '[LOGInitSettings]', 'Enable=yes', 'File=.\\ZelcorTalkWandWebAdapter.log', 'MaxLines=nolimit', 'LogParams=no',
  'LogComments=yes', 'LogVariables=yes', 'Timeout=2000', 'WrapAtMax=yes', 'UseOutputDebug=no',
  'FilterFunctions="\u00a7"', 'FilterVariables=no', 'FilterComments=no',
].join('\n');

function installAdapterCopy(folder) {
  mkdirSync(folder);
  const program = join(folder, 'ZelcorTalkWandWebAdapter');
  copyFileSync(adapterProgram, program);
  chmodSync(program, 0o755);
  const libraries = resolve(dirname(adapterProgram), '..', 'lib');
  for (const name of readdirSync(libraries).filter((file) => file.endsWith('.so'))) {
    copyFileSync(join(libraries, name), join(folder, name));
  }
  writeFileSync(join(folder, 'ZelcorTalkWandWebAdapter.ini'), TRACE_INI, 'latin1');
  return program;
}

// Users' browsers are not always Debian's, so a setting wins over PATH.
function findChromium() {
  if (process.env.ZK_CHROMIUM) return process.env.ZK_CHROMIUM;
  return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
}

// Chromium derives an unpacked extension's id from the manifest's "key": the first 32 hex digits
// of the SHA-256 of the DER public key, each digit 0-f written as a-p.
function extensionId(dir) {
  const { key } = JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8'));
  const digest = createHash('sha256').update(Buffer.from(key, 'base64')).digest('hex');
  return [...digest.slice(0, 32)].map((digit) => String.fromCharCode(97 + parseInt(digit, 16))).join('');
}

// Chromium passes its environment on to the hosts it starts; a token of this run in it tells our
// adapter apart from others that parallel tests start from the same program.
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

// A zombie is as good as gone: it has exited and only waits for Chromium to reap it.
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

describe('adapter under Chromium native messaging', () => {
  let userDataDir;
  let context;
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

  before(async () => {
    userDataDir = mkdtempSync(join(tmpdir(), 'zk-e2e-'));
    // Chromium reads per-user host manifests from the profile's NativeMessagingHosts folder.
    const hostsDir = join(userDataDir, 'NativeMessagingHosts');
    mkdirSync(hostsDir);
    const id = extensionId(extensionDir);
    hostProgram = installAdapterCopy(join(userDataDir, 'host'));
    writeFileSync(join(hostsDir, `${HOST_NAME}.json`), JSON.stringify({
      name: HOST_NAME,
      description: 'Zelcor TalkWand Web Adapter (end-to-end test)',
      path: hostProgram,
      type: 'stdio',
      allowed_origins: [`chrome-extension://${id}/`],
    }, null, 2));

    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: findChromium(),
      // New headless mode, the one that runs extensions.
      headless: true,
      env: { ...process.env, [RUN_VARIABLE]: runId },
      args: [
        `--disable-extensions-except=${extensionDir}`,
        `--load-extension=${extensionDir}`,
        '--no-first-run',
        // This machine's network is closed; without these Chromium keeps trying to reach it.
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--disable-gpu',
        '--disable-quic',
      ],
    });
    page = await context.newPage();
    // Opening the page at the computed id also proves that the id matches the key.
    await page.goto(`chrome-extension://${id}/test.html`);
  });

  after(async () => {
    await context?.close();
    if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
  });

  it('starts the adapter, which answers a device command before registration', async () => {
    assert.deepEqual(adapterPids(), [], 'no adapter of this run before connecting');
    await page.evaluate((name) => window.connect(name), HOST_NAME);
    await send({ type: ACTIVATE, senderId: 7, e2eCorrelation: 'first' });

    // Nothing reaches an unregistered browser but replies, so this is the first message.
    const reply = await nextMessage();
    assert.equal(reply.e2eCorrelation, 'first', 'the member the adapter does not know comes back');
    assert.equal(reply.type, ACTIVATE_REPLY);
    assert.equal(reply.errorCode, NO_CONTROLLER);
    assert.equal(reply.senderId, UNREGISTERED_SENDER);

    const pids = adapterPids();
    assert.equal(pids.length, 1, `one adapter process of this run, found ${pids.length}`);
    [adapterPid] = pids;
  });

  it('registers the sender, holds the registration reply and sends log lines', async () => {
    await send({ type: GET_CONTROL_DEVICE, senderId: 4711 });
    await send({ type: ACTIVATE, senderId: 9, e2eCorrelation: 'registered' });

    const { reply, before } = await replyTo('registered');
    assert.equal(reply.type, ACTIVATE_REPLY);
    assert.equal(reply.errorCode, NO_CONTROLLER);
    assert.equal(reply.senderId, 4711, 'replies carry the registered sender, not the request\'s');

    assert.ok(!before.some((m) => m.type === GET_CONTROL_DEVICE_REPLY),
      'no registration reply while the controller is not open');
    assert.ok(before.every((m) => m.type === LOG_LINE), `only log lines before the reply: ${JSON.stringify(before)}`);
    assert.ok(before.some((m) => m.logLevel === 0 && m.senderId === 4711),
      `an error line for the command without a device: ${JSON.stringify(before)}`);
    assert.ok(!before.some((m) => m.logLevel === 3), 'no trace lines at the start-up log level');
  });

  it('sends trace lines after a log level request for level 3', async () => {
    await send({ type: LOG_LEVEL, logLevel: 3 });
    await send({ type: ACTIVATE, senderId: 4711, e2eCorrelation: 'traced' });

    const { reply, before } = await replyTo('traced');
    assert.equal(reply.type, ACTIVATE_REPLY);
    assert.ok(before.some((m) => m.type === LOG_LINE && m.logLevel === 3),
      `trace lines before the reply: ${JSON.stringify(before)}`);
  });

  it('ends the adapter when the extension disconnects', async () => {
    assert.ok(running(adapterPid), 'the adapter runs until the port closes');
    await page.evaluate(() => window.disconnect());
    await waitFor(`adapter process ${adapterPid} to end`, () => !running(adapterPid));
    // Chromium kills a host that outlives its port; these lines are only written by an adapter
    // that saw the end of its input and shut down by itself.
    const log = readFileSync(join(dirname(hostProgram), 'ZelcorTalkWandWebAdapter.log'), 'latin1');
    assert.match(log, /COMMENT Port closed\. Closing application\./);
    assert.match(log, /FUNC Exit ExitInstance\./, 'the adapter ended on its own');
  });
});
