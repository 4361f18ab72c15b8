/*
 * Runs machine-wide installs and uninstalls as root, then compares the files, modes, owners,
 * policies, statuses and return codes they leave with what is expected. The base fixture first
 * plants another administrator's Chrome and Firefox policies, so the cases can also prove that
 * foreign settings survive. A case usually installs through InstallWith, resets the flags of the
 * same context to an uninstall and runs AdapterUninstaller on it. Statuses collect in that shared
 * context, so they are cleared before the uninstall whose reports are checked. The derived
 * fixtures repeat one such run with a different blocked path, locked file or policy text for each
 * parameter.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "HostManifests.h"
#include "ImmutableFile.h"
#include "RecordingSetupContext.h"
#include "SetupTestEnvironment.h"
#include "TestPackage.h"
#include "ZelcorTalkWandWebAdapterSetup/AdapterUninstaller.h"
#include "ZelcorTalkWandWebAdapterSetup/InstallLayout.h"
#include "ZelcorTalkWandWebAdapterSetup/PayloadTable.h"
#include "ZelcorTalkWandWebAdapterSetup/PerUserCleanup.h"
#include "ZelcorTalkWandWebAdapterSetup/ProductIdentity.h"

namespace setuptest {
namespace {

using setup::PayloadTable;
using setup::ProductIdentity;

// A forced-install entry that is not ours. Cases search the policy text for exactly this string to
// show that it survives both the install and the uninstall.
constexpr char kForeignEntry[] = "aaaabbbbccccddddeeeeffffgggghhhh;https://example.org/updates/manifest.xml";
// Another administrator's Firefox policies: one of their own, every other add-on blocked.
constexpr char kFirefoxSitePolicy[] = R"({
  "policies": {
    "DisableTelemetry": true,
    "ExtensionSettings": {
      "*": { "installation_mode": "blocked" }
    }
  }
}
)";

// What Firefox makes of the policy file's entry for an add-on: its mode and install URL.
std::pair<std::string, std::string> FirefoxAddonSettings(const std::string& text, const std::string& addon) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) return {};
  // The root is not const, so a missing member is created as null and reads as an empty string. An
  // add-on without an entry therefore gives the same pair of empty strings as text that does not
  // parse.
  const Json::Value& entry = root["policies"]["ExtensionSettings"][addon];
  return {entry["installation_mode"].asString(), entry["install_url"].asString()};
}

class PerMachineInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the cases can count on root when
    // they change owners or lock files.
    if (::geteuid() != 0) GTEST_SKIP() << "a per-machine install needs root";
    ASSERT_TRUE(package_.Valid());
    // These two flags set the installs here apart from the per-user ones, which run with the
    // context's default flags. The uninstall cases clear them and set administrator again.
    context_.flags.centralDeployment = 1;
    context_.flags.administrator = 1;
    // Another administrator's forced extension, with a policy of its own beside it.
    WriteFile(
        ChromePolicy() / "corporate.json",
        std::string("{\n  \"HomepageLocation\": \"https://example.org/\",\n  \"ExtensionInstallForcelist\": [\"") +
            kForeignEntry + "\"]\n}\n");
    WriteFile(FirefoxPolicy(), kFirefoxSitePolicy);
  }

  std::filesystem::path PackageFolder() const { return environment_.System("/opt/Zelcor/ZelcorTalkWandWebAdapter"); }
  std::filesystem::path ChromePolicy() const { return environment_.System("/etc/opt/chrome/policies/managed"); }
  std::filesystem::path FirefoxPolicy() const { return environment_.System("/etc/firefox/policies/policies.json"); }
  // Every file of the managed policy folders with its bytes.
  std::map<std::filesystem::path, std::string> PolicyFiles() const {
    // The map is ordered by path, so two snapshots are equal only if the same files hold the same
    // bytes; an added, lost or rewritten file shows up. Firefox's policies.json is not among these
    // folders and is compared separately.
    std::map<std::filesystem::path, std::string> files;
    for (const char* folder :
         {"/etc/opt/chrome/policies/managed", "/etc/chromium/policies/managed", "/etc/opt/edge/policies/managed"}) {
      for (const std::string& name : Listing(environment_.System(folder))) {
        files[environment_.System(folder) / name] = ReadFile(environment_.System(folder) / name);
      }
    }
    return files;
  }
  // Joins the files so that one search finds an entry in whichever browser's policy it stands.
  // Finding nothing here means that none of the three folders holds it.
  std::string AllPolicyText() const {
    std::string text;
    for (const auto& [file, content] : PolicyFiles()) text += content;
    return text;
  }

  // Members are constructed in the order of their declaration, and package_ takes its folder from
  // environment_, so environment_ has to stay in front.
  SetupTestEnvironment environment_;
  TestPackage package_{environment_.Path(), "machine"};
  RecordingSetupContext context_;
};

// A per-user installation with its browser registrations, owned by its user as they would be.
void PlantPerUserInstall(const std::filesystem::path& home, uid_t uid) {
  const std::filesystem::path version = home / ".local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.0.0.0";
  WriteFile(version / "ZelcorTalkWandWebAdapter", "adapter");
  WriteFile(version / "Zelcor.TalkWand/.keep", "");
  for (const std::filesystem::path& manifest : UserManifests(home)) WriteFile(manifest, "{}");
  // The browser's own file, planted as a counterpart to the manifests: a cleanup that took the
  // whole browser folder would lose it.
  WriteFile(home / ".config/chromium/Default/Preferences", "{}");
  // Root has written all of this, so the owner is changed last. Whatever a case adds to the home
  // afterwards stays root's until it is given away as well, as the cases do with their links.
  ChangeOwner(home, uid, uid);
}

TEST_F(PerMachineInstallTest, UninstallWithoutAnInstallationLeavesAnEmptyZelcorFolder) {
  // SetUp has asked for a central install; clearing all flags first leaves nothing but the
  // uninstall and the administrator's rights set below.
  context_.flags = {};
  context_.flags.uninstall = 1;
  context_.flags.administrator = 1;
  // The run prepares the machine's folders first, then removes the package folder again.
  ASSERT_EQ(setup::InstallLayout(context_).PrepareInstallFolder(1, 2, 3, 4), 0);
  EXPECT_TRUE(std::filesystem::is_directory(PackageFolder() / "1.2.3.4/Grundig.HIDMicCtrl"));
  EXPECT_EQ(setup::AdapterUninstaller(context_).UninstallAdapter(), 0);
  EXPECT_TRUE(context_.statuses.empty());
  EXPECT_TRUE(Listing(environment_.System("/opt/Zelcor")).empty());
  // Nobody's per-user installation is touched by an uninstall.
  EXPECT_FALSE(std::filesystem::exists(environment_.Home() / ".local/share/Temp/regKey.log"));
}

TEST_F(PerMachineInstallTest, RemovesEveryUsersInstallThenInstallsForAllWithoutTouchingWhatUsersLinkedTo) {
  const uid_t firstUid = 61001;
  std::vector<std::filesystem::path> homes;
  for (int i = 0; i < 3; ++i) {
    const uid_t uid = firstUid + static_cast<uid_t>(i);
    // The users get consecutive ids: user0 is 61001, user1 is 61002 and user2 is 61003. The later
    // owner changes with firstUid + 1 and firstUid + 2 rely on this.
    homes.push_back(environment_.AddUser("user" + std::to_string(i), uid));
    PlantPerUserInstall(homes.back(), uid);
  }
  // The third user links from inside their installation to a folder they may write outside their
  // home; the second makes their browser's host folder a link into a folder of root's.
  const std::filesystem::path victim = environment_.Path() / "victim";
  WriteFile(victim / "precious", "keep");
  // The folder belongs to the third user, 61003, so that user's rights would be enough to empty
  // it. Only a removal that deletes the link itself, without descending through it, keeps the file
  // inside.
  ChangeOwner(victim, firstUid + 2, firstUid + 2);
  std::filesystem::create_directory_symlink(
      victim, homes[2] / ".local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.0.0.0/link");
  const std::filesystem::path rootsHosts = environment_.Path() / "roots-hosts";
  const std::string manifestName = std::string(ProductIdentity::NativeHostName()) + ".json";
  // It bears the name of the host manifest, so a removal that goes through the second user's link
  // would hit exactly this file.
  WriteFile(rootsHosts / manifestName, "root's");
  // The planted folder has to go first, because a link cannot be created under a name that is
  // taken.
  std::filesystem::remove_all(homes[1] / ".config/chromium/NativeMessagingHosts");
  std::filesystem::create_directory_symlink(rootsHosts, homes[1] / ".config/chromium/NativeMessagingHosts");
  // lchown changes the link itself. A plain chown would follow it and hand root's folder to the
  // user, and the check on root's file would then prove nothing.
  ASSERT_EQ(::lchown((homes[1] / ".config/chromium/NativeMessagingHosts").c_str(), firstUid + 1, firstUid + 1), 0);
  std::filesystem::remove_all(homes[1] / ".mozilla/native-messaging-hosts");
  std::filesystem::create_directory_symlink(rootsHosts, homes[1] / ".mozilla/native-messaging-hosts");
  ASSERT_EQ(::lchown((homes[1] / ".mozilla/native-messaging-hosts").c_str(), firstUid + 1, firstUid + 1), 0);
  // The running user's own per-user registration goes as well.
  for (const std::filesystem::path& manifest : UserManifests(environment_.Home())) WriteFile(manifest, "{}");

  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);

  for (const std::filesystem::path& home : homes) {
    EXPECT_FALSE(std::filesystem::exists(home / ".local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter")) << home;
    // The cleanup ends at the package folder; the Zelcor folder above it stays in each home.
    EXPECT_TRUE(std::filesystem::exists(home / ".local/share/Programs/Zelcor")) << home;
    EXPECT_TRUE(std::filesystem::exists(home / ".config/chromium/Default/Preferences")) << home;
  }
  // The first user has no links and stands for the ordinary case. For the second user, exists()
  // would follow the link to root's file, which has to remain.
  for (const std::filesystem::path& manifest : UserManifests(homes[0])) EXPECT_FALSE(std::filesystem::exists(manifest));
  for (const std::filesystem::path& manifest : UserManifests(environment_.Home())) {
    EXPECT_FALSE(std::filesystem::exists(manifest)) << manifest;
  }
  EXPECT_EQ(ReadFile(victim / "precious"), "keep");
  EXPECT_EQ(ReadFile(rootsHosts / manifestName), "root's");
  // Every step is logged in the running user's private Temp folder.
  const std::string log = ReadFile(environment_.Home() / ".local/share/Temp/regKey.log");
  EXPECT_NE(log.find("Delete adapter from registry\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Update registry of user user0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Removed " + UserManifests(homes[0])[0].string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Update current user registry\n"), std::string::npos) << log;

  // The machine's installation: root's files, writable by root alone.
  const std::filesystem::path versionFolder = PackageFolder() / "1.2.3.4";
  // The context keeps its folder with a trailing slash, so the texts are compared with the slash
  // as part of the expectation.
  EXPECT_EQ(context_.installFolder.string(), versionFolder.string() + "/");
  for (const std::filesystem::path& folder :
       {environment_.System("/opt/Zelcor"), PackageFolder(), versionFolder, versionFolder / "Philips.SpeechMike"}) {
    EXPECT_EQ(ModeOf(folder), 0755U) << folder;
  }
  for (const setup::PayloadFile& entry : PayloadTable::Groups()[0].files) {
    const std::filesystem::path file = versionFolder / std::string(entry.name);
    struct stat info {};
    // Stops the case if the file is missing, as the checks that follow would only compare a zeroed
    // structure.
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_uid, 0U) << file;
    EXPECT_EQ(info.st_gid, 0U) << file;
    // st_mode also holds the file type. The mask drops it and keeps the permission, setuid, setgid
    // and sticky bits: 0100755 becomes 0755.
    EXPECT_EQ(info.st_mode & 07777, entry.mode) << file;
    EXPECT_EQ(ReadFile(file), ReadFile(package_.Source(entry.resourceId))) << file;
  }
  // A per-user install writes 0 in this place. The text has no line end, and the comparison covers
  // the whole file.
  EXPECT_EQ(ReadFile(versionFolder / "AdapterAutoUpdate.cfg"), "AdminSetup = 1");
  for (const std::filesystem::path& manifest : MachineManifests(environment_)) {
    EXPECT_EQ(ManifestPath(manifest), (versionFolder / "ZelcorTalkWandWebAdapter").string()) << manifest;
  }
  EXPECT_EQ(ReadFile(environment_.System("/usr/lib/mozilla/native-messaging-hosts") /
                     (std::string(ProductIdentity::NativeHostName()) + ".json")),
            FirefoxManifestText(versionFolder / "ZelcorTalkWandWebAdapter"));
  // The device rule for every user's session, where udev reads an administrator's rules.
  const std::filesystem::path rule = environment_.System("/etc/udev/rules.d/70-zelcor-dictation.rules");
  EXPECT_EQ(ReadFile(rule), ReadFile(package_.Source(PayloadTable::kDeviceRuleId)));
  EXPECT_EQ(ModeOf(rule), 0644U);
  EXPECT_EQ(Listing(rule.parent_path()), std::vector<std::string>{"70-zelcor-dictation.rules"}) << "no temporary left";

  // Ours added once, the other administrator's entry and policy kept in their order.
  const std::string corporate = ReadFile(ChromePolicy() / "corporate.json");
  // The argument chooses the extension: false gives the regular one's entry, true the alpha one's,
  // which must not appear until its flag is set.
  const std::string ours = ProductIdentity::ForceInstallEntry(false);
  EXPECT_NE(corporate.find("HomepageLocation"), std::string::npos) << corporate;
  ASSERT_NE(corporate.find(kForeignEntry), std::string::npos) << corporate;
  EXPECT_LT(corporate.find(kForeignEntry), corporate.find(ours)) << corporate;
  EXPECT_NE(AllPolicyText().find(ours), std::string::npos);
  EXPECT_EQ(AllPolicyText().find(ProductIdentity::ForceInstallEntry(true)), std::string::npos);
  // Firefox's: our add-on forced in beside the other administrator's settings.
  const std::string firefox = ReadFile(FirefoxPolicy());
  EXPECT_EQ(FirefoxAddonSettings(firefox, ZK_FIREFOX_ADDON_ID),
            std::make_pair(std::string("force_installed"), std::string(ZK_FIREFOX_ADDON_INSTALL_URL)));
  EXPECT_EQ(FirefoxAddonSettings(firefox, "*").first, "blocked") << firefox;
  // The search text includes the single space after the colon, so it depends on how the file is
  // written as well as on the value.
  EXPECT_NE(firefox.find("\"DisableTelemetry\": true"), std::string::npos) << firefox;
  EXPECT_EQ(ModeOf(FirefoxPolicy()), 0644U);

  // A second run changes nothing.
  const std::map<std::filesystem::path, std::string> policyBefore = PolicyFiles();
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  EXPECT_EQ(PolicyFiles(), policyBefore);
  EXPECT_EQ(ReadFile(FirefoxPolicy()), firefox);

  // With the alpha flag the alpha extension is forced in addition.
  context_.flags.installAlphaExtension = 1;
  // This run starts from a machine that is already set up, so the alpha entry has to join the
  // existing ones without replacing them.
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  const std::string withAlpha = AllPolicyText();
  EXPECT_NE(withAlpha.find(ProductIdentity::ForceInstallEntry(true)), std::string::npos) << withAlpha;
  EXPECT_NE(withAlpha.find(ours), std::string::npos) << withAlpha;
  EXPECT_NE(withAlpha.find(kForeignEntry), std::string::npos) << withAlpha;
}

TEST_F(PerMachineInstallTest, AHomeOfAnotherUserInTheEnvironmentIsCleanedWithThatUsersRights) {
  // Root started through sudo may keep the caller's HOME: a link the caller put there must not
  // lead root's removal into a folder of root's.
  const uid_t uid = 61011;
  const std::filesystem::path home = environment_.AddUser("caller", uid);
  PlantPerUserInstall(home, uid);
  const std::filesystem::path rootsHosts = environment_.Path() / "roots-hosts";
  const std::string manifestName = std::string(ProductIdentity::NativeHostName()) + ".json";
  WriteFile(rootsHosts / manifestName, "root's");
  // Makes room for the link. The other browsers' folders in this home stay real, so the same run
  // also meets ordinary manifests.
  std::filesystem::remove_all(home / ".config/google-chrome/NativeMessagingHosts");
  std::filesystem::create_directory_symlink(rootsHosts, home / ".config/google-chrome/NativeMessagingHosts");
  ASSERT_EQ(::lchown((home / ".config/google-chrome/NativeMessagingHosts").c_str(), uid, uid), 0);
  ::setenv("HOME", home.c_str(), 1);

  setup::PerUserCleanup(context_).RunRegistryCleanupScript();
  EXPECT_EQ(ReadFile(rootsHosts / manifestName), "root's");
  // Shows that the cleanup did work in this home: root's file above was not spared merely because
  // the home was skipped.
  EXPECT_FALSE(std::filesystem::exists(home / ".config/chromium/NativeMessagingHosts" / manifestName));
}

TEST_F(PerMachineInstallTest, AUserInstallThatCannotBeRemovedIsReportedAndTheMachineInstallGoesOn) {
  const uid_t uid = 61021;
  const std::filesystem::path home = environment_.AddUser("stuck", uid);
  PlantPerUserInstall(home, uid);
  // Permission bits do not hold root back, but the immutable flag does: deleting such a file fails
  // with EPERM even for root. That makes the failure certain under the rights these cases need.
  ImmutableFile locked(home / ".local/share/Programs/Zelcor/ZelcorTalkWandWebAdapter/1.0.0.0/ZelcorTalkWandWebAdapter");
  if (!locked.Valid()) GTEST_SKIP() << "this file system keeps no immutable flag";

  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  ASSERT_FALSE(context_.statuses.empty());
  // The status text is the text id, a space and the system's reason, which for EPERM reads "T9016
  // Operation not permitted" in the C locale.
  EXPECT_EQ(context_.statuses[0].first, std::string("T9016 ") + std::strerror(EPERM));
  EXPECT_TRUE(std::filesystem::exists(PackageFolder() / "1.2.3.4/ZelcorTalkWandWebAdapter"));
  // The user's registrations went all the same.
  for (const std::filesystem::path& manifest : UserManifests(home)) EXPECT_FALSE(std::filesystem::exists(manifest));
}

// A user's host manifest that cannot be removed, in another user's home (removed with that
// user's rights) or the running user's own.
class UnremovableUserManifestTest : public PerMachineInstallTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnremovableUserManifestTest, IsLoggedWithTheSystemsReasonAndReported) {
  const bool ownHome = GetParam();
  // With true the manifest lies in the running user's home, owned by uid 0; with false it lies in
  // the home of a new user with uid 61031.
  const std::filesystem::path home = ownHome ? environment_.Home() : environment_.AddUser("kept", 61031);
  PlantPerUserInstall(home, ownHome ? 0 : 61031);
  const std::filesystem::path manifest = UserManifests(home)[1];
  // Only the second manifest is locked. The first stays removable and shows at the end that one
  // failure does not stop the others.
  ImmutableFile locked(manifest);
  if (!locked.Valid()) GTEST_SKIP() << "this file system keeps no immutable flag";

  setup::PerUserCleanup cleanup(context_);
  // Both steps run for either parameter, so the same body covers another user's home and the
  // running user's own.
  cleanup.RemovePerUserRegistrations();
  cleanup.RunRegistryCleanupScript();

  const std::string log = ReadFile(environment_.Home() / ".local/share/Temp/regKey.log");
  EXPECT_NE(log.find("Could not remove " + manifest.string() + ": " + std::strerror(EPERM) + "\n"), std::string::npos)
      << log;
  ASSERT_FALSE(context_.statuses.empty());
  // This status carries the text id alone and an empty second part; the path and the system's
  // reason are found in the log.
  EXPECT_EQ(context_.statuses[0], std::make_pair(std::string("T9015"), std::string()));
  EXPECT_TRUE(std::filesystem::exists(manifest));
  // The other browsers' manifests went all the same.
  EXPECT_FALSE(std::filesystem::exists(UserManifests(home)[0]));
}

INSTANTIATE_TEST_SUITE_P(Homes, UnremovableUserManifestTest, ::testing::Bool(),
                         [](const auto& testInfo) { return testInfo.param ? "OwnHome" : "AnotherUsersHome"; });

// Where the registration cannot write: a file in place of a folder it needs.
struct BlockedRegistration {
  const char* blocked;
  // The return value expected of the install: -13 in the vivaldi and mozilla rows, -18 in the two
  // policy rows and -19 in the udev row.
  int expected;
};
// ctest lists a case by the path it blocks rather than by its bytes.
void PrintTo(const BlockedRegistration& c, std::ostream* out) {
  *out << c.blocked;
}

class RegistrationFailureTest : public PerMachineInstallTest,
                                public ::testing::WithParamInterface<BlockedRegistration> {};

TEST_P(RegistrationFailureTest, ReturnsItsCodeWithPayloadAndConfigurationInPlace) {
  // A file under the name of a needed folder stops even root, whom a read-only folder would not.
  // In the policies.json row it instead replaces the fixture's policy with text that does not
  // parse.
  WriteFile(environment_.System(GetParam().blocked), "not a folder");
  EXPECT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), GetParam().expected);
  // Payload and configuration are expected to be there although the install failed: a failed
  // registration does not undo them.
  EXPECT_EQ(ReadFile(PackageFolder() / "1.2.3.4/AdapterAutoUpdate.cfg"), "AdminSetup = 1");
  EXPECT_TRUE(std::filesystem::exists(PackageFolder() / "1.2.3.4/ZelcorTalkWandWebAdapter"));
}

INSTANTIATE_TEST_SUITE_P(Blocked, RegistrationFailureTest,
                         ::testing::Values(BlockedRegistration{"/etc/opt/vivaldi", -13},
                                           BlockedRegistration{"/usr/lib/mozilla", -13},
                                           BlockedRegistration{"/etc/chromium/policies", -18},
                                           // No strict JSON: left alone, and the install says so.
                                           BlockedRegistration{"/etc/firefox/policies/policies.json", -18},
                                           BlockedRegistration{"/etc/udev/rules.d", -19}),
                         // "/etc/opt/vivaldi" is etc_opt_vivaldi.
                         [](const ::testing::TestParamInfo<BlockedRegistration>& row) {
                           std::string name;
                           // The + 1 skips the leading slash, so that no name begins with an
                           // underscore: "/etc/firefox/policies/policies.json" becomes
                           // etc_firefox_policies_policies_json.
                           for (const char c : std::string(row.param.blocked + 1)) {
                             // isalnum is undefined for negative values, which a plain char can
                             // have; the cast keeps the argument in range.
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

TEST_F(PerMachineInstallTest, UninstallRemovesExactlyWhatWasOurs) {
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  // The first run forced the regular extension alone. This one adds the alpha entry, so the
  // uninstall has two entries of ours to take out.
  context_.flags.installAlphaExtension = 1;
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  // Another version's folder without an adapter and a stray file: the whole package folder goes.
  WriteFile(PackageFolder() / "1.0.0.0/leftover.log", "log");
  WriteFile(PackageFolder() / "notes.txt", "notes");
  // A user's own registration is not the machine uninstall's business.
  for (const std::filesystem::path& manifest : UserManifests(environment_.Home())) WriteFile(manifest, "{}");
  // Nor are the administrator's other udev rules.
  const std::filesystem::path rules = environment_.System("/etc/udev/rules.d");
  WriteFile(rules / "50-scanner.rules", "scanner");

  // This also clears the alpha flag: the uninstall has to remove the alpha entry without being
  // told that it was installed.
  context_.flags = {};
  context_.flags.uninstall = 1;
  context_.flags.administrator = 1;
  context_.statuses.clear();
  EXPECT_EQ(setup::AdapterUninstaller(context_).UninstallAdapter(), 0);
  EXPECT_TRUE(context_.statuses.empty());
  EXPECT_FALSE(std::filesystem::exists(PackageFolder()));
  EXPECT_EQ(Listing(rules), std::vector<std::string>{"50-scanner.rules"});
  EXPECT_TRUE(std::filesystem::is_directory(environment_.System("/opt/Zelcor")));
  for (const std::filesystem::path& manifest : MachineManifests(environment_)) {
    EXPECT_FALSE(std::filesystem::exists(manifest)) << manifest;
    // The manifest goes but its folder stays, since other programs register their hosts in the
    // same place.
    EXPECT_TRUE(std::filesystem::is_directory(manifest.parent_path())) << manifest;
  }
  for (const std::filesystem::path& manifest : UserManifests(environment_.Home())) {
    EXPECT_TRUE(std::filesystem::exists(manifest));
  }
  const std::string policy = AllPolicyText();
  EXPECT_EQ(policy.find(ProductIdentity::ForceInstallEntry(false)), std::string::npos) << policy;
  EXPECT_EQ(policy.find(ProductIdentity::ForceInstallEntry(true)), std::string::npos) << policy;
  EXPECT_NE(ReadFile(ChromePolicy() / "corporate.json").find(kForeignEntry), std::string::npos);
  EXPECT_NE(ReadFile(ChromePolicy() / "corporate.json").find("HomepageLocation"), std::string::npos);
  // Compared byte for byte, so our entry has to come out without the rest being formatted anew,
  // down to the one-line object under "*".
  EXPECT_EQ(ReadFile(FirefoxPolicy()), kFirefoxSitePolicy) << "only our add-on's entry goes";

  // Nothing left to remove: success again.
  EXPECT_EQ(setup::AdapterUninstaller(context_).UninstallAdapter(), 0);
}

// A registration file the uninstall cannot remove once the package folder is gone.
struct UnremovableRegistration {
  const char* name;
  const char* folder;  // on the machine
  const char* file;    // in it; empty: the host manifest
  // T9015 goes with the host manifests, T9017 with the policy files and T9016 with the device
  // rule.
  const char* text;    // the status text shown
};

// gtest finds this overload through the argument's type, so it has to stay in the same namespace
// as the struct.
void PrintTo(const UnremovableRegistration& registration, std::ostream* out) {
  *out << registration.name;
}

class UnremovableRegistrationTest : public PerMachineInstallTest,
                                    public ::testing::WithParamInterface<UnremovableRegistration> {};

TEST_P(UnremovableRegistrationTest, UninstallReturnsTheSystemsCodeWithItsText) {
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  const std::string file = *GetParam().file != '\0' ? std::string(GetParam().file)
                                                    : std::string(ProductIdentity::NativeHostName()) + ".json";
  const std::filesystem::path path = environment_.System(GetParam().folder) / file;
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  // Locked only after the install, which has to write the file itself. For the site's
  // corporate.json the lock prevents an edit rather than a deletion, since only our entry is to
  // leave it.
  ImmutableFile locked(path);
  if (!locked.Valid()) GTEST_SKIP() << "this file system keeps no immutable flag";

  context_.flags = {};
  context_.flags.uninstall = 1;
  context_.flags.administrator = 1;
  context_.statuses.clear();
  // The uninstall passes on the system's positive error number, unlike the install with its
  // negative codes.
  EXPECT_EQ(setup::AdapterUninstaller(context_).UninstallAdapter(), EPERM);
  ASSERT_EQ(context_.statuses.size(), 1U);
  EXPECT_EQ(context_.statuses[0], std::make_pair(std::string(GetParam().text), std::string()));
  // The package folder is gone all the same: a registration that stays does not bring it back.
  EXPECT_FALSE(std::filesystem::exists(PackageFolder()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnremovableRegistrationTest,
    ::testing::Values(
        UnremovableRegistration{"HostManifest", "/etc/chromium/native-messaging-hosts", "", "T9015"},
        UnremovableRegistration{"OurPolicyFile", "/etc/chromium/policies/managed", "0-zelcor_talkwand_web_adapter.json",
                                "T9017"},
        UnremovableRegistration{"SitesPolicyFile", "/etc/opt/chrome/policies/managed", "corporate.json", "T9017"},
        UnremovableRegistration{"DeviceRule", "/etc/udev/rules.d", "70-zelcor-dictation.rules", "T9016"},
        UnremovableRegistration{"FirefoxManifest", "/usr/lib/mozilla/native-messaging-hosts", "", "T9015"},
        UnremovableRegistration{"FirefoxPolicyFile", "/etc/firefox/policies", "policies.json", "T9017"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(PerMachineInstallTest, UninstallThatCannotRemoveAFileReportsItAndKeepsRegistrationAndPolicy) {
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  const std::map<std::filesystem::path, std::string> policyBefore = PolicyFiles();
  // One locked file inside the version folder is enough to keep that folder from being removed.
  ImmutableFile locked(PackageFolder() / "1.2.3.4/ZelcorTalkWandWebAdapter.ini");
  if (!locked.Valid()) GTEST_SKIP() << "this file system keeps no immutable flag";

  context_.flags = {};
  context_.flags.uninstall = 1;
  context_.flags.administrator = 1;
  context_.statuses.clear();
  EXPECT_EQ(setup::AdapterUninstaller(context_).UninstallAdapter(), EPERM);
  ASSERT_EQ(context_.statuses.size(), 1U);
  EXPECT_EQ(context_.statuses[0].first, std::string("T9016 ") + std::strerror(EPERM));
  EXPECT_TRUE(std::filesystem::exists(PackageFolder() / "1.2.3.4/ZelcorTalkWandWebAdapter.ini"));
  // The package folder comes first, and a failure there ends the run before manifests and policies
  // are touched. In UnremovableRegistrationTest the folder is already gone when a registration
  // fails.
  for (const std::filesystem::path& manifest : MachineManifests(environment_)) {
    EXPECT_TRUE(std::filesystem::exists(manifest)) << manifest;
  }
  EXPECT_EQ(PolicyFiles(), policyBefore);
}

// Firefox reads /usr/lib64's folder on distributions that have one, besides /usr/lib's.
class FirefoxMachineFoldersTest : public PerMachineInstallTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FirefoxMachineFoldersTest, EveryFolderFirefoxReadsGetsItsManifestAndLosesItOnUninstall) {
  const bool lib64 = GetParam();
  // Made before the install, because the second manifest is expected only where this folder
  // already exists.
  if (lib64) std::filesystem::create_directories(environment_.System("/usr/lib64"));
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  const std::string name = std::string(ProductIdentity::NativeHostName()) + ".json";
  std::vector<std::filesystem::path> manifests = {environment_.System("/usr/lib/mozilla/native-messaging-hosts") /
                                                  name};
  if (lib64) manifests.push_back(environment_.System("/usr/lib64/mozilla/native-messaging-hosts") / name);
  for (const std::filesystem::path& manifest : manifests) {
    EXPECT_EQ(ReadFile(manifest), FirefoxManifestText(PackageFolder() / "1.2.3.4/ZelcorTalkWandWebAdapter"))
        << manifest;
    EXPECT_EQ(ModeOf(manifest), 0644U) << manifest;
    EXPECT_EQ(Listing(manifest.parent_path()), std::vector<std::string>{name}) << "no temporary left";
    // Climbs from the manifest's folder to /usr, which is not checked itself. For the first
    // manifest that is native-messaging-hosts, then mozilla, then lib.
    for (std::filesystem::path folder = manifest.parent_path(); folder != environment_.System("/usr");
         folder = folder.parent_path()) {
      EXPECT_EQ(ModeOf(folder), 0755U) << folder;
    }
  }
  EXPECT_EQ(std::filesystem::exists(environment_.System("/usr/lib64")), lib64) << "no lib64 made where none was";

  // Replaced whole by the next install, so that a browser never reads a part.
  const ino_t before = [&manifests] {
    // The inode number tells a file put in place of the old one from a file rewritten in place. It
    // is 0 if the manifest cannot be examined.
    struct stat info {};
    return ::stat(manifests[0].c_str(), &info) == 0 ? info.st_ino : 0;
  }();
  WriteFile(manifests[0], "{\"stale\": true}");
  ASSERT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), 0);
  struct stat after {};
  ASSERT_EQ(::stat(manifests[0].c_str(), &after), 0);
  // A new file made beside the old one and renamed over it has another number, while writing into
  // the old one would have kept it.
  EXPECT_NE(after.st_ino, before);
  EXPECT_EQ(ReadFile(manifests[0]), FirefoxManifestText(PackageFolder() / "1.2.3.4/ZelcorTalkWandWebAdapter"));

  context_.flags = {};
  context_.flags.uninstall = 1;
  context_.flags.administrator = 1;
  EXPECT_EQ(setup::AdapterUninstaller(context_).UninstallAdapter(), 0);
  for (const std::filesystem::path& manifest : manifests) {
    // symlink_status does not follow links, so even a dangling link left under this name would
    // count as a leftover.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(manifest))) << manifest;
  }
}

INSTANTIATE_TEST_SUITE_P(Lib64, FirefoxMachineFoldersTest, ::testing::Bool(),
                         [](const auto& testInfo) { return testInfo.param ? "WithLib64" : "WithoutLib64"; });

// Someone else's policies.json that is a link or no strict JSON: the install fails and says so,
// the uninstall leaves it as it is.
struct LeftAlonePolicy {
  const char* name;
  const char* text;  // written to the file or, for a link, to its target
  // If true, policies.json is a link to a file under /srv that holds the text; otherwise it holds
  // the text itself.
  bool link;
};
void PrintTo(const LeftAlonePolicy& c, std::ostream* out) {
  *out << c.name;
}

class FirefoxPolicyLeftAloneTest : public PerMachineInstallTest,
                                   public ::testing::WithParamInterface<LeftAlonePolicy> {};

TEST_P(FirefoxPolicyLeftAloneTest, InstallFailsWithThePolicyCodeAndUninstallLeavesIt) {
  const std::filesystem::path target = environment_.System("/srv/policies.json");
  // The fixture has already written a policy here, and a link cannot be created over an existing
  // file.
  std::filesystem::remove(FirefoxPolicy());
  if (GetParam().link) {
    WriteFile(target, GetParam().text);
    std::filesystem::create_symlink(target, FirefoxPolicy());
  } else {
    WriteFile(FirefoxPolicy(), GetParam().text);
  }
  EXPECT_EQ(InstallWith(context_, package_, 1, 2, 3, 4), -18);
  const std::filesystem::path written = GetParam().link ? target : FirefoxPolicy();
  EXPECT_EQ(ReadFile(written), GetParam().text);
  // The text alone would not show that the link was replaced by a regular file, because the target
  // would still be unchanged.
  EXPECT_EQ(std::filesystem::is_symlink(FirefoxPolicy()), GetParam().link);

  context_.flags = {};
  context_.flags.uninstall = 1;
  context_.flags.administrator = 1;
  context_.statuses.clear();
  // A policy that never took our entry has nothing to give back, so leaving it counts as success
  // and reports no status.
  EXPECT_EQ(setup::AdapterUninstaller(context_).UninstallAdapter(), 0);
  EXPECT_TRUE(context_.statuses.empty());
  EXPECT_EQ(ReadFile(written), GetParam().text);
  EXPECT_EQ(std::filesystem::is_symlink(FirefoxPolicy()), GetParam().link);
}

// The first two texts are refused for a comment and a trailing comma, which strict JSON does not
// allow. The link row uses the valid site policy, so the link alone is the reason for its refusal.
INSTANTIATE_TEST_SUITE_P(Files, FirefoxPolicyLeftAloneTest,
                         ::testing::Values(LeftAlonePolicy{"Commented", "// IT\n{\"policies\": {}}\n", false},
                                           LeftAlonePolicy{"TrailingComma",
                                                           "{\"policies\": {\"DisableTelemetry\": true,}}", false},
                                           LeftAlonePolicy{"ALink", kFirefoxSitePolicy, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace setuptest
