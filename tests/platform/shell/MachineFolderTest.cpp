/*
 * Checks which chains of folders CheckMachineFolder and CheckMachineFolders accept, on real
 * folders, links and files given chosen owners and modes below a scratch prefix. Each row of
 * kChainCases pairs a function that arranges the tree with the refusal it should lead to; the
 * fixture makes the prefix, runs that function, and the test compares error code and path. Handing
 * folders to other owners takes root, so the tests skip without it.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "ShellScratch.h"
#include "shell/MachineFolder.h"

namespace {

namespace fs = std::filesystem;
using shell_test::ScratchMachine;

// A uid other than root's, with 65534 where the password database has no such entry. The cases
// pass the same number as a group, which chown accepts whether or not a group of that number
// exists.
uid_t Nobody() {
  const passwd* entry = ::getpwnam("nobody");
  return entry != nullptr ? entry->pw_uid : 65534;
}

// The machine below the prefix as one case arranges it; the folder asked about is always
// <prefix>/etc/opt/chrome/native-messaging-hosts.
struct ChainCase {
  // Ends up in the gtest name, so it must be unique and hold only letters, digits and underscores.
  const char* name;
  void (*arrange)(const fs::path& root);
  // The errno value expected.
  int refusal;            // 0: the folder may be used
  const char* refusedAt;  // below the prefix; where the refusal points
};
// ctest lists a case by its name rather than by its bytes.
void PrintTo(const ChainCase& c, std::ostream* out) {
  *out << c.name;
}

// Missing parents are made too, but owner and mode are set on the last folder alone. The explicit
// chmod is needed because the umask would strip bits at creation: 022 turns 0775 into 0755. On a
// folder that exists, only owner and mode change.
void Folder(const fs::path& folder, uid_t owner = 0, gid_t group = 0, mode_t mode = 0755) {
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
}

// lchown sets the owner of the link itself; chown would follow it and change the target, or fail
// where the target does not exist.
void Link(const fs::path& target, const fs::path& link, uid_t owner = 0) {
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
  ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
}

constexpr ChainCase kChainCases[] = {
    {"NothingThereYet", [](const fs::path&) {}, 0, ""},
    {"RootsFolders", [](const fs::path& root) { Folder(root / "etc/opt/chrome/native-messaging-hosts"); }, 0, ""},
    {"RootsFoldersWritableByRootsGroup", [](const fs::path& root) { Folder(root / "etc/opt/chrome", 0, 0, 0775); }, 0,
     ""},
    {"RootsLinkToRootsFolder",
     [](const fs::path& root) {
       Folder(root / "srv/hosts");
       Link(root / "srv/hosts", root / "etc/opt/chrome/native-messaging-hosts");
     },
     0, ""},
    {"RootsRelativeLinkUpAndAcross",
     [](const fs::path& root) {
       Folder(root / "srv/chrome");
       Folder(root / "etc/opt");
       // Resolved from etc/opt, the folder that holds the link: two steps up is the prefix, then
       // down to srv/chrome.
       Link("../../srv/chrome", root / "etc/opt/chrome");
     },
     0, ""},
    {"RootsLinkToAFolderNotMadeYet", [](const fs::path& root) { Link(root / "srv/later", root / "etc/opt/chrome"); }, 0,
     ""},
    {"AnotherUsersLink",
     [](const fs::path& root) {
       Folder(root / "srv/hosts");
       Link(root / "srv/hosts", root / "etc/opt/chrome/native-messaging-hosts", Nobody());
     },
     EPERM, "etc/opt/chrome/native-messaging-hosts"},
    {"RootsLinkIntoAnotherUsersFolder",
     [](const fs::path& root) {
       Folder(root / "srv/hosts", Nobody(), Nobody());
       Link(root / "srv/hosts", root / "etc/opt/chrome/native-messaging-hosts");
     },
     EPERM, "srv/hosts"},
    {"RootsLinkBelowAFolderAllMayWrite",
     [](const fs::path& root) {
       // The sticky bit does not help here: srv is refused although it and srv/hosts both belong
       // to root.
       Folder(root / "srv", 0, 0, 01777);
       Folder(root / "srv/hosts");
       Link(root / "srv/hosts", root / "etc/opt/chrome/native-messaging-hosts");
     },
     EPERM, "srv"},
    {"AnotherUsersFolderOnTheWay", [](const fs::path& root) { Folder(root / "etc/opt", Nobody(), Nobody()); }, EPERM,
     "etc/opt"},
    {"AFolderOthersMayWrite", [](const fs::path& root) { Folder(root / "etc/opt/chrome", 0, 0, 0757); }, EPERM,
     "etc/opt/chrome"},
    {"AFolderAnotherGroupMayWrite",
     [](const fs::path& root) { Folder(root / "etc/opt/chrome/native-messaging-hosts", 0, Nobody(), 0775); }, EPERM,
     "etc/opt/chrome/native-messaging-hosts"},
    {"ThePrefixOthersMayWrite", [](const fs::path& root) { Folder(root, 0, 0, 0777); }, EPERM, ""},
    {"AFileOnTheWay", [](const fs::path& root) { shell_test::WriteFile(root / "etc/opt/chrome", "x"); }, ENOTDIR,
     "etc/opt/chrome"},
    {"ALinkToItself", [](const fs::path& root) { Link(root / "etc/opt", root / "etc/opt"); }, ELOOP, "etc/opt"},
};

class CheckMachineFolderTest : public ::testing::TestWithParam<ChainCase> {
 protected:
  void SetUp() override {
    if (!shell_test::IsRoot()) GTEST_SKIP() << "owners other than oneself need root";
    // Runs before the case's own arrangement, which may change the prefix again, as
    // ThePrefixOthersMayWrite does.
    Folder(Root());
    GetParam().arrange(Root());
  }
  fs::path Root() const { return scratch_ / "root"; }

  ScratchMachine scratch_;
};

TEST_P(CheckMachineFolderTest, RootsChainIsFollowedAnythingElseRefused) {
  const std::optional<runtime::SystemError> refusal =
      shell::CheckMachineFolder(Root() / "etc/opt/chrome/native-messaging-hosts");
  if (GetParam().refusal == 0) {
    EXPECT_FALSE(refusal.has_value()) << refusal->code << " " << refusal->path;
    return;
  }
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->code, GetParam().refusal);
  // Appending an empty path would add a trailing slash, so a refusal at the prefix is compared
  // with the bare root.
  const std::string expected =
      *GetParam().refusedAt == '\0' ? Root().string() : (Root() / GetParam().refusedAt).string();
  EXPECT_EQ(refusal->path, expected);
}

INSTANTIATE_TEST_SUITE_P(Chains, CheckMachineFolderTest, ::testing::ValuesIn(kChainCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(CheckMachineFoldersTest, TheFirstRefusalOfSeveralFolders) {
  if (!shell_test::IsRoot()) GTEST_SKIP() << "owners other than oneself need root";
  ScratchMachine scratch;
  const fs::path root = scratch / "root";
  Folder(root);
  Folder(root / "etc/chromium", Nobody(), Nobody());
  Folder(root / "etc/opt/edge", Nobody(), Nobody());
  EXPECT_FALSE(shell::CheckMachineFolders({root / "etc/opt/chrome/a", root / "etc/opt/chrome/b"}).has_value());
  // Both etc/chromium and etc/opt/edge would be refused; the one that comes first in the list is
  // reported, after etc/opt/chrome/a has passed.
  const std::optional<runtime::SystemError> refusal = shell::CheckMachineFolders(
      {root / "etc/opt/chrome/a", root / "etc/chromium/policies", root / "etc/opt/edge/policies"});
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->path, (root / "etc/chromium").string());
}

}  // namespace
