#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"
#include "runtime/FileDescriptor.h"
#include "shell/ShellFolders.h"

namespace setup {

// Removes the per-user installations and host registrations of every user, before a per-machine
// installation takes their place. The work inside each home runs with that user's own rights, so
// that nothing a user planted there can make root remove or read anything outside it.
class PerUserCleanup {
 public:
  explicit PerUserCleanup(SetupContext& context) noexcept : context_(context) {}

  // The package folder in every home of the password database (and the running user's own).
  void RemovePerUserInstallations();
  // The adapter's host manifests in every home of the password database, logged on or not.
  void RemovePerUserRegistrations();
  // The running user's own host manifests. Every step of both goes into "regKey.log" in the
  // running user's private Temp folder.
  void RunRegistryCleanupScript();

 private:
  // Runs the work as the user (directly when that is who we are); its result: 0 or an errno.
  static int AsUser(const shell::UserAccount& user, const std::function<int()>& work);
  // Runs the work as the owner of the folder; 0 when the folder does not exist.
  static int AsOwnerOf(const std::filesystem::path& folder, const std::function<int()>& work);
  // Removes the adapter's manifests from the browsers' folders, logging each to the log with the
  // system's reason when it failed; 0 or the errno of the first that failed.
  static int RemoveHostManifests(const std::vector<std::filesystem::path>& folders, int log);
  runtime::FileDescriptor OpenLog() const;
  static void Log(int log, const std::string& line);

  SetupContext& context_;
};

}  // namespace setup
