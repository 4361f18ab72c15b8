#include "chrome/Sandboxed.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "shell/ShellFolders.h"

namespace chrome {

namespace fs = std::filesystem;

namespace {

struct BrowserKind {
  std::string_view browser;
  bool firefox;
  std::array<std::string_view, 2> programNames;  // commands on PATH; empty: none
  std::array<std::string_view, 3> nativePlaces;  // where its packages put the program
  std::string_view snapName;                     // empty: not published as a Snap
  std::string_view flatpakApplication;
};

constexpr std::array<BrowserKind, 6> kBrowsers = {{
    {"Google Chrome",
     false,
     {"google-chrome", "google-chrome-stable"},
     {"/opt/google/chrome/chrome"},
     {},
     "com.google.Chrome"},
    {"Chromium",
     false,
     {"chromium", "chromium-browser"},
     {"/usr/lib/chromium/chromium", "/usr/lib/chromium-browser/chromium-browser", "/usr/bin/chromium"},
     "chromium",
     "org.chromium.Chromium"},
    {"Microsoft Edge",
     false,
     {"microsoft-edge", "microsoft-edge-stable"},
     {"/opt/microsoft/msedge/msedge"},
     {},
     "com.microsoft.Edge"},
    {"Brave", false, {"brave-browser"}, {"/opt/brave.com/brave/brave"}, "brave", "com.brave.Browser"},
    {"Vivaldi", false, {"vivaldi"}, {"/opt/vivaldi/vivaldi"}, "vivaldi", "com.vivaldi.Vivaldi"},
    {"Firefox",
     true,
     {"firefox", "firefox-esr"},
     {"/usr/lib/firefox/firefox", "/usr/lib/firefox-esr/firefox-esr", "/usr/lib64/firefox/firefox"},
     "firefox",
     "org.mozilla.firefox"},
}};

bool IsProgram(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

fs::path SnapFolder() {
  return shell::SystemPath("/snap/bin");
}

std::vector<fs::path> FlatpakFolders() {
  std::vector<fs::path> folders = {shell::SystemPath("/var/lib/flatpak/exports/bin")};
  if (auto data = shell::LocalAppDataFolder()) folders.push_back(*data / "flatpak" / "exports" / "bin");
  return folders;
}

bool InFolder(const fs::path& program, const fs::path& folder) {
  return program.parent_path().lexically_normal() == folder.lexically_normal();
}

// What a program found by name really is: Snap links its commands to the snap launcher itself, and
// a transitional package installs a script that only starts the Snap or the Flatpak. Only the head
// of the file is read; a native browser is a binary far longer than that.
Packaging PackagingOf(const fs::path& program, const std::vector<fs::path>& flatpakFolders) {
  if (InFolder(program, SnapFolder())) return Packaging::Snap;
  for (const fs::path& folder : flatpakFolders) {
    if (InFolder(program, folder)) return Packaging::Flatpak;
  }
  std::error_code error;
  const fs::path target = fs::canonical(program, error);
  if (!error && target.filename() == "snap") return Packaging::Snap;

  std::ifstream in(program, std::ios::binary);
  std::array<char, 4096> head{};
  in.read(head.data(), head.size());
  const std::string_view text(head.data(), static_cast<std::size_t>(in.gcount()));
  if (text.substr(0, 2) != "#!") return Packaging::Native;
  if (text.find("/snap/bin/") != std::string_view::npos) return Packaging::Snap;
  if (text.find("flatpak run") != std::string_view::npos) return Packaging::Flatpak;
  return Packaging::Native;
}

std::vector<fs::path> SearchPath() {
  std::vector<fs::path> folders;
  const char* pathVariable = std::getenv("PATH");
  std::string_view searchPath = pathVariable == nullptr ? std::string_view() : std::string_view(pathVariable);
  while (!searchPath.empty()) {
    const std::size_t colon = searchPath.find(':');
    const std::string_view entry = searchPath.substr(0, colon);
    searchPath = colon == std::string_view::npos ? std::string_view() : searchPath.substr(colon + 1);
    // A relative entry would make the answer depend on the folder the setup was started in.
    if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
  }
  return folders;
}

}  // namespace

std::vector<FoundBrowser> FindBrowsers() {
  const std::vector<fs::path> flatpakFolders = FlatpakFolders();
  const std::vector<fs::path> searchPath = SearchPath();
  std::vector<FoundBrowser> found;
  for (const BrowserKind& kind : kBrowsers) {
    std::array<bool, 3> packagings{};  // indexed by Packaging
    const auto note = [&packagings](Packaging packaging) { packagings.at(static_cast<std::size_t>(packaging)) = true; };

    for (const fs::path& folder : searchPath) {
      for (std::string_view name : kind.programNames) {
        if (!name.empty() && IsProgram(folder / name)) note(PackagingOf(folder / name, flatpakFolders));
      }
    }
    for (std::string_view place : kind.nativePlaces) {
      if (place.empty()) continue;
      const fs::path program = shell::SystemPath(place);
      if (IsProgram(program)) note(PackagingOf(program, flatpakFolders));
    }
    if (!kind.snapName.empty()) {
      std::error_code error;
      if (IsProgram(SnapFolder() / kind.snapName) ||
          fs::is_directory(shell::SystemPath("/snap") / kind.snapName, error)) {
        note(Packaging::Snap);
      }
    }
    for (const fs::path& folder : flatpakFolders) {
      if (IsProgram(folder / kind.flatpakApplication)) note(Packaging::Flatpak);
    }

    for (Packaging packaging : {Packaging::Native, Packaging::Snap, Packaging::Flatpak}) {
      if (packagings.at(static_cast<std::size_t>(packaging))) found.push_back({kind.browser, packaging, kind.firefox});
    }
  }
  return found;
}

bool OnlySandboxedChromiumFamily(const std::vector<FoundBrowser>& browsers) {
  bool sandboxed = false;
  for (const FoundBrowser& found : browsers) {
    if (found.firefox) continue;
    if (found.packaging == Packaging::Native) return false;
    sandboxed = true;
  }
  return sandboxed;
}

}  // namespace chrome
