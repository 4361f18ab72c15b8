#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

// Where an installed adapter lives: the setup installs there, the adapter's update looks there for
// an installed version and cleans older ones up beside its own, the uninstall removes it. One
// package folder holds a folder per installed version, named after it, with the adapter program in.
namespace package::layout {

// Per user the package folder lies in this folder of the user's data folder.
inline constexpr std::string_view kProgramsFolderName = "Programs";
inline constexpr std::string_view kVendorFolderName = "Zelcor";
inline constexpr std::string_view kPackageFolderName = "ZelcorTalkWandWebAdapter";
// The adapter program's file name in a version folder.
inline constexpr std::string_view kProgramName = "ZelcorTalkWandWebAdapter";

// The package folder below root: per machine the common program files folder, per user
// ProgramsFolder() of the data folder.
inline std::filesystem::path PackageFolder(const std::filesystem::path& root) {
  return root / kVendorFolderName / kPackageFolderName;
}

// The folder of a user's data folder that holds per-user programs.
inline std::filesystem::path ProgramsFolder(const std::filesystem::path& dataFolder) {
  return dataFolder / kProgramsFolderName;
}

// The per-user package folder of a user's data folder.
inline std::filesystem::path PerUserPackageFolder(const std::filesystem::path& dataFolder) {
  return PackageFolder(ProgramsFolder(dataFolder));
}

// A version folder's name: the four numbers with dots.
inline std::string VersionName(int major, int minor, int build, int revision) {
  char name[64];
  std::snprintf(name, sizeof name, "%d.%d.%d.%d", major, minor, build, revision);
  return name;
}

// The folder of one version (its name as VersionName gives it) in a package folder.
inline std::filesystem::path VersionFolder(const std::filesystem::path& packageFolder, std::string_view version) {
  return packageFolder / version;
}

// The adapter program in a version folder.
inline std::filesystem::path ProgramPath(const std::filesystem::path& versionFolder) {
  return versionFolder / kProgramName;
}

// A file of the machine's package folder saying that a system package (dpkg) owns the
// installation: the package manager installs, updates and removes it, and neither the setup nor
// a per-user adapter may change it.
inline constexpr std::string_view kPackageMarkerName = "installed-by-package";

// Whether a system package owns the installation in this package folder: its marker is a regular
// file of root's (a link or anyone else's file is no marker).
inline bool PackageOwnsInstallation(const std::filesystem::path& packageFolder) {
  struct stat marker {};
  const std::filesystem::path file = packageFolder / kPackageMarkerName;
  return ::lstat(file.c_str(), &marker) == 0 && S_ISREG(marker.st_mode) && marker.st_uid == 0;
}

}  // namespace package::layout
