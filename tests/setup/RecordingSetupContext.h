#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupPackage.h"

namespace setuptest {

// Stands where the dialog stands for the install and uninstall steps: it keeps every status and
// progress value they report. Texts are "T<id>", so that a test sees which text was chosen.
class RecordingSetupContext : public setup::SetupContext {
 public:
  setup::SetupFlags flags;
  bool interactive = true;
  bool done = false;
  bool controlsEnabled = true;
  std::filesystem::path installFolder;
  setup::SetupPackage package;
  std::vector<std::pair<std::string, std::string>> statuses;
  std::vector<std::string> statusLines;
  std::vector<std::string> notes;
  std::vector<std::string> traces;
  std::vector<int> progress;

  const setup::SetupFlags& Flags() const override { return flags; }
  void ShowStatus(const std::string& text, const std::string& detail) override;
  void Trace(const std::string& text) override { traces.push_back(text); }
  void SetProgress(int percent) override { progress.push_back(percent); }
  std::string LoadSetupText(std::uint32_t id) const override { return "T" + std::to_string(id); }
  bool Interactive() const override { return interactive; }
  void SetInteractive(bool value) override { interactive = value; }
  bool Done() const override { return done; }
  void SetDone() override { done = true; }
  void EnableControls(bool enabled) override { controlsEnabled = enabled; }
  void SetStatusLine(const std::string& text) override { statusLines.push_back(text); }
  void SetNote(const std::string& text) override { notes.push_back(text); }
  const std::filesystem::path& InstallFolder() const override { return installFolder; }
  void SetInstallFolder(std::filesystem::path folder) override { installFolder = std::move(folder); }
  const setup::SetupPackage& Package() const override { return package; }
};

}  // namespace setuptest
