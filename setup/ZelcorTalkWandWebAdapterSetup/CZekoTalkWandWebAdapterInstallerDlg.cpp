#include "ZelcorTalkWandWebAdapterSetup/CZekoTalkWandWebAdapterInstallerDlg.h"

#include <unistd.h>

#include <utility>

#include "ZelcorTalkWandWebAdapterSetup/SetupSequence.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextIds.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTrace.h"

namespace setup {

CZekoTalkWandWebAdapterInstallerDlg::CZekoTalkWandWebAdapterInstallerDlg(const SetupFlags& flags, SetupTexts texts,
                                                                         SetupPackage package, int inputFd,
                                                                         int outputFd)
    : TerminalDialog(std::string(kCaption), inputFd, outputFd),
      flags_(flags),
      texts_(texts),
      package_(std::move(package)) {}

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

void CZekoTalkWandWebAdapterInstallerDlg::Trace(const std::string& text) {
  // A line on the terminal the dialog is drawn on would break the drawing; the dialog shows the
  // reason itself there.
  if (interactive_ != 0 && HasTerminal() && ::isatty(STDERR_FILENO) == 1) return;
  SetupTrace::Write(text);
}

void CZekoTalkWandWebAdapterInstallerDlg::SetProgress(int percent) {
  if (interactive_ != 0) {
    TerminalDialog::SetProgress(percent);
  }
}

}  // namespace setup
