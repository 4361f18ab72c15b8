#include "ZelcorTalkWandWebAdapterSetup/CZekoTalkWandWebAdapterInstallerDlg.h"

#include <utility>

#include "ZelcorTalkWandWebAdapterSetup/SetupSequence.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextIds.h"

namespace setup {

CZekoTalkWandWebAdapterInstallerDlg::CZekoTalkWandWebAdapterInstallerDlg(const SetupFlags& flags, SetupTexts texts,
                                                                         std::filesystem::path packageFile, int inputFd,
                                                                         int outputFd)
    : TerminalDialog(std::string(kCaption), inputFd, outputFd),
      flags_(flags),
      texts_(texts),
      packageFile_(std::move(packageFile)) {}

bool CZekoTalkWandWebAdapterInstallerDlg::OnInitDialog() {
  TerminalDialog::SetProgress(0);
  // The run starts as soon as the dialog is up.
  PostCommand(appframework::IDOK);
  EnableControls(false);
  SetButtonText(LoadSetupText(kTextOk));
  SetStatusText(LoadSetupText(flags_.uninstall != 0 ? kTextUninstalling : kTextInstalling));
  return true;
}

void CZekoTalkWandWebAdapterInstallerDlg::OnCommand(int id) {
  if (id != appframework::IDOK) {
    TerminalDialog::OnCommand(id);
    return;
  }
  // Enter after a successful run closes; after a failure it runs again.
  if (succeeded_) {
    EndDialog(appframework::IDOK);
    return;
  }
  RunSetup(true);
}

bool CZekoTalkWandWebAdapterInstallerDlg::RunSetup(bool interactive) {
  succeeded_ = SetupSequence(*this).RunSetup(interactive);
  return succeeded_;
}

void CZekoTalkWandWebAdapterInstallerDlg::EnableControls(bool enabled) {
  EnableClose(enabled);
  EnableButton(enabled);
}

void CZekoTalkWandWebAdapterInstallerDlg::ShowStatus(const std::string& text, const std::string& detail) {
  if (interactive_ != 0) {
    SetStatusText(text + " " + detail);
    EnableControls(true);
  }
}

void CZekoTalkWandWebAdapterInstallerDlg::SetProgress(int percent) {
  if (interactive_ != 0) {
    TerminalDialog::SetProgress(percent);
  }
}

}  // namespace setup
