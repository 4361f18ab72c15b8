#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "HostManifests.h"
#include "RecordingSetupContext.h"
#include "SetupTestEnvironment.h"
#include "ZelcorTalkWandWebAdapterSetup/AdapterRegistration.h"
#include "ZelcorTalkWandWebAdapterSetup/AdapterUninstaller.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "ZelcorTalkWandWebAdapterSetup/ProductIdentity.h"
#include "package/InstallLayout.h"

namespace setuptest {
namespace {

namespace fs = std::filesystem;
using setup::ProductIdentity;

// The machine folders the registration writes that may be a link: a browser's host folder, a
// browser's whole configuration folder, and a policy folder.
struct LinkPlace {
  const char* name;
  const char* link;  // below the prefix
  // What the registration writes through the link, relative to the link's target.
  const char* manifestBelow;  // empty: no manifest there
  const char* policyBelow;    // empty: no policy there
  bool firefox = false;       // the policy there is Firefox's
};
// ctest lists a case by its name rather than by its bytes.
void PrintTo(const LinkPlace& c, std::ostream* out) {
  *out << c.name;
}

const LinkPlace kLinkPlaces[] = {
    {"HostFolder", "/etc/opt/chrome/native-messaging-hosts", ".", ""},
    {"BrowserFolder", "/etc/chromium", "native-messaging-hosts", "policies/managed"},
    {"PolicyFolder", "/etc/opt/chrome/policies/managed", "", "."},
    {"FirefoxHostFolder", "/usr/lib/mozilla/native-messaging-hosts", ".", ""},
    {"FirefoxLibFolder", "/usr/lib", "mozilla/native-messaging-hosts", ""},
    {"FirefoxPolicyFolder", "/etc/firefox/policies", "", ".", true},
};

uid_t Nobody() {
  const passwd* entry = ::getpwnam("nobody");
  return entry != nullptr ? entry->pw_uid : 65534;
}

std::string ManifestName() {
  return std::string(ProductIdentity::NativeHostName()) + ".json";
}

// Every regular file below folder, links never followed.
std::vector<fs::path> FilesBelow(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && !it->is_symlink(error)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A machine of its own with an installed package, for per-machine registrations and uninstalls.
class MachineRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a per-machine install needs root";
    context_.flags.centralDeployment = 1;
    context_.flags.administrator = 1;
    // The installed package the registration names and the uninstall removes.
    ASSERT_TRUE(fs::create_directories(VersionFolder()));
    WriteFile(VersionFolder() / std::string(setup::PayloadTable::kAdapterFileName), "adapter");
    // The machine's copy of the device rule is made from the version folder's.
    WriteFile(VersionFolder() / std::string(setup::PayloadTable::kDeviceRuleFileName), "rule\n");
  }

  fs::path VersionFolder() const { return package::layout::PackageFolder(environment_.System("/opt")) / "1.2.3.4"; }
  // Where the administrator (or the attacker) keeps the folder a link leads to.
  fs::path Target() const { return environment_.System("/srv/elsewhere"); }

  // Makes link a link to Target(), owned with everything below it by owner; what stood at link
  // moves to the target first, as a move by hand would.
  void PlantLink(const fs::path& link, uid_t owner) {
    fs::create_directories(link.parent_path());
    fs::create_directories(Target().parent_path());
    if (fs::exists(fs::symlink_status(link))) {
      fs::rename(link, Target());
    } else {
      fs::create_directories(Target());
    }
    fs::create_directory_symlink(Target(), link);
    ChangeOwner(Target(), owner, owner);
    ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
  }

  int Register() const { return setup::AdapterRegistration(context_).RegisterAdapter(VersionFolder().string() + "/"); }
  int Uninstall() {
    context_.flags = {};
    context_.flags.uninstall = 1;
    context_.flags.administrator = 1;
    return setup::AdapterUninstaller(context_).UninstallAdapter();
  }
  // Nothing of ours below /etc or /usr: no manifest, no policy.
  void ExpectNothingWritten() const {
    EXPECT_EQ(FilesBelow(environment_.System("/etc")),
              (std::vector<fs::path>{environment_.System("/etc/group"), environment_.System("/etc/passwd")}));
    EXPECT_EQ(FilesBelow(environment_.System("/usr")), std::vector<fs::path>{});
  }

  SetupTestEnvironment environment_;
  RecordingSetupContext context_;
};

class MachineFolderLinkTest : public MachineRegistrationTest, public ::testing::WithParamInterface<LinkPlace> {
 protected:
  fs::path Link() const { return environment_.System(GetParam().link); }

  void ExpectOurManifestAndEntryBelowTarget() const {
    if (*GetParam().manifestBelow != '\0') {
      const fs::path manifest = Target() / GetParam().manifestBelow / ManifestName();
      EXPECT_EQ(ManifestPath(manifest), (VersionFolder() / "ZelcorTalkWandWebAdapter").string()) << manifest;
    }
    if (*GetParam().policyBelow != '\0') {
      std::string policy;
      for (const fs::path& file : FilesBelow(Target() / GetParam().policyBelow)) policy += ReadFile(file);
      const std::string ours = GetParam().firefox ? std::string(ProductIdentity::FirefoxAddonId())
                                                  : ProductIdentity::ForceInstallEntry(false);
      EXPECT_NE(policy.find(ours), std::string::npos) << policy;
    }
  }
};

TEST_P(MachineFolderLinkTest, ARootOwnedLinkIsTheAdministratorsChoiceForInstallAndUninstall) {
  PlantLink(Link(), 0);

  ASSERT_EQ(Register(), 0);
  ExpectOurManifestAndEntryBelowTarget();
  for (const fs::path& manifest : MachineManifests(environment_)) {
    EXPECT_FALSE(ManifestPath(manifest).empty()) << manifest;
  }

  EXPECT_EQ(Uninstall(), 0);
  EXPECT_TRUE(context_.statuses.empty()) << context_.statuses.front().first;
  EXPECT_FALSE(fs::exists(VersionFolder()));
  EXPECT_EQ(FilesBelow(Target()), std::vector<fs::path>{}) << "our manifest and our own policy file go";
  for (const fs::path& manifest : MachineManifests(environment_)) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(manifest))) << manifest;
  }
  EXPECT_TRUE(fs::is_symlink(Link())) << "the administrator's link stays";
}

TEST_P(MachineFolderLinkTest, ALinkAnotherUserPlantedIsRefusedBeforeAnythingIsWritten) {
  PlantLink(Link(), Nobody());

  EXPECT_LT(Register(), 0);
  EXPECT_EQ(FilesBelow(Target()), std::vector<fs::path>{});
  ExpectNothingWritten();
}

TEST_P(MachineFolderLinkTest, AFolderSwappedForAnotherUsersLinkMakesTheUninstallRefuseBeforeAnythingGoes) {
  ASSERT_EQ(Register(), 0);
  PlantLink(Link(), Nobody());
  const std::vector<fs::path> targetFiles = FilesBelow(Target());
  ASSERT_FALSE(targetFiles.empty());

  EXPECT_NE(Uninstall(), 0);
  ASSERT_EQ(context_.statuses.size(), 1U);
  EXPECT_EQ(context_.statuses[0].first, *GetParam().manifestBelow != '\0' ? "T9015" : "T9017");
  EXPECT_EQ(FilesBelow(Target()), targetFiles);
  EXPECT_TRUE(fs::exists(VersionFolder() / "ZelcorTalkWandWebAdapter"))
      << "the adapter stays while the manifests naming it cannot go";
}

INSTANTIATE_TEST_SUITE_P(Places, MachineFolderLinkTest, ::testing::ValuesIn(kLinkPlaces),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A folder of the chain that another user owns, or that others may write, is refused as a link is.
struct UnsafeFolder {
  const char* name;
  const char* folder;
  uid_t owner;
  gid_t group;
  mode_t mode;
};
void PrintTo(const UnsafeFolder& c, std::ostream* out) {
  *out << c.name;
}

class UnsafeMachineFolderTest : public MachineRegistrationTest, public ::testing::WithParamInterface<UnsafeFolder> {};

TEST_P(UnsafeMachineFolderTest, IsRefusedBeforeAnythingIsWritten) {
  const fs::path folder = environment_.System(GetParam().folder);
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), GetParam().owner, GetParam().group), 0);
  fs::permissions(folder, fs::perms(GetParam().mode));

  EXPECT_LT(Register(), 0);
  ExpectNothingWritten();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnsafeMachineFolderTest,
    ::testing::Values(UnsafeFolder{"OwnedByAnother", "/etc/opt/edge", Nobody(), 0, 0755},
                      UnsafeFolder{"WritableByAll", "/etc/opt", 0, 0, 0777},
                      UnsafeFolder{"WritableByAllWithStickyBit", "/etc/chromium/policies", 0, 0, 01777},
                      UnsafeFolder{"WritableByAnotherGroup", "/etc/opt/chrome", 0, Nobody(), 0775},
                      UnsafeFolder{"FirefoxFolderOwnedByAnother", "/usr/lib/mozilla", Nobody(), 0, 0755},
                      UnsafeFolder{"FirefoxPolicyWritableByAll", "/etc/firefox", 0, 0, 0777},
                      UnsafeFolder{"ThePrefixItselfWritableByAll", "/", 0, 0, 0777}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(MachineRegistrationTest, ARootOwnedLinkIntoAnotherUsersFolderIsRefused) {
  // root made the link, but the folder it leads to is someone else's to change at any time.
  PlantLink(environment_.System("/etc/opt/edge/native-messaging-hosts"), Nobody());
  ASSERT_EQ(::lchown(environment_.System("/etc/opt/edge/native-messaging-hosts").c_str(), 0, 0), 0);

  EXPECT_LT(Register(), 0);
  EXPECT_EQ(FilesBelow(Target()), std::vector<fs::path>{});
  ExpectNothingWritten();
}

TEST_F(MachineRegistrationTest, ARootOwnedLinkToALinkOfAnotherUserIsRefused) {
  // The first link is root's, the second on the way is not.
  const fs::path hop = environment_.System("/srv/hop");
  PlantLink(hop, Nobody());
  fs::create_directories(environment_.System("/etc/opt"));
  fs::create_directory_symlink(hop, environment_.System("/etc/opt/chrome"));

  EXPECT_LT(Register(), 0);
  EXPECT_EQ(FilesBelow(Target()), std::vector<fs::path>{});
  ExpectNothingWritten();
}

}  // namespace
}  // namespace setuptest
