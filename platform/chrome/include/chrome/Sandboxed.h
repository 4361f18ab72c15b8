#pragma once

#include <string_view>
#include <vector>

namespace chrome {

// How a browser on this machine was installed. A Snap or Flatpak browser runs in a sandbox: a
// Chromium-family one cannot start a native host outside it; Firefox asks the desktop portal to
// start it, which reads the same manifest folders as a Firefox of the distribution.
enum class Packaging { Native, Snap, Flatpak };

struct FoundBrowser {
  std::string_view browser;  // as in HostManifestLocation: "Google Chrome", "Chromium", ..., "Firefox"
  Packaging packaging;
  bool firefox;  // Firefox's manifests and its portal; otherwise a Chromium-family browser

  bool operator==(const FoundBrowser&) const = default;
};

// Every browser found, each browser and packaging once, in the order of the browsers' table
// (Chrome, Chromium, Edge, Brave, Vivaldi, Firefox), native before Snap before Flatpak. Native
// browsers are looked for on PATH and in their usual install places below ZK_SYSTEM_ROOT; Snaps as
// <prefix>/snap/bin/<name> or the folder <prefix>/snap/<name>; Flatpaks as <app id> in the
// machine's export folder <prefix>/var/lib/flatpak/exports/bin and the user's
// <data>/flatpak/exports/bin. A program on PATH or in an install place that is a Snap or Flatpak
// launcher (a link to the snap program, or a script that starts /snap/bin/... or "flatpak run")
// counts for that sandbox.
std::vector<FoundBrowser> FindBrowsers();

// True when browsers holds a sandboxed Chromium-family browser and no native one: the adapter,
// though registered, would never run in a Chromium-family browser.
bool OnlySandboxedChromiumFamily(const std::vector<FoundBrowser>& browsers);

}  // namespace chrome
