#include "ZelcorTalkWandWebAdapterSetup/CZekoTalkWandWebAdapterInstallerApp.h"

#include "ZelcorTalkWandWebAdapterSetup/CZekoCommandLineInfo.h"
#include "ZelcorTalkWandWebAdapterSetup/CZekoTalkWandWebAdapterInstallerDlg.h"
#include "runtime/KeyboardLayout.h"
#include "runtime/ModulePath.h"
#include "shell/Administrator.h"

namespace setup {

bool CZekoTalkWandWebAdapterInstallerApp::InitInstance() {
  CZekoCommandLineInfo commandLine(flags_);
  ParseCommandLine(commandLine);

  CZekoTalkWandWebAdapterInstallerDlg dialog(flags_, SetupTexts(KeyboardLayout::FromEnvironment()),
                                             runtime::GetModuleFileName());
  flags_.administrator = shell::IsAdministrator() ? 1 : 0;
  dialog.SetAdministrator(flags_.administrator != 0);

  bool succeeded = false;
  if (flags_.update != 0 || flags_.silent != 0) {
    succeeded = dialog.RunSetup(false);
  } else {
    dialog.DoModal();
    succeeded = dialog.Succeeded();
  }
  exitCode_ = succeeded ? 0 : kExitFailed;
  return false;
}

}  // namespace setup
