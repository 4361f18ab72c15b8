#include "ZelcorTalkWandWebAdapterSetup/CZekoTalkWandWebAdapterInstallerApp.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "ZelcorTalkWandWebAdapterSetup/CZekoCommandLineInfo.h"
#include "ZelcorTalkWandWebAdapterSetup/CZekoTalkWandWebAdapterInstallerDlg.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupPackage.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextIds.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTrace.h"
#include "package/InstallLayout.h"
#include "package/TrustedKey.h"
#include "runtime/FileDescriptor.h"
#include "runtime/KeyboardLayout.h"
#include "shell/Administrator.h"

namespace setup {

namespace {

constexpr const char* kOwnImage = "/proc/self/exe";

bool WriteAll(int fd, std::string_view text) {
  return runtime::WriteFully(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

bool CZekoTalkWandWebAdapterInstallerApp::PrintVersion() {
  // The version is the signed one, or none: a package changed after signing says so instead.
  const SetupPackage package = SetupPackage::Open(kOwnImage, package::kTrustedPublicKey);
  if (package.GetState() != SetupPackage::State::Verified || !package.Version()) {
    const bool damaged = package.GetState() == SetupPackage::State::Damaged;
    SetupTrace::Write(package.GetState() == SetupPackage::State::Verified
                          ? "the setup file's signed version does not fit a version record"
                          : package.Problem());
    const SetupTexts texts(KeyboardLayout::FromEnvironment());
    (void)WriteAll(STDERR_FILENO, texts.LoadSetupText(damaged ? kTextPackageDamaged : kTextVersionNotFound) + "\n");
    return false;
  }
  const auto& [major, minor, build, revision] = *package.Version();
  return WriteAll(STDOUT_FILENO, package::layout::VersionName(major, minor, build, revision) + "\n");
}

bool CZekoTalkWandWebAdapterInstallerApp::InitInstance() {
  CZekoCommandLineInfo commandLine(flags_);
  ParseCommandLine(commandLine);
  // A question about the setup, not a run: nothing is installed, and the help needs not even the
  // package.
  switch (commandLine.GetRequest()) {
    case CZekoCommandLineInfo::Request::Help:
      exitCode_ = WriteAll(STDOUT_FILENO, CZekoCommandLineInfo::HelpText()) ? 0 : kExitFailed;
      return false;
    case CZekoCommandLineInfo::Request::Version:
      exitCode_ = PrintVersion() ? 0 : kExitFailed;
      return false;
    case CZekoCommandLineInfo::Request::Run:
      break;
  }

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
