#include "ZelcorTalkWandWebAdapterSetup/SetupSequence.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "ZelcorTalkWandWebAdapterSetup/AdapterRegistration.h"
#include "ZelcorTalkWandWebAdapterSetup/AdapterUninstaller.h"
#include "ZelcorTalkWandWebAdapterSetup/CZekoTalkWandWebAdapterInstallerDlg.h"
#include "ZelcorTalkWandWebAdapterSetup/DisplayPath.h"
#include "ZelcorTalkWandWebAdapterSetup/InstallLayout.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadExtractor.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextIds.h"
#include "chrome/Sandboxed.h"
#include "runtime/SystemError.h"
#include "runtime/VersionInfo.h"

namespace setup {

std::optional<std::array<int, 4>> SetupSequence::FileVersion(const std::filesystem::path& program) {
  const std::uint32_t size = runtime::GetFileVersionInfoSize(program.string());
  if (size == 0) {
    return std::nullopt;
  }
  std::vector<unsigned char> block(size);
  if (!runtime::GetFileVersionInfo(program.string(), size, block.data())) {
    return std::nullopt;
  }
  const void* buffer = nullptr;
  std::uint32_t length = 0;
  std::array<int, 4> version{0, 0, 0, 0};
  if (runtime::VerQueryValue(block.data(), "\\", &buffer, &length) && length >= sizeof(runtime::VS_FIXEDFILEINFO)) {
    runtime::VS_FIXEDFILEINFO fixed{};
    std::memcpy(&fixed, buffer, sizeof fixed);
    if (fixed.dwSignature == runtime::kFixedFileInfoSignature) {
      version = {static_cast<int>(fixed.dwFileVersionMS >> 16), static_cast<int>(fixed.dwFileVersionMS & 0xFFFF),
                 static_cast<int>(fixed.dwFileVersionLS >> 16), static_cast<int>(fixed.dwFileVersionLS & 0xFFFF)};
    }
  }
  return version;
}

bool SetupSequence::RunSetup(bool interactive) {
  CZekoTalkWandWebAdapterInstallerDlg& dialog = dialog_;
  const SetupFlags& flags = dialog.Flags();
  dialog.SetInteractive(interactive);
  if (interactive) {
    // A completed install is not repeated: the dialog only becomes closable again.
    if (dialog.Done()) {
      dialog.EnableControls(true);
      return true;
    }
    dialog.EnableControls(false);
  }

  if (flags.centralDeployment != 0 && flags.administrator == 0) {
    dialog.ShowStatus(std::string(kTextAdminAccount), runtime::SystemErrorText(EACCES));
    return false;
  }

  const std::optional<std::array<int, 4>> version =
      dialog.PackageFile().empty() ? std::nullopt : FileVersion(dialog.PackageFile());
  if (!version) {
    dialog.ShowStatus(dialog.LoadSetupText(kTextVersionNotFound), "");
    return false;
  }

  dialog.SetInstallFolder({});
  const int prepared =
      InstallLayout(dialog).PrepareInstallFolder((*version)[0], (*version)[1], (*version)[2], (*version)[3]);
  const std::string displayPath = DisplayPath(dialog.InstallFolder().string());
  const bool administratorUninstall = flags.uninstall != 0 && flags.administrator != 0;
  if (prepared != 0) {
    dialog.ShowStatus(
        dialog.LoadSetupText(administratorUninstall ? kTextUninstallAdapterFailed : kTextInstallationFailed),
        displayPath);
    return false;
  }

  bool succeeded = false;
  if (administratorUninstall) {
    succeeded = AdapterUninstaller(dialog).UninstallAdapter() == 0;
    if (succeeded && interactive) {
      dialog.SetStatusLine(dialog.LoadSetupText(kTextUninstalled));
    }
  } else {
    succeeded = Install(displayPath);
  }
  if (interactive) {
    dialog.EnableControls(true);
  }
  return succeeded;
}

bool SetupSequence::Install(const std::string& displayPath) {
  CZekoTalkWandWebAdapterInstallerDlg& dialog = dialog_;
  if (dialog.Interactive()) {
    dialog.SetProgress(0);
  }
  if (!PayloadExtractor::ExtractPackage(dialog, displayPath)) {
    return false;
  }
  // A registration that failed leaves its failure standing: the browsers could not start what was
  // installed, and Enter runs the setup again.
  if (AdapterRegistration(dialog).RegisterAdapter(dialog.InstallFolder()) != 0) {
    dialog.ShowStatus(dialog.LoadSetupText(kTextInstallationFailed), displayPath);
    return false;
  }
  dialog.SetDone();
  if (dialog.Interactive()) {
    dialog.SetStatusLine(dialog.LoadSetupText(dialog.Flags().uninstall != 0 ? kTextUninstalled : kTextInstalled));
    if (chrome::OnlySandboxedBrowsersFound()) {
      dialog.SetNoteText(std::string(kSandboxedBrowserNote));
    }
  }
  return true;
}

}  // namespace setup
