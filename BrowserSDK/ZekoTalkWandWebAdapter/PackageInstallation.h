#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chrome/NativeHosts.h"
#include "runtime/SystemError.h"

// A per-user adapter on a computer where a system package manages the adapter for every user.
// The user's own host manifests would make the browser start the per-user copy rather than the
// managed one, and its self-update would write them again: the per-user adapter steps aside,
// removing what it registered (with the user's rights alone) and updating itself no more.
namespace adapter::packaged {

// Whether program lies in a version folder directly inside the per-user package folder of
// dataFolder: the same folder, however either path was reached.
bool IsPerUserProgram(const std::filesystem::path& program, const std::filesystem::path& dataFolder);

// Whether a system package owns the installation in the machine's package folder.
bool MachineHasPackageInstallation();

// The running user's per-user adapter at program while the machine has a package installation.
bool SupersededByPackage(const std::filesystem::path& program);

// Whether path (a manifest's "path", as written) names something strictly inside folder, by the
// text alone: absolute, the folder's components (as given) first, then no "." or ".." component.
bool NamesPathInside(std::string_view path, const std::filesystem::path& folder);

// The "path" of folder/<hostName>.json when that is a regular file of the running user's, at most
// 64 KiB, holding a JSON object with a string "path"; nullopt otherwise. The folder is walked to
// from "/" and the manifest opened without following a link, and nothing but a regular file is
// opened, so a link, a FIFO or a device in its place is left unread.
std::optional<std::string> ReadManifestPath(const std::filesystem::path& folder, const std::string& hostName);

struct ManifestRemoval {
  std::filesystem::path manifest;
  runtime::SystemResult result;
};

// Removes <hostName>.json from each location whose "path" names something inside one of
// packageFolders; every other manifest stays. One entry per manifest it tried to remove.
std::vector<ManifestRemoval> RemoveManifestsNaming(const std::vector<chrome::HostManifestLocation>& locations,
                                                   const std::string& hostName,
                                                   const std::vector<std::filesystem::path>& packageFolders);

// The start-up step of a per-user adapter at program: when SupersededByPackage, removes the
// running user's host manifests that name a program in the per-user package folder, each removal
// told in the trace log.
void StepAsideForPackage(const std::filesystem::path& program, const std::string& hostName);

}  // namespace adapter::packaged
