#pragma once

namespace chrome {

// True when the only Chromium-family browsers on this machine are Snap or Flatpak ones: their
// sandbox cannot start a native host outside it, so the adapter, though registered, would never
// run. Native browsers are looked for on PATH and in their usual install places, the sandboxed
// ones in /snap/bin and the Flatpak export folders (the machine's below ZK_SYSTEM_ROOT, and the
// user's). A program on PATH that is a Snap or Flatpak launcher counts as sandboxed.
bool OnlySandboxedBrowsersFound();

}  // namespace chrome
