#include "chrome/Sandboxed.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "shell/ShellFolders.h"

namespace chrome {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> kProgramNames = {
    "google-chrome",  "google-chrome-stable",  "chromium",      "chromium-browser",
    "microsoft-edge", "microsoft-edge-stable", "brave-browser", "vivaldi"};

constexpr std::array<std::string_view, 7> kNativePlaces = {"/opt/google/chrome/chrome",
                                                           "/usr/lib/chromium/chromium",
                                                           "/usr/lib/chromium-browser/chromium-browser",
                                                           "/opt/microsoft/msedge/msedge",
                                                           "/opt/brave.com/brave/brave",
                                                           "/opt/vivaldi/vivaldi",
                                                           "/usr/bin/chromium"};

constexpr std::array<std::string_view, 3> kSnapNames = {"chromium", "brave", "vivaldi"};

constexpr std::array<std::string_view, 5> kFlatpakApplications = {
    "org.chromium.Chromium", "com.google.Chrome", "com.microsoft.Edge", "com.brave.Browser", "com.vivaldi.Vivaldi"};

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

bool InSandboxFolder(const fs::path& program, const std::vector<fs::path>& sandboxFolders) {
  const fs::path folder = program.parent_path().lexically_normal();
  for (const fs::path& sandbox : sandboxFolders) {
    if (folder == sandbox.lexically_normal()) return true;
  }
  // Snap links its commands to the snap launcher itself.
  std::error_code error;
  const fs::path target = fs::canonical(program, error);
  return !error && target.filename() == "snap";
}

// A script that only starts the Snap (as a transitional package installs one) is no native browser.
bool IsSandboxLauncherScript(const fs::path& program) {
  std::ifstream in(program, std::ios::binary);
  std::array<char, 4096> head{};
  in.read(head.data(), head.size());
  const std::string_view text(head.data(), static_cast<std::size_t>(in.gcount()));
  return text.substr(0, 2) == "#!" &&
         (text.find("/snap/bin/") != std::string_view::npos || text.find("flatpak run") != std::string_view::npos);
}

}  // namespace

bool OnlySandboxedBrowsersFound() {
  std::vector<fs::path> sandboxFolders = FlatpakFolders();
  sandboxFolders.push_back(SnapFolder());
  bool sandboxed = false;

  const char* pathVariable = std::getenv("PATH");
  std::string_view searchPath = pathVariable == nullptr ? std::string_view() : std::string_view(pathVariable);
  while (!searchPath.empty()) {
    const std::size_t colon = searchPath.find(':');
    const std::string_view entry = searchPath.substr(0, colon);
    searchPath = colon == std::string_view::npos ? std::string_view() : searchPath.substr(colon + 1);
    if (entry.empty() || entry.front() != '/') continue;
    for (std::string_view name : kProgramNames) {
      const fs::path program = fs::path(entry) / name;
      if (!IsProgram(program)) continue;
      if (InSandboxFolder(program, sandboxFolders) || IsSandboxLauncherScript(program)) {
        sandboxed = true;
      } else {
        return false;
      }
    }
  }
  for (std::string_view place : kNativePlaces) {
    const fs::path program = shell::SystemPath(place);
    if (IsProgram(program) && !IsSandboxLauncherScript(program)) return false;
  }

  for (std::string_view name : kSnapNames) sandboxed = sandboxed || IsProgram(SnapFolder() / name);
  for (const fs::path& folder : FlatpakFolders()) {
    for (std::string_view name : kFlatpakApplications) sandboxed = sandboxed || IsProgram(folder / name);
  }
  return sandboxed;
}

}  // namespace chrome
