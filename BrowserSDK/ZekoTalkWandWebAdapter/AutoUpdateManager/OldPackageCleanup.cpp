/*
 * Deletes the version folders that lie beside the executable's own folder and carry a lower
 * version. Both folder names are checked first; then the package folder is opened once, and that
 * descriptor serves the listing, the type check and the removal, so they act on one directory even
 * if its path is renamed meanwhile. A failure before the loop ends the run with false, while a
 * folder that cannot be removed is logged and the loop goes on.
 */
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/OldPackageCleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AdapterVersionText.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/IUpdateHost.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdateLog.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "package/InstallLayout.h"
#include "runtime/FileDescriptor.h"
#include "runtime/SystemError.h"
#include "shell/FolderListing.h"
#include "shell/SafeRemoval.h"

namespace adapter {

namespace {

constexpr const char16_t* kRemoveOldAdapterPackages = u"RemoveOldAdapterPackages";

std::string ErrorText(int error) {
  char text[256] = {};
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* message = strerror_r(error, text, sizeof text);
  return message != nullptr ? message : text;
}

}  // namespace

bool RemoveOldAdapterPackagesOf(IUpdateHost& app, const std::filesystem::path& executable) {
  if (executable.empty()) {
    TRACE_ERROR(0, "Failed to Get module file name.");
    return false;
  }
  // For an executable /a/b/c/program this gives installationFolder /a/b/c, ownName c and
  // packageFolder /a/b; c must then parse as a version and b must be the package folder's name.
  const std::filesystem::path installationFolder = executable.parent_path();
  const std::string ownName = installationFolder.filename().string();
  const std::filesystem::path packageFolder = installationFolder.parent_path();
  UPDATE_INFO(app, u"InstallationFolder", "Adapter's installation path: " + installationFolder.string());

  const auto ownVersion = VersionFolderName(ownName);
  if (!ownVersion || packageFolder.filename() != package::layout::kPackageFolderName) {
    // Anywhere else (a build tree, a copy of the program) the folders beside it are no packages.
    TRACE_COMMENT("The Adapter does not run from a version folder of the package folder: nothing is removed.");
    return false;
  }
  runtime::SystemError openFailure;
  const std::optional<runtime::FileDescriptor> opened = shell::OpenFolderNoFollow(packageFolder, openFailure);
  if (!opened) {
    TRACE_ERROR(openFailure.code, "File not found.");
    return false;
  }
  const runtime::FileDescriptor& packageFd = *opened;
  std::vector<std::string> names;
  if (const std::optional<runtime::SystemError> failure = shell::ListFolder(packageFd.Get(), names)) {
    TRACE_ERROR(failure->code, "File not found.");
    return false;
  }

  bool removed = false;
  for (const std::string& name : names) {
    const auto version = VersionFolderName(name);
    // The null test comes first because the version is dereferenced last. Equal versions are kept
    // too, so another name that parses to the running version stays.
    if (!version || name == ownName || *version >= *ownVersion) {
      continue;
    }
    // AT_SYMLINK_NOFOLLOW reports a link as a link, so S_ISDIR rejects a link even when it points
    // to a directory.
    struct stat status {};
    // A folder that vanished since the listing needs no removal and gets no message.
    if (::fstatat(packageFd.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode)) {
      continue;
    }
    if (const std::optional<runtime::SystemError> failure = shell::RemoveTreeNoFollowAt(packageFd.Get(), name)) {
      const std::string text = "Exception:" + ErrorText(failure->code) + " when trying to remove folder " + name;
      TRACE_ERROR(failure->code, text.c_str());
      UPDATE_LOG(app, LogLevelInfo, kAppClassLabel, kRemoveOldAdapterPackages, text);
      continue;
    }
    // One removal is enough for true, whatever happens to the other folders.
    removed = true;
    const std::string text = "Folder " + (packageFolder / name).string() + " has been removed";
    TRACE_COMMENT(text.c_str());
    UPDATE_LOG(app, LogLevelTrace, kAppClassLabel, kRemoveOldAdapterPackages, text);
  }
  return removed;
}

}  // namespace adapter
