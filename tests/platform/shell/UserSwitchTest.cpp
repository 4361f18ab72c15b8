#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ShellScratch.h"
#include "shell/SafeRemoval.h"
#include "shell/UserSwitch.h"

namespace {

namespace fs = std::filesystem;
using shell_test::ScratchMachine;
using shell_test::TreeListing;
using shell_test::WriteFile;

shell::UserAccount Nobody() {
  return {"nobody", 65534, 65534, {}};
}

class UserSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shell_test::IsRoot()) GTEST_SKIP() << "needs root to switch users";
  }
  ScratchMachine scratch_;
};

TEST_F(UserSwitchTest, ChildRunsAsTheUserForGood) {
  auto result = shell::RunAsUser(Nobody(), [] {
    gid_t groups[4];
    const int groupCount = ::getgroups(4, groups);
    const bool dropped = ::getuid() == 65534 && ::geteuid() == 65534 && ::getgid() == 65534 && ::getegid() == 65534 &&
                         groupCount == 1 && groups[0] == 65534;
    const bool rootLost = ::setuid(0) != 0 && ::seteuid(0) != 0 && ::setgid(0) != 0;
    return dropped && rootLost ? 42 : 1;
  });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(::geteuid(), 0u) << "the caller keeps its rights";
}

TEST_F(UserSwitchTest, ChildCannotRemoveWhatRootOwnsButRemovesItsOwn) {
  WriteFile(scratch_ / "root-owned" / "file", "root");
  ASSERT_EQ(::chmod((scratch_ / "root-owned").c_str(), 0755), 0);
  WriteFile(scratch_ / "users" / "file");
  ASSERT_EQ(::chown((scratch_ / "users").c_str(), 65534, 65534), 0);

  EXPECT_EQ(shell::RunAsUser(Nobody(),
                             [&] {
                               const bool removed = shell::RemoveFileNoFollow(scratch_ / "root-owned" / "file");
                               return removed ? 0 : (errno == EACCES ? 13 : 1);
                             }),
            13);
  EXPECT_TRUE(fs::exists(scratch_ / "root-owned" / "file"));

  EXPECT_EQ(shell::RunAsUser(Nobody(), [&] { return shell::RemoveFileNoFollow(scratch_ / "users" / "file") ? 0 : 1; }),
            0);
  EXPECT_FALSE(fs::exists(scratch_ / "users" / "file"));
}

// The per-user clean-up: the user's tree goes, the link the user planted to a folder of root's is
// removed as a link, and root's folder stays.
TEST_F(UserSwitchTest, RemovalInAHomeWithTheUsersRights) {
  WriteFile(scratch_ / "root-folder" / "secret", "root");
  const fs::path home = scratch_ / "home" / "nobody";
  WriteFile(home / "tree" / "own");
  fs::create_directory_symlink(scratch_ / "root-folder", home / "tree" / "link");
  for (const fs::path& path : {home, home / "tree", home / "tree" / "own"}) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::lchown((home / "tree" / "link").c_str(), 65534, 65534), 0);

  EXPECT_EQ(shell::RunAsUser(Nobody(), [&] { return shell::RemoveTreeNoFollow(home / "tree") ? 1 : 0; }), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "tree")));
  EXPECT_THAT(TreeListing(scratch_ / "root-folder"), ::testing::ElementsAre("secret"));
}

TEST_F(UserSwitchTest, ResultsAndFailures) {
  EXPECT_EQ(shell::RunAsUser(Nobody(), [] { return 7; }), 7);
  EXPECT_EQ(shell::RunAsUser(Nobody(), []() -> int { throw std::runtime_error("no"); }), 255);
  EXPECT_EQ(shell::RunAsUser(Nobody(), [] { return ::kill(::getpid(), SIGKILL); }), std::nullopt);

  // An id the kernel refuses: the drop fails and the work never runs.
  const fs::path marker = scratch_ / "ran";
  const shell::UserAccount invalid{"invalid", static_cast<uid_t>(-1), static_cast<gid_t>(-1), {}};
  EXPECT_EQ(shell::RunAsUser(invalid,
                             [&] {
                               WriteFile(marker);
                               return 0;
                             }),
            std::nullopt);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
