#include "ZelcorTalkWandWebAdapterSetup/InstallLayout.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "ZelcorTalkWandWebAdapterSetup/PerUserCleanup.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextIds.h"
#include "package/InstallLayout.h"
#include "runtime/FileDescriptor.h"
#include "shell/AtomicFile.h"
#include "shell/RunningPrograms.h"
#include "shell/ShellFolders.h"

namespace setup {

namespace {

// Every user's adapter runs from the machine's folders; a home's folders are its user's alone.
constexpr mode_t kMachineFolderMode = 0755;
constexpr mode_t kUserFolderMode = 0700;

// Whether every file of the payload can be named below the version folder: the system refuses
// longer paths, while the folder names themselves are always short.
bool FitsPathLimit(const std::string& versionFolder) {
  std::size_t longest = 0;
  for (const PayloadGroup& group : PayloadTable::Groups()) {
    for (const PayloadFile& file : group.files)
      longest = std::max(longest, group.subFolder.size() + 1 + file.name.size());
  }
  // Temporary names during extraction add a prefix and a suffix to the name.
  constexpr std::size_t kTemporaryNameExtra = 16;
  return versionFolder.size() + longest + kTemporaryNameExtra < PATH_MAX;
}

}  // namespace

bool InstallLayout::PerMachine() const noexcept {
  return context_.Flags().centralDeployment != 0 || context_.Flags().uninstall != 0;
}

bool InstallLayout::IsProgramRunning(const std::filesystem::path& program) {
  if (std::optional<bool> runs = shell::RunningPrograms::Runs(program)) return *runs;
  // Without the process list, a file the kernel holds busy counts as running: the cautious answer.
  runtime::FileDescriptor file(::open(program.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return !file.Valid() && errno == ETXTBSY;
}

runtime::SystemResult InstallLayout::EnsureFolder(const std::filesystem::path& folder) const {
  // Nobody but its user runs or removes a per-user installation (the per-machine clean-up works in
  // a home with its owner's rights), so nobody else needs to read it.
  if (!PerMachine()) return shell::MakeFolderChain(folder, kUserFolderMode);
  if (::mkdir(folder.c_str(), kMachineFolderMode) != 0 && errno != EEXIST) {
    return runtime::SystemError::FromErrno(folder.string());
  }
  // A folder every user's adapter runs from: no link, root's alone, whatever was there before.
  runtime::FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!handle.Valid() || ::fstat(handle.Get(), &info) != 0) return runtime::SystemError::FromErrno(folder.string());
  if ((info.st_uid != 0 || info.st_gid != 0) && ::fchown(handle.Get(), 0, 0) != 0) {
    return runtime::SystemError::FromErrno(folder.string());
  }
  if ((info.st_mode & 07777) != kMachineFolderMode && ::fchmod(handle.Get(), kMachineFolderMode) != 0) {
    return runtime::SystemError::FromErrno(folder.string());
  }
  return {};
}

int InstallLayout::PrepareInstallFolder(int major, int minor, int build, int revision) {
  const SetupFlags& flags = context_.Flags();
  if (flags.centralDeployment != 0 && flags.uninstall == 0) {
    // Only the per-machine installation is to remain; a failure here does not stop it.
    PerUserCleanup cleanup(context_);
    cleanup.RemovePerUserInstallations();
    cleanup.RemovePerUserRegistrations();
    cleanup.RunRegistryCleanupScript();
  }

  std::filesystem::path root;
  if (PerMachine()) {
    std::optional<std::filesystem::path> common = shell::CommonProgramFilesFolder();
    // Created only when missing (a bare system); an existing one is the system's, left as it is.
    if (!common || (::mkdir(common->c_str(), kMachineFolderMode) != 0 && errno != EEXIST)) return -1;
    root = *common;
  } else {
    std::optional<std::filesystem::path> local = shell::LocalAppDataFolder();
    // A fresh account may not have its data folder yet; the folders above it are created the way
    // the desktop creates them, private to the user.
    if (!local || !shell::MakeFolderChain(*local, kUserFolderMode)) return -1;
    root = package::layout::ProgramsFolder(*local);
    if (!EnsureFolder(root)) return -1;
  }
  if (!EnsureFolder(root / package::layout::kVendorFolderName)) return -1;
  const std::filesystem::path packageFolder = package::layout::PackageFolder(root);
  const std::filesystem::path versionPath =
      package::layout::VersionFolder(packageFolder, package::layout::VersionName(major, minor, build, revision));

  bool failed = false;
  std::error_code error;
  if (!std::filesystem::exists(packageFolder, error)) {
    failed = !EnsureFolder(packageFolder);
  } else if (IsProgramRunning(package::layout::ProgramPath(versionPath))) {
    // The adapter of this very version is running: its files must not change under it.
    failed = true;
  }

  std::string versionFolder = versionPath.string() + "/";
  if (!FitsPathLimit(versionFolder)) {
    context_.ShowStatus(std::string(kTextInstallPathFailed), "");
    return -1;
  }
  context_.SetInstallFolder(versionFolder);
  if (failed) return -1;

  if (!EnsureFolder(packageFolder) || !EnsureFolder(versionPath)) return -1;
  for (std::string_view subFolder : PayloadTable::DriverSubFolders()) {
    if (!EnsureFolder(versionPath / subFolder)) return -1;
  }
  return 0;
}

}  // namespace setup
