// What the end-to-end test and the demo share to put the adapter behind an extension in a
// Chromium profile of their own.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// The host name the extensions ask for.
export const HOST_NAME = 'com.zelcor.talkwand.webadapter';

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
