/*
 * Finds out whether a per-user copy of the adapter has been displaced by a package installed for
 * the whole machine and, if so, removes the user's host manifests that name that copy. It gathers
 * the ways the per-user package folder may be written, reads the path out of each manifest and
 * removes those whose path lies inside one of these folders. A manifest that cannot be read or
 * verified counts as naming nothing and stays where it is.
 */
#include "ZekoTalkWandWebAdapter/PackageInstallation.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <system_error>

#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AdapterVersionText.h"
#include "ZekoTalkWandWebAdapter/JsonCodec.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "package/InstallLayout.h"
#include "runtime/FileDescriptor.h"
#include "shell/SafeRemoval.h"
#include "shell/ShellFolders.h"

namespace adapter::packaged {

namespace fs = std::filesystem;

namespace {

// Manifests lie in folders anybody's programs write to: more than this is no manifest.
constexpr std::size_t kMaxManifestSize = 64 * 1024;

// Applied twice to each manifest, first to the name and then to the opened file: a regular file,
// owned by the effective user, of at most 65536 bytes.
bool IsManifestFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_size >= 0 &&
         static_cast<std::size_t>(info.st_size) <= kMaxManifestSize;
}

std::string ErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace

// The program has to sit in a folder whose name VersionFolderName accepts, directly below the
// per-user package folder. equivalent compares the folders themselves and not their spelling, so a
// link on the way still matches; with the error argument a missing folder gives false and does not
// throw.
bool IsPerUserProgram(const fs::path& program, const fs::path& dataFolder) {
  const fs::path versionFolder = program.parent_path();
  if (!VersionFolderName(versionFolder.filename().string())) return false;
  std::error_code error;
  return fs::equivalent(versionFolder.parent_path(), package::layout::PerUserPackageFolder(dataFolder), error);
}

bool MachineHasPackageInstallation() {
  const std::optional<fs::path> common = shell::CommonProgramFilesFolder();
  return common && package::layout::PackageOwnsInstallation(package::layout::PackageFolder(*common));
}

// A program outside the per-user package folder is never superseded, whatever is installed on the
// machine.
bool SupersededByPackage(const fs::path& program) {
  const std::optional<fs::path> data = shell::LocalAppDataFolder();
  return data && IsPerUserProgram(program, *data) && MachineHasPackageInstallation();
}

// Compares whole components, so for the folder /a/b the path /a/b/1.0/x is inside but /a/bc/x is
// not. The folder itself is not inside either, and a trailing slash, as in /a/b/1.0/, leaves an
// empty last component and is refused.
bool NamesPathInside(std::string_view path, const fs::path& folder) {
  const fs::path named(path);
  if (!named.is_absolute() || !folder.is_absolute()) return false;
  // Compared as written, so that "a/../b" and "a/./b" never pass for a path inside a.
  auto component = named.begin();
  for (const fs::path& part : folder) {
    if (part.empty()) continue;  // the empty name after a trailing slash
    if (component == named.end() || *component != part) return false;
    ++component;
  }
  if (component == named.end()) return false;
  return std::none_of(component, named.end(),
                      [](const fs::path& part) { return part.empty() || part == "." || part == ".."; });
}

std::optional<std::string> ReadManifestPath(const fs::path& folder, const std::string& hostName) {
  runtime::SystemError error;
  const std::optional<runtime::FileDescriptor> parent = shell::OpenFolderNoFollow(folder, error);
  if (!parent) return std::nullopt;
  const std::string name = hostName + ".json";
  struct stat info {};
  // Looked at before it is opened: opening a device can do something by itself.
  if (::fstatat(parent->Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !IsManifestFile(info)) {
    return std::nullopt;
  }
  // O_NOFOLLOW refuses a link put there since the look above, and O_NONBLOCK keeps the open from
  // hanging on a FIFO.
  const runtime::FileDescriptor file(
      ::openat(parent->Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  // The same inode and device show that the opened file is the one looked at before and not one
  // swapped in between.
  if (!file.Valid() || ::fstat(file.Get(), &opened) != 0 || !IsManifestFile(opened) || opened.st_ino != info.st_ino ||
      opened.st_dev != info.st_dev) {
    return std::nullopt;
  }
  // One byte over the limit, so that a file that has grown since the check shows up as 65537 bytes
  // and is refused instead of being cut off and parsed.
  std::string text(kMaxManifestSize + 1, '\0');
  const ssize_t length = runtime::ReadFully(file.Get(), text.data(), text.size());
  if (length < 0 || static_cast<std::size_t>(length) > kMaxManifestSize) return std::nullopt;
  text.resize(static_cast<std::size_t>(length));
  const std::optional<Json::Value> manifest = JsonCodec::ParseStrict(text);
  if (!manifest || !manifest->isObject()) return std::nullopt;
  // The object check has to come first, because looking up a member by name is not allowed on an
  // array or a string. A missing member gives a null value, which the string test turns away.
  const Json::Value& path = (*manifest)["path"];
  if (!path.isString()) return std::nullopt;
  return path.asString();
}

// Manifests that are unreadable or name a program elsewhere are left alone and do not appear in
// the result. Each entry therefore stands for a removal that was tried, and its result tells
// whether it worked.
std::vector<ManifestRemoval> RemoveManifestsNaming(const std::vector<chrome::HostManifestLocation>& locations,
                                                   const std::string& hostName,
                                                   const std::vector<fs::path>& packageFolders) {
  std::vector<ManifestRemoval> removals;
  for (const chrome::HostManifestLocation& location : locations) {
    const std::optional<std::string> path = ReadManifestPath(location.folder, hostName);
    if (!path || std::none_of(packageFolders.begin(), packageFolders.end(),
                              [&path](const fs::path& folder) { return NamesPathInside(*path, folder); })) {
      continue;
    }
    // The uninstall's own removal: never through a link on the way.
    removals.push_back({location.folder / (hostName + ".json"), chrome::RemoveHostManifest(location.folder, hostName)});
  }
  return removals;
}

void StepAsideForPackage(const fs::path& program, const std::string& hostName) {
  TRACE_SCOPE("StepAsideForPackage");
  const std::optional<fs::path> data = shell::LocalAppDataFolder();
  // The same test as SupersededByPackage, written out because the data folder is needed again
  // below.
  if (!data || !IsPerUserProgram(program, *data) || !MachineHasPackageInstallation()) return;
  TRACE_COMMENT(
      "A package installation manages the adapter on this computer: this per-user adapter takes back its "
      "registrations with the browsers and no longer updates itself.");

  // The per-user package folder as the setup names it in the manifests it writes (the data folder
  // as the environment gives it, and without its "." and ".." steps), and as the program was found
  // in, should a link lie on the way to the data folder.
  const fs::path named = package::layout::PerUserPackageFolder(*data);
  std::vector<fs::path> packageFolders;
  // The last entry goes up twice from the program: /p/1.2/adapter gives /p. The spellings are
  // needed because NamesPathInside compares text: a manifest with /home/u/d/x does not match a
  // folder written /home/u/./d. Equal spellings are kept once.
  for (const fs::path& folder : {named, named.lexically_normal(), program.parent_path().parent_path()}) {
    if (std::find(packageFolders.begin(), packageFolders.end(), folder) == packageFolders.end()) {
      packageFolders.push_back(folder);
    }
  }
  for (const ManifestRemoval& removal :
       RemoveManifestsNaming(chrome::HostManifestLocations(chrome::Scope::User), hostName, packageFolders)) {
    // All removals have been tried by now and this loop only reports them, so a failure in one
    // browser's folder does not hold up the others.
    if (removal.result) {
      TRACE_COMMENT(("A package installation manages the adapter on this computer; removed the user's host manifest " +
                     removal.manifest.string())
                        .c_str());
    } else {
      const runtime::SystemError& failure = removal.result.Error();
      TRACE_ERROR(failure.code, ("The user's host manifest " + removal.manifest.string() +
                                 " names this per-user installation but cannot be removed: " + ErrorText(failure.code))
                                    .c_str());
    }
  }
}

}  // namespace adapter::packaged
