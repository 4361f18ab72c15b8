// What the end-to-end test and the demo share to put the installed adapter behind an extension in
// a Chromium of their own: the host name, the extension id, the setup package run into a scratch
// home, the browser and its launch options.
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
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
// starts is the one that manifest names.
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
  const manifestFile = join(userDataDir, 'NativeMessagingHosts', `${HOST_NAME}.json`);
  if (!existsSync(manifestFile)) throw new Error(`the setup registered no host manifest ${manifestFile}`);
  const manifest = JSON.parse(readFileSync(manifestFile, 'utf8'));
  return { home, env: scratchEnv, userDataDir, manifest, adapterProgram: manifest.path };
}

// The installed manifest must let the extension in, or Chromium refuses to start the host.
export function assertAllowed(manifest, extension) {
  if (!manifest.allowed_origins?.includes(`chrome-extension://${extension}/`)) {
    throw new Error(`the installed host manifest does not allow the extension ${extension} `
      + `(its allowed origins: ${JSON.stringify(manifest.allowed_origins)}; ZK_EXTENSION_ID_PRODUCTION)`);
  }
}

// A sanitized adapter writes its reports into folder instead of to Chromium's standard error, so
// that a test can see them. Options the caller set stay in force.
export function withSanitizerLogs(env, folder) {
  const add = (name) => [env[name], `log_path=${join(folder, 'report')}`].filter(Boolean).join(':');
  return {
    ...env, ASAN_OPTIONS: add('ASAN_OPTIONS'), UBSAN_OPTIONS: add('UBSAN_OPTIONS'), TSAN_OPTIONS: add('TSAN_OPTIONS'),
  };
}
