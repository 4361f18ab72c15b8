#pragma once

#include <filesystem>
#include <string>

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"
#include "runtime/SystemError.h"

namespace setup {

// Finds and prepares the version folder the payload goes into: per user below the local
// application data folder, per machine below the common program files folder.
class InstallLayout {
 public:
  explicit InstallLayout(SetupContext& context) noexcept : context_(context) {}

  // 0 on success, the context's installation folder then holding the version folder with a
  // trailing "/"; -1 on failure. A per-machine install first removes the per-user installations.
  int PrepareInstallFolder(int major, int minor, int build, int revision);

  // Whether a live process executes the file right now: an adapter of that very version is
  // running. An adapter that has ended is not, even while the kernel still holds its file busy.
  static bool IsProgramRunning(const std::filesystem::path& program);

 private:
  bool PerMachine() const noexcept;
  // Creates one folder if it does not exist: per user with mode 0700, whatever the umask, and one
  // that exists keeps its mode; per machine it is a real folder (no link), owned by root and
  // writable by root alone, 0755. The failure names the folder.
  runtime::SystemResult EnsureFolder(const std::filesystem::path& folder) const;

  SetupContext& context_;
};

}  // namespace setup
