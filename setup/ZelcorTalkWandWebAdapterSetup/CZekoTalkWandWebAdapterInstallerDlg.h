#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "ZelcorTalkWandWebAdapterSetup/SetupContext.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupPackage.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTexts.h"
#include "appframework/TerminalDialog.h"

namespace setup {

// The setup's progress dialog: caption, status line, progress bar and one button. It starts the run
// itself as soon as it is shown; after a failed run Enter runs it again, after a successful one
// Enter closes, and Escape closes once the run has ended. It is also the context of the steps of a
// run, with or without a window.
class CZekoTalkWandWebAdapterInstallerDlg : public appframework::TerminalDialog, public SetupContext {
 public:
  static constexpr std::string_view kCaption = "Zelcor TalkWand Web Adapter Setup";

  CZekoTalkWandWebAdapterInstallerDlg(const SetupFlags& flags, SetupTexts texts, SetupPackage package, int inputFd = 0,
                                      int outputFd = 1);

  void SetAdministrator(bool administrator) noexcept { administrator_ = administrator ? 1 : 0; }

  // The run sequence; true when the run succeeded. interactive: the dialog shows it.
  bool RunSetup(bool interactive);
  // Whether the last run succeeded.
  bool Succeeded() const noexcept { return succeeded_; }

  // SetupContext
  const SetupFlags& Flags() const override { return flags_; }
  void ShowStatus(const std::string& text, const std::string& detail) override;
  void Trace(const std::string& text) override;
  void SetProgress(int percent) override;
  std::string LoadSetupText(std::uint32_t id) const override { return texts_.LoadSetupText(id); }
  bool Interactive() const override { return interactive_ != 0; }
  void SetInteractive(bool interactive) override { interactive_ = interactive ? 1 : 0; }
  bool Done() const override { return done_ != 0; }
  void SetDone() override { done_ = 1; }
  // The Close command (Escape) and the button together.
  void EnableControls(bool enabled) override;
  void SetStatusLine(const std::string& text) override { SetStatusText(text); }
  void SetNote(const std::string& text) override { SetNoteText(text); }
  const std::filesystem::path& InstallFolder() const override { return installFolder_; }
  void SetInstallFolder(std::filesystem::path folder) override { installFolder_ = std::move(folder); }
  const SetupPackage& Package() const override { return package_; }

 protected:
  bool OnInitDialog() override;
  void OnCommand(int id) override;

 private:
  // In this order, as the run sequence knows them.
  std::int32_t done_ = 0;
  std::int32_t administrator_ = 0;
  std::filesystem::path installFolder_;
  std::int32_t interactive_ = 0;

  const SetupFlags& flags_;
  SetupTexts texts_;
  SetupPackage package_;
  bool succeeded_ = false;
};

}  // namespace setup
