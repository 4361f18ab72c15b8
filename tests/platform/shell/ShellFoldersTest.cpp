#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "ShellScratch.h"
#include "runtime/Process.h"
#include "shell/Administrator.h"
#include "shell/ShellFolders.h"

namespace {

namespace fs = std::filesystem;
using shell_test::ScratchMachine;

// Values below the scratch folder are written relative to it ("@/x" is Path()/x).
struct FolderCase {
  const char* name;
  std::optional<std::string> xdgDataHome;
  std::optional<std::string> home;
  std::string expected;
};
// ctest lists a case by its name rather than by its bytes.
void PrintTo(const FolderCase& c, std::ostream* out) {
  *out << c.name;
}

class LocalAppDataFolderTest : public ::testing::TestWithParam<FolderCase> {};

std::optional<std::string> Expand(const ScratchMachine& scratch, const std::optional<std::string>& value) {
  if (!value || value->rfind("@/", 0) != 0) return value;
  return (scratch / value->substr(2)).string();
}

TEST_P(LocalAppDataFolderTest, FollowsTheEnvironmentThenThePasswordDatabase) {
  ScratchMachine scratch;
  const fs::path root = scratch.UseSystemRoot(
      {"root:x:0:0:root:/root:/bin/sh", "someone:x:" + std::to_string(::geteuid()) + ":0::/home/me:/bin/sh"});
  scratch.SetVariable("XDG_DATA_HOME", Expand(scratch, GetParam().xdgDataHome));
  scratch.SetVariable("HOME", Expand(scratch, GetParam().home));
  auto folder = shell::LocalAppDataFolder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->string(), *Expand(scratch, GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalAppDataFolderTest,
    ::testing::Values(FolderCase{"XdgDataHome", "@/data", "@/home", "@/data"},
                      FolderCase{"RelativeXdgDataHomeIgnored", "data", "@/home", "@/home/.local/share"},
                      FolderCase{"EmptyXdgDataHomeIgnored", "", "@/home", "@/home/.local/share"},
                      FolderCase{"PasswdHomeBelowThePrefix", std::nullopt, std::nullopt,
                                 ::geteuid() == 0 ? "@/root/root/.local/share" : "@/root/home/me/.local/share"},
                      FolderCase{"RelativeHomeFallsBackToPasswd", std::nullopt, "home",
                                 ::geteuid() == 0 ? "@/root/root/.local/share" : "@/root/home/me/.local/share"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The configuration folder follows the rule of the data folder, with its own variable and folder.
TEST(ConfigFolderTest, FollowsTheEnvironmentThenThePasswordDatabase) {
  ScratchMachine scratch;
  const fs::path root = scratch.UseSystemRoot(
      {"root:x:0:0:root:/root:/bin/sh", "someone:x:" + std::to_string(::geteuid()) + ":0::/home/me:/bin/sh"});
  const fs::path passwdHome = ::geteuid() == 0 ? root / "root" : root / "home/me";
  scratch.SetVariable("XDG_CONFIG_HOME", (scratch / "config").string());
  EXPECT_EQ(shell::ConfigFolder(), scratch / "config");
  scratch.SetVariable("XDG_CONFIG_HOME", "config");
  EXPECT_EQ(shell::ConfigFolder(), scratch / "home/.config");
  EXPECT_EQ(shell::RunningUserHome(), scratch / "home");
  scratch.SetVariable("XDG_CONFIG_HOME", std::nullopt);
  scratch.SetVariable("HOME", "home");
  EXPECT_EQ(shell::ConfigFolder(), passwdHome / ".config");
  EXPECT_EQ(shell::RunningUserHome(), passwdHome);
  EXPECT_EQ(shell::DataFolderOf("/home/other"), fs::path("/home/other/.local/share"));
  EXPECT_EQ(shell::ConfigFolderOf("/home/other"), fs::path("/home/other/.config"));
}

TEST(SystemPathTest, EveryMachinePathMovesBelowThePrefix) {
  ScratchMachine scratch;
  scratch.SetVariable("ZK_SYSTEM_ROOT", std::nullopt);
  EXPECT_EQ(shell::SystemPath("/etc/passwd"), fs::path("/etc/passwd"));
  EXPECT_EQ(shell::CommonProgramFilesFolder(), fs::path("/opt"));
  scratch.SetVariable("ZK_SYSTEM_ROOT", "");
  EXPECT_EQ(shell::SystemPath("/etc/opt/chrome"), fs::path("/etc/opt/chrome"));
  scratch.SetVariable("ZK_SYSTEM_ROOT", (scratch / "prefix/").string());
  EXPECT_EQ(shell::SystemPath("/etc/passwd"), scratch / "prefix" / "etc" / "passwd");
  EXPECT_EQ(shell::CommonProgramFilesFolder(), scratch / "prefix" / "opt");
}

TEST(PrivateTempFolderTest, CreatedPrivateAndMadePrivateAgain) {
  ScratchMachine scratch;
  scratch.SetVariable("XDG_DATA_HOME", (scratch / "data").string());
  auto temp = shell::PrivateTempFolder();
  ASSERT_TRUE(temp.has_value());
  EXPECT_EQ(*temp, scratch / "data" / "Temp");
  struct stat status {};
  ASSERT_EQ(::lstat(temp->c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(status.st_uid, ::geteuid());

  ASSERT_EQ(::chmod(temp->c_str(), 0777), 0);
  ASSERT_EQ(shell::PrivateTempFolder(), temp);
  ASSERT_EQ(::lstat(temp->c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST(PrivateTempFolderTest, PlantedLinkRefusedAndItsTargetUntouched) {
  ScratchMachine scratch;
  scratch.SetVariable("XDG_DATA_HOME", (scratch / "data").string());
  fs::create_directories(scratch / "data");
  fs::create_directories(scratch / "elsewhere");
  ASSERT_EQ(::chmod((scratch / "elsewhere").c_str(), 0777), 0);
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "data" / "Temp");
  EXPECT_EQ(shell::PrivateTempFolder(), std::nullopt);
  struct stat status {};
  ASSERT_EQ(::stat((scratch / "elsewhere").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0777u);
}

TEST(PrivateTempFolderTest, FolderOfAnotherUserRefused) {
  if (!shell_test::IsRoot()) GTEST_SKIP() << "needs root to give the folder away";
  ScratchMachine scratch;
  scratch.SetVariable("XDG_DATA_HOME", (scratch / "data").string());
  fs::create_directories(scratch / "data" / "Temp");
  ASSERT_EQ(::chown((scratch / "data" / "Temp").c_str(), 65534, 65534), 0);
  EXPECT_EQ(shell::PrivateTempFolder(), std::nullopt);
}

TEST(AllUsersTest, EntriesWithAnExistingHomeBelowThePrefixInFileOrder) {
  ScratchMachine scratch;
  const fs::path root = scratch.UseSystemRoot({
      "root:x:0:0:root:/root:/bin/bash",
      "alice:x:1000:1001:Alice A:/home/alice:/bin/bash",
      "gone:x:1002:1002::/home/gone:/bin/sh",
      "nohome:x:1003:1003:::/bin/sh",
      "relative:x:1004:1004::home/relative:/bin/sh",
      "# a comment",
      "",
      "not an entry at all",
      "short:x:1005",
      "bob:x:1006:1006::/home/bob:/usr/sbin/nologin",
  });
  for (const char* home : {"root", "home/alice", "home/bob", "home/relative"}) fs::create_directories(root / home);

  const auto users = shell::AllUsers();
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0].name, "root");
  EXPECT_EQ(users[0].home, root / "root");
  EXPECT_EQ(users[1].name, "alice");
  EXPECT_EQ(users[1].uid, 1000u);
  EXPECT_EQ(users[1].gid, 1001u);
  EXPECT_EQ(users[1].home, root / "home" / "alice");
  EXPECT_EQ(users[2].name, "bob");
  EXPECT_EQ(users[2].home, root / "home" / "bob");

  auto running = shell::RunningUser();
  if (shell_test::IsRoot()) {
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->name, "root");
  } else {
    EXPECT_EQ(running, std::nullopt) << "a prefix reads only the prefixed database";
  }
}

TEST(AllUsersTest, MissingDatabaseGivesNoUsers) {
  ScratchMachine scratch;
  EXPECT_TRUE(shell::AllUsers().empty());
}

struct AdministratorCase {
  const char* name;
  uid_t effective;
  uid_t real;
  bool administrator;
};
void PrintTo(const AdministratorCase& c, std::ostream* out) {
  *out << c.name;
}

class AdministratorTest : public ::testing::TestWithParam<AdministratorCase> {};

std::vector<std::string> AdministratorUsers() {
  return {"root:x:0:0:root:/root:/bin/sh",
          "alice:x:1000:1000::/home/alice:/bin/sh",
          "bob:x:1001:10::/home/bob:/bin/sh",
          "carol:x:1002:1002::/home/carol:/bin/sh",
          "dave:x:1003:1003::/home/dave:/bin/sh",
          "erin:x:1004:1004::/home/erin:/bin/sh",
          "nobody:x:65534:65534::/nonexistent:/usr/sbin/nologin"};
}
std::vector<std::string> AdministratorGroups() {
  return {"root:x:0:",
          "wheel:x:10:",
          "sudo:x:27:alice,nobody",
          "users:x:100:dave,carol,erin",
          "admin:x:115:carol",
          "sudoers:x:200:erin,dave"};
}

TEST_P(AdministratorTest, EffectiveRootAndARealUserWhoMayAdminister) {
  ScratchMachine scratch;
  scratch.UseSystemRoot(AdministratorUsers(), AdministratorGroups());
  EXPECT_EQ(shell::IsAdministratorFor(GetParam().effective, GetParam().real), GetParam().administrator);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdministratorTest,
                         ::testing::Values(AdministratorCase{"Root", 0, 0, true},
                                           AdministratorCase{"SudoMember", 0, 1000, true},
                                           AdministratorCase{"WheelAsPrimaryGroup", 0, 1001, true},
                                           AdministratorCase{"AdminMember", 0, 1002, true},
                                           AdministratorCase{"OnlyOrdinaryGroups", 0, 1003, false},
                                           AdministratorCase{"SimilarGroupName", 0, 1004, false},
                                           AdministratorCase{"UnknownRealUser", 0, 4242, false},
                                           AdministratorCase{"SudoMemberWithoutRoot", 1000, 1000, false},
                                           AdministratorCase{"RealRootEffectiveUser", 1000, 0, false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(IsAdministratorTest, TheProcessAsRootAndDroppedToAUser) {
  if (!shell_test::IsRoot()) GTEST_SKIP() << "needs root";
  ScratchMachine scratch;
  scratch.UseSystemRoot(AdministratorUsers(), AdministratorGroups());
  EXPECT_TRUE(shell::IsAdministrator());
  // The build tree may lie where nobody else may enter (a private clone): the probe runs from a
  // copy beside the library it loads, in the scratch folder.
  const std::filesystem::path probeFolder = scratch / "probe";
  std::filesystem::create_directory(probeFolder);
  const std::filesystem::path probeProgram = probeFolder / std::filesystem::path(ZK_ADMINISTRATOR_PROBE).filename();
  std::filesystem::copy_file(ZK_ADMINISTRATOR_PROBE, probeProgram);
  std::filesystem::copy_file(ZK_RUNTIME_LIBRARY, probeFolder / std::filesystem::path(ZK_RUNTIME_LIBRARY).filename());
  // A program started as nobody, a member of sudo here, is still no administrator without root.
  for (const auto& [credentials, expected] : {std::pair{runtime::Process::Credentials{0, 0, {}}, 0},
                                              std::pair{runtime::Process::Credentials{65534, 65534, {}}, 1}}) {
    runtime::Process probe;
    runtime::Process::Options options;
    options.user = credentials;
    ASSERT_TRUE(probe.Start({probeProgram.string()}, options)) << std::strerror(errno);
    ASSERT_EQ(probe.Wait(std::chrono::seconds(20)), runtime::Process::WaitResult::Ended);
    EXPECT_TRUE(probe.Status().Exited());
    EXPECT_EQ(probe.Status().Code(), expected) << "uid " << credentials.uid;
  }
}

}  // namespace
