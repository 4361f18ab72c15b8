/*
 * Runs the removal functions on real trees with links, a FIFO, a socket, deep nesting and an
 * immutable file, and checks that they take what was named and nothing a link leads to. The
 * fixture puts a victim folder beside the tree; tests aim links at it and then compare its listing
 * and content. Removing a tree yields an optional error, empty on success. The last test also
 * changes the tree from a second thread while it is being removed.
 */
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ShellScratch.h"
#include "runtime/FileDescriptor.h"
#include "shell/SafeRemoval.h"

namespace {

namespace fs = std::filesystem;
using shell_test::ReadFile;
using shell_test::ScratchMachine;
using shell_test::TreeListing;
using shell_test::WriteFile;
using ::testing::AnyOf;
using ::testing::ElementsAre;

// A victim folder outside the tree that an attacker would like the removal to reach.
class SafeRemovalTest : public ::testing::Test {
 protected:
  // Only the victim is made here. The name tree_ stays free, so that a test can put a folder or a
  // link there, or leave it missing.
  void SetUp() override {
    WriteFile(victim_ / "keep.txt", "victim");
    WriteFile(victim_ / "sub" / "deep.txt", "deep");
  }
  // ElementsAre wants exactly these entries, so one lost and one added both fail.
  void ExpectVictimIntact() {
    EXPECT_THAT(TreeListing(victim_), ElementsAre("keep.txt", "sub", "sub/deep.txt"));
    EXPECT_EQ(ReadFile(victim_ / "keep.txt"), "victim");
  }

  // Declared first because the two paths below are built from it, and members are initialized in
  // order of declaration.
  ScratchMachine scratch_;
  fs::path victim_ = scratch_ / "victim";
  fs::path tree_ = scratch_ / "tree";
};

TEST_F(SafeRemovalTest, LinksInsideAreRemovedAsLinks) {
  WriteFile(tree_ / "a.txt");
  WriteFile(tree_ / "dir" / "b.txt");
  fs::create_directory_symlink(victim_, tree_ / "dir" / "to-victim");
  fs::create_symlink(victim_ / "keep.txt", tree_ / "to-file");
  fs::create_symlink(scratch_ / "dangling", tree_ / "dangling");

  EXPECT_EQ(shell::RemoveTreeNoFollow(tree_), std::nullopt);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  ExpectVictimIntact();
}

TEST_F(SafeRemovalTest, TreeRootThatIsALinkIsNotFollowed) {
  fs::create_directory_symlink(victim_, tree_);
  EXPECT_EQ(shell::RemoveTreeNoFollow(tree_), std::nullopt);
  // symlink_status looks at the name itself. A plain exists would follow a leftover link and
  // report it absent if the target had gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  ExpectVictimIntact();
}

// A link as the last component is removed, but one on the way to it is an error, and the error
// names the link, not the tree asked for.
TEST_F(SafeRemovalTest, PathThroughALinkIsRefused) {
  WriteFile(scratch_ / "real" / "tree" / "file.txt");
  fs::create_directory_symlink(scratch_ / "real", scratch_ / "via");

  auto error = shell::RemoveTreeNoFollow(scratch_ / "via" / "tree");
  ASSERT_TRUE(error.has_value());
  // With O_NOFOLLOW an open reports a link as ELOOP, yet Linux gives ENOTDIR when O_DIRECTORY is
  // set as well, so either counts.
  EXPECT_THAT(error->code, AnyOf(ELOOP, ENOTDIR));
  EXPECT_EQ(error->path, (scratch_ / "via").string());
  EXPECT_FALSE(shell::RemoveFileNoFollow(scratch_ / "via" / "tree" / "file.txt"));
  runtime::SystemError refusal;
  EXPECT_FALSE(shell::OpenFolderNoFollow(scratch_ / "via" / "tree", refusal).has_value());
  EXPECT_THAT(refusal.code, AnyOf(ELOOP, ENOTDIR));
  EXPECT_EQ(refusal.path, (scratch_ / "via").string());
  EXPECT_THAT(TreeListing(scratch_ / "real"), ElementsAre("tree", "tree/file.txt"));

  // The same folder opens by its real path, and finding file.txt relative to the descriptor shows
  // it is the right one.
  runtime::SystemError unused;
  const auto folder = shell::OpenFolderNoFollow(scratch_ / "real" / "tree", unused);
  ASSERT_TRUE(folder.has_value());
  struct stat status {};
  EXPECT_EQ(::fstatat(folder->Get(), "file.txt", &status, 0), 0);
}

TEST_F(SafeRemovalTest, FifoAndSocketRemovedWithoutBeingOpened) {
  fs::create_directories(tree_);
  ASSERT_EQ(::mkfifo((tree_ / "fifo").c_str(), 0600), 0);
  runtime::FileDescriptor socketFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (tree_ / "socket").string();
  // Strictly less, to leave room for the terminating zero that the zeroed address already holds.
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  ASSERT_EQ(::bind(socketFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // Opening the FIFO for reading would block without a writer; a non-blocking open shows here.
  runtime::FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // Added after the FIFO and the socket exist and before the removal, so that the opens seen are
  // the removal's. Watching the folder reports opens of its entries by name.
  ASSERT_GE(::inotify_add_watch(watch.Get(), tree_.c_str(), IN_OPEN), 0);

  EXPECT_EQ(shell::RemoveTreeNoFollow(tree_), std::nullopt);
  EXPECT_FALSE(fs::exists(tree_));

  alignas(inotify_event) char events[4096];
  // The descriptor is non-blocking: with no events the read returns -1 and the loop below does not
  // run.
  const ssize_t got = ::read(watch.Get(), events, sizeof(events));
  for (ssize_t at = 0; got > 0 && at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    // An event about the watched folder itself carries no name; opening the folder is allowed.
    const std::string name = event->len > 0 ? event->name : "";
    EXPECT_NE(name, "fifo");
    EXPECT_NE(name, "socket");
    // Records vary in size: len counts the name with its padding, so the next one starts after
    // header and name.
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
}

TEST_F(SafeRemovalTest, DeepTreeWithFewDescriptors) {
  // Deeper than the descriptor limit and than PATH_MAX, with a link to the victim at the bottom.
  constexpr int kDepth = 700;
  fs::create_directories(tree_);
  {
    // Built from descriptor to descriptor because no single path could reach the bottom: 700 times
    // the 7 bytes of "nested/" is 4900, above the 4096 of PATH_MAX.
    runtime::FileDescriptor current(::open(tree_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < kDepth; ++level) {
      ASSERT_EQ(::mkdirat(current.Get(), "nested", 0755), 0);
      runtime::FileDescriptor file(::openat(current.Get(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(file.Valid());
      runtime::FileDescriptor next(::openat(current.Get(), "nested", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(next.Valid());
      current = std::move(next);
    }
    ASSERT_EQ(::symlinkat(victim_.c_str(), current.Get(), "to-victim"), 0);
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Holding one descriptor open per level would run out long before level 700. Only the soft limit
  // is lowered, so it can be raised again.
  low.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto error = shell::RemoveTreeNoFollow(tree_);
  // Restored before the result is checked, so that a failed check does not leave the process with
  // the low limit.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(error, std::nullopt) << error->code << " " << error->path.substr(0, 200);
  EXPECT_FALSE(fs::exists(tree_));
  ExpectVictimIntact();
}

TEST_F(SafeRemovalTest, MissingTreeIsSuccess) {
  EXPECT_EQ(shell::RemoveTreeNoFollow(tree_), std::nullopt);
  // Here the parent is missing too, which also counts as done.
  EXPECT_EQ(shell::RemoveTreeNoFollow(tree_ / "below" / "it"), std::nullopt);
  EXPECT_TRUE(shell::RemoveFileNoFollow(tree_ / "file"));
}

TEST_F(SafeRemovalTest, OnlyOneComponentBelowAnOpenFolderAndNeverTheRoot) {
  WriteFile(tree_ / "file");
  runtime::FileDescriptor scratch(::open(scratch_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The name must be a single real entry. "tree/file" exists, so its refusal comes from the slash,
  // and "../victim" would step out of the open folder.
  for (const char* name : {"", ".", "..", "tree/file", "../victim"}) {
    auto error = shell::RemoveTreeNoFollowAt(scratch.Get(), name);
    ASSERT_TRUE(error.has_value()) << name;
    EXPECT_EQ(error->code, EINVAL) << name;
  }
  auto root = shell::RemoveTreeNoFollow("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->code, EINVAL);

  EXPECT_EQ(shell::RemoveTreeNoFollowAt(scratch.Get(), "tree"), std::nullopt);
  EXPECT_FALSE(fs::exists(tree_));
  ExpectVictimIntact();
}

TEST_F(SafeRemovalTest, RemoveFileTakesTheLinkNotItsTarget) {
  fs::create_directories(tree_ / "folder");
  WriteFile(tree_ / "file");
  fs::create_symlink(victim_ / "keep.txt", tree_ / "link");
  EXPECT_TRUE(shell::RemoveFileNoFollow(tree_ / "file"));
  EXPECT_TRUE(shell::RemoveFileNoFollow(tree_ / "link"));
  // A folder is not a file to this function: it fails and leaves the folder in place.
  EXPECT_FALSE(shell::RemoveFileNoFollow(tree_ / "folder"));
  EXPECT_THAT(TreeListing(tree_), ElementsAre("folder"));
  ExpectVictimIntact();
}

TEST_F(SafeRemovalTest, ImmutableFileFailsWithItsPathAndTheRestGoes) {
  if (!shell_test::IsRoot()) GTEST_SKIP() << "needs root for the immutable attribute";
  WriteFile(tree_ / "a.txt");
  WriteFile(tree_ / "sub" / "b.txt");
  WriteFile(tree_ / "sub" / "locked");
  WriteFile(tree_ / "sub" / "c" / "d.txt");
  WriteFile(tree_ / "z" / "e.txt");
  fs::create_directory_symlink(victim_, tree_ / "sub" / "to-victim");
  if (!shell_test::SetImmutable(tree_ / "sub" / "locked", true)) GTEST_SKIP() << "no immutable attribute here";

  auto error = shell::RemoveTreeNoFollow(tree_);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, EPERM);
  EXPECT_EQ(error->path, (tree_ / "sub" / "locked").string());
  // The removal goes on past the entry that fails. What is left is the locked file and the folders
  // that cannot go while it is inside; the error still names the file rather than those folders.
  EXPECT_THAT(TreeListing(tree_), ElementsAre("sub", "sub/locked"));
  ExpectVictimIntact();

  // With the attribute cleared, a second run finishes what the first had to leave.
  ASSERT_TRUE(shell_test::SetImmutable(tree_ / "sub" / "locked", false));
  EXPECT_EQ(shell::RemoveTreeNoFollow(tree_), std::nullopt);
  EXPECT_FALSE(fs::exists(tree_));
}

// Another thread keeps turning a folder of the tree into a link to the victim and back while the
// tree is removed: whatever the removal meets, it must never reach into the victim.
TEST_F(SafeRemovalTest, FolderSwappedForALinkDuringRemovalNeverRedirectsIt) {
  constexpr int kRounds = 500;
  constexpr int kSwapsPerRound = 400;
  for (int round = 0; round < kRounds; ++round) {
    for (int file = 0; file < 8; ++file) WriteFile(tree_ / "swapped" / ("f" + std::to_string(file)));
    WriteFile(tree_ / "other" / "g");
    std::atomic<bool> stop{false};
    std::thread swapper([&]() noexcept {
      const fs::path swapped = tree_ / "swapped";
      const fs::path aside = tree_ / "aside";
      // A failed rename uses up a swap too, so the loop ends even once the removal has taken the
      // folder.
      for (int swap = 0; swap < kSwapsPerRound && !stop.load(); ++swap) {
        if (::rename(swapped.c_str(), aside.c_str()) != 0) continue;
        // A link that could not be made leaves nothing to take away; the folder goes back either way.
        if (::symlink(victim_.c_str(), swapped.c_str()) == 0) ::unlink(swapped.c_str());
        ::rename(aside.c_str(), swapped.c_str());
      }
    });
    shell::RemoveTreeNoFollow(tree_);  // may fail while the tree changes under it
    // The swapper must have ended before the checks, which need a tree that no longer changes, and
    // before stop goes out of scope.
    stop = true;
    swapper.join();
    ExpectVictimIntact();
    // The expectations above do not end the test by themselves; this stops at the first bad round
    // and names it.
    ASSERT_FALSE(HasFailure()) << "round " << round;
    // Clears what the race left, perhaps under the name "aside", so that the next round starts
    // without a tree. With nothing changing any more it has to succeed.
    ASSERT_EQ(shell::RemoveTreeNoFollow(tree_), std::nullopt);
  }
}

}  // namespace
