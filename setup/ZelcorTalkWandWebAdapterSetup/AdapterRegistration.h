#pragma once

#include <filesystem>
#include <string_view>

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"

namespace setup {

// Makes the browsers able to start the installed adapter as a native messaging host and records
// what kind of installation was made.
class AdapterRegistration {
 public:
  static constexpr int kHostKeyFailed = -13;
  static constexpr int kManifestPathInvalid = -16;
  static constexpr int kPolicyFailed = -18;

  explicit AdapterRegistration(const SetupContext& context) noexcept : context_(context) {}

  // 0 on success; a negative code when the host manifests or the policy could not be written.
  int RegisterAdapter(const std::filesystem::path& versionFolder) const;
  // Writes the text only when the file does not exist yet; failures are not reported.
  static void WriteAutoUpdateConfig(const std::filesystem::path& versionFolder, std::string_view text);
  // The force-install entry of the production (or, with the alpha flag, the alpha) extension in
  // the browsers' managed policy; true when it is present afterwards.
  bool AddForceInstallEntry() const;
  // Linux browsers need no policy templates: nothing to copy.
  static bool CopyPolicyTemplates() noexcept { return true; }

 private:
  const SetupContext& context_;
};

}  // namespace setup
