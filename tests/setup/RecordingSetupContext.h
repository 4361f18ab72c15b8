#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"

namespace setuptest {

// Stands where the dialog stands for the install and uninstall steps: it keeps every status and
// progress value they report. Texts are "T<id>", so that a test sees which text was chosen.
class RecordingSetupContext : public setup::SetupContext {
 public:
  setup::SetupFlags flags;
  bool interactive = true;
  std::filesystem::path installFolder;
  std::filesystem::path packageFile;
  std::vector<std::pair<std::string, std::string>> statuses;
  std::vector<int> progress;

  const setup::SetupFlags& Flags() const override { return flags; }
  void ShowStatus(const std::string& text, const std::string& detail) override;
  void SetProgress(int percent) override { progress.push_back(percent); }
  std::string LoadSetupText(std::uint32_t id) const override { return "T" + std::to_string(id); }
  bool Interactive() const override { return interactive; }
  const std::filesystem::path& InstallFolder() const override { return installFolder; }
  void SetInstallFolder(std::filesystem::path folder) override { installFolder = std::move(folder); }
  const std::filesystem::path& PackageFile() const override { return packageFile; }
};

}  // namespace setuptest
