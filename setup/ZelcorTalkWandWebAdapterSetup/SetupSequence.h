#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace setup {

class CZekoTalkWandWebAdapterInstallerDlg;

// One run of the setup, from the administrator check to the completion text: the folder is
// prepared, then either the installation is removed (an administrator's uninstall) or the payload
// is extracted and registered. Failures are shown through the dialog's ShowStatus.
class SetupSequence {
 public:
  // Said after an install when the only Chromium or Chrome found cannot start native hosts.
  static constexpr std::string_view kSandboxedBrowserNote =
      "Only a Snap or Flatpak Chromium or Chrome was found. It runs in a sandbox and cannot start the adapter: "
      "install your distribution's own Chromium or Google's Chrome package.";

  explicit SetupSequence(CZekoTalkWandWebAdapterInstallerDlg& dialog) noexcept : dialog_(dialog) {}

  // True when the run succeeded.
  bool RunSetup(bool interactive);

  // The file version of the program at path as major, minor, build, revision: 0.0.0.0 when its
  // version record is not a fixed file information; nothing when the file has no version block.
  static std::optional<std::array<int, 4>> FileVersion(const std::filesystem::path& program);

 private:
  bool Install(const std::string& displayPath);

  CZekoTalkWandWebAdapterInstallerDlg& dialog_;
};

}  // namespace setup
