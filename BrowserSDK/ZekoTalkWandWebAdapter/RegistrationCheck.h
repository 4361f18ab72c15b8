#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chrome/NativeHosts.h"

// What `ZelcorTalkWandWebAdapter --check` tells a person asking why a browser says it cannot find
// the adapter: the host manifests every browser would read, what they point at and allow, the
// policy entries, the trace log and the devices, and a verdict. Only reads: a manifest's "path" is
// looked at with stat alone, never opened or started.
namespace adapter::check {

// Manifests and policy files are anybody's files: more than this is no manifest, and is not read.
inline constexpr std::size_t kMaxManifestSize = 64 * 1024;

// The names this build registers under, as the setup writes them.
struct BuildIdentity {
  std::string hostName;
  std::vector<std::string> extensionIds;  // the Chromium family's, without origin around them
  std::vector<std::string> addonIds;      // Firefox's
};
BuildIdentity OwnIdentity();

// What the program a manifest's "path" names is, by stat alone.
enum class Target {
  ThisAdapter,    // the very file running now
  OtherAdapter,   // an executable by the adapter's name, elsewhere (another version)
  OtherProgram,   // an executable of another name
  NotExecutable,  // there, but not a regular file this user may execute
  Missing,        // nothing there
};

struct ManifestFinding {
  std::filesystem::path file;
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

// Reads folder/<hostName>.json as a browser of that kind would; nullopt when there is none.
std::optional<ManifestFinding> InspectManifest(const std::filesystem::path& folder, chrome::ManifestKind kind,
                                               const BuildIdentity& identity);

// Appends the whole report to report and returns the exit status: 0 when a browser found on this
// machine has a manifest that starts a working adapter, 1 otherwise.
int CheckRegistration(const BuildIdentity& identity, std::string& report);

}  // namespace adapter::check
