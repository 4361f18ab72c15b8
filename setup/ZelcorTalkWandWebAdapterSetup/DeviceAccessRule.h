#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"
#include "runtime/SystemError.h"

namespace setup {

// The udev rule that lets the user of the active local session open the dictation devices'
// hidraw nodes. Every version folder carries it; a per-machine install puts it into the machine's
// rules folder and makes udev apply it, and the uninstall takes it away again. A per-user install
// cannot, so it tells the user the one command that does.
class DeviceAccessRule {
 public:
  // Where udev looks for an administrator's rules, below the ZK_SYSTEM_ROOT prefix.
  static std::filesystem::path MachineRulesFolder();
  static std::filesystem::path MachineRuleFile();

  // Copies the version folder's rule into the machine's rules folder, atomically, mode 0644. The
  // folder is judged as the browsers' machine folders are (shell::CheckMachineFolder) before
  // anything is written.
  static runtime::SystemResult Install(const std::filesystem::path& versionFolder);
  // Removes the machine's rule without following a link; success when it is gone (or never was).
  static runtime::SystemResult Remove();
  // Whether the machine's rule already holds exactly the version folder's: then nobody needs to be
  // told how to install it.
  static bool MachineHasRuleOf(const std::filesystem::path& versionFolder);

  // The shell command that installs the version folder's rule by hand and makes udev apply it.
  static std::string InstallCommand(const std::filesystem::path& versionFolder);

  // Where udevadm lives on the systems we install on. A fixed list rather than PATH: the setup runs
  // as root, and a PATH left from the caller's environment is not root's to trust.
  static std::span<const std::filesystem::path> UdevadmLocations();
  static constexpr std::chrono::seconds kUdevadmTimeout{10};

  // Makes udev read its rules again and apply them to the hidraw nodes present, so that a device
  // plugged in before the install works without replugging. Only on the real system (no test
  // prefix) and only when udevadm is there; each call bounded by timeout, a failure only traced.
  static void ReloadUdev(SetupContext& context);
  static void ReloadUdev(SetupContext& context, std::span<const std::filesystem::path> udevadmLocations,
                         std::chrono::milliseconds timeout);
};

}  // namespace setup
