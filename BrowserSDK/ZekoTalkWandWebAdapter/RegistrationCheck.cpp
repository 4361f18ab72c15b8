#include "ZekoTalkWandWebAdapter/RegistrationCheck.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include "LogSettings.h"
#include "ZekoTalkWandWebAdapter/JsonCodec.h"
#include "chrome/ManagedPolicy.h"
#include "chrome/NativeHosts.h"
#include "chrome/Sandboxed.h"
#include "package/InstallLayout.h"
#include "runtime/FileDescriptor.h"
#include "runtime/ModulePath.h"
#include "runtime/VersionInfo.h"
#include "vexacontroldrv/DeviceListing.h"

#if !defined(ZK_NATIVE_HOST_NAME) || !defined(ZK_EXTENSION_ID_PRODUCTION) || !defined(ZK_EXTENSION_ID_2) || \
    !defined(ZK_EXTENSION_ID_3) || !defined(ZK_EXTENSION_ID_ALPHA) || !defined(ZK_FIREFOX_ADDON_ID)
#error "the host name, the extension ids and the add-on id come from the build"
#endif

namespace adapter::check {

namespace fs = std::filesystem;

namespace {

// What the program a manifest's "path" names is, by stat alone.
enum class Target {
  ThisAdapter,    // the very file running now
  OtherAdapter,   // an executable by the adapter's name, elsewhere (another version)
  OtherProgram,   // an executable of another name
  NotExecutable,  // there, but not a regular file this user may execute
  Missing,        // nothing there
};

struct ManifestFinding {
  fs::path file;
  // Empty when the manifest is valid for its browser; else why it is not, as a browser would
  // refuse it.
  std::string problem;
  std::string path;                  // "path" as written
  Target target = Target::Missing;   // valid manifests only
  std::string otherVersion;          // OtherAdapter: its version folder's name when it is one
  std::vector<std::string> allowed;  // allowed_origins or allowed_extensions, as written
  bool allowsThisBuild = false;      // one of them is one of the build's ids

  // A browser reading it would start a working adapter for one of the build's extensions.
  bool Works() const noexcept;
};

// Manifests are anybody's files: more than this is no manifest, and is not read.
constexpr std::size_t kMaxManifestSize = 64 * 1024;
constexpr const char* kOwnImage = "/proc/self/exe";
constexpr std::string_view kOriginPrefix = "chrome-extension://";
// A hostile manifest may list thousands of ids; a person reading the report needs the first few.
constexpr std::size_t kMaxListedIds = 16;

// How a browser was found, for its block's first line: "not found", "found (native, Snap)".
std::string FoundText(const std::vector<chrome::FoundBrowser>& found, std::string_view browser) {
  std::string packagings;
  for (const chrome::FoundBrowser& one : found) {
    if (one.browser != browser) continue;
    const char* name = one.packaging == chrome::Packaging::Native ? "native"
                       : one.packaging == chrome::Packaging::Snap ? "Snap"
                                                                  : "Flatpak";
    packagings += (packagings.empty() ? "" : ", ") + std::string(name);
  }
  return packagings.empty() ? "not found" : "found (" + packagings + ")";
}

// Whether one of the browser's installations can start a native host at all: a sandboxed
// Chromium-family browser cannot, a sandboxed Firefox asks the desktop portal.
bool CanStartHosts(const std::vector<chrome::FoundBrowser>& found, std::string_view browser) {
  return std::any_of(found.begin(), found.end(), [browser](const chrome::FoundBrowser& one) {
    return one.browser == browser && (one.firefox || one.packaging == chrome::Packaging::Native);
  });
}

bool Found(const std::vector<chrome::FoundBrowser>& found, std::string_view browser) {
  return std::any_of(found.begin(), found.end(),
                     [browser](const chrome::FoundBrowser& one) { return one.browser == browser; });
}

// Text from outside (file names, manifest values) as one line a terminal shows as it is: control
// characters and backslashes escaped, so that nothing read can move the cursor or fake a line.
std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      shown += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr std::string_view kHex = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[byte >> 4U];
      shown += kHex[byte & 0xFU];
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string Shown(const std::string& text) {
  return Shown(std::string_view(text));
}

std::string Shown(const fs::path& path) {
  return Shown(std::string_view(path.native()));
}

std::string ErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The file's text, or why it cannot be one: a FIFO would block, a device never end, and a file of
// any size could be put there.
std::optional<std::string> ReadBounded(const fs::path& file, std::string& problem) {
  runtime::FileDescriptor handle(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!handle.Valid()) {
    problem = "cannot be read: " + ErrorText(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(handle.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = "is no regular file";
    return std::nullopt;
  }
  if (info.st_size > static_cast<off_t>(kMaxManifestSize)) {
    problem = "is too large to be a manifest (" + std::to_string(info.st_size) + " bytes)";
    return std::nullopt;
  }
  std::string text(kMaxManifestSize + 1, '\0');
  const ssize_t got = runtime::ReadFully(handle.Get(), text.data(), text.size());
  if (got < 0) {
    problem = "cannot be read: " + ErrorText(errno);
    return std::nullopt;
  }
  if (static_cast<std::size_t>(got) > kMaxManifestSize) {
    problem = "is too large to be a manifest";
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(got));
  return text;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsVersionName(const std::string& name) {
  int dots = 0;
  bool digit = false;
  for (const char c : name) {
    if (c == '.') {
      if (!digit) return false;
      ++dots;
      digit = false;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  return dots == 3 && digit;
}

// What path is, by stat alone: never opened, never started.
Target Classify(const fs::path& path, std::string& otherVersion) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Target::Missing;
  if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) return Target::NotExecutable;
  struct stat own {};
  if (::stat(kOwnImage, &own) == 0 && SameFile(info, own)) return Target::ThisAdapter;
  if (path.filename() != package::layout::kProgramName) return Target::OtherProgram;
  // An installed adapter sits in a folder named after its version.
  const std::string folder = path.parent_path().filename().string();
  if (IsVersionName(folder)) otherVersion = folder;
  return Target::OtherAdapter;
}

std::string AllowedId(std::string_view entry, chrome::ManifestKind kind) {
  if (kind == chrome::ManifestKind::Firefox) return std::string(entry);
  // "chrome-extension://<id>/": Chrome matches the whole origin, so only that form names an id.
  if (!entry.starts_with(kOriginPrefix) || !entry.ends_with('/')) return {};
  return std::string(entry.substr(kOriginPrefix.size(), entry.size() - kOriginPrefix.size() - 1));
}

std::string_view ScopeText(chrome::Scope scope) {
  return scope == chrome::Scope::User ? "per user" : "per machine";
}

std::string TargetText(const ManifestFinding& finding) {
  switch (finding.target) {
    case Target::ThisAdapter:
      return "this adapter";
    case Target::OtherAdapter:
      return finding.otherVersion.empty() ? "another adapter" : "the adapter of version " + finding.otherVersion;
    case Target::OtherProgram:
      return "a program that is no adapter";
    case Target::NotExecutable:
      return "no executable file";
    case Target::Missing:
      break;
  }
  return "missing";
}

std::string OwnVersion() {
  const std::optional<std::array<std::uint32_t, 4>> version = runtime::FileVersionOf(kOwnImage);
  if (!version) return "unknown";
  const auto& [major, minor, build, patch] = *version;
  return package::layout::VersionName(static_cast<int>(major), static_cast<int>(minor), static_cast<int>(build),
                                      static_cast<int>(patch));
}

// The trace-log ini beside the program, named as the program is but for ".ini".
void ReportTraceLog(const fs::path& program, std::string& report) {
  fs::path ini = program;
  ini.replace_extension(".ini");
  struct stat info {};
  if (::lstat(ini.c_str(), &info) != 0) {
    report += "trace log: off (no " + Shown(ini) + ")\n";
    return;
  }
  const plxlog::LogSettings settings = plxlog::LogSettings::Load(ini.c_str());
  if (!settings.enable) {
    report += "trace log: off (" + Shown(ini) + ")\n";
    return;
  }
  report += "trace log: on, writes to " + Shown(settings.file) + " (" + Shown(ini) + ")\n";
}

void ReportDevices(std::string& report) {
  std::string listing;
  (void)ListControlDevices(listing);
  report += "devices:\n";
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) report += "  " + line + "\n";
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

bool ManifestFinding::Works() const noexcept {
  return problem.empty() && allowsThisBuild && (target == Target::ThisAdapter || target == Target::OtherAdapter);
}

// Reads folder/<hostName>.json as a browser of that kind would; nullopt when there is none.
std::optional<ManifestFinding> InspectManifest(const fs::path& folder, chrome::ManifestKind kind,
                                               const BuildIdentity& identity) {
  ManifestFinding finding;
  finding.file = folder / (identity.hostName + ".json");
  struct stat info {};
  if (::lstat(finding.file.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    finding.problem = "cannot be read: " + ErrorText(errno);
    return finding;
  }
  const std::optional<std::string> text = ReadBounded(finding.file, finding.problem);
  if (!text) return finding;
  const std::optional<Json::Value> manifest = JsonCodec::ParseStrict(*text);
  if (!manifest || !manifest->isObject()) {
    finding.problem = "is no valid JSON object";
    return finding;
  }
  const Json::Value& name = (*manifest)["name"];
  if (!name.isString() || name.asString() != identity.hostName) {
    finding.problem = "names another host: \"name\" is " + Shown(name.isString() ? name.asString() : "not a string");
    return finding;
  }
  const Json::Value& type = (*manifest)["type"];
  if (!type.isString() || type.asString() != "stdio") {
    finding.problem = "has no \"type\" \"stdio\"";
    return finding;
  }
  const Json::Value& path = (*manifest)["path"];
  if (!path.isString() || path.asString().empty()) {
    finding.problem = "has no \"path\"";
    return finding;
  }
  finding.path = path.asString();
  if (!fs::path(finding.path).is_absolute()) {
    finding.problem = "has a \"path\" that is not absolute: " + Shown(finding.path);
    return finding;
  }
  const char* listName = kind == chrome::ManifestKind::Firefox ? "allowed_extensions" : "allowed_origins";
  const Json::Value& list = (*manifest)[listName];
  if (!list.isArray()) {
    finding.problem = std::string("has no \"") + listName + "\" list";
    return finding;
  }
  const std::vector<std::string>& own =
      kind == chrome::ManifestKind::Firefox ? identity.addonIds : identity.extensionIds;
  for (const Json::Value& entry : list) {
    if (!entry.isString()) continue;
    finding.allowed.push_back(entry.asString());
    const std::string id = AllowedId(finding.allowed.back(), kind);
    finding.allowsThisBuild =
        finding.allowsThisBuild || (!id.empty() && std::find(own.begin(), own.end(), id) != own.end());
  }
  finding.target = Classify(finding.path, finding.otherVersion);
  return finding;
}

}  // namespace

BuildIdentity OwnIdentity() {
  return {ZK_NATIVE_HOST_NAME,
          {ZK_EXTENSION_ID_PRODUCTION, ZK_EXTENSION_ID_2, ZK_EXTENSION_ID_3, ZK_EXTENSION_ID_ALPHA},
          {ZK_FIREFOX_ADDON_ID}};
}

int CheckRegistration(const BuildIdentity& identity, std::string& report) {
  const fs::path program = runtime::GetModuleFileName();
  report += "adapter: version " + OwnVersion() + ", folder " + Shown(program.parent_path()) + "\n";
  report += "host name: " + identity.hostName + "\n";

  std::vector<chrome::HostManifestLocation> locations = chrome::HostManifestLocations(chrome::Scope::User);
  for (chrome::HostManifestLocation& location : chrome::HostManifestLocations(chrome::Scope::Machine)) {
    locations.push_back(std::move(location));
  }

  // Every browser that has a folder, in the order of the folders.
  std::vector<std::string> browsers;
  for (const chrome::HostManifestLocation& location : locations) {
    if (std::find(browsers.begin(), browsers.end(), location.browser) == browsers.end()) {
      browsers.push_back(location.browser);
    }
  }
  const std::vector<chrome::FoundBrowser> found = chrome::FindBrowsers();

  std::vector<std::string> working;
  bool chromeMachineWorks = false;
  for (const std::string& browser : browsers) {
    const bool usable = CanStartHosts(found, browser);
    report += "\n" + browser + ": " + FoundText(found, browser) + "\n";
    if (Found(found, browser) && !usable) report += "  sandboxed, it cannot start a native host\n";
    for (const chrome::HostManifestLocation& location : locations) {
      if (location.browser != browser) continue;
      const std::optional<ManifestFinding> finding = InspectManifest(location.folder, location.kind, identity);
      const std::string scope(ScopeText(location.scope));
      if (!finding) {
        report += "  " + scope + ": no manifest in " + Shown(location.folder) + "\n";
        continue;
      }
      report += "  " + scope + ": " + Shown(finding->file) + "\n";
      if (!finding->problem.empty()) {
        report += "    not valid: it " + finding->problem + "\n";
        continue;
      }
      report += "    path " + Shown(finding->path) + ": " + TargetText(*finding) + "\n";
      std::vector<std::string> shown;
      for (std::size_t index = 0; index < finding->allowed.size() && index < kMaxListedIds; ++index) {
        shown.push_back(Shown(finding->allowed[index]));
      }
      if (finding->allowed.size() > kMaxListedIds) {
        shown.push_back("and " + std::to_string(finding->allowed.size() - kMaxListedIds) + " more");
      }
      const char* listName = location.kind == chrome::ManifestKind::Firefox ? "allowed_extensions" : "allowed_origins";
      report += std::string("    ") + listName + ": " + (shown.empty() ? "none" : Joined(shown)) + "\n";
      if (!finding->allowsThisBuild) report += "    allows none of this build's extensions\n";
      if (!finding->Works()) continue;
      // Brave reads Chrome's machine folder as its own.
      if (location.scope == chrome::Scope::Machine && browser == "Google Chrome") chromeMachineWorks = true;
      if (usable) working.push_back(browser + " (" + scope + ")");
    }
    if (browser == "Brave") {
      report += "  per machine: reads Google Chrome's folder\n";
      if (chromeMachineWorks && usable) working.emplace_back("Brave (per machine)");
    }
  }

  std::vector<std::string> ids = identity.extensionIds;
  ids.insert(ids.end(), identity.addonIds.begin(), identity.addonIds.end());
  const std::vector<chrome::PolicyEntry> entries = chrome::ListPolicyEntries(ids);
  report += "\npolicy entries:" + std::string(entries.empty() ? " none\n" : "\n");
  for (const chrome::PolicyEntry& entry : entries) {
    report += "  " + entry.browser + ": " + Shown(entry.file) + ": " + Shown(entry.entry) + "\n";
  }

  report += "\n";
  ReportTraceLog(program, report);
  report += "\n";
  ReportDevices(report);

  report += "\n";
  if (working.empty()) {
    report += "result: not registered: no browser found on this machine has a manifest that starts a working adapter\n";
    return EXIT_FAILURE;
  }
  report += "result: registered for " + Joined(working) + "\n";
  return EXIT_SUCCESS;
}

}  // namespace adapter::check
