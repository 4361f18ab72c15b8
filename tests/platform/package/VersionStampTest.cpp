/*
 * Checks that StampVersion rewrites the version inside a built ELF file and changes nothing else.
 * Tests work on copies in a temporary folder, stamp them, then compare the record through
 * FixedInfo or the raw bytes through ReadAll. Files without a record must be refused and stay byte
 * for byte the same.
 */
#include "package/VersionStamp.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "PackageFiles.h"
#include "TempFolder.h"
#include "runtime/VersionInfo.h"

namespace {

namespace fs = std::filesystem;
using packagetest::Bytes;
using packagetest::ReadAll;
using packagetest::WriteAll;

// The record as the adapter reads a version: size, block, root query.
std::optional<runtime::VS_FIXEDFILEINFO> FixedInfo(const fs::path& file) {
  const std::uint32_t size = runtime::GetFileVersionInfoSize(file.string());
  if (size == 0) {
    return std::nullopt;
  }
  // Rounds up to whole 32-bit words, so 10 bytes take 3 words; the word type also keeps the block
  // aligned for the record.
  std::vector<std::uint32_t> block((size + 3) / 4);
  const void* info = nullptr;
  std::uint32_t length = 0;
  if (!runtime::GetFileVersionInfo(file.string(), size, block.data()) ||
      !runtime::VerQueryValue(block.data(), "\\", &info, &length)) {
    return std::nullopt;
  }
  // Returned by value because the block that was queried is gone once the function ends.
  return *static_cast<const runtime::VS_FIXEDFILEINFO*>(info);
}

class VersionStampTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Valid()); }

  // Keeps the built file unstamped for comparison. copy_file throws when the target exists, so a
  // test can copy a given file name only once.
  fs::path CopyOf(const char* file) {
    const fs::path copy = folder_ / fs::path(file).filename();
    fs::copy_file(file, copy);
    return copy;
  }

  testsupport::TempFolder folder_{"zk-package-test"};
};

TEST_F(VersionStampTest, StampedVersionIsReadBackFromProgramAndLibrary) {
  for (const char* built : {ZK_VERSION_PROBE_PROGRAM, ZK_VERSION_PROBE_LIBRARY}) {
    const fs::path file = CopyOf(built);
    const std::optional<runtime::VS_FIXEDFILEINFO> before = FixedInfo(file);
    ASSERT_TRUE(before) << file;

    // Each pair of parts shares a 32-bit word, the first in the high half: 65535 and 2 give
    // 0xFFFF0002, 3 and 40000 give 0x00039C40. Parts above 32767 show that the halves are handled
    // as unsigned.
    ASSERT_TRUE(package::StampVersion(file, {65535, 2, 3, 40000})) << file;
    const std::optional<runtime::VS_FIXEDFILEINFO> after = FixedInfo(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->dwFileVersionMS, 0xFFFF0002U);
    EXPECT_EQ(after->dwFileVersionLS, 0x00039C40U);
    EXPECT_EQ(after->dwProductVersionMS, 0xFFFF0002U);
    EXPECT_EQ(after->dwProductVersionLS, 0x00039C40U);
    // Everything else in the record, and the file's size, stays.
    EXPECT_EQ(after->dwSignature, before->dwSignature);
    EXPECT_EQ(after->dwFileType, before->dwFileType);
    EXPECT_EQ(after->dwFileFlagsMask, before->dwFileFlagsMask);
    EXPECT_EQ(fs::file_size(file), fs::file_size(built));
  }
}

TEST_F(VersionStampTest, StampedProgramStillRunsAndOnlyTheRecordChanged) {
  const fs::path file = CopyOf(ZK_VERSION_PROBE_PROGRAM);
  const Bytes before = ReadAll(file);
  ASSERT_TRUE(package::StampVersion(file, {1, 2, 3, 4}));
  const Bytes after = ReadAll(file);
  // Has to stop the test on a mismatch, since the loop indexes both buffers by the size of one.
  ASSERT_EQ(after.size(), before.size());
  std::size_t changed = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    changed += after[i] != before[i] ? 1 : 0;
  }
  // Four words of one record; some bytes may happen to be equal already.
  EXPECT_GT(changed, 0U);
  EXPECT_LE(changed, 16U);
  const int status = std::system(file.c_str());
  // system returns a wait status; the exit code in it means something only if the process ended
  // normally.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(VersionStampTest, FileWithoutRecordIsRefusedAndLeftAsItWas) {
  const Bytes text = {'#', '!', '/', 'b', 'i', 'n'};
  WriteAll(folder_ / "script", text);
  EXPECT_FALSE(package::StampVersion(folder_ / "script", {1, 2, 3, 4}));
  EXPECT_EQ(ReadAll(folder_ / "script"), text);

  // An ELF file of ours that carries no record: this test program.
  const fs::path self = folder_ / "self";
  // Works on a copy because Linux refuses to open a running executable for writing, and that
  // failure would hide whether the absent record was noticed.
  fs::copy_file("/proc/self/exe", self);
  const Bytes elf = ReadAll(self);
  EXPECT_FALSE(package::StampVersion(self, {1, 2, 3, 4}));
  EXPECT_EQ(ReadAll(self), elf);
  EXPECT_FALSE(package::StampVersion(folder_ / "missing", {1, 2, 3, 4}));
}

}  // namespace
