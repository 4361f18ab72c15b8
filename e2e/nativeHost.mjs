// What the end-to-end test and the demo share to put the adapter behind an extension in a
// Chromium profile of their own: the host name, the extension id, the browser, its launch options
// and the host manifest.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');

// The host name the extensions ask for is product configuration: the CMake cache variable
// ZK_NATIVE_HOST_NAME. ctest and `./run demo` hand it over in the environment; by hand it is read
// from the file configure writes into the release build tree.
function configuredHostName() {
  if (process.env.ZK_NATIVE_HOST_NAME) return process.env.ZK_NATIVE_HOST_NAME;
  const generated = join(repo, 'build', 'nativeHost.json');
  if (!existsSync(generated)) {
    throw new Error('no host name: set ZK_NATIVE_HOST_NAME or configure the build (cmake --preset release)');
  }
  return JSON.parse(readFileSync(generated, 'utf8')).name;
}
export const HOST_NAME = configuredHostName();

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

// Chromium's sandbox refuses to run as root; everyone else keeps it.
export const chromiumSandbox = process.getuid?.() !== 0;

// A new, empty profile: no earlier run's extensions, hosts or settings carry over.
export function freshUserDataDir(prefix) {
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

// Chromium reads per-user host manifests from the profile's NativeMessagingHosts folder.
export function writeHostManifest(userDataDir, { program, extension, description }) {
  const hostsDir = join(userDataDir, 'NativeMessagingHosts');
  mkdirSync(hostsDir);
  writeFileSync(join(hostsDir, `${HOST_NAME}.json`), JSON.stringify({
    name: HOST_NAME,
    description,
    path: program,
    type: 'stdio',
    allowed_origins: [`chrome-extension://${extension}/`],
  }, null, 2));
}
