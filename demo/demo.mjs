// Installs the adapter with the built setup package into a scratch home, as a person installs it
// for themselves, and opens the demo extension in Debian's Chromium (or, with ZK_DEMO_BROWSER=firefox
// as `./run demo firefox` sets it, in its Firefox ESR as a temporary add-on), which starts the
// installed adapter through the host manifest the setup wrote. With a display the browser opens for a person
// to try; without one it runs headless, drives the simulator and the page itself and prints what
// the page received. `./run demo` starts the simulator on a socket of its own first
// (ZELCOR_DEVICESIM_SOCKET) and names the package (ZK_SETUP_PACKAGE). `./run demo hidraw` has the
// simulator play a hand microphone byte for byte as hidraw nodes under a fake sysfs root instead,
// and sets ZELCOR_CONTROL_BACKEND=hidraw and ZELCOR_HIDRAW_ROOT for the adapter, whose control
// driver then works it as it works a real device.
import { spawnSync } from 'node:child_process';
import { closeSync, existsSync, openSync, readSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import {
  HOST_NAME, addonId, assertAllowed, assertAllowedAddon, chromiumLaunchOptions, extensionId, firefoxAddonId,
  installAdapter, launchFirefox, openAddonPage, scratchFolder, setupPackage,
} from '../e2e/nativeHost.mjs';
import { Type, buttonOfEventCode, describe, typeName } from './extension/protocol.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..');
const extensionDir = join(here, 'extension');
// `./run demo` builds the release tree's; another build's may be named, as the end-to-end test does.
const simulatorProgram = process.env.ZK_DEVICESIM_PROGRAM ?? join(repo, 'build', 'bin', 'zelcor-devicesim');
const simulatorLog = process.env.ZK_DEMO_SIMULATOR_LOG;

// The end-to-end test's npm packages serve the demo too: one install, one lock.
const { chromium } = createRequire(join(repo, 'e2e', 'package.json'))('playwright-core');

// Replies come at once; a reply missing this long means something is broken.
const REPLY_MS = 10_000;
// Events may not come at all (an adapter without its device controller sends none), so their
// wait is short.
const EVENT_MS = 3_000;
// The headless run as a whole; it takes a few seconds when everything answers.
const HEADLESS_MS = 50_000;

const headed = Boolean(process.env.DISPLAY || process.env.WAYLAND_DISPLAY);
const browserName = process.env.ZK_DEMO_BROWSER === 'firefox' ? 'firefox' : 'chromium';

// What the script does with the device that depends on how the adapter reaches it: the byte-level
// microphone has no foot control beside it, and another microphone is another model code.
const backend = process.env.ZELCOR_CONTROL_BACKEND === 'hidraw' ? 'hidraw' : 'simulator';
const scripts = {
  simulator: {
    second: { text: 'press PlayStopToggle on a foot control', words: ['PSToggle', '--source', 'foot'], name: 'PlayStopToggle' },
    replug: ['plug', '--model', 'SMP3700', '--vendor', '2321', '--product', '3200'],
  },
  hidraw: {
    second: { text: 'press FastForward', words: ['FastForward'], name: 'FastForward' },
    replug: ['plug', '--model', 'SMP3800', '--serial', 'HM-DEMO-2'],
  },
};
const script = scripts[backend];

function fail(text) {
  console.error(`demo: ${text}`);
  process.exit(1);
}

function simulator(...words) {
  const result = spawnSync(simulatorProgram, words, { encoding: 'utf8', timeout: 10_000 });
  return { ok: result.status === 0, output: `${result.stdout ?? ''}${result.stderr ?? ''}`.trim() };
}

// Prints the simulator's own lines (LED state, events it sent) as they appear in its log.
class SimulatorTail {
  offset = 0;

  pump(print) {
    if (!simulatorLog || !existsSync(simulatorLog)) return;
    const fd = openSync(simulatorLog, 'r');
    try {
      const buffer = Buffer.alloc(65536);
      let text = '';
      for (;;) {
        const count = readSync(fd, buffer, 0, buffer.length, this.offset);
        if (count === 0) break;
        text += buffer.subarray(0, count).toString('utf8');
        this.offset += count;
      }
      const end = text.lastIndexOf('\n');
      // Keep a line that is still being written for the next round.
      this.offset -= Buffer.byteLength(text.slice(end + 1));
      for (const line of text.slice(0, end + 1).split('\n').filter(Boolean)) print(`  simulator | ${line}`);
    } finally {
      closeSync(fd);
    }
  }
}

// X clients look for their cookie in $HOME/.Xauthority unless XAUTHORITY names it; the browser's
// HOME is the scratch one, so the person's own cookie is named here.
function displayAccess() {
  if (process.env.XAUTHORITY || !process.env.HOME) return {};
  const cookie = join(process.env.HOME, '.Xauthority');
  return existsSync(cookie) ? { XAUTHORITY: cookie } : {};
}

// The page opened in the chosen browser, and what the script needs of each driver: choosing an
// option, clicking, telling when the person closed the browser, and closing it.
const browsers = {
  chromium: {
    title: 'Chromium',
    describe: () => `the demo extension ${extensionId(extensionDir)}`,
    async open(installed) {
      const id = extensionId(extensionDir);
      assertAllowed(installed.manifest, id);
      const context = await chromium.launchPersistentContext(installed.userDataDir, chromiumLaunchOptions({
        extensionDir,
        headless: !headed,
        // The scratch home's environment; the adapter inherits it and with it the simulator's socket.
        env: { ...displayAccess(), ...installed.env },
        handleSIGINT: false,
        handleSIGTERM: false,
        handleSIGHUP: false,
        viewport: headed ? null : { width: 1280, height: 900 },
        ignoreDefaultArgs: ['--enable-automation'],
      }));
      try {
        context.setDefaultTimeout(REPLY_MS);
        const page = context.pages()[0] ?? await context.newPage();
        // Opening the page at the computed id also proves that the id matches the key.
        // The page asks for the host by the name this build configured.
        await page.goto(`chrome-extension://${id}/demo.html?host=${encodeURIComponent(HOST_NAME)}`, { timeout: REPLY_MS });
        return {
          page,
          select: (selector, value) => page.selectOption(selector, value),
          onClosed(done) {
            context.on('close', done);
            page.on('close', () => { if (context.pages().length === 0) done(); });
          },
          close: () => context.close(),
        };
      } catch (error) {
        await context.close();
        throw error;
      }
    },
  },
  firefox: {
    title: 'Firefox',
    describe: () => `the demo add-on ${addonId(extensionDir)}`,
    async open(installed) {
      const addon = addonId(extensionDir);
      if (addon !== firefoxAddonId()) {
        throw new Error(`the demo add-on's id ${addon} is not the one the build allows, ${firefoxAddonId()} (ZK_FIREFOX_ADDON_ID)`);
      }
      assertAllowedAddon(installed.firefoxManifest(), addon);
      const { browser, baseUrl } = await launchFirefox(installed, {
        extensionDir,
        headless: !headed,
        env: { ...displayAccess(), ...installed.env },
        handleSIGINT: false,
        handleSIGTERM: false,
        handleSIGHUP: false,
        defaultViewport: headed ? null : { width: 1280, height: 900 },
      });
      try {
        const page = await openAddonPage(browser, `${baseUrl}demo.html?host=${encodeURIComponent(HOST_NAME)}`, REPLY_MS);
        page.setDefaultTimeout(REPLY_MS);
        return {
          page,
          select: (selector, value) => page.select(selector, value),
          onClosed(done) {
            browser.on('disconnected', done);
            page.on('close', async () => { if ((await browser.pages()).length === 0) done(); });
          },
          close: () => browser.close(),
        };
      } catch (error) {
        await browser.close();
        throw error;
      }
    },
  },
};
const browser = browsers[browserName];

// Reads the page's message log and prints what is new, together with the simulator's lines.
class Transcript {
  entries = [];
  tail = new SimulatorTail();

  constructor(page) {
    this.page = page;
  }

  async pump() {
    const fresh = await this.page.evaluate((from) => window.demo.entries.slice(from), this.entries.length);
    for (const entry of fresh) {
      this.entries.push(entry);
      const arrow = { sent: 'page →', received: 'page ←', info: 'page  ' }[entry.direction];
      if (!entry.message) {
        console.log(`  ${arrow} ${entry.text}`);
      } else if (entry.message.type === Type.LOG_MESSAGE) {
        // The description holds all of a log line that matters; its JSON would double the transcript.
        console.log(`  ${arrow} ${describe(entry.message)}`);
      } else {
        console.log(`  ${arrow} ${describe(entry.message)}  ${JSON.stringify(entry.message)}`);
      }
    }
    this.tail.pump(console.log);
  }

  mark() {
    return this.entries.length;
  }

  // Waits for a line of the page's own after the mark that starts with the given text.
  async waitForInfo(since, text, ms) {
    const deadline = Date.now() + ms;
    for (;;) {
      await this.pump();
      if (this.entries.slice(since).some((entry) => entry.direction === 'info' && entry.text.startsWith(text))) return true;
      if (Date.now() > deadline) return false;
      await sleep(100);
    }
  }

  // Waits for a received message after the mark that matches; null when none came in time.
  async waitFor(since, matches, ms) {
    const deadline = Date.now() + ms;
    for (;;) {
      await this.pump();
      const found = this.entries.slice(since).find((entry) => entry.direction === 'received' && matches(entry.message));
      if (found) return found.message;
      if (this.entries.slice(since).some((entry) => entry.direction === 'info' && entry.text.startsWith('disconnected'))) {
        throw new Error('the native port closed');
      }
      if (Date.now() > deadline) return null;
      await sleep(100);
    }
  }
}

async function headlessRun(session) {
  const { page } = session;
  const transcript = new Transcript(page);
  const step = (text) => console.log(`\n== ${text}`);
  const ofType = (type) => (message) => message.type === type;
  const seen = { buttons: [], changes: [] };

  async function command(text, selector, replyType, choose) {
    step(text);
    const since = transcript.mark();
    if (choose) await session.select(choose.select, String(choose.value));
    await page.click(selector);
    if (replyType === null) {
      await transcript.pump();
      return;
    }
    if (!(await transcript.waitFor(since, ofType(replyType), REPLY_MS))) {
      throw new Error(`no ${typeName(replyType)} within ${REPLY_MS} ms`);
    }
  }

  async function device(text, words, eventType, matches) {
    step(`${text}: zelcor-devicesim ${words.join(' ')}`);
    const since = transcript.mark();
    const result = simulator(...words);
    if (!result.ok) console.log(`  simulator refused: ${result.output}`);
    // What the simulator did comes before what the page made of it.
    transcript.tail.pump(console.log);
    const event = await transcript.waitFor(since, (m) => m.type === eventType && matches(m), EVENT_MS);
    if (!event) {
      console.log(`  (no ${typeName(eventType)} within ${EVENT_MS} ms)`);
      return;
    }
    (eventType === Type.BUTTON_EVENT ? seen.buttons : seen.changes).push(event);
  }

  step('the simulator');
  transcript.tail.pump(console.log);
  step('open the demo page: it connects and registers with GetControlDevice');
  const start = transcript.mark();
  await transcript.pump();
  if (!(await transcript.waitFor(start, ofType(Type.GET_CONTROL_DEVICE_REPLY), EVENT_MS))) {
    console.log(`  (no registration reply within ${EVENT_MS} ms: the adapter holds it until its device controller is open)`);
  }

  step('the extension\'s background: each browser starts the kind it knows from the one manifest');
  if (!(await transcript.waitForInfo(0, 'background running as ', REPLY_MS))) {
    throw new Error(`the background did not answer within ${REPLY_MS} ms`);
  }
  console.log(`  ${browser.title} runs it as ${await page.evaluate(() => window.demo.background)}`);

  await command('activate', '#activate', Type.ACTIVATE_REPLY);
  await command('read the device name', '#read-name', Type.GET_DEVICE_NAME_REPLY);
  await command('set the LED to 4 (Record)', '#led-set', Type.SET_LED_STATE_REPLY, { select: '#led-value', value: 4 });

  const code = (name, pressed) => (m) => {
    const button = buttonOfEventCode(m.deviceEventCode);
    return button?.name === name && button.pressed === pressed;
  };
  await device('press Record', ['press', 'Record'], Type.BUTTON_EVENT, code('Record', true));
  await device('release Record', ['release', 'Record'], Type.BUTTON_EVENT, code('Record', false));
  await device(script.second.text, ['press', ...script.second.words], Type.BUTTON_EVENT, code(script.second.name, true));
  await device('release it', ['release', ...script.second.words], Type.BUTTON_EVENT, code(script.second.name, false));

  await command('set the log level to 3 (Trace)', '#log-level-set', null, { select: '#log-level', value: 3 });
  await command('set the LED to 0 (Default), now with trace lines', '#led-set', Type.SET_LED_STATE_REPLY,
    { select: '#led-value', value: 0 });
  await command('set the log level back to 2 (Info)', '#log-level-set', null, { select: '#log-level', value: 2 });

  await device('unplug the device', ['unplug'], Type.DEVICE_CHANGED, (m) => m.deviceChangedEventCode === 1);
  await command('read the device name with nothing plugged in', '#read-name', Type.GET_DEVICE_NAME_REPLY);
  await device('plug in another one', script.replug, Type.DEVICE_CHANGED, (m) => m.deviceChangedEventCode === 0);
  await command('read the device name again', '#read-name', Type.GET_DEVICE_NAME_REPLY);
  await command('deactivate', '#deactivate', Type.DEACTIVATE_REPLY);

  await sleep(200);
  await transcript.pump();
  const received = transcript.entries.filter((entry) => entry.direction === 'received');
  step('summary');
  console.log(`  ${received.length} messages received, ${received.filter((e) => e.message.type === Type.LOG_MESSAGE).length} of them log lines`);
  console.log(`  button events: ${seen.buttons.map((m) => describe(m).replace(/^Button event /, '')).join(', ') || 'none'}`);
  console.log(`  device changes: ${seen.changes.map((m) => describe(m).replace(/^Device changed: /, '')).join(', ') || 'none'}`);
}

async function headedRun(session) {
  const tail = new SimulatorTail();
  const socket = process.env.ZELCOR_DEVICESIM_SOCKET;
  const env = socket ? `ZELCOR_DEVICESIM_SOCKET=${socket} ` : '';
  console.log(`The demo page is open. Drive the simulator from another terminal, for example:

  ${env}build/bin/zelcor-devicesim press Record
  ${env}build/bin/zelcor-devicesim release Record
  ${env}build/bin/zelcor-devicesim click ${script.second.words.join(' ')}
  ${env}build/bin/zelcor-devicesim unplug
  ${env}build/bin/zelcor-devicesim ${script.replug.join(' ')}

The simulator's lines follow here. Close the browser or press Ctrl-C to end the demo.
`);
  let closed = false;
  session.onClosed(() => { closed = true; });
  while (!closed) {
    tail.pump(console.log);
    await sleep(200);
  }
  console.log('The browser was closed.');
}

async function main() {
  let packageFile;
  try {
    packageFile = setupPackage();
  } catch (error) {
    fail(`${error.message}; \`./run demo\` builds it`);
  }
  if (!existsSync(simulatorProgram)) fail('build the simulator first (`./run demo` does)');
  if (!simulator('wait', '--timeout', '5').ok) {
    fail('no device simulator answers (`./run demo` starts one; see the README)');
  }

  const scratch = scratchFolder('zk-demo-');
  let session = null;
  // A signal and the normal end may both clean up; both wait for the one cleaning.
  let cleaning = null;
  const cleanUp = () => {
    cleaning ??= (async () => {
      // Closing the browser closes the port, and the adapter ends by itself.
      await Promise.race([session?.close().catch(() => {}), sleep(10_000)]);
      rmSync(scratch, { recursive: true, force: true });
    })();
    return cleaning;
  };
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.on(signal, () => {
      console.log(`\n${signal}: closing the demo`);
      cleanUp().finally(() => process.exit(0));
    });
  }

  let status = 0;
  const watchdog = headed ? null : setTimeout(() => {
    console.error(`demo: the headless run took more than ${HEADLESS_MS} ms`);
    cleanUp().finally(() => process.exit(1));
  }, HEADLESS_MS);
  try {
    console.log(`Installing for a scratch user: ${packageFile} /Silent`);
    // Through hidraw the adapter has no business with the simulator's socket: only the fake root.
    const env = { ...process.env };
    if (backend === 'hidraw') delete env.ZELCOR_DEVICESIM_SOCKET;
    const installed = installAdapter(join(scratch, 'install'), { packageFile, env });
    console.log(`  installed ${installed.adapterProgram}`);
    if (backend === 'hidraw') {
      console.log(`  its control driver works the device through hidraw nodes under ${process.env.ZELCOR_HIDRAW_ROOT}`);
    }
    console.log(`${browser.title} ${headed ? 'opens' : 'runs headless'} with ${browser.describe()}, HOME=${installed.home}`);
    session = await browser.open(installed);
    if (headed) {
      await headedRun(session);
    } else {
      await headlessRun(session);
    }
  } catch (error) {
    console.error(`demo: ${error.message}`);
    status = 1;
  } finally {
    clearTimeout(watchdog);
    await cleanUp();
  }
  process.exit(status);
}

await main();
