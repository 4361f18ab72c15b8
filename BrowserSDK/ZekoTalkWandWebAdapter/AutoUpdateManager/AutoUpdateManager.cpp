#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AutoUpdateManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AdapterVersionText.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/DownloadProgress.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/DownloadResultTable.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/IUpdateHost.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/OldPackageCleanup.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/PackageFileName.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/SetupLauncher.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UiStringTable.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdateLog.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "download/ResultCodes.h"
#include "runtime/ModulePath.h"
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

void ReportError(IUpdateHost& app, const char* text) {
  TRACE_ERROR(0, text);
  UPDATE_ERROR(app, kDoUpdate, text);
}

}  // namespace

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
  if (result == kFailed) {
    app->SendNotification(LoadUiString(kUiNotificationTitle).c_str(), LoadUiString(kUiUpdateFailed).c_str());
  } else if (result == kInstalled) {
    app->SendNotification(LoadUiString(kUiNotificationTitle).c_str(), LoadUiString(kUiUpdateSucceeded).c_str());
  }
}

int AutoUpdateManager::UpdateManager(const std::string& url) {
  TRACE_SCOPE("UpdateManager");
  IUpdateHost& log = Log();
  if (centralDeployment) {
    TRACE_ERROR(0, "Adapter auto-update is not possible due to Central Deployment installation of Adapter.");
    UPDATE_WARNING(log, kDoUpdate,
                   "Adapter auto-update is not possible due to 'Central Deployment' installation of the Adapter.");
    return kNothingToDo;
  }

  UPDATE_INFO(log, kDoUpdate, "Checking for outdated Adapter packages.");
  if (RemoveOldAdapterPackages()) {
    TRACE_COMMENT("Deleted outdated Adapter packages.");
    UPDATE_INFO(log, kDoUpdate, "Deleted outdated Adapter packages.");
  }
  UPDATE_INFO(log, kDoUpdate, "Checking for a new Adapter package at the provided URL.");
  if (url.empty()) {
    ReportError(log, "Adapter package URL is empty.");
    return kFailed;
  }
  const std::string version = ExtractAdapterVersionFromURL(url);
  if (version.empty()) {
    ReportError(log, "Adapter package URL version received from Extension is invalid.");
    return kFailed;
  }
  UPDATE_INFO(log, kDoUpdate, "Adapter package URL version received from Extension is: " + version);

  const int comparison = compareAdapters(version);
  if (comparison == 0) {
    TRACE_COMMENT("Adapter is up to date.");
    UPDATE_INFO(log, kDoUpdate, "Adapter is up to date.");
    return kNothingToDo;
  }
  if (comparison != 1) {
    return kNothingToDo;
  }
  const char* found = "New Adapter version was found at the provided URL. Downloading new Adapter package ...";
  TRACE_COMMENT(found);
  UPDATE_INFO(log, kDoUpdate, found);

  const std::string fileName = GetFileNameFromURL(url);
  const std::optional<std::filesystem::path> tempFolder = shell::PrivateTempFolder();
  if (!tempFolder) {
    TRACE_ERROR(errno, "Can't retrieve Temp folder path");
    return kFailed;
  }
  if (fileName.empty()) {
    ReportError(log, "The file name of the Adapter package URL received from Extension is empty.");
    return kFailed;
  }
  if (!IsSafePackageFileName(fileName)) {
    ReportError(log, "The file name of the Adapter package URL received from Extension is not allowed.");
    return kFailed;
  }

  const std::string target = (*tempFolder / fileName).string();
  std::int32_t result = PackageDownload(url, target);
  if (result == download::kOk && !IsTrustedPackage(target, version)) {
    // Nothing that the trusted key did not sign for this version is ever run, or left lying about.
    RemoveSetupFile(target);
    result = download::kSecurityProblem;
  }
  if (result != download::kOk) {
    const DownloadFailureText failure = DescribeDownloadFailure(result);
    TRACE_ERROR(failure.traceNumber, failure.traceText);
    UPDATE_ERROR(log, kDoUpdate, failure.browserText);
    return kFailed;
  }
  TRACE_COMMENT("Download has been successful");

  const std::optional<std::filesystem::path> localAppData = shell::LocalAppDataFolder();
  struct stat status {};
  if (localAppData) {
    const std::filesystem::path versionFolder =
        *localAppData / "Programs" / "Zelcor" / kPackageFolderName / std::filesystem::path(version);
    const bool exists = ::stat(versionFolder.c_str(), &status) == 0;
    const int lookupError = exists ? 0 : errno;
    if (exists && S_ISDIR(status.st_mode)) {
      UPDATE_INFO(log, kDoUpdate, "Warning: Adapter auto-update folder location " + version + " already exists.");
      if (RemoveSetupFile(target)) {
        TRACE_COMMENT("The Adapter setup file has been deleted.");
      } else {
        TRACE_ERROR(0, "Remove Adapter setup file has failed.");
        UPDATE_ERROR(log, kDoUpdate, "Removing Adapter setup file " + fileName + " has failed.");
      }
      UPDATE_ERROR(log, kDoUpdate, "Adapter auto-update failed. Not enough rights for folder " + version);
      return kFailed;
    }
    if (lookupError == ENOENT) {
      TRACE_COMMENT("Folder not found");
    }
  }

  if (!ExecuteSetupFile(target)) {
    // The file stays for a look at what went wrong; the next run downloads it anew.
    ReportError(log, "Installation of the new Adapter package has failed.");
    return kFailed;
  }
  const char* upgraded = "Upgrade of Zelcor TalkWand Web Adapter was successful.";
  UPDATE_INFO(log, kDoUpdate, upgraded);
  TRACE_COMMENT(upgraded);
  TRACE_COMMENT(fileName.c_str());
  if (RemoveSetupFile(target)) {
    TRACE_COMMENT("The Adapter setup file has been deleted.");
  } else {
    ReportError(log, "Remove Adapter setup file has failed.");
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

std::int32_t AutoUpdateManager::PackageDownload(const std::string& url, const std::string& target) {
  TRACE_SCOPE("PackageDownload");
  DownloadProgress progress(app);
  UPDATE_INFO(Log(), u"DownloadPackage", "Downloading " + url + " to " + target);
  return settings_.download(url, target, &progress, StopToken());
}

bool AutoUpdateManager::ExecuteSetupFile(const std::string& path) {
  TRACE_SCOPE("ExecuteSetupFile");
  return SetupLauncher(Log(), settings_.setupWait, StopToken()).Execute(path);
}

bool AutoUpdateManager::RemoveSetupFile(const std::string& path) {
  TRACE_SCOPE("RemoveSetupFile");
  return ::unlink(path.c_str()) == 0;
}

bool AutoUpdateManager::RemoveOldAdapterPackages() {
  TRACE_SCOPE("RemoveOldAdapterPackages");
  const std::filesystem::path executable =
      settings_.executable.empty() ? std::filesystem::path(runtime::GetModuleFileName()) : settings_.executable;
  return RemoveOldAdapterPackagesOf(Log(), executable);
}

bool AutoUpdateManager::IsTrustedPackage(const std::string& file, const std::string& version) {
  package::Trailer trailer{};
  const package::VerifyResult verified = package::VerifyFile(file, settings_.trustedKey, &trailer);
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
