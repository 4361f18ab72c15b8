// The entry names of an open folder: every entry once, whatever was read through the descriptor
// before, and the descriptor left to its owner.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ShellScratch.h"
#include "runtime/FileDescriptor.h"
#include "shell/FolderListing.h"

namespace {

namespace fs = std::filesystem;
using shell_test::ScratchMachine;
using shell_test::WriteFile;

// A folder is read in no particular order, so names are sorted before they are compared. The copy
// leaves the caller's list as it was.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FolderListing, EveryEntryButDotAndDotDotEachTimeAndTheFolderStaysOpen) {
  ScratchMachine scratch;
  const fs::path folder = scratch / "listed";
  WriteFile(folder / "file");
  fs::create_directories(folder / "sub");
  fs::create_symlink("file", folder / "link");
  // The link's target is a plain file, yet the link is expected under its own name.
  runtime::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());

  std::vector<std::string> names;
  EXPECT_FALSE(shell::ListFolder(fd.Get(), names, folder));
  EXPECT_EQ(Sorted(names), (std::vector<std::string>{"file", "link", "sub"}));
  // A second listing through the same descriptor starts over and appends.
  EXPECT_FALSE(shell::ListFolder(fd.Get(), names, folder));
  // Three names from each listing make six; a listing that continued at the end of the folder
  // would leave three.
  EXPECT_EQ(names.size(), 6U);
  // A closed descriptor would give -1 here, so this shows that it is still open and has kept its
  // close-on-exec flag.
  EXPECT_EQ(::fcntl(fd.Get(), F_GETFD), FD_CLOEXEC);
}

TEST(FolderListing, ANonFolderFailsWithItsErrnoAndPath) {
  ScratchMachine scratch;
  WriteFile(scratch / "plain");
  // Opened without O_DIRECTORY, so that open succeeds and the failure comes from ListFolder.
  runtime::FileDescriptor fd(::open((scratch / "plain").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  std::vector<std::string> names;
  const std::optional<runtime::SystemError> failure = shell::ListFolder(fd.Get(), names, scratch / "plain");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, ENOTDIR);
  EXPECT_EQ(failure->path, (scratch / "plain").string());
  EXPECT_TRUE(names.empty());

  // An invalid descriptor reports EBADF, distinct from the ENOTDIR of a valid one that is no
  // folder.
  const std::optional<runtime::SystemError> closed = shell::ListFolder(-1, names);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code, EBADF);
}

}  // namespace
