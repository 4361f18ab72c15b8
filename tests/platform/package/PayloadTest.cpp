/*
 * Checks that files and strings appended to a program as a payload can be read back, and that
 * damaged packages are refused. For each test SetUp writes a 4000-byte program, gathers sources
 * and strings in a PayloadWriter, appends them and keeps the finished bytes in package_. Tests
 * then open the package and pull resources out through Copy, or change a copy of package_ through
 * OpensPatched and expect Open to fail. The offset helpers and the patches spell out the on-disk
 * layout, so a format change must be carried into them too.
 */
#include "package/Payload.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PackageFiles.h"
#include "TempFolder.h"
#include "package/PackageSignature.h"
#include "runtime/FileDescriptor.h"

namespace {

namespace fs = std::filesystem;
using package::kPayloadFileEntrySize;
using package::kPayloadFooterSize;
using package::kPayloadHeaderSize;
using package::kPayloadStringEntrySize;
using package::PayloadReader;
using package::PayloadWriter;
using packagetest::Bytes;
using packagetest::Pattern;
using packagetest::ReadAll;
using packagetest::WriteAll;

constexpr std::size_t kBlock = 64 * 1024;

// Stores the low width bytes of value, least significant first: 60000 (0xEA60) with width 4
// becomes 60 EA 00 00. The caller must keep at + width within bytes.
void PutLe(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

struct PayloadFile {
  std::uint16_t id;
  std::size_t size;
  std::uint32_t mode;
};

// Sizes around the copy block: empty, one byte, one block exactly, one block and one byte.
const PayloadFile kFiles[] = {{249, kBlock + 1, 0755}, {250, 0, 0644}, {251, 1, 0600}, {300, kBlock, 0755}};

class PayloadTest : public ::testing::Test {
 protected:
  // The order matters: the program has to exist before AppendTo extends it, and package_ is read
  // last so that it holds the finished, still unsigned package.
  void SetUp() override {
    ASSERT_TRUE(folder_.Valid());
    WriteAll(program_, Pattern(kProgramSize, 9));
    PayloadWriter writer;
    for (const PayloadFile& file : kFiles) {
      const fs::path source = folder_ / ("source" + std::to_string(file.id));
      // The id seeds the pattern, cut to eight bits (300 gives 44), so a test can rebuild the
      // expected bytes from id and size alone.
      WriteAll(source, Pattern(file.size, static_cast<std::uint8_t>(file.id)));
      writer.AddFile(file.id, source, file.mode);
    }
    writer.AddString(749, "ZelcorTalkWandWebAdapter");
    writer.AddString(800, "Zelcor.TalkWand/Zelcor.TalkWand.manifest");
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break, the "ada" of "adaptateur" would be read as part of \x99.
    writer.AddString(9001,
                     "Installation de l\xE2\x80\x99"
                     "adaptateur");
    writer.AddString(9002, "");
    ASSERT_TRUE(writer.AppendTo(program_)) << writer.Error();
    package_ = ReadAll(program_);
  }

  // Bytes of resource id read through CopyTo into a file.
  std::optional<Bytes> Copy(const PayloadReader& reader, std::uint16_t id) {
    const fs::path out = folder_ / "out";
    // O_TRUNC clears the result of an earlier call, as every copy in a test goes to the same path;
    // otherwise a short resource would keep the tail of a longer one.
    runtime::FileDescriptor fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.Valid());
    // A refused copy becomes nullopt, which never equals a Bytes value, so comparisons with a
    // pattern fail as well.
    if (!reader.CopyTo(id, fd.Get())) {
      return std::nullopt;
    }
    fd.Close();
    return ReadAll(out);
  }

  // Tells whether Open accepts the package after patch has changed it. Each call starts from a
  // fresh copy of package_, so patches never add up and program_ stays intact.
  bool OpensPatched(const std::function<void(Bytes&)>& patch) {
    Bytes bytes = package_;
    patch(bytes);
    const fs::path hostile = folder_ / "hostile.run";
    WriteAll(hostile, bytes);
    return PayloadReader::Open(hostile).has_value();
  }

  // Positions inside the unsigned package made in SetUp.
  std::size_t Footer() const { return package_.size() - kPayloadFooterSize; }
  // Offset of a file table entry: program, then payload header, then fixed-size entries in the
  // order of kFiles.
  static std::size_t FileEntry(std::size_t index) {
    return kProgramSize + kPayloadHeaderSize + index * kPayloadFileEntrySize;
  }
  // The string table starts where a fifth file entry would, right behind the four of kFiles.
  static std::size_t StringEntry(std::size_t index) {
    return FileEntry(std::size(kFiles)) + index * kPayloadStringEntrySize;
  }
  // Covers header, tables and data but not the footer; the footer patches use it as the correct
  // size to deviate from.
  std::uint64_t PayloadSize() const { return Footer() - kProgramSize; }

  static constexpr std::size_t kProgramSize = 4000;
  // Must stay declared before program_, whose initializer uses it; members are initialized in
  // declaration order.
  testsupport::TempFolder folder_{"zk-package-test"};
  fs::path program_ = folder_ / "setup.run";
  Bytes package_;
};

TEST_F(PayloadTest, FilesAndStringsReadBackExactly) {
  const std::optional<PayloadReader> reader = PayloadReader::Open(program_);
  ASSERT_TRUE(reader);
  for (const PayloadFile& file : kFiles) {
    EXPECT_TRUE(reader->Has(file.id));
    EXPECT_EQ(reader->Size(file.id), file.size) << file.id;
    EXPECT_EQ(reader->Mode(file.id), file.mode) << file.id;
    EXPECT_EQ(Copy(*reader, file.id), Pattern(file.size, static_cast<std::uint8_t>(file.id))) << file.id;
  }
  EXPECT_EQ(reader->String(749), "ZelcorTalkWandWebAdapter");
  EXPECT_EQ(reader->String(800), "Zelcor.TalkWand/Zelcor.TalkWand.manifest");
  EXPECT_EQ(reader->String(9001),
            "Installation de l\xE2\x80\x99"
            "adaptateur");
  EXPECT_EQ(reader->String(9002), "");
  EXPECT_FALSE(reader->String(750));
  EXPECT_FALSE(reader->Has(252));
  // Size gives 0 for an unknown id as well as for the empty file 250, so only Has tells the two
  // apart.
  EXPECT_EQ(reader->Size(252), 0U);
  EXPECT_FALSE(Copy(*reader, 252));
  // The program in front is untouched.
  EXPECT_TRUE(std::equal(package_.begin(), package_.begin() + kProgramSize, Pattern(kProgramSize, 9).begin()));
}

TEST_F(PayloadTest, SignedPackageKeepsItsPayloadReadable) {
  const std::optional<package::KeyPair> key = package::GenerateKeyPair();
  ASSERT_TRUE(key);
  // Signing comes after the payload is in place, so Open has to find the payload in a file that
  // was extended behind it.
  ASSERT_TRUE(package::AppendSignature(program_, {1, 0, 3, 0}, *key));
  const std::optional<PayloadReader> reader = PayloadReader::Open(program_);
  ASSERT_TRUE(reader);
  EXPECT_EQ(Copy(*reader, 249), Pattern(kBlock + 1, 249));
  EXPECT_EQ(reader->String(749), "ZelcorTalkWandWebAdapter");
}

TEST_F(PayloadTest, WriterRefusesBadInputAndLeavesTheProgramAsItWas) {
  const Bytes program = Pattern(100, 1);
  // Every case makes one bad addition: a repeated file id, a repeated string id, a mode with bits
  // above 0777, a missing source, a folder as source, and a string one character over the limit.
  const std::function<void(PayloadWriter&)> cases[] = {
      [&](PayloadWriter& w) {
        w.AddFile(1, folder_ / "source249", 0755);
        w.AddFile(1, folder_ / "source250", 0644);
      },
      [&](PayloadWriter& w) {
        w.AddString(2, "a");
        w.AddString(2, "b");
      },
      [&](PayloadWriter& w) { w.AddFile(1, folder_ / "source249", 0100755); },
      [&](PayloadWriter& w) { w.AddFile(1, folder_ / "missing", 0644); },
      [&](PayloadWriter& w) { w.AddFile(1, folder_.Path(), 0644); },
      [&](PayloadWriter& w) { w.AddString(3, std::string(package::kPayloadMaxStringLength + 1, 'x')); },
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const fs::path target = folder_ / "target.run";
    WriteAll(target, program);
    PayloadWriter writer;
    // A valid file goes in first, so AppendTo has something it could write and must still leave
    // the target alone because of the bad entry.
    writer.AddFile(10, folder_ / "source251", 0644);
    cases[i](writer);
    EXPECT_FALSE(writer.AppendTo(target)) << "case " << i;
    EXPECT_FALSE(writer.Error().empty()) << "case " << i;
    EXPECT_EQ(ReadAll(target), program) << "case " << i;
  }
}

TEST_F(PayloadTest, HostileFooterOrTableIsRefused) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t size = PayloadSize();
  struct Case {
    const char* what;
    std::function<void(Bytes&)> patch;
  };
  // Each patch breaks one rule and leaves the other fields as written. The footer holds its start
  // at +8 and its size at +16; a file entry holds id at 0, mode at +4, offset at +8 and size at
  // +16; a string entry holds id at 0, length at +4 and offset at +8.
  const Case cases[] = {
      {"footer magic", [&](Bytes& b) { b[Footer() + 7] = '2'; }},
      {"start past the end", [&](Bytes& b) { PutLe(b, Footer() + 8, b.size() + 10, 8); }},
      {"start that overflows with the size", [&](Bytes& b) { PutLe(b, Footer() + 8, kMax - 8, 8); }},
      {"size too large", [&](Bytes& b) { PutLe(b, Footer() + 16, size + 1, 8); }},
      {"size too small", [&](Bytes& b) { PutLe(b, Footer() + 16, size - 1, 8); }},
      {"size huge", [&](Bytes& b) { PutLe(b, Footer() + 16, kMax, 8); }},
      {"empty payload",
       [&](Bytes& b) {
         // Start and size agree with the footer's position here, so the refusal has to come from
         // the payload having no room for a header.
         PutLe(b, Footer() + 8, Footer(), 8);
         PutLe(b, Footer() + 16, 0, 8);
       }},
      {"huge file count", [&](Bytes& b) { PutLe(b, kProgramSize, 0xFFFFFFFF, 4); }},
      {"file count past the table", [&](Bytes& b) { PutLe(b, kProgramSize, 60000, 4); }},
      {"huge string count", [&](Bytes& b) { PutLe(b, kProgramSize + 4, 0x80000000, 4); }},
      {"file offset past the payload", [&](Bytes& b) { PutLe(b, FileEntry(0) + 8, size, 8); }},
      {"file size past the payload", [&](Bytes& b) { PutLe(b, FileEntry(1) + 16, size, 8); }},
      {"file offset and size that overflow",
       [&](Bytes& b) {
         PutLe(b, FileEntry(2) + 8, 16, 8);
         // The 64-bit sum wraps: 16 + (2^64 - 9) leaves 7, which would pass a check that simply
         // adds offset and size and compares the result with the payload size.
         PutLe(b, FileEntry(2) + 16, kMax - 8, 8);
       }},
      {"file mode beyond the permission bits", [&](Bytes& b) { PutLe(b, FileEntry(0) + 4, 0100755, 4); }},
      {"file id twice", [&](Bytes& b) { PutLe(b, FileEntry(1), 249, 2); }},
      {"string length past the payload", [&](Bytes& b) { PutLe(b, StringEntry(0) + 4, size, 4); }},
      {"string length over the limit", [&](Bytes& b) { PutLe(b, StringEntry(0) + 4, 0xFFFFFFFF, 4); }},
      {"string offset that overflows", [&](Bytes& b) { PutLe(b, StringEntry(1) + 8, kMax - 2, 8); }},
      {"string id twice", [&](Bytes& b) { PutLe(b, StringEntry(1), 749, 2); }},
      {"cut by one byte", [&](Bytes& b) { b.pop_back(); }},
      {"cut in the file bytes",
       [&](Bytes& b) {
         // Takes out the middle but keeps the footer whole, so its recorded start and size
         // describe more bytes than the file still has.
         b.erase(b.begin() + static_cast<std::ptrdiff_t>(FileEntry(0) + 100), b.end() - kPayloadFooterSize);
       }},
      {"cut to the footer", [&](Bytes& b) { b.erase(b.begin(), b.end() - kPayloadFooterSize); }},
      {"cut to nothing", [&](Bytes& b) { b.clear(); }},
  };
  // Control run: the unpatched copy must open, or the refusals below would prove nothing about the
  // patches.
  ASSERT_TRUE(OpensPatched([](Bytes&) {}));
  for (const Case& c : cases) {
    EXPECT_FALSE(OpensPatched(c.patch)) << c.what;
  }
  EXPECT_FALSE(PayloadReader::Open(folder_ / "missing.run"));
  EXPECT_FALSE(PayloadReader::Open(folder_.Path()));
}

TEST_F(PayloadTest, PackageThatShrinksAfterOpeningFailsTheCopy) {
  const std::optional<PayloadReader> reader = PayloadReader::Open(program_);
  ASSERT_TRUE(reader);
  // Shrinks the file in place to 200 bytes past the program, while resource 249 alone needs 65537,
  // so the copy must run short and report it.
  ASSERT_EQ(::truncate(program_.c_str(), static_cast<off_t>(kProgramSize + 200)), 0);
  EXPECT_FALSE(Copy(*reader, 249));
  EXPECT_EQ(reader->String(749), "ZelcorTalkWandWebAdapter");
}

// The setup verifies its own image through one descriptor and reads the payload through the same
// one: what it reads is the file it opened, whatever the name leads to afterwards.
TEST_F(PayloadTest, APayloadReadThroughADescriptorIsTheOpenedFileWhateverItsNameLeadsToNow) {
  const std::optional<package::KeyPair> key = package::GenerateKeyPair();
  ASSERT_TRUE(key);
  ASSERT_TRUE(package::AppendSignature(program_, {1, 0, 3, 0}, *key));
  package::OwnedFd opened(::open(program_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(opened.Valid());
  const fs::path moved = folder_ / "moved.run";
  // A rename leaves the open descriptor on the same file. The old name then gets 4000 bytes
  // without a payload, so a reader that went back to the path would fail.
  fs::rename(program_, moved);
  WriteAll(program_, Pattern(kProgramSize, 1));

  // The reader takes the descriptor over; opened must not be used after the move.
  const std::optional<PayloadReader> reader = PayloadReader::Open(std::move(opened));
  ASSERT_TRUE(reader);
  for (const PayloadFile& file : kFiles) {
    EXPECT_EQ(Copy(*reader, file.id), Pattern(file.size, static_cast<std::uint8_t>(file.id))) << file.id;
  }
  EXPECT_EQ(reader->String(800), "Zelcor.TalkWand/Zelcor.TalkWand.manifest");
}

TEST_F(PayloadTest, ADescriptorWithoutAPayloadOrOfNoRegularFileIsRefused) {
  struct Case {
    const char* what;
    std::function<int()> open;
  };
  const fs::path plain = folder_ / "plain";
  WriteAll(plain, Pattern(kProgramSize, 3));
  int pipeEnds[2] = {-1, -1};
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  // Keeps the write end open during the loop, so a read from the empty pipe would block instead of
  // reporting end of file.
  runtime::FileDescriptor writeEnd(pipeEnds[1]);
  // Descriptors are handed out by callbacks, so plain and the folder are opened only when an
  // OwnedFd is there to take the result. The pipe case gives its read end away and can run only
  // once.
  const Case cases[] = {
      {"no payload", [&] { return ::open(plain.c_str(), O_RDONLY | O_CLOEXEC); }},
      {"a folder", [&] { return ::open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }},
      {"a pipe", [&] { return pipeEnds[0]; }},
      {"no descriptor", [] { return -1; }},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(PayloadReader::Open(package::OwnedFd(c.open()))) << c.what;
  }
}

}  // namespace
