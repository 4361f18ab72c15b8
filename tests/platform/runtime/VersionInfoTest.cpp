/*
 * Checks how version records are read out of ELF files, using two kinds of input. Stamped files
 * come from the build and are read as they are, or copied into a temporary folder and edited
 * there, with a separate section walk finding the record to edit. Other files are built from a
 * description that starts out valid; a case alters the description before it is turned into bytes
 * and written, so that headers can claim what the contents do not bear out. The answers are then
 * compared with the project version, the version built in, or the expected error.
 */
#include "FileContents.h"
#include "runtime/VersionInfo.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "TempFolder.h"
#include "runtime/LastError.h"

namespace {

namespace fs = std::filesystem;
using runtime::VS_FIXEDFILEINFO;
using Bytes = std::vector<unsigned char>;

// Put in the last error before each call so that a call which fails without setting it shows.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;
// Byte positions inside the record of the two words that hold the file version, for patching them
// in a copy.
constexpr std::size_t kFileVersionMsOffset = offsetof(VS_FIXEDFILEINFO, dwFileVersionMS);
constexpr std::size_t kFileVersionLsOffset = offsetof(VS_FIXEDFILEINFO, dwFileVersionLS);

// Four parts that are packed two to a 32-bit word, so each must stay below 65536 to survive a
// round trip through a record.
struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t patch = 0;
  bool operator==(const Version&) const = default;
};

// gtest finds this operator through the argument type and prints versions in dotted form when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Version& version) {
  return out << version.major << '.' << version.minor << '.' << version.build << '.' << version.patch;
}

// The project version as the build states it: major.minor.build.patch, missing parts 0.
Version ProjectVersion() {
  // With "4.7" the loop ends after two parts and leaves {4, 7, 0, 0}. Parts after the fourth are
  // ignored, and a part that does not start with a number makes stoul throw, which fails the test.
  std::array<std::uint32_t, 4> parts{};
  std::istringstream text(ZK_PROJECT_VERSION);
  std::string part;
  for (std::size_t i = 0; i < parts.size() && std::getline(text, part, '.'); ++i) {
    parts[i] = static_cast<std::uint32_t>(std::stoul(part));
  }
  return {parts[0], parts[1], parts[2], parts[3]};
}

// The high half of each word is the earlier part: 0x00040007 and 0x07C6000C give 4.7.1990.12.
Version FileVersionOf(const VS_FIXEDFILEINFO& info) {
  return {info.dwFileVersionMS >> 16, info.dwFileVersionMS & 0xFFFFU, info.dwFileVersionLS >> 16,
          info.dwFileVersionLS & 0xFFFFU};
}

// The adapter's way of reading a version: size, block, root query.
std::optional<VS_FIXEDFILEINFO> ReadFixedInfo(const std::string& path) {
  const std::uint32_t size = runtime::GetFileVersionInfoSize(path);
  if (size == 0) {
    return std::nullopt;
  }
  // Rounded up to whole words, so that the block is aligned for the record's 32-bit fields and
  // never shorter than size: 53 bytes would take 14 words.
  std::vector<std::uint32_t> block((size + 3) / 4);
  if (!runtime::GetFileVersionInfo(path, size, block.data())) {
    return std::nullopt;
  }
  const void* info = nullptr;
  std::uint32_t length = 0;
  if (!runtime::VerQueryValue(block.data(), "\\", &info, &length) || length != sizeof(VS_FIXEDFILEINFO)) {
    return std::nullopt;
  }
  VS_FIXEDFILEINFO fixed{};
  // The query's pointer leads into block, which is freed on return, so the record has to be copied
  // out.
  std::memcpy(&fixed, info, sizeof fixed);
  return fixed;
}

// The assertion ends only this function: after a failed write the caller goes on, with the failure
// recorded.
void WriteAll(const fs::path& path, const Bytes& bytes) {
  ASSERT_TRUE(testsupport::WriteFileBytes(path, bytes)) << path;
}

// Built by shifts, so the byte order does not depend on the host: 0x00010000 gives 00 00 01 00.
Bytes Le32(std::uint32_t value) {
  return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

// Overwrites four bytes in place and does not grow the vector, so at + 4 must not exceed its size.
void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  const Bytes word = Le32(value);
  std::copy(word.begin(), word.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<std::size_t> FindAll(const Bytes& haystack, const Bytes& needle) {
  std::vector<std::size_t> found;
  auto from = haystack.begin();
  while ((from = std::search(from, haystack.end(), needle.begin(), needle.end())) != haystack.end()) {
    found.push_back(static_cast<std::size_t>(from - haystack.begin()));
    // Moves on by one byte, not by the needle's length, so overlapping matches are found too.
    ++from;
  }
  return found;
}

// Where the record sits in a stamped file of this host (ELF64), looked up here straight
// through the section headers so that the code under test does not check itself. Scanning for
// the signature would not do: the debug information may hold a copy of the record.
std::size_t RecordOffsetIn(const Bytes& file) {
  Elf64_Ehdr header{};
  // gtest allows the ASSERT macros only in functions returning void, so this one records failures
  // and goes on. That is why the copy below is limited to the bytes present, with the rest of the
  // header staying zero.
  EXPECT_GE(file.size(), sizeof header);
  std::memcpy(&header, file.data(), std::min(file.size(), sizeof header));
  EXPECT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
  // Gives a zeroed entry when the index leads past the end of the file.
  const auto section = [&](std::size_t index) {
    Elf64_Shdr entry{};
    const std::size_t at = header.e_shoff + index * header.e_shentsize;
    if (at + sizeof entry <= file.size()) {
      std::memcpy(&entry, file.data() + at, sizeof entry);
    }
    return entry;
  };
  const Elf64_Shdr names = section(header.e_shstrndx);
  // sizeof counts the closing NUL, so the comparison covers the whole name and a longer one such
  // as ".zkversion.old" does not match.
  const std::string wanted(".zkversion", sizeof ".zkversion");
  // Section 0 is the reserved null entry of the ELF format and names nothing.
  for (std::size_t index = 1; index < header.e_shnum; ++index) {
    const Elf64_Shdr entry = section(index);
    const std::size_t at = names.sh_offset + entry.sh_name;
    if (at + wanted.size() <= file.size() &&
        std::equal(wanted.begin(), wanted.end(), file.begin() + static_cast<std::ptrdiff_t>(at))) {
      // A cross-check that the section really starts with a record, before a caller changes bytes
      // at the returned offset.
      const Bytes signature = Le32(runtime::kFixedFileInfoSignature);
      EXPECT_TRUE(
          std::equal(signature.begin(), signature.end(), file.begin() + static_cast<std::ptrdiff_t>(entry.sh_offset)));
      return entry.sh_offset;
    }
  }
  ADD_FAILURE() << "no .zkversion section";
  return 0;
}

// Gives 13 little-endian words, 52 bytes, with the same version as file and as product version. A
// part of 65536 or more would spill into its neighbour, as the halves are joined without masking.
Bytes MakeRecord(const Version& version, std::uint32_t fileType) {
  const std::uint32_t ms = version.major << 16 | version.minor;
  const std::uint32_t ls = version.build << 16 | version.patch;
  Bytes record;
  for (const std::uint32_t word :
       {runtime::kFixedFileInfoSignature, 0x00010000U, ms, ls, ms, ls, 0x3FU, 0U, 0U, fileType, 0U, 0U, 0U}) {
    const Bytes bytes = Le32(word);
    record.insert(record.end(), bytes.begin(), bytes.end());
  }
  return record;
}

// A hand-made ELF file: where its parts lie is fixed by the layout, what its headers claim
// is in the fields below, which the cases corrupt.
struct SectionSpec {
  // The defaults describe the null section, so an empty initializer serves as entry 0 of a section
  // table.
  std::uint32_t name = 0;
  std::uint32_t type = SHT_NULL;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
};

// The claimed values and the real positions are kept apart on purpose: changing shoff alters what
// the header says, while the table is still written at tableOffset. In the same way is64 and
// bigEndian choose how the file is written, and ident only what it says about itself.
struct ElfLayout {
  bool is64 = true;
  bool bigEndian = false;
  std::array<unsigned char, EI_NIDENT> ident{};
  std::uint64_t shoff = 0;
  std::uint64_t shentsize = 0;
  std::uint64_t shnum = 0;
  std::uint64_t shstrndx = 0;
  std::vector<SectionSpec> sections;
  // Layout: the string table, a look-alike section, the record and the section table.
  Bytes names;
  std::uint64_t namesOffset = 0;
  std::uint32_t recordName = 0;
  Bytes decoy;
  std::uint64_t decoyOffset = 0;
  Bytes record;
  std::uint64_t recordOffset = 0;
  std::uint64_t tableOffset = 0;
  std::uint64_t fileSize = 0;
};

constexpr std::size_t kRecordSlack = 12;  // bytes after the record that still lie in the file

// Builds the description of a file that should read well and give version. In the 64-bit form the
// names start at 64, the decoy at 104, the record at 156 and the section table at 224, and the
// file ends at 480.
ElfLayout ValidElf(bool is64, bool bigEndian, const Version& version) {
  ElfLayout layout;
  layout.is64 = is64;
  layout.bigEndian = bigEndian;
  std::memcpy(layout.ident.data(), ELFMAG, SELFMAG);
  layout.ident[EI_CLASS] = is64 ? ELFCLASS64 : ELFCLASS32;
  layout.ident[EI_DATA] = bigEndian ? ELFDATA2MSB : ELFDATA2LSB;
  layout.ident[EI_VERSION] = EV_CURRENT;

  // The table starts with the empty name at offset 0, as ELF expects. The others follow at 1, 11
  // and 26, for 37 bytes in all. The NULs are added one by one because a literal would end at the
  // first.
  const std::string names = std::string(1, '\0') + ".shstrtab" + '\0' + ".zkversion.old" + '\0' + ".zkversion" + '\0';
  layout.names.assign(names.begin(), names.end());
  // The search includes the closing NUL; without it ".zkversion" would be found at 11, as the
  // start of ".zkversion.old", instead of at 26.
  const auto nameAt = [&](const char* name) {
    return static_cast<std::uint32_t>(names.find(std::string(name) + '\0'));
  };
  layout.recordName = nameAt(".zkversion");
  // Each part is one higher than in the real record, so a reader that takes the section with the
  // similar name returns a visibly wrong version.
  layout.decoy = MakeRecord({version.major + 1, version.minor + 1, version.build + 1, version.patch + 1}, 1);
  layout.record = MakeRecord(version, 1);
  // The filler lies behind the record but outside the size its section states, until a test
  // enlarges that size.
  layout.record.insert(layout.record.end(), kRecordSlack, 0xEE);

  const std::uint64_t headerSize = is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  const std::uint64_t entrySize = is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  layout.namesOffset = headerSize;
  // Rounds up to a multiple of 4: 64 + 37 = 101 becomes 104. The section table below is rounded to
  // 8 in the same way, from 220 to 224.
  layout.decoyOffset = (layout.namesOffset + layout.names.size() + 3) & ~std::uint64_t{3};
  layout.recordOffset = layout.decoyOffset + layout.decoy.size();
  layout.tableOffset = (layout.recordOffset + layout.record.size() + 7) & ~std::uint64_t{7};
  // The order is fixed, because the cases change entries by index: 0 is the null section, 1 the
  // string table that shstrndx points to, 2 the decoy and 3 the record.
  layout.sections = {
      {},
      {nameAt(".shstrtab"), SHT_STRTAB, layout.namesOffset, layout.names.size(), 0},
      {nameAt(".zkversion.old"), SHT_PROGBITS, layout.decoyOffset, layout.decoy.size(), 0},
      {layout.recordName, SHT_PROGBITS, layout.recordOffset, sizeof(VS_FIXEDFILEINFO), 0},
  };
  layout.fileSize = layout.tableOffset + layout.sections.size() * entrySize;
  layout.shoff = layout.tableOffset;
  layout.shentsize = entrySize;
  layout.shnum = layout.sections.size();
  layout.shstrndx = 1;
  return layout;
}

// Writes the description as the header types of one ELF class. Nothing is checked for consistency,
// so wrong claims reach the file unchanged; only the real offsets and fileSize must fit together,
// since the copies below rely on them.
template <typename Ehdr, typename Shdr>
Bytes SerializeAs(const ElfLayout& layout) {
  // Fields are stored in host order and need reversing only when the wanted order is the other
  // one.
  const bool swap = layout.bigEndian != (std::endian::native == std::endian::big);
  const auto set = [swap](auto& field, std::uint64_t value) {
    using Field = std::remove_reference_t<decltype(field)>;
    // Cuts the value to the width of the field first, since 32-bit headers have narrower fields,
    // and then reverses just those bytes: a 16-bit 0x0102 goes through 0x02 to 0x0201.
    auto narrowed = static_cast<Field>(value);
    if (swap) {
      Field swapped = 0;
      for (std::size_t i = 0; i < sizeof(Field); ++i) {
        swapped = static_cast<Field>(swapped << 8 | (narrowed & 0xFFU));
        narrowed = static_cast<Field>(narrowed >> 8);
      }
      narrowed = swapped;
    }
    field = narrowed;
  };

  // Zero-filled, so padding and header fields that are not set read as 0.
  Bytes bytes(layout.fileSize, 0);
  Ehdr header{};
  std::memcpy(header.e_ident, layout.ident.data(), EI_NIDENT);
  set(header.e_type, ET_DYN);
  set(header.e_version, EV_CURRENT);
  set(header.e_ehsize, sizeof(Ehdr));
  set(header.e_shoff, layout.shoff);
  set(header.e_shentsize, layout.shentsize);
  set(header.e_shnum, layout.shnum);
  set(header.e_shstrndx, layout.shstrndx);
  std::memcpy(bytes.data(), &header, sizeof header);

  // The step is the true entry size, not the claimed shentsize, so a case that falsifies the claim
  // leaves the table itself intact.
  for (std::size_t i = 0; i < layout.sections.size(); ++i) {
    Shdr entry{};
    set(entry.sh_name, layout.sections[i].name);
    set(entry.sh_type, layout.sections[i].type);
    set(entry.sh_offset, layout.sections[i].offset);
    set(entry.sh_size, layout.sections[i].size);
    set(entry.sh_link, layout.sections[i].link);
    std::memcpy(bytes.data() + layout.tableOffset + i * sizeof(Shdr), &entry, sizeof entry);
  }
  std::copy(layout.names.begin(), layout.names.end(), bytes.begin() + static_cast<std::ptrdiff_t>(layout.namesOffset));
  std::copy(layout.decoy.begin(), layout.decoy.end(), bytes.begin() + static_cast<std::ptrdiff_t>(layout.decoyOffset));
  // The record is copied as it is, without swapping: it stays little-endian even in a file whose
  // headers are big-endian.
  std::copy(layout.record.begin(), layout.record.end(),
            bytes.begin() + static_cast<std::ptrdiff_t>(layout.recordOffset));
  return bytes;
}

// Goes by is64 and not by the class byte in ident, so a file with an unknown class can still be
// written.
Bytes Serialize(const ElfLayout& layout) {
  return layout.is64 ? SerializeAs<Elf64_Ehdr, Elf64_Shdr>(layout) : SerializeAs<Elf32_Ehdr, Elf32_Shdr>(layout);
}

// gtest makes a new fixture object for each test, so tests do not share a folder and can reuse
// file names. If the check in SetUp fails, the test body does not run.
class VersionInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Valid()); }

  // A copy of a stamped file, edited by change, in the temporary folder.
  fs::path EditedCopy(const char* source, const std::string& name, const std::function<void(Bytes&)>& change) {
    // Works on bytes in memory, so change may also resize them and the stamped source is never
    // written to.
    Bytes bytes = testsupport::ReadFileBytes(source);
    EXPECT_FALSE(bytes.empty()) << source;
    change(bytes);
    const fs::path copy = folder_.Path() / name;
    WriteAll(copy, bytes);
    return copy;
  }

  testsupport::TempFolder folder_{"zk-version"};
};

TEST_F(VersionInfoTest, StampedProgramAndLibraryCarryTheProjectVersion) {
  struct Stamped {
    const char* path;
    std::uint32_t fileType;
  };
  // The record states what kind of file carries it: 1 for the program, 2 for the library.
  for (const Stamped& stamped : {Stamped{ZK_VERSION_PROBE_PROGRAM, 1}, Stamped{ZK_VERSION_PROBE_LIBRARY, 2}}) {
    SCOPED_TRACE(stamped.path);
    runtime::SetLastError(kUntouched);
    EXPECT_EQ(runtime::GetFileVersionInfoSize(stamped.path), sizeof(VS_FIXEDFILEINFO));
    const std::optional<VS_FIXEDFILEINFO> info = ReadFixedInfo(stamped.path);
    ASSERT_TRUE(info.has_value()) << "last error " << runtime::GetLastError();
    EXPECT_EQ(FileVersionOf(*info), ProjectVersion());
    const Version project = ProjectVersion();
    // The qualified call is the library function that takes a path and returns four numbers; the
    // unqualified one above is the helper of this test, which unpacks a record already read.
    EXPECT_EQ(runtime::FileVersionOf(stamped.path),
              (std::array<std::uint32_t, 4>{project.major, project.minor, project.build, project.patch}));
    EXPECT_EQ(info->dwProductVersionMS, info->dwFileVersionMS);
    EXPECT_EQ(info->dwProductVersionLS, info->dwFileVersionLS);
    EXPECT_EQ(info->dwStrucVersion, 0x00010000U);
    EXPECT_EQ(info->dwFileFlagsMask, 0x3FU);
    EXPECT_EQ(info->dwFileFlags, 0U);
    EXPECT_EQ(info->dwFileOS, 0U);
    EXPECT_EQ(info->dwFileType, stamped.fileType);
    EXPECT_EQ(info->dwFileSubtype, 0U);
    EXPECT_EQ(info->dwFileDateMS, 0U);
    EXPECT_EQ(info->dwFileDateLS, 0U);
  }
}

TEST_F(VersionInfoTest, ReadsTheFileAtThePathNotTheRunningProgram) {
  const Version real = ProjectVersion();
  const Version patched{(real.major + 0x101) & 0xFFFF, (real.minor + 0x202) & 0xFFFF, (real.build + 0x303) & 0xFFFF,
                        (real.patch + 0x404) & 0xFFFF};
  const fs::path copy = EditedCopy(ZK_VERSION_PROBE_PROGRAM, "patched", [&](Bytes& bytes) {
    const std::size_t record = RecordOffsetIn(bytes);
    PutLe32(bytes, record + kFileVersionMsOffset, patched.major << 16 | patched.minor);
    PutLe32(bytes, record + kFileVersionLsOffset, patched.build << 16 | patched.patch);
  });

  const std::optional<VS_FIXEDFILEINFO> fromCopy = ReadFixedInfo(copy.string());
  ASSERT_TRUE(fromCopy.has_value()) << "last error " << runtime::GetLastError();
  EXPECT_EQ(FileVersionOf(*fromCopy), patched);
  // Only the file version words were patched: the product version must still be the real one.
  EXPECT_EQ(fromCopy->dwProductVersionMS, real.major << 16 | real.minor);
  EXPECT_EQ(fromCopy->dwProductVersionLS, real.build << 16 | real.patch);

  // Reading the unedited program after the copy shows that the answer follows the path given and
  // is not kept from the call before.
  const std::optional<VS_FIXEDFILEINFO> fromOriginal = ReadFixedInfo(ZK_VERSION_PROBE_PROGRAM);
  ASSERT_TRUE(fromOriginal.has_value());
  EXPECT_EQ(FileVersionOf(*fromOriginal), real);
}

TEST_F(VersionInfoTest, FilesWithoutAUsableRecordGiveSizeZeroAndTheReason) {
  const auto write = [this](const std::string& name, const std::string& text) {
    WriteAll(folder_.Path() / name, Bytes(text.begin(), text.end()));
    return folder_.Path() / name;
  };
  // keep is given the full size and returns how many bytes remain.
  const auto truncatedCopy = [this](const std::string& name, auto keep) {
    return EditedCopy(ZK_VERSION_PROBE_PROGRAM, name, [&](Bytes& bytes) { bytes.resize(keep(bytes.size())); });
  };
  struct Case {
    const char* name;
    // Run inside the loop, so that each file is made under the trace of its own case.
    std::function<fs::path()> make;
    std::uint32_t error;
  };
  // A path that cannot be read as a file must report the errno value, while a readable file
  // without a usable record must report the resource error.
  const std::vector<Case> cases = {
      {"missing file", [&] { return folder_.Path() / "absent"; }, ENOENT},
      {"folder", [&] { return folder_.Path(); }, EISDIR},
      {"empty file", [&] { return write("empty", ""); }, runtime::ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"text file", [&] { return write("text", "#!/bin/sh\nexit 0\n"); }, runtime::ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"ELF without the section",
       [&] {
         return EditedCopy(ZK_VERSION_PROBE_PROGRAM, "renamed", [](Bytes& bytes) {
           const std::string name(".zkversion", sizeof ".zkversion");
           // The name is searched with its closing NUL and must occur once, otherwise the byte
           // changed below might belong to something else. Changing one letter hides the section
           // and leaves all offsets as they were.
           const std::vector<std::size_t> found = FindAll(bytes, Bytes(name.begin(), name.end()));
           ASSERT_EQ(found.size(), 1U) << "the section name should appear exactly once";
           bytes[found.front() + 1] = 'Z';
         });
       },
       runtime::ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"cut inside the ELF header",
       [&] { return truncatedCopy("cut-header", [](std::size_t) { return std::size_t{20}; }); },
       runtime::ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"cut to half", [&] { return truncatedCopy("cut-half", [](std::size_t size) { return size / 2; }); },
       runtime::ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"cut by one byte", [&] { return truncatedCopy("cut-one", [](std::size_t size) { return size - 1; }); },
       runtime::ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make().string();
    // Set after the file has been made, so that work on the file cannot stand in for an error set
    // by the call.
    runtime::SetLastError(kUntouched);
    EXPECT_EQ(runtime::GetFileVersionInfoSize(path), 0U);
    EXPECT_EQ(runtime::GetLastError(), c.error);

    // 256 bytes are more than a record needs, so the call cannot be failing for want of room.
    std::array<std::uint32_t, 64> block{};
    runtime::SetLastError(kUntouched);
    EXPECT_FALSE(runtime::GetFileVersionInfo(path, sizeof block, block.data()));
    EXPECT_EQ(runtime::GetLastError(), c.error);

    runtime::SetLastError(kUntouched);
    EXPECT_EQ(runtime::FileVersionOf(path), std::nullopt);
    EXPECT_EQ(runtime::GetLastError(), c.error);
  }
}

TEST_F(VersionInfoTest, SectionTablesAreCheckedAgainstTheFile) {
  // 1990 is 0x7C6 and fills both bytes of its half word, so a wrong byte order changes the result.
  const Version version{4, 7, 1990, 12};
  struct Case {
    const char* name;
    bool is64;
    bool bigEndian;
    std::function<void(ElfLayout&)> change;
    bool readable;
  };
  const auto none = [](ElfLayout&) {};
  // Each refused case alters a file that reads well otherwise. Two aim at overflowing sums: table
  // offset 0xFFFFFFFFFFFFFFF8 plus 256 bytes of entries wraps to 248, and record offset 156 plus
  // size 0xFFFFFFFFFFFFFFF0 wraps to 140, both inside the 480-byte file. The cut name leaves a
  // string table of 36 bytes, so the NUL at index 36 falls just outside.
  const std::vector<Case> cases = {
      {"ELF64 little-endian", true, false, none, true},
      {"ELF32 little-endian", false, false, none, true},
      {"ELF64 big-endian", true, true, none, true},
      {"ELF32 big-endian", false, true, none, true},
      {"section count and string table index in section 0", true, false,
       [](ElfLayout& s) {
         // ELF's form for large tables: with a count of 0 and an index of SHN_XINDEX in the
         // header, the real values stand in section 0. They have to be copied there before the
         // header fields are overwritten.
         s.sections[0].size = s.shnum;
         s.sections[0].link = static_cast<std::uint32_t>(s.shstrndx);
         s.shnum = 0;
         s.shstrndx = SHN_XINDEX;
       },
       true},
      {"bad magic", true, false, [](ElfLayout& s) { s.ident[EI_MAG1] = 'X'; }, false},
      {"unknown class", true, false, [](ElfLayout& s) { s.ident[EI_CLASS] = ELFCLASSNONE; }, false},
      {"unknown byte order", true, false, [](ElfLayout& s) { s.ident[EI_DATA] = ELFDATANONE; }, false},
      {"no section table", true, false, [](ElfLayout& s) { s.shoff = 0; }, false},
      {"section table past the end", true, false, [](ElfLayout& s) { s.shoff = s.fileSize - 8; }, false},
      {"section table offset wraps", true, false, [](ElfLayout& s) { s.shoff = ~std::uint64_t{7}; }, false},
      {"section entries too small", true, false, [](ElfLayout& s) { s.shentsize -= 8; }, false},
      {"more sections than the file holds", true, false, [](ElfLayout& s) { s.shnum = 0xFEFF; }, false},
      {"string table index out of range", true, false, [](ElfLayout& s) { s.shstrndx = s.sections.size(); }, false},
      {"string table of the wrong type", true, false, [](ElfLayout& s) { s.sections[1].type = SHT_PROGBITS; }, false},
      {"string table past the end", true, false, [](ElfLayout& s) { s.sections[1].offset = s.fileSize; }, false},
      {"name outside the string table", true, false,
       [](ElfLayout& s) { s.sections[3].name = static_cast<std::uint32_t>(s.names.size()); }, false},
      {"name cut by the end of the string table", true, false,
       [](ElfLayout& s) { s.sections[1].size = s.recordName + sizeof ".zkversion" - 1; }, false},
      {"record past the end", true, false, [](ElfLayout& s) { s.sections[3].offset = s.fileSize - 20; }, false},
      {"record size wraps", true, false, [](ElfLayout& s) { s.sections[3].size = ~std::uint64_t{0} - 15; }, false},
      {"ELF32 record size past the end", false, false, [](ElfLayout& s) { s.sections[3].size = 0xFFFFFFF0; }, false},
      {"record shorter than the fixed information", true, false,
       [](ElfLayout& s) { s.sections[3].size = sizeof(VS_FIXEDFILEINFO) - 1; }, false},
      {"record longer than a version block can be", true, false,
       [](ElfLayout& s) {
         // The file grows along with the claim, to 156 + 65536 bytes, so the section lies wholly
         // inside it and only its length can be the reason for refusal.
         s.sections[3].size = 0x10000;
         s.fileSize = s.recordOffset + s.sections[3].size;
       },
       false},
      {"record without contents in the file", true, false, [](ElfLayout& s) { s.sections[3].type = SHT_NOBITS; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElfLayout layout = ValidElf(c.is64, c.bigEndian, version);
    c.change(layout);
    const fs::path path = folder_.Path() / "made.elf";
    WriteAll(path, Serialize(layout));

    runtime::SetLastError(kUntouched);
    if (c.readable) {
      const std::optional<VS_FIXEDFILEINFO> info = ReadFixedInfo(path.string());
      ASSERT_TRUE(info.has_value()) << "last error " << runtime::GetLastError();
      EXPECT_EQ(FileVersionOf(*info), version);
    } else {
      EXPECT_EQ(runtime::GetFileVersionInfoSize(path.string()), 0U);
      EXPECT_EQ(runtime::GetLastError(), runtime::ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
  }
}

TEST_F(VersionInfoTest, GetFileVersionInfoCopiesAtMostTheGivenSize) {
  const Version version{2, 5, 77, 9};
  ElfLayout layout = ValidElf(true, false, version);
  // The section now covers the 52 bytes of the record and the 12 bytes of filler, 64 in all.
  layout.sections[3].size = layout.record.size();  // a block longer than the fixed record
  const fs::path path = folder_.Path() / "long-block.elf";
  WriteAll(path, Serialize(layout));
  ASSERT_EQ(runtime::GetFileVersionInfoSize(path.string()), layout.record.size());

  constexpr unsigned char kCanary = 0xA5;
  // 56 bytes lie between the record's 52 and the section's 64, so the copy must stop at the
  // caller's size and not at either of the others. The marker bytes from 56 on would show a write
  // that went too far.
  const std::uint32_t size = sizeof(VS_FIXEDFILEINFO) + 4;
  std::array<unsigned char, 128> buffer{};
  buffer.fill(kCanary);
  ASSERT_TRUE(runtime::GetFileVersionInfo(path.string(), size, buffer.data()));
  VS_FIXEDFILEINFO info{};
  std::memcpy(&info, buffer.data(), sizeof info);
  EXPECT_EQ(FileVersionOf(info), version);
  // The last byte copied is filler behind the record, which shows that the copy does not end with
  // the fixed part.
  EXPECT_EQ(buffer[size - 1], layout.record[size - 1]);
  EXPECT_TRUE(std::all_of(buffer.begin() + size, buffer.end(), [](unsigned char b) { return b == kCanary; }));

  buffer.fill(kCanary);
  runtime::SetLastError(kUntouched);
  // One byte less than the fixed record is refused outright, and the buffer must stay untouched
  // instead of receiving a part.
  EXPECT_FALSE(runtime::GetFileVersionInfo(path.string(), sizeof(VS_FIXEDFILEINFO) - 1, buffer.data()));
  EXPECT_EQ(runtime::GetLastError(), runtime::ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == kCanary; }));

  runtime::SetLastError(kUntouched);
  EXPECT_FALSE(runtime::GetFileVersionInfo(path.string(), size, nullptr));
  EXPECT_EQ(runtime::GetLastError(), runtime::ERROR_INVALID_PARAMETER);
}

TEST_F(VersionInfoTest, VerQueryValueKnowsOnlyTheRootOfAValidBlock) {
  // Reads exactly one fixed record into words, which keeps the block aligned for its fields.
  const auto blockOf = [](const std::string& path) {
    std::vector<std::uint32_t> block(sizeof(VS_FIXEDFILEINFO) / 4);
    EXPECT_TRUE(runtime::GetFileVersionInfo(path, sizeof(VS_FIXEDFILEINFO), block.data()))
        << path << ": last error " << runtime::GetLastError();
    return block;
  };
  const std::vector<std::uint32_t> good = blockOf(ZK_VERSION_PROBE_PROGRAM);
  const fs::path badCopy = EditedCopy(ZK_VERSION_PROBE_PROGRAM, "bad-signature", [](Bytes& bytes) {
    const std::size_t record = RecordOffsetIn(bytes);
    // Flipping all bits of the first byte is certain to change the signature, whatever it was.
    bytes[record] ^= 0xFF;
  });
  // The reader does not judge the record's contents; the query does.
  const std::vector<std::uint32_t> bad = blockOf(badCopy.string());

  const void* info = nullptr;
  std::uint32_t length = 0;
  ASSERT_TRUE(runtime::VerQueryValue(good.data(), "\\", &info, &length));
  // The answer points into the caller's block and is no copy, so it is valid only as long as the
  // block is.
  EXPECT_EQ(info, good.data());
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));

  struct Case {
    const char* name;
    const void* block;
    std::string subBlock;
  };
  // After C++ escaping "\\" is a single backslash, the one name that is accepted; the "two
  // backslashes" case really passes two characters.
  const std::vector<Case> cases = {
      {"empty sub-block", good.data(), ""},
      {"forward slash", good.data(), "/"},
      {"two backslashes", good.data(), "\\\\"},
      {"string table entry", good.data(), "\\StringFileInfo\\040904B0\\FileVersion"},
      {"translation table", good.data(), "\\VarFileInfo\\Translation"},
      {"wrong signature", bad.data(), "\\"},
      {"no block", nullptr, "\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outputs are filled again for each case, so no case starts with what an earlier call
    // left behind.
    info = &length;
    length = 1;
    runtime::SetLastError(kUntouched);
    EXPECT_FALSE(runtime::VerQueryValue(c.block, c.subBlock, &info, &length));
    // Requires only that some error was set, not a particular one.
    EXPECT_NE(runtime::GetLastError(), kUntouched);
  }
  // Both output pointers are required: a null in either place makes the query fail, even for a
  // good block and the root name.
  EXPECT_FALSE(runtime::VerQueryValue(good.data(), "\\", nullptr, &length));
  EXPECT_FALSE(runtime::VerQueryValue(good.data(), "\\", &info, nullptr));
}

}  // namespace
