// End to end, the adapter's self-update: the setup package installs the current version into a
// scratch home; the page registers with the URL of the newer package, which a small HTTP server of
// the test serves on loopback; the adapter Chromium started downloads it, runs its setup in update
// mode and tells the page. The next connection starts the new version, whose own run with the same
// URL finds itself up to date and removes the old version folder.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  createReadStream, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, statSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { basename, dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import {
  HOST_NAME, assertAllowed, chromiumLaunchOptions, extensionId, installAdapter, projectVersion, scratchFolder,
  withSanitizerLogs,
} from './nativeHost.mjs';
import { Type } from '../demo/extension/protocol.mjs';

// Guards against a hang, not performance checks: nothing here asserts how long a step took. The
// update run downloads and installs a package of some 20 MB in between.
const WAIT_MS = 60_000;

// The message kinds, as the demo names them.
const {
  GET_CONTROL_DEVICE, GET_CONTROL_DEVICE_REPLY, LOG_MESSAGE: LOG_LINE, NOTIFICATION,
} = Type;
const INFO = 2;
const SENDER = 4712;

const here = dirname(fileURLToPath(import.meta.url));
const extensionDir = join(here, 'extension');
const OLD_VERSION = projectVersion();

// The newer package the build makes next to the one it ships (ctest names it); by hand the
// release build tree's.
function updatePackage() {
  if (process.env.ZK_SETUP_UPDATE_PACKAGE) return process.env.ZK_SETUP_UPDATE_PACKAGE;
  const folder = join(here, '..', 'build', 'update-test');
  const [name] = existsSync(folder) ? readdirSync(folder).filter((file) => file.endsWith('.run')) : [];
  if (!name) throw new Error(`no update package in ${folder} (build it: cmake --build --preset release)`);
  return join(folder, name);
}
const packageFile = updatePackage();
// The version the package name carries, as the adapter reads it out of the URL.
const NEW_VERSION = basename(packageFile).match(/_([\d.]+)\.run$/)[1];

const versionOf = (text) => {
  const [major, minor, build, patch] = text.split('.').map(Number);
  return { major, minor, build, patch };
};

// The page and the package folder the setup installs into.
let scratch;
let sanitizerDir;
let packageFolder;
let context;
let page;
let server;
const requests = [];

const send = (message) => page.evaluate((m) => window.send(m), message);
const nextMessage = () => page.evaluate((ms) => window.nextMessage(ms), WAIT_MS);

// Every message of the current connection, in order. The registration reply is held back until
// the adapter has tried its device, while the update run it started logs at once: what a test
// looks for may have come before the reply.
let received = [];

// The connection's messages up to and including the first for which done holds.
async function messagesUntil(done) {
  for (;;) {
    const found = received.findIndex(done);
    if (found >= 0) return received.slice(0, found + 1);
    received.push(await nextMessage());
  }
}

const infoLine = (text) => (m) => m.type === LOG_LINE && m.logLevel === INFO && m.logMessage.startsWith(`${text} [`);

// Processes running the given program; a zombie counts as gone.
function processesOf(program) {
  return readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).filter((entry) => {
    try {
      return readlinkSync(`/proc/${entry}/exe`).startsWith(program)
        && !readFileSync(`/proc/${entry}/stat`, 'latin1').replace(/^.*\) /s, '').startsWith('Z');
    } catch {
      return false;  // gone meanwhile, or not ours to read
    }
  });
}

async function waitFor(what, condition) {
  const deadline = Date.now() + WAIT_MS;
  while (!condition()) {
    if (Date.now() > deadline) assert.fail(`${what} within ${WAIT_MS} ms`);
    await sleep(50);
  }
}

async function register(url) {
  received = [];
  await page.evaluate((name) => window.connect(name), HOST_NAME);
  await send({ type: GET_CONTROL_DEVICE, senderId: SENDER, adapterURL: url });
  const [reply] = (await messagesUntil((m) => m.type === GET_CONTROL_DEVICE_REPLY)).slice(-1);
  assert.equal(reply.errorCode, 0);
  return reply;
}

async function disconnect(program) {
  await page.evaluate(() => window.disconnect());
  await waitFor(`${program} to end`, () => processesOf(program).length === 0);
}

describe('adapter self-update under Chromium native messaging', () => {
  let packageUrl;
  let oldProgram;

  before(async () => {
    scratch = scratchFolder('zk-e2e-update-');
    sanitizerDir = join(scratch, 'sanitizer');
    mkdirSync(sanitizerDir);
    const installed = installAdapter(join(scratch, 'install'));
    assertAllowed(installed.manifest, extensionId(extensionDir));
    oldProgram = realpathSync(installed.adapterProgram);
    packageFolder = dirname(dirname(oldProgram));
    assert.equal(basename(dirname(oldProgram)), OLD_VERSION);

    server = createServer((request, response) => {
      requests.push(request.url);
      if (request.url !== `/${basename(packageFile)}`) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'Content-Length': statSync(packageFile).size });
      createReadStream(packageFile).pipe(response);
    });
    await new Promise((listening) => server.listen(0, '127.0.0.1', listening));
    packageUrl = `http://127.0.0.1:${server.address().port}/${basename(packageFile)}`;

    context = await chromium.launchPersistentContext(installed.userDataDir, chromiumLaunchOptions({
      extensionDir,
      headless: true,
      // No simulator answers in the scratch folder: the adapter runs without a device. The
      // notification's language follows the locale.
      env: withSanitizerLogs({
        ...installed.env,
        ZELCOR_DEVICESIM_SOCKET: join(scratch, 'no-simulator.sock'),
        LANG: 'en_US.UTF-8',
        LC_ALL: '',
        LC_MESSAGES: '',
      }, sanitizerDir),
      args: ['--disable-quic'],
    }));
    page = await context.newPage();
    await page.goto(`chrome-extension://${extensionId(extensionDir)}/test.html`);
  });

  after(async () => {
    await context?.close();
    server?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('downloads the newer package, installs it through its setup and tells the page', async () => {
    const reply = await register(packageUrl);
    assert.deepEqual(reply.adapterVersion, versionOf(OLD_VERSION));

    const messages = await messagesUntil((m) => m.type === NOTIFICATION);
    assert.deepEqual(messages.at(-1), {
      type: NOTIFICATION,
      senderId: SENDER,
      title: 'Zelcor TalkWand Web Adapter',
      text: 'Zelcor TalkWand Web Adapter has been upgraded successfully.',
    }, JSON.stringify(messages.filter((m) => m.logLevel <= 1)));
    assert.ok(messages.some(infoLine('Upgrade of Zelcor TalkWand Web Adapter was successful.')));
    assert.deepEqual(requests, [`/${basename(packageFile)}`], 'one download');

    const newProgram = join(packageFolder, NEW_VERSION, 'ZelcorTalkWandWebAdapter');
    assert.ok(existsSync(newProgram), `${newProgram} installed`);
    const manifest = JSON.parse(readFileSync(
      join(scratch, 'install', 'home', '.config', 'chromium', 'NativeMessagingHosts', `${HOST_NAME}.json`), 'utf8'));
    assert.equal(manifest.path, newProgram, 'Chromium is told to start the new version');
    assert.ok(existsSync(dirname(oldProgram)), 'the running version stays until a newer one runs');
    await disconnect(oldProgram);
  });

  it('starts the new version next time, which is up to date and removes the old version folder', async () => {
    const reply = await register(packageUrl);
    assert.deepEqual(reply.adapterVersion, versionOf(NEW_VERSION), 'the new version answers');

    const messages = await messagesUntil(infoLine('Adapter is up to date.'));
    assert.ok(messages.some(infoLine('Deleted outdated Adapter packages.')), JSON.stringify(messages));
    assert.deepEqual(readdirSync(packageFolder), [NEW_VERSION], 'the old version folder is gone');
    assert.equal(requests.length, 1, 'no second download');
    await disconnect(join(packageFolder, NEW_VERSION, 'ZelcorTalkWandWebAdapter'));

    const reports = readdirSync(sanitizerDir).map((file) => readFileSync(join(sanitizerDir, file), 'utf8'));
    assert.deepEqual(reports, [], 'no sanitizer reports from the adapters or the setup');
  });
});
