#pragma once

#include <filesystem>
#include <string_view>

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"
#include "runtime/SystemError.h"

namespace setup {

// Makes the browsers able to start the installed adapter as a native messaging host and records
// what kind of installation was made.
class AdapterRegistration {
 public:
  static constexpr int kHostKeyFailed = -13;
  // "AdapterAutoUpdate.cfg" could not be written: without it the adapter would update itself.
  static constexpr int kAutoUpdateConfigFailed = -14;
  static constexpr int kManifestPathInvalid = -16;
  static constexpr int kPolicyFailed = -18;
  // The device rule could not be put into the machine's udev rules folder.
  static constexpr int kDeviceRuleFailed = -19;

  explicit AdapterRegistration(const SetupContext& context) noexcept : context_(context) {}

  // 0 on success; a negative code when the host manifests (the Chromium family's and Firefox's),
  // the machine's device rule or the policies could not be written.
  int RegisterAdapter(const std::filesystem::path& versionFolder) const;
  // Leaves a file that holds one of the two texts the setup writes ("AdminSetup = 1" or
  // "AdminSetup = 0") as it is; anything else (no file, an empty or cut one from a run that was
  // killed or ran out of space) is replaced whole by text, so that no reader ever sees a part.
  static runtime::SystemResult WriteAutoUpdateConfig(const std::filesystem::path& versionFolder, std::string_view text);
  // The force-install entry of the production (or, with the alpha flag, the alpha) extension in
  // the browsers' managed policy; success when it is present afterwards.
  runtime::SystemResult AddForceInstallEntry() const;
  // The Firefox add-on forced in through the machine's Firefox policy; success when it is there.
  static runtime::SystemResult AddFirefoxForcedAddon();
  // Linux browsers need no policy templates: nothing to copy.
  static bool CopyPolicyTemplates() noexcept { return true; }

 private:
  const SetupContext& context_;
};

}  // namespace setup
