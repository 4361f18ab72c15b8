#include "ZelcorTalkWandWebAdapterSetup/SetupSequence.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZelcorTalkWandWebAdapterSetup/AdapterRegistration.h"
#include "ZelcorTalkWandWebAdapterSetup/AdapterStartCheck.h"
#include "ZelcorTalkWandWebAdapterSetup/AdapterUninstaller.h"
#include "ZelcorTalkWandWebAdapterSetup/DeviceAccessRule.h"
#include "ZelcorTalkWandWebAdapterSetup/DisplayPath.h"
#include "ZelcorTalkWandWebAdapterSetup/InstallLayout.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadExtractor.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupPackage.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextIds.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTexts.h"
#include "ZelcorTalkWandWebAdapterSetup/UserUninstaller.h"
#include "chrome/Sandboxed.h"
#include "package/InstallLayout.h"
#include "runtime/KeyboardLayout.h"
#include "runtime/SystemError.h"
#include "shell/ShellFolders.h"

namespace setup {

namespace {

// One sentence for each Snap or Flatpak browser found, saying what it can do with the adapter;
// empty when every browser found is one of the distribution's.
std::string SandboxedBrowsersNote(const SetupContext& context) {
  const std::vector<chrome::FoundBrowser> browsers = chrome::FindBrowsers();
  std::string note;
  const auto add = [&note](const std::string& sentence) {
    if (!sentence.empty()) note += (note.empty() ? "" : " ") + sentence;
  };
  for (const chrome::FoundBrowser& found : browsers) {
    if (found.packaging == chrome::Packaging::Native) continue;
    const bool snap = found.packaging == chrome::Packaging::Snap;
    if (found.firefox) {
      add(context.LoadSetupText(snap ? kTextFirefoxSnapAsks : kTextFirefoxFlatpakPortal));
      continue;
    }
    std::string sentence = context.LoadSetupText(snap ? kTextSnapCannotStart : kTextFlatpakCannotStart);
    constexpr std::string_view kName = "{browser}";
    if (const std::size_t at = sentence.find(kName); at != std::string::npos) {
      sentence.replace(at, kName.size(), found.browser);
    }
    add(sentence);
  }
  if (chrome::OnlySandboxedChromiumFamily(browsers)) add(context.LoadSetupText(kTextUseNativeChromium));
  return note;
}

// The trace is read by administrators and their scripts in one language whatever the locale.
constexpr runtime::KeyboardLayout kTraceLanguage{1033, 1033};

// The marker by which a system package says it owns the machine's installation, when it does.
std::optional<std::filesystem::path> PackageMarker() {
  const std::optional<std::filesystem::path> common = shell::CommonProgramFilesFolder();
  if (!common) return std::nullopt;
  const std::filesystem::path packageFolder = package::layout::PackageFolder(*common);
  if (!package::layout::PackageOwnsInstallation(packageFolder)) return std::nullopt;
  return packageFolder / package::layout::kPackageMarkerName;
}

}  // namespace

bool SetupSequence::RunSetup(bool interactive) {
  SetupContext& context = context_;
  const SetupFlags& flags = context.Flags();
  context.SetInteractive(interactive);
  if (interactive) {
    // A completed install is not repeated: the dialog only becomes closable again.
    if (context.Done()) {
      context.EnableControls(true);
      return true;
    }
    context.EnableControls(false);
    // What an earlier run noted is no longer true of this one.
    context.SetNote({});
  }

  // Nothing of a package that is not the one that was signed is used, not even its version.
  const SetupPackage& package = context.Package();
  if (package.GetState() == SetupPackage::State::Damaged) {
    context.Trace(package.Problem());
    context.ShowStatus(context.LoadSetupText(kTextPackageDamaged), "");
    return false;
  }

  if (flags.centralDeployment != 0 && flags.administrator == 0) {
    context.ShowStatus(std::string(kTextAdminAccount), runtime::SystemErrorText(EACCES));
    return false;
  }

  // Where a system package owns the installation for all users, only the package manager changes
  // it: nothing is prepared, not even the clean-up of the users' own installations.
  if (flags.administrator != 0 && (flags.centralDeployment != 0 || flags.uninstall != 0)) {
    if (const std::optional<std::filesystem::path> marker = PackageMarker()) {
      context.Trace(marker->string() + ": " + SetupTexts(kTraceLanguage).LoadSetupText(kTextPackageOwnsInstallation));
      context.ShowStatus(context.LoadSetupText(kTextPackageOwnsInstallation), "");
      return false;
    }
  }

  // Without root an uninstall removes the running user's own installation; it needs neither a
  // folder prepared nor the package's version.
  if (flags.uninstall != 0 && flags.administrator == 0) {
    const bool succeeded = UserUninstaller(context).UninstallUserAdapter() == 0;
    if (interactive) {
      if (succeeded) context.SetStatusLine(context.LoadSetupText(kTextUninstalled));
      context.EnableControls(true);
    }
    return succeeded;
  }

  const std::optional<std::array<int, 4>> version =
      package.GetState() == SetupPackage::State::Verified ? package.Version() : std::nullopt;
  if (!version) {
    context.Trace(package.GetState() == SetupPackage::State::Verified
                      ? "the setup file's signed version does not fit a version record"
                      : package.Problem());
    context.ShowStatus(context.LoadSetupText(kTextVersionNotFound), "");
    return false;
  }

  context.SetInstallFolder({});
  const int prepared =
      InstallLayout(context).PrepareInstallFolder((*version)[0], (*version)[1], (*version)[2], (*version)[3]);
  const std::string displayPath = DisplayPath(context.InstallFolder().string());
  const bool administratorUninstall = flags.uninstall != 0 && flags.administrator != 0;
  if (prepared != 0) {
    context.ShowStatus(
        context.LoadSetupText(administratorUninstall ? kTextUninstallAdapterFailed : kTextInstallationFailed),
        displayPath);
    return false;
  }

  bool succeeded = false;
  if (administratorUninstall) {
    succeeded = AdapterUninstaller(context).UninstallAdapter() == 0;
    if (succeeded && interactive) {
      context.SetStatusLine(context.LoadSetupText(kTextUninstalled));
    }
  } else {
    succeeded = Install(displayPath);
  }
  if (interactive) {
    context.EnableControls(true);
  }
  return succeeded;
}

bool SetupSequence::Install(const std::string& displayPath) {
  SetupContext& context = context_;
  if (context.Interactive()) {
    context.SetProgress(0);
  }
  if (!PayloadExtractor::ExtractPackage(context, displayPath)) {
    return false;
  }
  // An adapter the system cannot load is never handed to the browsers: the install fails before
  // anything names it. Its files stay, as after any failed install; nothing starts them, and the
  // next run or update replaces them.
  const AdapterStartCheck::Result started =
      AdapterStartCheck::Run(package::layout::ProgramPath(context.InstallFolder()), *context.Package().Version());
  if (!started.passed) {
    context.Trace(started.reason);
    context.ShowStatus(context.LoadSetupText(kTextInstallationFailed), displayPath);
    if (context.Interactive()) {
      context.SetNote(started.reason);
    }
    return false;
  }
  // A registration that failed leaves its failure standing: the browsers could not start what was
  // installed, and Enter runs the setup again.
  if (AdapterRegistration(context).RegisterAdapter(context.InstallFolder()) != 0) {
    context.ShowStatus(context.LoadSetupText(kTextInstallationFailed), displayPath);
    return false;
  }
  const bool perMachine = context.Flags().centralDeployment != 0;
  if (perMachine) {
    DeviceAccessRule::ReloadUdev(context);
  }
  context.SetDone();
  if (context.Interactive()) {
    context.SetStatusLine(context.LoadSetupText(context.Flags().uninstall != 0 ? kTextUninstalled : kTextInstalled));
    std::string note = SandboxedBrowsersNote(context);
    // Someone at a terminal can run the command; a log that keeps the lines has no one to do it.
    if (!perMachine && ::isatty(STDOUT_FILENO) == 1 && !DeviceAccessRule::MachineHasRuleOf(context.InstallFolder())) {
      note += (note.empty() ? "" : " ") + context.LoadSetupText(kTextDeviceRuleHint) + " " +
              DeviceAccessRule::InstallCommand(context.InstallFolder());
    }
    if (!note.empty()) {
      context.SetNote(note);
    }
  }
  return true;
}

}  // namespace setup
