// What the end-to-end test and the demo share to put the installed adapter behind an extension in
// a Chromium or a Firefox of their own: the host name, the extension and add-on ids, the setup
// package run into a scratch home, the browsers and how they start.
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash, randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');

// The host name the extensions ask for is product configuration: the CMake cache variable
// ZK_NATIVE_HOST_NAME. ctest and `./run demo` hand it over in the environment; by hand it is read
// from the file configure writes into the release build tree.
function configured(variable, member) {
  if (process.env[variable]) return process.env[variable];
  const generated = join(repo, 'build', 'nativeHost.json');
  const value = existsSync(generated) ? JSON.parse(readFileSync(generated, 'utf8'))[member] : undefined;
  if (!value) throw new Error(`no ${member}: set ${variable} or configure the build (cmake --preset release)`);
  return value;
}
export const HOST_NAME = configured('ZK_NATIVE_HOST_NAME', 'name');

// The add-on id Firefox's host manifest allows (ZK_FIREFOX_ADDON_ID), asked for only by a Firefox run.
export const firefoxAddonId = () => configured('ZK_FIREFOX_ADDON_ID', 'firefoxAddonId');

// Firefox knows an add-on by the id its manifest declares.
export function addonId(dir) {
  return JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8')).browser_specific_settings?.gecko?.id;
}

// Chromium derives an unpacked extension's id from the manifest's "key": the first 32 hex digits
// of the SHA-256 of the DER public key, each digit 0-f written as a-p.
export function extensionId(dir) {
  const { key } = JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8'));
  const digest = createHash('sha256').update(Buffer.from(key, 'base64')).digest('hex');
  return [...digest.slice(0, 32)].map((digit) => String.fromCharCode(97 + parseInt(digit, 16))).join('');
}

// Users' browsers are not always Debian's, so a setting wins over PATH.
export function findChromium() {
  if (process.env.ZK_CHROMIUM) return process.env.ZK_CHROMIUM;
  try {
    return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('no chromium on PATH (set ZK_CHROMIUM, or let `./run test` install it)');
  }
}

// Debian's Firefox is firefox-esr; a setting wins here too.
export function findFirefox() {
  if (process.env.ZK_FIREFOX) return process.env.ZK_FIREFOX;
  try {
    return execFileSync('which', ['firefox-esr'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('no firefox-esr on PATH (set ZK_FIREFOX, or let `./run test` install it)');
  }
}

// Chromium's sandbox refuses to run as root; everyone else keeps it.
export const chromiumSandbox = process.getuid?.() !== 0;

// A new, empty folder for one run's home, installation and profile: nothing of an earlier run
// carries over.
export function scratchFolder(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// Options for playwright's launchPersistentContext: the browser found above with only the given
// extension loaded, headless or not. The rest (env, viewport, signals) is the caller's.
export function chromiumLaunchOptions({ extensionDir, headless, args = [], ...rest }) {
  return {
    executablePath: findChromium(),
    // New headless mode, the one that runs extensions.
    headless,
    chromiumSandbox,
    ...rest,
    args: [
      `--disable-extensions-except=${extensionDir}`,
      `--load-extension=${extensionDir}`,
      '--no-first-run',
      '--no-default-browser-check',
      // This machine's network may be closed; without these Chromium keeps trying to reach it.
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...(headless ? ['--disable-gpu'] : []),
      ...args,
    ],
  };
}

// The project version (major.minor.build.patch) that the build stamps into the package and the
// adapter. ctest passes it on; by hand it is read from the top CMakeLists.txt.
export function projectVersion() {
  if (process.env.ZK_ADAPTER_VERSION) return process.env.ZK_ADAPTER_VERSION;
  return readFileSync(join(repo, 'CMakeLists.txt'), 'utf8').match(/project\(\S+ VERSION ([\d.]+)/)[1];
}

// The setup package the build makes: ctest and `./run demo` name it in ZK_SETUP_PACKAGE; by hand it
// is the release build tree's.
export function setupPackage() {
  const file = process.env.ZK_SETUP_PACKAGE
    ?? join(repo, 'build', 'dist', `ZelcorTalkWandWebAdapterSetup_${projectVersion()}.run`);
  if (!existsSync(file)) throw new Error(`no setup package ${file} (build it: cmake --build --preset release)`);
  return file;
}

// Installs the adapter as a person does, by running the setup package silently for themselves,
// but into a scratch home inside folder: HOME and the XDG folders point there, and ZK_SYSTEM_ROOT
// moves every machine-wide folder there too, so that nothing of this machine changes. Chromium is
// to run with the returned environment and profile (the home's Chromium folder), so that it reads
// the host manifest the setup wrote into the home's NativeMessagingHosts folder; the adapter it
// starts is the one that manifest names. Firefox runs with the same environment and a profile in
// the home's .mozilla folder, and reads the manifest the setup wrote there (firefoxManifest).
export function installAdapter(folder, { packageFile = setupPackage(), env = process.env } = {}) {
  const home = join(folder, 'home');
  const systemRoot = join(folder, 'system');
  mkdirSync(home, { recursive: true, mode: 0o700 });
  mkdirSync(systemRoot, { recursive: true });
  const scratchEnv = {
    ...env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    ZK_SYSTEM_ROOT: systemRoot,
  };
  const setup = spawnSync(packageFile, ['/Silent'], {
    env: scratchEnv, stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8', timeout: 60_000,
  });
  if (setup.status !== 0) {
    throw new Error(`${packageFile} /Silent ended with ${setup.status ?? setup.signal ?? setup.error?.message}`
      + `${setup.stdout}${setup.stderr}`);
  }
  const userDataDir = join(home, '.config', 'chromium');
  const manifest = readManifest(join(userDataDir, 'NativeMessagingHosts', `${HOST_NAME}.json`));
  // Firefox reads the host manifests of a user from one folder of the home, whatever its profile.
  const firefoxManifestFile = join(home, '.mozilla', 'native-messaging-hosts', `${HOST_NAME}.json`);
  return {
    home, env: scratchEnv, userDataDir, manifest, adapterProgram: manifest.path,
    firefoxProfileDir: join(home, '.mozilla', 'firefox', 'profile'),
    firefoxManifest: () => readManifest(firefoxManifestFile),
  };
}

function readManifest(file) {
  if (!existsSync(file)) throw new Error(`the setup registered no host manifest ${file}`);
  return JSON.parse(readFileSync(file, 'utf8'));
}

// The installed manifest must let the extension in, or Chromium refuses to start the host.
export function assertAllowed(manifest, extension) {
  if (!manifest.allowed_origins?.includes(`chrome-extension://${extension}/`)) {
    throw new Error(`the installed host manifest does not allow the extension ${extension} `
      + `(its allowed origins: ${JSON.stringify(manifest.allowed_origins)}; ZK_EXTENSION_ID_PRODUCTION)`);
  }
}

// Firefox's manifest names add-on ids instead of origins; the same holds.
export function assertAllowedAddon(manifest, addon) {
  if (!manifest.allowed_extensions?.includes(addon)) {
    throw new Error(`the installed Firefox host manifest does not allow the add-on ${addon} `
      + `(its allowed add-ons: ${JSON.stringify(manifest.allowed_extensions)}; ZK_FIREFOX_ADDON_ID)`);
  }
}

// Starts the browser found above with the scratch installation's home and a profile in it, installs
// the extension in extensionDir as a temporary add-on (unsigned, which Firefox allows for those) over
// WebDriver BiDi, and returns the browser and the base URL of the add-on's pages. Firefox gives every
// add-on a random internal UUID for its pages' origin; the pref that keeps those fixes ours in advance,
// so the pages can be opened at a known address. BiDi navigates to add-on pages only with system
// access, which this browser of our own may have.
export async function launchFirefox(installed, { extensionDir, headless, env = installed.env, ...rest }) {
  const puppeteer = createRequire(join(repo, 'e2e', 'package.json'))('puppeteer-core');
  const addon = addonId(extensionDir);
  const uuid = randomUUID();
  mkdirSync(installed.firefoxProfileDir, { recursive: true, mode: 0o700 });
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: findFirefox(),
    headless,
    userDataDir: installed.firefoxProfileDir,
    env,
    args: ['-remote-allow-system-access'],
    extraPrefsFirefox: {
      'extensions.webextensions.uuids': JSON.stringify({ [addon]: uuid }),
      // This machine's network may be closed; nothing of the test needs it.
      'app.update.enabled': false,
      'extensions.update.enabled': false,
      'datareporting.policy.dataSubmissionEnabled': false,
    },
    ...rest,
  });
  try {
    const installedId = await browser.installExtension(extensionDir);
    if (installedId !== addon) throw new Error(`Firefox installed the add-on as ${installedId}, not ${addon}`);
  } catch (error) {
    await browser.close();
    throw error;
  }
  return { browser, baseUrl: `moz-extension://${uuid}/` };
}

// Opens an add-on page in a new tab. Firefox moves the tab into the add-on's process on the way, and
// the navigation's own promise never settles; the page is there once its document has loaded.
export async function openAddonPage(browser, url, timeout) {
  const page = await browser.newPage();
  page.goto(url, { timeout }).catch(() => {});
  await page.waitForFunction((expected) => location.href === expected && document.readyState === 'complete',
    { polling: 100, timeout }, url);
  return page;
}

// A sanitized adapter writes its reports into folder instead of to Chromium's standard error, so
// that a test can see them. Options the caller set stay in force.
export function withSanitizerLogs(env, folder) {
  const add = (name) => [env[name], `log_path=${join(folder, 'report')}`].filter(Boolean).join(':');
  return {
    ...env, ASAN_OPTIONS: add('ASAN_OPTIONS'), UBSAN_OPTIONS: add('UBSAN_OPTIONS'), TSAN_OPTIONS: add('TSAN_OPTIONS'),
  };
}
