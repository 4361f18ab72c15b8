#include "ZelcorTalkWandWebAdapterSetup/CZekoTalkWandWebAdapterInstallerApp.h"

#include "ZelcorTalkWandWebAdapterSetup/CZekoCommandLineInfo.h"
#include "ZelcorTalkWandWebAdapterSetup/CZekoTalkWandWebAdapterInstallerDlg.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupPackage.h"
#include "package/TrustedKey.h"
#include "runtime/KeyboardLayout.h"
#include "shell/Administrator.h"

namespace setup {

namespace {

constexpr const char* kOwnImage = "/proc/self/exe";

}  // namespace

bool CZekoTalkWandWebAdapterInstallerApp::InitInstance() {
  CZekoCommandLineInfo commandLine(flags_);
  ParseCommandLine(commandLine);

  // The running image itself, not the name it was started by: the update deletes that name while
  // the setup may still be reading its payload, and whoever can write the folder could put
  // another file there. It is opened once and verified whole before anything of it is used.
  CZekoTalkWandWebAdapterInstallerDlg dialog(flags_, SetupTexts(KeyboardLayout::FromEnvironment()),
                                             SetupPackage::Open(kOwnImage, package::kTrustedPublicKey));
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
