#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "ShellScratch.h"
#include "runtime/FileDescriptor.h"
#include "runtime/Process.h"
#include "shell/PrivateFolder.h"
#include "shell/UserSwitch.h"

namespace {

namespace fs = std::filesystem;
using shell::PrivateFolder;
using shell_test::ReadFile;
using shell_test::ScratchMachine;
using shell_test::WriteFile;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

shell::UserAccount Nobody() {
  return shell::UserAccount{"nobody", kNobody, kNobody, "/"};
}

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// The scratch folder holds "data" (mode 0700) with the folder under test "data/Temp" below it.
class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.Path().empty());
    fs::create_directory(data_);
    fs::permissions(data_, fs::perms::owner_all);
  }

  ScratchMachine scratch_;
  const fs::path data_ = scratch_ / "data";
  const fs::path temp_ = data_ / "Temp";
};

TEST_F(PrivateFolderTest, IsMadeWithTheFoldersAboveItAndKeptPrivate) {
  const fs::path deep = scratch_ / "new" / "share" / "Temp";
  const PrivateFolder made = PrivateFolder::Open(deep);
  ASSERT_TRUE(made.Valid()) << made.Error().code << " " << made.Error().path;
  EXPECT_EQ(made.Path(), deep);
  for (const fs::path& folder : {scratch_ / "new", scratch_ / "new" / "share", deep}) {
    EXPECT_EQ(ModeOf(folder) & 07777, 0700u) << folder;
  }
  ASSERT_EQ(::chmod(deep.c_str(), 0755), 0);
  EXPECT_TRUE(PrivateFolder::Open(deep).Valid());
  EXPECT_EQ(ModeOf(deep) & 07777, 0700u) << "made private again";
}

// Every folder on the way is looked at, and a link on the way is walked by the same rule.
TEST_F(PrivateFolderTest, IsRefusedWhenAnyoneElseCouldChangeAFolderOnItsWay) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    int error;  // 0: opened
    fs::path named;
    bool needsRoot = false;
  };
  const fs::path sticky = scratch_ / "sticky";
  const fs::path open = scratch_ / "open";
  const std::vector<Case> cases = {
      {"all private", [] {}, 0, {}},
      {"data folder 0777", [&] { fs::permissions(data_, fs::perms::all); }, EPERM, data_},
      {"data folder writable by its group", [&] { ASSERT_EQ(::chmod(data_.c_str(), 0770), 0); }, EPERM, data_},
      {"data folder writable by others only", [&] { ASSERT_EQ(::chmod(data_.c_str(), 0703), 0); }, EPERM, data_},
      {"the scratch folder above it 0777", [&] { ASSERT_EQ(::chmod(scratch_.Path().c_str(), 0777), 0); }, EPERM,
       scratch_.Path()},
      {"a sticky folder of root's above it",
       [&] {
         fs::create_directory(sticky);
         ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
         fs::rename(data_, sticky / "data");
         fs::create_directory_symlink(sticky / "data", data_);
       },
       ::geteuid() == 0 ? 0 : EPERM, ::geteuid() == 0 ? fs::path() : sticky},
      {"a sticky folder of another user's above it",
       [&] {
         fs::create_directory(sticky);
         ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
         ASSERT_EQ(::chown(sticky.c_str(), kNobody, kNobody), 0);
         fs::rename(data_, sticky / "data");
         fs::create_directory_symlink(sticky / "data", data_);
       },
       EPERM, sticky, true},
      {"data folder of another user", [&] { ASSERT_EQ(::chown(data_.c_str(), kNobody, kNobody), 0); }, EPERM, data_,
       true},
      {"Temp of another user",
       [&] {
         fs::create_directory(temp_);
         ASSERT_EQ(::chown(temp_.c_str(), kNobody, kNobody), 0);
       },
       EPERM, temp_, true},
      {"a link on the way to a private folder",
       [&] {
         fs::rename(data_, scratch_ / "real");
         fs::create_directory_symlink("real", data_);
       },
       0,
       {}},
      {"a link on the way to a folder anyone may write",
       [&] {
         fs::create_directory(open);
         fs::permissions(open, fs::perms::all);
         fs::rename(data_, open / "data");
         fs::create_directory_symlink(open / "data", data_);
       },
       EPERM, open},
      {"Temp a link to a private folder",
       [&] {
         fs::create_directory(scratch_ / "elsewhere");
         fs::permissions(scratch_ / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(scratch_ / "elsewhere", temp_);
       },
       ENOTDIR, temp_},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !shell_test::IsRoot()) continue;
    SCOPED_TRACE(c.name);
    for (const fs::path& leftover : {data_, sticky, open, scratch_ / "real", scratch_ / "elsewhere"}) {
      fs::remove_all(leftover);
    }
    ASSERT_EQ(::chmod(scratch_.Path().c_str(), 0755), 0);
    fs::create_directory(data_);
    fs::permissions(data_, fs::perms::owner_all);
    c.prepare();
    const PrivateFolder folder = PrivateFolder::Open(temp_);
    if (c.error == 0) {
      EXPECT_TRUE(folder.Valid()) << folder.Error().code << " " << folder.Error().path;
      continue;
    }
    ASSERT_FALSE(folder.Valid());
    EXPECT_EQ(folder.Error().code, c.error);
    EXPECT_EQ(folder.Error().path, c.named.string());
  }
  ASSERT_EQ(::chmod(scratch_.Path().c_str(), 0755), 0);
}

// Systems with user private groups give each user a group of their own and a umask of 002, so the
// folders of a home are made writable by that group. A group in which the user is alone may write
// a folder on the way as safely as the user; a group that anyone else is or may be in may not.
TEST_F(PrivateFolderTest, AFolderItsGroupMayWriteIsAcceptedOnlyWhenThatGroupIsTheUsersPrivateOne) {
  const std::string uid = std::to_string(::geteuid());
  const std::string other = std::to_string(::geteuid() + 1);
  // What the folders here are made with, so that no change of group is needed.
  const std::string gid = std::to_string(::getegid());
  const std::string user = "zkuser:x:" + uid + ":" + gid + ":Zk User:/home/zkuser:/bin/sh";
  const std::string privateGroup = "zkuser:x:" + gid + ":";
  struct Case {
    const char* name;
    std::vector<std::string> passwd;
    std::vector<std::string> group;
    mode_t mode;
    int error;  // 0: opened; else refused for data_
    bool otherOwner = false;
  };
  const std::vector<Case> cases = {
      {"private group 0775", {user}, {privateGroup}, 0775, 0},
      {"private group 0770", {user}, {privateGroup}, 0770, 0},
      {"private group listing the user itself", {user}, {privateGroup + "zkuser"}, 0775, 0},
      {"shared group with another member", {user}, {privateGroup + "zkuser,bob"}, 0775, EPERM},
      {"group of another name", {user}, {"staff:x:" + gid + ":"}, 0775, EPERM},
      {"group named as the user but not its primary",
       {"zkuser:x:" + uid + ":" + std::to_string(::getegid() + 1) + "::/home/zkuser:/bin/sh"},
       {privateGroup},
       0775,
       EPERM},
      {"another user's primary group too",
       {user, "bob:x:" + other + ":" + gid + "::/home/bob:/bin/sh"},
       {privateGroup},
       0775,
       EPERM},
      {"a second entry of that number with another member",
       {user},
       {privateGroup, "crew:x:" + gid + ":bob"},
       0775,
       EPERM},
      {"group missing from the group database", {user}, {}, 0775, EPERM},
      {"user missing from the password database", {}, {privateGroup}, 0775, EPERM},
      {"private group, and others may write too", {user}, {privateGroup}, 0777, EPERM},
      {"private group 0775, another user's folder", {user}, {privateGroup}, 0775, EPERM, true},
  };
  for (const Case& c : cases) {
    if (c.otherOwner && !shell_test::IsRoot()) continue;
    SCOPED_TRACE(c.name);
    scratch_.UseSystemRoot(c.passwd, c.group);
    fs::remove_all(data_);
    fs::create_directory(data_);
    ASSERT_EQ(::chmod(data_.c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(data_.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
    }
    const PrivateFolder folder = PrivateFolder::Open(temp_);
    if (c.error == 0) {
      EXPECT_TRUE(folder.Valid()) << folder.Error().code << " " << folder.Error().path;
      EXPECT_EQ(ModeOf(temp_) & 07777, 0700u);
      continue;
    }
    ASSERT_FALSE(folder.Valid());
    EXPECT_EQ(folder.Error().code, c.error);
    EXPECT_EQ(folder.Error().path, data_.string());
  }
}

// Tried for real by a child dropped to another uid: another member of the data folder's group
// renames Temp away and puts a folder of theirs in its place, so such a folder is refused. With a
// group in which the user is alone, the same user outside it cannot, and the folder is accepted.
TEST_F(PrivateFolderTest, AnotherMemberOfTheDataFoldersGroupCouldSwapTempSoOnlyAGroupOfTheUsersOwnIsAccepted) {
  if (!shell_test::IsRoot()) GTEST_SKIP() << "needs root to play another user";
  constexpr gid_t kGroup = 4242;
  const std::string user = "zkuser:x:" + std::to_string(::geteuid()) + ":4242::/home/zkuser:/bin/sh";
  // The data folder 0775 of the group, holding Temp.
  const auto prepare = [&](const std::string& groupLine) {
    scratch_.UseSystemRoot({user, "zkpeer:x:65534:65534::/:/bin/sh"}, {groupLine});
    fs::remove_all(data_);
    fs::create_directories(temp_);
    ASSERT_EQ(::chown(data_.c_str(), static_cast<uid_t>(-1), kGroup), 0);
    ASSERT_EQ(::chmod(data_.c_str(), 0775), 0);
  };
  const auto swapAs = [&](gid_t group) {
    return shell::RunAsUser(shell::UserAccount{"zkpeer", kNobody, group, "/"}, [&] {
      return ::rename(temp_.c_str(), (data_ / "Temp.theirs").c_str()) == 0 && ::mkdir(temp_.c_str(), 0777) == 0 ? 0 : 1;
    });
  };

  prepare("zkuser:x:4242:zkpeer");
  ASSERT_EQ(swapAs(kGroup), std::optional<int>(0)) << "the group's other member could not swap it";
  const PrivateFolder shared = PrivateFolder::Open(temp_);
  EXPECT_FALSE(shared.Valid());
  EXPECT_EQ(shared.Error().code, EPERM);
  EXPECT_EQ(shared.Error().path, data_.string());

  prepare("zkuser:x:4242:");
  EXPECT_EQ(swapAs(kNobody), std::optional<int>(1)) << "someone outside the group swapped it";
  const PrivateFolder alone = PrivateFolder::Open(temp_);
  EXPECT_TRUE(alone.Valid()) << alone.Error().code << " " << alone.Error().path;
  EXPECT_FALSE(fs::exists(data_ / "Temp.theirs"));
}

// The attack the rule keeps out: another user renames Temp away in a data folder that anyone may
// write. Done for real by a child that has dropped to nobody.
TEST_F(PrivateFolderTest, AnotherUserCouldSwapTempInAnOpenDataFolderSoItIsRefused) {
  if (!shell_test::IsRoot()) GTEST_SKIP() << "needs root to play another user";
  ASSERT_TRUE(PrivateFolder::Open(temp_).Valid());
  fs::permissions(data_, fs::perms::all);
  const std::optional<int> swapped = shell::RunAsUser(Nobody(), [&] {
    return ::rename(temp_.c_str(), (data_ / "Temp.theirs").c_str()) == 0 && ::mkdir(temp_.c_str(), 0777) == 0 ? 0 : 1;
  });
  ASSERT_EQ(swapped, std::optional<int>(0)) << "the other user could not swap it";
  const PrivateFolder folder = PrivateFolder::Open(temp_);
  EXPECT_FALSE(folder.Valid());
  EXPECT_EQ(folder.Error().code, EPERM);
}

// Held by its descriptor: the folder renamed away and another put in its place changes neither
// where new files go nor what is removed.
TEST_F(PrivateFolderTest, WorksOnTheFolderItHoldsWhateverItsNameLeadsToNow) {
  const PrivateFolder folder = PrivateFolder::Open(temp_);
  ASSERT_TRUE(folder.Valid());
  runtime::SystemError error;
  std::optional<PrivateFolder::NewFile> first = folder.CreateUniqueFile("Setup_1.3.0.0.run", error);
  ASSERT_TRUE(first.has_value()) << error.code;
  EXPECT_TRUE(first->name.starts_with("Setup_1.3.0.0.run."));
  EXPECT_EQ(first->name.size(), std::string("Setup_1.3.0.0.run.").size() + 6);
  std::optional<PrivateFolder::NewFile> second = folder.CreateUniqueFile("Setup_1.3.0.0.run", error);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(first->name, second->name);
  EXPECT_EQ(ModeOf(temp_ / first->name) & 07777, 0700u);

  fs::rename(temp_, data_ / "Temp.away");
  fs::create_directory(temp_);
  WriteFile(temp_ / first->name, "someone else's");
  ASSERT_EQ(runtime::WriteFully(first->fd.Get(), "ours", 4), 4);
  EXPECT_EQ(ReadFile(data_ / "Temp.away" / first->name), "ours");
  EXPECT_TRUE(folder.Remove(first->name));
  EXPECT_FALSE(fs::exists(data_ / "Temp.away" / first->name));
  EXPECT_EQ(ReadFile(temp_ / first->name), "someone else's");
  const runtime::SystemResult missing = folder.Remove(first->name);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.Error().code, ENOENT);
}

TEST_F(PrivateFolderTest, AReaderReopenedFromAWriterNeedsNoName) {
  const PrivateFolder folder = PrivateFolder::Open(temp_);
  ASSERT_TRUE(folder.Valid());
  runtime::SystemError error;
  std::optional<PrivateFolder::NewFile> file = folder.CreateUniqueFile("file", error);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(runtime::WriteFully(file->fd.Get(), "bytes", 5), 5);
  ASSERT_TRUE(folder.Remove(file->name));
  std::optional<runtime::FileDescriptor> reader = shell::ReopenForReading(file->fd.Get(), error);
  ASSERT_TRUE(reader.has_value()) << error.code;
  EXPECT_EQ(::fcntl(reader->Get(), F_GETFL) & O_ACCMODE, O_RDONLY);
  char bytes[8] = {};
  EXPECT_EQ(::pread(reader->Get(), bytes, sizeof bytes, 0), 5);
  EXPECT_EQ(std::string(bytes, 5), "bytes");
}

// The lock is taken by a second process for real (flock(1)); the wait ends when it lets go, and a
// stop request ends a wait at once.
TEST_F(PrivateFolderTest, ALockWaitsForItsHolderAndAStopEndsTheWait) {
  const PrivateFolder folder = PrivateFolder::Open(temp_);
  ASSERT_TRUE(folder.Valid());
  runtime::Process holder;
  // It holds the lock while cat reads what we send it; -o: cat does not inherit the lock.
  int feed[2] = {-1, -1};
  ASSERT_EQ(::pipe2(feed, O_CLOEXEC), 0);
  const runtime::FileDescriptor feedRead(feed[0]);
  runtime::FileDescriptor feedWrite(feed[1]);
  runtime::Process::Options searched;
  searched.searchPath = true;
  searched.input = runtime::Redirect::Descriptor(feedRead.Get());
  ASSERT_TRUE(holder.Start({"flock", "-o", (temp_ / "update.lock").string(), "cat"}, searched));
  // The holder has the lock once a try of ours fails.
  for (int tries = 0; tries < 2000; ++tries) {
    runtime::FileDescriptor probe(::open((temp_ / "update.lock").c_str(), O_RDONLY | O_CLOEXEC));
    if (probe.Valid() && ::flock(probe.Get(), LOCK_EX | LOCK_NB) != 0) break;
    std::this_thread::sleep_for(5ms);
  }

  std::stop_source stopNow;
  stopNow.request_stop();
  runtime::SystemError error;
  EXPECT_FALSE(folder.Lock("update.lock", stopNow.get_token(), error).has_value());
  EXPECT_EQ(error.code, ECANCELED);

  std::stop_source stopLater;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stopLater.request_stop();
  });
  EXPECT_FALSE(folder.Lock("update.lock", stopLater.get_token(), error).has_value());
  EXPECT_EQ(error.code, ECANCELED);
  stopper.join();

  std::jthread ender([&] {
    std::this_thread::sleep_for(100ms);
    feedWrite.Close();
    holder.Wait(20s);
  });
  // Only bounds the wait should the holder never let go.
  std::stop_source guard;
  std::jthread guardian([&guard](const std::stop_token& done) {
    for (int waited = 0; waited < 200 && !done.stop_requested(); ++waited) std::this_thread::sleep_for(100ms);
    if (!done.stop_requested()) guard.request_stop();
  });
  std::optional<runtime::FileDescriptor> held = folder.Lock("update.lock", guard.get_token(), error);
  ASSERT_TRUE(held.has_value()) << error.code;
  ender.join();
  EXPECT_FALSE(holder.Status().Running());
  runtime::FileDescriptor other(::open((temp_ / "update.lock").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_NE(::flock(other.Get(), LOCK_EX | LOCK_NB), 0) << "ours now";
}

}  // namespace
