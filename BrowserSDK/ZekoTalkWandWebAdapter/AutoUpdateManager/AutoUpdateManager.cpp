/*
 * Carries one update from the package URL to the finished setup. UpdateManager first rules out
 * managed installations, clears old version folders and compares the URL's version with the
 * adapter's own. For a newer one it opens the private Temp folder, takes the per-user lock,
 * downloads into a new file, verifies that file and starts it through a read-only descriptor. Each
 * step needs the one before it, and a failing step ends the run with a result code, which
 * RunUpdate turns into a notification. The stop token reaches the lock, the download and the setup
 * launcher, so another thread can end a run that waits.
 */
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AutoUpdateManager.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AdapterVersionText.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/DownloadProgress.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/DownloadResultTable.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/IUpdateHost.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/OldPackageCleanup.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/PackageFileName.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/SetupLauncher.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UiStringTable.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdateLog.h"
#include "ZekoTalkWandWebAdapter/PackageInstallation.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "download/ResultCodes.h"
#include "package/InstallLayout.h"
#include "runtime/ModulePath.h"
#include "runtime/VersionInfo.h"
#include "shell/PrivateFolder.h"
#include "shell/ShellFolders.h"

namespace adapter {

namespace {

// Stands in for a missing application: the run goes on without browser lines.
class SilentHost final : public IUpdateHost {
 public:
  void WriteLog(std::int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                std::int32_t) override {}
  void SendNotification(const char16_t*, const char16_t*) override {}
};

// Whether folder holds the adapter program, and its version record is version's (a version text
// of the URL). Only a program that is there and says so counts: a folder of that name without it
// is no installation.
bool HoldsAdapterOfVersion(const std::filesystem::path& folder, const std::string& version) {
  // VersionFields fills up with zeros, so a URL version "1.2" matches a version record of 1.2.0.0.
  const std::optional<std::array<std::uint32_t, 4>> installed =
      runtime::FileVersionOf(package::layout::ProgramPath(folder).string());
  return installed && *installed == VersionFields(ParseAdapterVersion(version));
}

}  // namespace

// The application is kept as a plain pointer that is not owned, so it must outlive the runs; null
// is allowed and silences the browser lines and notifications.
AutoUpdateManager::AutoUpdateManager(AdapterVersion own, bool central, IUpdateHost* application,
                                     UpdateSettings settings)
    : ownVersion(own), centralDeployment(central), app(application), settings_(std::move(settings)) {}

IUpdateHost& AutoUpdateManager::Log() noexcept {
  static SilentHost silent;
  return app != nullptr ? *app : silent;
}

void AutoUpdateManager::RunUpdate(const std::string& url) {
  const int result = UpdateManager(url);
  // A closing adapter has nobody left to tell.
  if (app == nullptr || StopRequested()) {
    return;
  }
  // kNothingToDo matches neither branch, so a run that found nothing to install does not disturb
  // the user.
  if (result == kFailed) {
    app->SendNotification(LoadUiString(kUiNotificationTitle).c_str(), LoadUiString(kUiUpdateFailed).c_str());
  } else if (result == kInstalled) {
    app->SendNotification(LoadUiString(kUiNotificationTitle).c_str(), LoadUiString(kUiUpdateSucceeded).c_str());
  }
}

int AutoUpdateManager::UpdateManager(const std::string& url) {
  TRACE_SCOPE("UpdateManager");
  IUpdateHost& log = Log();
  // This check and the next come before the cleanup, so that an installation managed elsewhere
  // does not have its version folders touched by this run.
  if (centralDeployment) {
    TRACE_ERROR(0, "Adapter auto-update is not possible due to Central Deployment installation of Adapter.");
    UPDATE_WARNING(log, kDoUpdate,
                   "Adapter auto-update is not possible due to 'Central Deployment' installation of the Adapter.");
    return kNothingToDo;
  }
  // The setup's update run would register this per-user adapter with the browsers again, in
  // place of the one the package manages.
  if (packaged::SupersededByPackage(Executable())) {
    TRACE_ERROR(0, "Adapter auto-update is not possible due to a package installation of Adapter on this computer.");
    UPDATE_WARNING(
        log, kDoUpdate,
        "Adapter auto-update is not possible due to a package installation of the Adapter on this computer.");
    return kNothingToDo;
  }

  UPDATE_INFO(log, kDoUpdate, "Checking for outdated Adapter packages.");
  // The cleanup does not depend on the URL: it also runs when the URL turns out to be empty,
  // invalid or no newer than the adapter.
  if (RemoveOldAdapterPackages()) {
    TRACE_COMMENT("Deleted outdated Adapter packages.");
    UPDATE_INFO(log, kDoUpdate, "Deleted outdated Adapter packages.");
  }
  UPDATE_INFO(log, kDoUpdate, "Checking for a new Adapter package at the provided URL.");
  if (url.empty()) {
    UPDATE_REPORT_ERROR(log, kDoUpdate, "Adapter package URL is empty.");
    return kFailed;
  }
  const std::string version = ExtractAdapterVersionFromURL(url);
  if (version.empty()) {
    UPDATE_REPORT_ERROR(log, kDoUpdate, "Adapter package URL version received from Extension is invalid.");
    return kFailed;
  }
  UPDATE_INFO(log, kDoUpdate, "Adapter package URL version received from Extension is: " + version);

  const int comparison = compareAdapters(version);
  if (comparison == 0) {
    TRACE_COMMENT("Adapter is up to date.");
    UPDATE_INFO(log, kDoUpdate, "Adapter is up to date.");
    return kNothingToDo;
  }
  // Here the version was invalid. compareAdapters has already logged that, and the run ends
  // without a notification.
  if (comparison != 1) {
    return kNothingToDo;
  }
  const char* found = "New Adapter version was found at the provided URL. Downloading new Adapter package ...";
  TRACE_COMMENT(found);
  UPDATE_INFO(log, kDoUpdate, found);

  const std::string fileName = GetFileNameFromURL(url);
  const std::optional<std::filesystem::path> localAppData = shell::LocalAppDataFolder();
  if (!localAppData) {
    TRACE_ERROR(ENOENT, "Can't retrieve Temp folder path");
    return kFailed;
  }
  // Held for the whole run: every file of it is made, checked, started and removed in there.
  const shell::PrivateFolder temp = shell::PrivateFolder::Open(*localAppData / "Temp");
  if (!temp.Valid()) {
    const runtime::SystemError& error = temp.Error();
    // A refusal for lack of ownership or rights gets a line of its own that names the path
    // concerned; the general line below follows in either case.
    if (error.code == EPERM) {
      TRACE_ERROR(EPERM, ("The private Temp folder is refused: other users may change " + error.path).c_str());
    }
    TRACE_ERROR(error.code, "Can't retrieve Temp folder path");
    return kFailed;
  }
  if (fileName.empty()) {
    UPDATE_REPORT_ERROR(log, kDoUpdate, "The file name of the Adapter package URL received from Extension is empty.");
    return kFailed;
  }
  // The name comes from the URL and is about to become part of a path in the Temp folder, so it
  // must pass this check before a file is created from it.
  if (!IsSafePackageFileName(fileName)) {
    UPDATE_REPORT_ERROR(log, kDoUpdate,
                        "The file name of the Adapter package URL received from Extension is not allowed.");
    return kFailed;
  }

  // Another adapter of this user (another browser profile) may be updating to the same version:
  // its run is waited for, and what it installed is found below.
  runtime::SystemError error;
  // The lock object lives until this method returns, so the folder check, the download and the
  // setup all fall within its lifetime. The stop token lets a closing adapter give up waiting;
  // that shows as ECANCELED and counts as nothing to do, not as a failure.
  const std::optional<runtime::FileDescriptor> lock = temp.Lock(kUpdateLockName, StopToken(), error);
  if (!lock) {
    if (error.code == ECANCELED) {
      TRACE_COMMENT("The adapter is closing: the update run ends before it began.");
      return kNothingToDo;
    }
    TRACE_ERROR(error.code, "The Adapter update lock cannot be taken.");
    UPDATE_ERROR(log, kDoUpdate, "The Adapter update lock cannot be taken.");
    return kFailed;
  }
  const std::filesystem::path versionFolder =
      package::layout::VersionFolder(package::layout::PerUserPackageFolder(*localAppData), version);
  // This has to follow the lock: a check made earlier would miss an installation that another run
  // completed while this one was waiting, and the package would be downloaded again.
  if (HoldsAdapterOfVersion(versionFolder, version)) {
    const std::string installed = "Adapter " + version + " is already installed.";
    TRACE_COMMENT(installed.c_str());
    UPDATE_INFO(log, kDoUpdate, installed);
    return kNothingToDo;
  }

  // A name of this run's own: a second run, or anyone else, never writes into this file.
  std::optional<shell::PrivateFolder::NewFile> file = temp.CreateUniqueFile(fileName, error);
  const std::string target = (temp.Path() / (file ? file->name : fileName)).string();
  // Starting from a failure sends a run whose file could not be created down the same error path
  // as a failed download.
  std::int32_t result = download::kDownloadFailure;
  if (!file) {
    TRACE_ERROR(error.code, "Cannot create the Adapter setup file.");
  } else {
    result = PackageDownload(url, target, file->fd.Get());
  }
  // From here on the file is read, checked and started through a descriptor of its own, read
  // only: no name is looked up again, and with the writer closed nobody holds it open for writing.
  std::optional<runtime::FileDescriptor> program;
  if (result == download::kOk) {
    program = shell::ReopenForReading(file->fd.Get(), error);
    // Release gives up ownership before close, so the descriptor is closed just once and its
    // result can be checked: a delayed write error may surface only there. Linux also refuses to
    // execute a file that is still open for writing (ETXTBSY). If program is set, it was close
    // that failed and errno holds the reason; otherwise error does.
    if (!program || ::close(file->fd.Release()) != 0) {
      TRACE_ERROR(program ? errno : error.code, "Cannot read the downloaded Adapter setup file.");
      result = download::kDownloadFailure;
    }
  }
  if (result == download::kOk && !IsTrustedPackage(program->Get(), version)) {
    // Nothing that the trusted key did not sign for this version is ever run, or left lying about.
    result = download::kSecurityProblem;
  }
  // Failures of creating, downloading, reopening and verifying the file meet here. The file is
  // removed if it was created, and the result code selects the texts for both logs.
  if (result != download::kOk) {
    if (file) {
      file->fd.Close();
      RemoveSetupFile(temp, file->name);
    }
    const DownloadFailureText failure = DescribeDownloadFailure(result);
    TRACE_ERROR(failure.traceNumber, failure.traceText);
    UPDATE_ERROR(log, kDoUpdate, failure.browserText);
    return kFailed;
  }
  TRACE_COMMENT("Download has been successful");

  const shell::EntryLookup folder = shell::LookUpEntry(versionFolder);
  // The check under the lock found no matching adapter in this folder, so a folder here is
  // incomplete, holds something else or appeared during the download. The run does not install
  // over it: it deletes the setup file and fails.
  if (folder.type == shell::EntryLookup::Type::Folder) {
    UPDATE_INFO(log, kDoUpdate, "Warning: Adapter auto-update folder location " + version + " already exists.");
    if (RemoveSetupFile(temp, file->name)) {
      TRACE_COMMENT("The Adapter setup file has been deleted.");
    } else {
      TRACE_ERROR(0, "Remove Adapter setup file has failed.");
      UPDATE_ERROR(log, kDoUpdate, "Removing Adapter setup file " + fileName + " has failed.");
    }
    UPDATE_ERROR(log, kDoUpdate, "Adapter auto-update failed. Not enough rights for folder " + version);
    return kFailed;
  }
  // A missing folder is the normal case for a new version and is only traced; the setup is started
  // next.
  if (folder.type == shell::EntryLookup::Type::Missing && folder.error == ENOENT) {
    TRACE_COMMENT("Folder not found");
  }

  // The descriptor decides what is started; target is only the name the setup is told.
  const bool started = ExecuteSetupFile(target, program->Get());
  program.reset();
  if (!started) {
    // Every run downloads to a name of its own, so a file kept here would never be used again:
    // each failed registration would leave a whole package behind.
    RemoveSetupFile(temp, file->name);
    UPDATE_REPORT_ERROR(log, kDoUpdate, "Installation of the new Adapter package has failed.");
    return kFailed;
  }
  const char* upgraded = "Upgrade of Zelcor TalkWand Web Adapter was successful.";
  UPDATE_INFO(log, kDoUpdate, upgraded);
  TRACE_COMMENT(upgraded);
  TRACE_COMMENT(fileName.c_str());
  // The setup has succeeded by now, so a file that cannot be removed is reported but does not
  // change the result.
  if (RemoveSetupFile(temp, file->name)) {
    TRACE_COMMENT("The Adapter setup file has been deleted.");
  } else {
    UPDATE_REPORT_ERROR(log, kDoUpdate, "Remove Adapter setup file has failed.");
  }
  return kInstalled;
}

std::string AutoUpdateManager::ExtractAdapterVersionFromURL(const std::string& url) {
  TRACE_SCOPE("ExtractAdapterVersionFromURL");
  const auto invalid = [this] {
    TRACE_ERROR(0, "Invalid URL.");
    UPDATE_ERROR(Log(), u"ExtractAdapterVersionFromURL", "Invalid URL.");
    return std::string();
  };
  const std::size_t underscore = url.rfind('_');
  if (url.empty() || underscore == std::string::npos) {
    return invalid();
  }
  const std::string tail = url.substr(underscore);
  const std::size_t dot = tail.rfind('.');
  if (dot == std::string::npos) {
    return invalid();
  }
  std::string version = tail.substr(1, dot - 1);
  TRACE_VARIABLE("adapterVersionURL", "%s", version.c_str());
  return version;
}

int AutoUpdateManager::compareAdapters(const std::string& version) {
  TRACE_SCOPE("compareAdapters");
  if (version.empty()) {
    TRACE_ERROR(0, "Adapter package URL contains invalid version.");
    return -1;
  }
  TRACE_VARIABLE("version", "%s", version.c_str());
  const std::vector<std::int32_t> numbers = ParseAdapterVersion(version);
  if (numbers.empty()) {
    TRACE_ERROR(0, "The provided Adapter version is invalid.");
    UPDATE_ERROR(Log(), u"compareAdapters", "The provided Adapter version is invalid: " + version);
    return -1;
  }
  const std::array<std::uint32_t, 4> url = VersionFields(numbers);
  const std::array<std::uint32_t, 4> own =
      VersionFields({ownVersion.major, ownVersion.minor, ownVersion.build, ownVersion.patch});
  return url > own ? 1 : 0;
}

std::string AutoUpdateManager::GetFileNameFromURL(const std::string& url) {
  TRACE_SCOPE("GetFileNameFromURL");
  return FileNameFromURL(url);
}

std::int32_t AutoUpdateManager::PackageDownload(const std::string& url, const std::string& target, int targetFd) {
  TRACE_SCOPE("PackageDownload");
  // The callback is a local object passed by address, so the download function in the settings
  // must be done with it when it returns.
  DownloadProgress progress(app);
  UPDATE_INFO(Log(), u"DownloadPackage", "Downloading " + url + " to " + target);
  return settings_.download(url, target, targetFd, &progress, StopToken());
}

bool AutoUpdateManager::ExecuteSetupFile(const std::string& path, int programFd) {
  TRACE_SCOPE("ExecuteSetupFile");
  return SetupLauncher(Log(), settings_.setupWait, StopToken()).Execute(path, programFd);
}

bool AutoUpdateManager::RemoveSetupFile(const shell::PrivateFolder& folder, const std::string& name) {
  TRACE_SCOPE("RemoveSetupFile");
  return folder.Remove(name);
}

// The package check and the cleanup both take the path from here, so they judge the same
// installation.
std::filesystem::path AutoUpdateManager::Executable() const {
  return settings_.executable.empty() ? std::filesystem::path(runtime::GetModuleFileName()) : settings_.executable;
}

bool AutoUpdateManager::RemoveOldAdapterPackages() {
  TRACE_SCOPE("RemoveOldAdapterPackages");
  return RemoveOldAdapterPackagesOf(Log(), Executable());
}

bool AutoUpdateManager::IsTrustedPackage(int fd, const std::string& version) {
  package::Trailer trailer{};
  const package::VerifyResult verified = package::VerifyDescriptor(fd, settings_.trustedKey, &trailer);
  // The signature is judged first; the version in the trailer is compared only once the package
  // has been found valid.
  if (verified != package::VerifyResult::Valid) {
    TRACE_ERROR(0, (std::string("The downloaded package is refused: ") + package::VerifyResultText(verified)).c_str());
    return false;
  }
  if (trailer.version != VersionFields(ParseAdapterVersion(version))) {
    TRACE_ERROR(0, "The downloaded package is refused: its version is not the URL's.");
    return false;
  }
  return true;
}

}  // namespace adapter
