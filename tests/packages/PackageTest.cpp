// The Debian packages on minimal Debian systems (debootstrap's minbase), installed, upgraded and
// purged with apt from a signed repository that this process serves on loopback, as a site's
// machines get them from its mirror. The systems are the folders that ZK_PORTABILITY_SYSTEMS
// names (`./run packages test` names them); every test works on a scratch copy of one, whose
// repositories are made by the project's own script with keys made for the test. chroot needs
// root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <json/value.h>

#include "FileContents.h"
#include "FrameChannel.h"
#include "JsonFrames.h"
#include "MessageKinds.h"
#include "PackageSystem.h"
#include "TempFolder.h"
#include "runtime/AnonymousPipe.h"
#include "runtime/Process.h"

namespace packages {
namespace {

namespace fs = std::filesystem;
using portability::CachedSystem;
using std::chrono::seconds;
using testsupport::ReadFile;

constexpr const char* kMainPackage = "zelcor-talkwand-web-adapter";
constexpr const char* kPolicyPackage = "zelcor-talkwand-web-adapter-policy";
constexpr const char* kVersion = ZK_PROJECT_VERSION;
constexpr const char* kNextVersion = ZK_SETUP_UPDATE_VERSION;
constexpr const char* kPackageFolder = "/opt/Zelcor/ZelcorTalkWandWebAdapter";
constexpr const char* kCurrentAdapter = "/opt/Zelcor/ZelcorTalkWandWebAdapter/current/ZelcorTalkWandWebAdapter";
constexpr const char* kSetupRule = "/etc/udev/rules.d/70-zelcor-dictation.rules";
constexpr const char* kPackageRule = "/usr/lib/udev/rules.d/70-zelcor-dictation.rules";
constexpr const char* kPackageOwnsText =
    "A system package manages Zelcor TalkWand Web Adapter on this computer. Install, update or remove it with the "
    "package manager (apt).";
constexpr const char* kWarning = "zelcor-talkwand-web-adapter-policy: warning:";

std::string Manifest(const std::string& folder) {
  return folder + "/" + ZK_NATIVE_HOST_NAME + ".json";
}

// Every host manifest the main package installs; the Chromium one is what the tests start the
// adapter through, as Chromium does.
const std::vector<std::string>& PackageManifests() {
  static const std::vector<std::string> manifests{
      Manifest("/etc/opt/chrome/native-messaging-hosts"), Manifest("/etc/chromium/native-messaging-hosts"),
      Manifest("/etc/opt/edge/native-messaging-hosts"), Manifest("/etc/opt/vivaldi/native-messaging-hosts"),
      Manifest("/usr/lib/mozilla/native-messaging-hosts")};
  return manifests;
}
std::string ChromiumManifest() {
  return Manifest("/etc/chromium/native-messaging-hosts");
}
// Where only a setup install for all users puts a Firefox manifest.
std::string SetupLib64Manifest() {
  return Manifest("/usr/lib64/mozilla/native-messaging-hosts");
}

constexpr const char* kOurPolicy = "0-zelcor_talkwand_web_adapter.json";
constexpr std::array<const char*, 4> kPolicyFolders{"/etc/opt/chrome/policies/managed",
                                                    "/etc/chromium/policies/managed", "/etc/opt/edge/policies/managed",
                                                    "/etc/brave/policies/managed"};
constexpr const char* kFirefoxPolicy = "/etc/firefox/policies/policies.json";
constexpr const char* kShippedFirefoxPolicy = "/usr/share/zelcor-talkwand-web-adapter-policy/firefox-policies.json";

double SecondsOf(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Prints how long a step took, for the note; nothing is asserted on it.
class Figure {
 public:
  Figure(std::string system, std::string what)
      : system_(std::move(system)), what_(std::move(what)), started_(std::chrono::steady_clock::now()) {}
  void Print() const {
    std::cout << "figure: " << system_ << ": " << what_ << ": "
              << SecondsOf(std::chrono::steady_clock::now() - started_) << " s" << std::endl;
  }

 private:
  std::string system_;
  std::string what_;
  std::chrono::steady_clock::time_point started_;
};

// An adapter started the way Chromium starts it: the program the Chromium manifest names, with
// the extension's origin as its argument, pipes on its standard input and output.
struct RunningAdapter {
  runtime::Process process;
  testsupport::FrameChannel frames;
  fs::path errors;
};

class PackageTest : public ::testing::Test {
 protected:
  void SetUpOn(const CachedSystem& cached) {
    ASSERT_EQ(::geteuid(), 0U) << "chroot needs root";
    for (const char* file : {ZK_DEB_MAIN_PACKAGE, ZK_DEB_POLICY_PACKAGE, ZK_DEB_UPDATE_MAIN_PACKAGE,
                             ZK_DEB_UPDATE_POLICY_PACKAGE, ZK_SETUP_DIST_PACKAGE}) {
      ASSERT_TRUE(fs::is_regular_file(file)) << "not built: " << file;
    }
    systemName_ = cached.name;
    system_.emplace(cached.folder);
    ASSERT_TRUE(system_->Valid()) << system_->Problem();
    std::string problem;
    user_ = system_->System().AddUser("talkwand", problem);
    ASSERT_TRUE(user_) << problem;
    ASSERT_TRUE(keys_.Valid());
    key_.emplace(keys_ / "1", "Zelcor TalkWand package test key");
  }

  // A repository of these packages signed by the test's key, made once per name.
  const AptRepository& Repository(const std::string& name, const std::vector<fs::path>& debs,
                                  const SigningKey* key = nullptr) {
    auto found = repositories_.find(name);
    if (found == repositories_.end()) {
      std::string problem;
      std::optional<AptRepository> made = MakeAptRepository(system_->System().ScratchFile("repository-" + name),
                                                            key != nullptr ? *key : *key_, debs, problem);
      if (!made) {
        ADD_FAILURE() << problem;
        made = AptRepository{};
      }
      found = repositories_.emplace(name, *made).first;
    }
    return found->second;
  }
  const AptRepository& CurrentRepository() {
    return Repository("current", {ZK_DEB_MAIN_PACKAGE, ZK_DEB_POLICY_PACKAGE});
  }
  const AptRepository& NextRepository() {
    return Repository("next", {ZK_DEB_UPDATE_MAIN_PACKAGE, ZK_DEB_UPDATE_POLICY_PACKAGE});
  }

  // The system's source of ours names the served repository and trusts its key, and apt has read
  // it.
  void ServedAndRead(const AptRepository& repository) {
    ASSERT_TRUE(system_->Serve(repository.folder)) << repository.folder;
    ASSERT_TRUE(system_->TrustOnly(repository.keyring));
    const SystemRun update = system_->UpdateOurSource();
    ASSERT_TRUE(update.Succeeded()) << update.Describe();
  }

  void Installed(const std::vector<std::string>& packages, const std::string& figure) {
    std::vector<std::string> arguments{"install", "-y"};
    arguments.insert(arguments.end(), packages.begin(), packages.end());
    const Figure time(systemName_, figure);
    const SystemRun install = system_->AptGet(arguments);
    time.Print();
    ASSERT_TRUE(install.Succeeded()) << install.Describe();
    lastOutput_ = install.output + install.errors;
  }

  void Purged(const std::vector<std::string>& packages, const std::string& figure) {
    std::vector<std::string> arguments{"purge", "-y"};
    arguments.insert(arguments.end(), packages.begin(), packages.end());
    const Figure time(systemName_, figure);
    const SystemRun purge = system_->AptGet(arguments);
    time.Print();
    ASSERT_TRUE(purge.Succeeded()) << purge.Describe();
  }

  // dpkg finds every file of the package as it installed it.
  void ExpectVerified(const std::string& package) const {
    const SystemRun verify = system_->Run({"/usr/bin/dpkg", "--verify", package});
    EXPECT_TRUE(verify.Succeeded() && verify.Silent()) << "dpkg --verify " << package << "\n" << verify.Describe();
  }

  // The main package's own layout: the marker, current naming the version, manifests naming
  // current.
  void ExpectPackageLayout(const std::string& version) const {
    struct stat marker {};
    const std::string markerFile = std::string(kPackageFolder) + "/installed-by-package";
    ASSERT_EQ(::lstat(system_->System().Outside(markerFile).c_str(), &marker), 0) << markerFile << " is missing";
    EXPECT_TRUE(S_ISREG(marker.st_mode)) << markerFile;
    EXPECT_EQ(marker.st_uid, 0U) << markerFile;
    EXPECT_EQ(marker.st_mode & 07777, 0644U) << markerFile;
    std::error_code error;
    EXPECT_EQ(fs::read_symlink(system_->System().Outside(std::string(kPackageFolder) + "/current"), error).string(),
              version)
        << "current";
    for (const std::string& manifest : PackageManifests()) {
      const std::optional<Json::Value> parsed = testsupport::ParseFrame(ReadFile(system_->System().Outside(manifest)));
      if (!parsed) {
        ADD_FAILURE() << manifest << " is missing or no JSON";
        continue;
      }
      EXPECT_EQ((*parsed)["name"].asString(), ZK_NATIVE_HOST_NAME) << manifest;
      EXPECT_EQ((*parsed)["path"].asString(), kCurrentAdapter) << manifest;
    }
  }

  // The version folders in the package folder, by name.
  std::vector<std::string> VersionFolders() const {
    std::vector<std::string> versions;
    for (const std::string& entry : system_->Entries(kPackageFolder)) {
      struct stat status {};
      if (::lstat(system_->System().Outside(entry).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        versions.push_back(fs::path(entry).filename().string());
      }
    }
    return versions;
  }

  std::map<std::string, std::string> ManifestBytes() const {
    std::map<std::string, std::string> bytes;
    for (const std::string& manifest : PackageManifests()) {
      bytes[manifest] = ReadFile(system_->System().Outside(manifest));
    }
    return bytes;
  }

  void StartThroughTheManifest(RunningAdapter& adapter, const std::string& name) const {
    const std::string chromium = ChromiumManifest();
    const std::optional<Json::Value> manifest = testsupport::ParseFrame(ReadFile(system_->System().Outside(chromium)));
    ASSERT_TRUE(manifest) << chromium << " is missing or no JSON";
    const std::string program = (*manifest)["path"].asString();
    const std::string origin = (*manifest)["allowed_origins"][0].asString();
    ASSERT_FALSE(program.empty()) << chromium;
    runtime::AnonymousPipe input;
    runtime::AnonymousPipe output;
    ASSERT_TRUE(input.Create() && output.Create());
    adapter.errors = system_->System().ScratchFile(name + "-errors");
    runtime::Process::Options options;
    options.input = runtime::Redirect::Descriptor(input.ReadEnd());
    options.output = runtime::Redirect::Descriptor(output.WriteEnd());
    options.error = runtime::Redirect::File(adapter.errors);
    ASSERT_TRUE(system_->System().Start(adapter.process, {program, origin}, &*user_, options)) << program;
    // The adapter's ends close with the pipes here, so that it is alone on them.
    adapter.frames = testsupport::FrameChannel(input.TakeWriteEnd(), output.TakeReadEnd());
  }

  // A registration frame, answered without an error by that version.
  void Registers(RunningAdapter& adapter, const std::string& version, std::uint32_t sender) const {
    ASSERT_TRUE(adapter.frames.Send(testsupport::Compact(testsupport::Request(kGetControlDevice, sender))))
        << "the adapter does not read its input\n"
        << ReadFile(adapter.errors);
    const testsupport::ReceivedFrames received = testsupport::ReceiveUntil(
        adapter.frames, [](const Json::Value& frame) { return testsupport::IsOfType(frame, kGetControlDevice + 1); },
        seconds(20));
    ASSERT_TRUE(received.found) << received.problem << "\nstandard error: " << ReadFile(adapter.errors);
    const Json::Value& reply = received.frames.back();
    EXPECT_EQ(reply["senderId"].asUInt(), sender) << testsupport::Compact(reply);
    EXPECT_EQ(reply["errorCode"].asInt(), 0) << testsupport::Compact(reply);
    EXPECT_EQ(reply["adapterVersion"], testsupport::AdapterVersionOf(version)) << testsupport::Compact(reply);
  }

  // The port closes: the adapter ends by itself, and well.
  static void EndsWell(RunningAdapter& adapter) {
    adapter.frames.CloseInput();
    ASSERT_EQ(adapter.process.Wait(seconds(20)), runtime::Process::WaitResult::Ended);
    EXPECT_EQ(adapter.process.Status().ShellCode(), 0) << ReadFile(adapter.errors);
  }

  SystemRun RunSetup(const std::string& package, const std::vector<std::string>& options) const {
    const std::optional<std::string> inside = system_->System().CopyIn(package, "/tmp");
    if (!inside) {
      SystemRun failed;
      failed.errors = package + " could not be copied into the system";
      return failed;
    }
    std::vector<std::string> arguments{*inside};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return system_->Run(arguments);
  }

  std::string systemName_;
  std::optional<PackageSystem> system_;
  std::optional<SystemUser> user_;
  // The GnuPG homes, in a folder of their own with a short path: gpg-agent's sockets go in them,
  // and a socket's path is at most 107 bytes long.
  testsupport::TempFolder keys_{"zk-gpg"};
  std::optional<SigningKey> key_;
  std::map<std::string, AptRepository> repositories_;
  std::string lastOutput_;
};

class PackageLifeTest : public PackageTest, public ::testing::WithParamInterface<CachedSystem> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(SetUpOn(GetParam())); }
};

std::string SystemName(const ::testing::TestParamInfo<CachedSystem>& system) {
  return portability::TestName(system.param.name, "system" + std::to_string(system.index));
}

// The system's name and the case's.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<std::tuple<CachedSystem, Case>>& info) {
  return portability::TestName(std::get<0>(info.param).name, "system" + std::to_string(info.index)) + "_" +
         std::get<1>(info.param).name;
}

TEST_P(PackageLifeTest, InstallsUpgradesUnderARunningAdapterAndPurgesToTheSystemItWas) {
  const AptRepository& current = CurrentRepository();
  const AptRepository& next = NextRepository();
  ASSERT_NO_FATAL_FAILURE(ServedAndRead(current));
  const FileList before = system_->Files();

  ASSERT_NO_FATAL_FAILURE(Installed({kMainPackage}, "package install"));
  EXPECT_EQ(system_->InstalledVersion(kMainPackage), kVersion);
  ExpectVerified(kMainPackage);
  ASSERT_NO_FATAL_FAILURE(ExpectPackageLayout(kVersion));
  const std::map<std::string, std::string> manifests = ManifestBytes();

  RunningAdapter old;
  ASSERT_NO_FATAL_FAILURE(StartThroughTheManifest(old, "old"));
  ASSERT_NO_FATAL_FAILURE(Registers(old, kVersion, 1));

  // The upgrade from the repository in apt's own steps, so that the adapter is asked while dpkg
  // has replaced its folder and not yet configured the new version.
  ASSERT_NO_FATAL_FAILURE(ServedAndRead(next));
  const Figure upgradeTime(systemName_, "package upgrade");
  const SystemRun download = system_->AptGet({"install", "-y", "--download-only", kMainPackage});
  ASSERT_TRUE(download.Succeeded()) << download.Describe();
  const std::string archive =
      std::string("/var/cache/apt/archives/") + kMainPackage + "_" + kNextVersion + "_amd64.deb";
  const SystemRun unpack = system_->Run({"/usr/bin/dpkg", "--unpack", archive});
  ASSERT_TRUE(unpack.Succeeded()) << unpack.Describe();
  EXPECT_FALSE(system_->Exists(std::string(kPackageFolder) + "/" + kVersion)) << "the old version's folder stayed";
  ASSERT_NO_FATAL_FAILURE(Registers(old, kVersion, 2));
  const SystemRun upgrade = system_->AptGet({"install", "-y", kMainPackage});
  upgradeTime.Print();
  ASSERT_TRUE(upgrade.Succeeded()) << upgrade.Describe();
  EXPECT_EQ(system_->InstalledVersion(kMainPackage), kNextVersion);
  ASSERT_NO_FATAL_FAILURE(Registers(old, kVersion, 3));
  ASSERT_NO_FATAL_FAILURE(EndsWell(old));

  RunningAdapter upgraded;
  ASSERT_NO_FATAL_FAILURE(StartThroughTheManifest(upgraded, "upgraded"));
  ASSERT_NO_FATAL_FAILURE(Registers(upgraded, kNextVersion, 4));
  ASSERT_NO_FATAL_FAILURE(EndsWell(upgraded));
  EXPECT_EQ(VersionFolders(), std::vector<std::string>{kNextVersion});
  ExpectVerified(kMainPackage);
  ASSERT_NO_FATAL_FAILURE(ExpectPackageLayout(kNextVersion));
  EXPECT_EQ(ManifestBytes(), manifests) << "the host manifests changed with the version";

  const SystemRun remove = system_->AptGet({"remove", "-y", kMainPackage});
  ASSERT_TRUE(remove.Succeeded()) << remove.Describe();
  EXPECT_EQ(system_->InstalledVersion(kMainPackage), "");
  ASSERT_NO_FATAL_FAILURE(Purged({kMainPackage}, "package purge"));
  EXPECT_EQ(DescribeDifferences(before, system_->Files()), "") << "the purge left the system changed";
}

// A repository whose Release another key signed (the same files, and the next version: what the
// system must not take from it), the system trusting only the first key. A system that never read
// the repository refuses it whatever the options. One that read it signed well only warns, keeps
// the index it had, and `apt-get update` exits 0: hence --error-on=any in scripts, which makes it
// fail. Each case on a system of its own: apt keeps what it fetched of a refused Release, and a
// second fetch of the same size would not be fetched anew from this server.
struct ResignedCase {
  const char* name;
  bool readSignedWellBefore;
};

void PrintTo(const ResignedCase& resigned, std::ostream* out) {
  *out << resigned.name;
}

// A warning of apt's about the signature of our Release (gpgv and sqv word it differently).
bool WarnsAboutOurRelease(const std::string& errors) {
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("W: ") && line.find("http://127.0.0.1:") != std::string::npos &&
        line.find(" stable InRelease") != std::string::npos && line.find("signature") != std::string::npos) {
      return true;
    }
  }
  return false;
}

class ResignedRepositoryTest : public PackageTest,
                               public ::testing::WithParamInterface<std::tuple<CachedSystem, ResignedCase>> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(SetUpOn(std::get<0>(GetParam()))); }
};

TEST_P(ResignedRepositoryTest, ARepositoryResignedByAnotherKeyIsRefusedAndNothingOfItInstalled) {
  const ResignedCase& resignedCase = std::get<1>(GetParam());
  const SigningKey other(keys_ / "2", "Another key");
  const AptRepository& current = CurrentRepository();
  const AptRepository& resigned = Repository(
      "resigned",
      {ZK_DEB_MAIN_PACKAGE, ZK_DEB_POLICY_PACKAGE, ZK_DEB_UPDATE_MAIN_PACKAGE, ZK_DEB_UPDATE_POLICY_PACKAGE}, &other);
  ASSERT_TRUE(system_->TrustOnly(current.keyring));
  if (resignedCase.readSignedWellBefore) {
    ASSERT_TRUE(system_->Serve(current.folder));
    const SystemRun trusted = system_->UpdateOurSource();
    ASSERT_TRUE(trusted.Succeeded()) << trusted.Describe();
  }
  ASSERT_TRUE(system_->Serve(resigned.folder));

  const SystemRun warned = system_->UpdateOurSource(false);
  if (resignedCase.readSignedWellBefore) {
    EXPECT_TRUE(warned.Succeeded()) << warned.Describe();
  } else {
    EXPECT_TRUE(warned.ended && warned.exitCode != 0) << warned.Describe();
  }
  EXPECT_TRUE(WarnsAboutOurRelease(warned.errors)) << warned.Describe();
  const SystemRun refused = system_->UpdateOurSource(true);
  EXPECT_TRUE(refused.ended && refused.exitCode != 0) << refused.Describe();

  const SystemRun install = system_->AptGet({"install", "-y", std::string(kMainPackage) + "=" + kNextVersion});
  EXPECT_FALSE(install.Succeeded()) << install.Describe();
  EXPECT_EQ(system_->InstalledVersion(kMainPackage), "");
  if (!resignedCase.readSignedWellBefore) {
    const SystemRun any = system_->AptGet({"install", "-y", kMainPackage});
    EXPECT_FALSE(any.Succeeded()) << any.Describe();
    EXPECT_EQ(system_->InstalledVersion(kMainPackage), "");
  }
}

const ResignedCase kResignedCases[] = {{"never_read_before", false}, {"read_signed_well_before", true}};

// The package, then the setup for all users or its uninstall: refused, and nothing of dpkg's
// changed.
TEST_P(PackageLifeTest, TheSetupRefusesAnInstallationThePackageOwns) {
  ASSERT_NO_FATAL_FAILURE(ServedAndRead(CurrentRepository()));
  ASSERT_NO_FATAL_FAILURE(Installed({kMainPackage}, "package install"));
  const FileList installed = system_->Files();
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"/Silent", "/CentralDeployment"}, std::vector<std::string>{"/Silent", "/Uninstall"}}) {
    SCOPED_TRACE(options.back());
    const SystemRun setup = RunSetup(ZK_SETUP_DIST_PACKAGE, options);
    EXPECT_TRUE(setup.ended && setup.exitCode == 1) << setup.Describe();
    EXPECT_NE(setup.errors.find(kPackageOwnsText), std::string::npos) << setup.Describe();
    ExpectVerified(kMainPackage);
  }
  EXPECT_EQ(DescribeDifferences(installed, system_->Files()), "");
}

// A setup install for all users, then the package: the package takes it over, and its purge
// leaves nothing of either. Each setup: the same version as the package's, and a later one,
// whose version folder the package must take out as well.
struct SetupCase {
  const char* name;
  const char* package;
  const char* version;
};

void PrintTo(const SetupCase& setup, std::ostream* out) {
  *out << setup.name;
}

class PackageTakeOverTest : public PackageTest,
                            public ::testing::WithParamInterface<std::tuple<CachedSystem, SetupCase>> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(SetUpOn(std::get<0>(GetParam()))); }
};

TEST_P(PackageTakeOverTest, ThePackageTakesASetupInstallationOverAndItsPurgeLeavesNothingOfOurs) {
  const SetupCase& setupCase = std::get<1>(GetParam());
  ASSERT_NO_FATAL_FAILURE(ServedAndRead(CurrentRepository()));
  const Figure setupTime(systemName_, std::string("setup install for all users (") + setupCase.name + ")");
  const SystemRun setup = RunSetup(setupCase.package, {"/Silent", "/CentralDeployment"});
  setupTime.Print();
  ASSERT_TRUE(setup.Succeeded()) << setup.Describe();
  ASSERT_EQ(VersionFolders(), std::vector<std::string>{setupCase.version});
  ASSERT_TRUE(system_->Exists(kSetupRule));
  ASSERT_TRUE(system_->Exists(SetupLib64Manifest()));

  ASSERT_NO_FATAL_FAILURE(Installed({kMainPackage}, "package install over the setup's"));
  EXPECT_EQ(VersionFolders(), std::vector<std::string>{kVersion});
  EXPECT_FALSE(system_->Exists(kSetupRule)) << "the setup's device rule stayed";
  EXPECT_FALSE(system_->Exists(SetupLib64Manifest())) << "the setup's lib64 Firefox manifest stayed";
  EXPECT_TRUE(system_->Exists(kPackageRule));
  ExpectVerified(kMainPackage);
  ASSERT_NO_FATAL_FAILURE(ExpectPackageLayout(kVersion));

  ASSERT_NO_FATAL_FAILURE(Purged({kMainPackage}, "package purge"));
  std::vector<std::string> ours{kPackageFolder, kSetupRule, kPackageRule, SetupLib64Manifest(),
                                "/usr/share/doc/zelcor-talkwand-web-adapter"};
  ours.insert(ours.end(), PackageManifests().begin(), PackageManifests().end());
  for (const std::string& path : ours) {
    EXPECT_FALSE(system_->Exists(path)) << path << " is left after the purge";
  }
}

const SetupCase kSetupCases[] = {{"same_version", ZK_SETUP_DIST_PACKAGE, ZK_PROJECT_VERSION},
                                 {"later_version", ZK_SETUP_UPDATE_PACKAGE, ZK_SETUP_UPDATE_VERSION}};

// The policy package, with or without a site's own policy files: a site's force-install list and
// its own Firefox policies.json make the install warn, naming each file, and keep their bytes;
// without them it is silent and our files are all there. The purge takes ours and only ours.
struct PolicyCase {
  const char* name;
  bool siteFiles;
};

void PrintTo(const PolicyCase& policy, std::ostream* out) {
  *out << policy.name;
}

class PolicyPackageTest : public PackageTest,
                          public ::testing::WithParamInterface<std::tuple<CachedSystem, PolicyCase>> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(SetUpOn(std::get<0>(GetParam()))); }
};

constexpr const char* kSiteChromiumPolicy = "/etc/chromium/policies/managed/site.json";
constexpr const char* kSiteChromiumText =
    "{\n  \"ExtensionInstallForcelist\": "
    "[\"abcdefghijklmnopabcdefghijklmnop;https://example.invalid/update.xml\"]\n}\n";
constexpr const char* kSiteFirefoxText = "{\n  \"policies\": {\n    \"DisableTelemetry\": true\n  }\n}\n";

TEST_P(PolicyPackageTest, ThePolicyPackageWarnsAboutASitesListsAndKeepsTheSitesFiles) {
  const PolicyCase& policyCase = std::get<1>(GetParam());
  ASSERT_NO_FATAL_FAILURE(ServedAndRead(CurrentRepository()));
  if (policyCase.siteFiles) {
    ASSERT_TRUE(testsupport::WriteFile(system_->System().Outside(kSiteChromiumPolicy), kSiteChromiumText));
    ASSERT_TRUE(testsupport::WriteFile(system_->System().Outside(kFirefoxPolicy), kSiteFirefoxText));
  }
  const FileList before = system_->Files();
  ASSERT_NO_FATAL_FAILURE(Installed({kPolicyPackage}, "policy package install"));
  std::vector<std::string> warnings;
  std::istringstream lines(lastOutput_);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(kWarning)) {
      warnings.push_back(line);
    }
  }
  if (policyCase.siteFiles) {
    for (const char* file : {kSiteChromiumPolicy, kFirefoxPolicy}) {
      EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                              [file](const std::string& line) { return line.find(file) != std::string::npos; }),
                1)
          << "no one warning naming " << file << "\n"
          << lastOutput_;
    }
    EXPECT_EQ(warnings.size(), 2U) << lastOutput_;
    EXPECT_EQ(ReadFile(system_->System().Outside(kSiteChromiumPolicy)), kSiteChromiumText);
    EXPECT_EQ(ReadFile(system_->System().Outside(kFirefoxPolicy)), kSiteFirefoxText);
  } else {
    EXPECT_TRUE(warnings.empty()) << lastOutput_;
    const std::optional<std::string> firefox =
        testsupport::ReadFileIfPresent(system_->System().Outside(kFirefoxPolicy));
    ASSERT_TRUE(firefox) << kFirefoxPolicy << " was not put in place";
    EXPECT_EQ(*firefox, ReadFile(system_->System().Outside(kShippedFirefoxPolicy)));
  }
  for (const std::string folder : kPolicyFolders) {
    EXPECT_TRUE(system_->Exists(folder + "/" + kOurPolicy)) << folder;
  }
  ExpectVerified(kPolicyPackage);

  ASSERT_NO_FATAL_FAILURE(Purged({kPolicyPackage, kMainPackage}, "policy and main package purge"));
  for (const std::string folder : kPolicyFolders) {
    EXPECT_FALSE(system_->Exists(folder + "/" + kOurPolicy)) << folder;
  }
  if (policyCase.siteFiles) {
    EXPECT_EQ(ReadFile(system_->System().Outside(kSiteChromiumPolicy)), kSiteChromiumText);
    EXPECT_EQ(ReadFile(system_->System().Outside(kFirefoxPolicy)), kSiteFirefoxText);
  } else {
    EXPECT_FALSE(system_->Exists(kFirefoxPolicy)) << "our Firefox policy stayed";
  }
  EXPECT_EQ(DescribeDifferences(before, system_->Files()), "") << "the purge left the system changed";
}

const PolicyCase kPolicyCases[] = {{"without_site_files", false}, {"with_site_files", true}};

INSTANTIATE_TEST_SUITE_P(Debian, PackageLifeTest, ::testing::ValuesIn(portability::SystemsToTest()), SystemName);
INSTANTIATE_TEST_SUITE_P(Debian, ResignedRepositoryTest,
                         ::testing::Combine(::testing::ValuesIn(portability::SystemsToTest()),
                                            ::testing::ValuesIn(kResignedCases)),
                         CaseName<ResignedCase>);
INSTANTIATE_TEST_SUITE_P(Debian, PackageTakeOverTest,
                         ::testing::Combine(::testing::ValuesIn(portability::SystemsToTest()),
                                            ::testing::ValuesIn(kSetupCases)),
                         CaseName<SetupCase>);
INSTANTIATE_TEST_SUITE_P(Debian, PolicyPackageTest,
                         ::testing::Combine(::testing::ValuesIn(portability::SystemsToTest()),
                                            ::testing::ValuesIn(kPolicyCases)),
                         CaseName<PolicyCase>);
// Without systems named there is nothing to run; the ordinary test run names none.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PackageLifeTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ResignedRepositoryTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PackageTakeOverTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PolicyPackageTest);

}  // namespace
}  // namespace packages
