#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

#include "ZekoTalkWandWebAdapter/AdapterVersion.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdateSettings.h"
#include "shell/PrivateFolder.h"

namespace adapter {

class IUpdateHost;

// One update run: compares the version in the package URL the browser sent with the adapter's
// own, downloads a newer package, verifies it, runs its setup in update mode and tells the user
// how it went. Removes outdated version folders first.
class AutoUpdateManager {
 public:
  // Results of UpdateManager.
  static constexpr int kInstalled = 1;
  static constexpr int kNothingToDo = 0;
  static constexpr int kFailed = -1;

  AutoUpdateManager(AdapterVersion ownVersion, bool centralDeployment, IUpdateHost* app, UpdateSettings settings = {});

  // UpdateManager, then the notification of a failure or a success; none once stop was requested.
  void RunUpdate(const std::string& url);
  int UpdateManager(const std::string& url);

  std::string ExtractAdapterVersionFromURL(const std::string& url);
  // 1 when version is newer than the own version, 0 when not, -1 when it is invalid.
  int compareAdapters(const std::string& version);
  static std::string GetFileNameFromURL(const std::string& url);
  // Downloads url into the file open for writing as targetFd, named target.
  std::int32_t PackageDownload(const std::string& url, const std::string& target, int targetFd);
  // Starts the setup that programFd holds, telling it path is its name.
  bool ExecuteSetupFile(const std::string& path, int programFd);
  // Removes the setup file name from the folder the run holds.
  static bool RemoveSetupFile(const shell::PrivateFolder& folder, const std::string& name);
  bool RemoveOldAdapterPackages();

  // The file a per-user installation holds lock on while it updates, in the private Temp folder:
  // one update run per user at a time.
  static constexpr const char* kUpdateLockName = "AdapterUpdate.lock";

  // Asks the run to end: a download is aborted, the wait for the setup given up. The setup
  // itself, once started, goes on.
  void RequestStop() noexcept { stop_.request_stop(); }
  bool StopRequested() const noexcept { return stop_.stop_requested(); }
  std::stop_token StopToken() const noexcept { return stop_.get_token(); }

 private:
  IUpdateHost& Log() noexcept;
  // The program the run is about: the settings' executable, else the running program.
  std::filesystem::path Executable() const;
  // Whether the file open as fd is a package signed with the trusted key whose version is the
  // URL's version.
  bool IsTrustedPackage(int fd, const std::string& version);

  AdapterVersion ownVersion;
  bool centralDeployment;
  IUpdateHost* app;
  UpdateSettings settings_;
  std::stop_source stop_;
};

}  // namespace adapter
