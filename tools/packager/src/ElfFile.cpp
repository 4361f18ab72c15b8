/*
 * Works out from a file's section headers whether it is ELF, holds debug sections and has a GNU
 * build id. Read resets the results, checks the identification bytes and picks the 32-bit or
 * 64-bit form of ReadSections, which walks the sections and hands note sections to ReadBuildId
 * until an id is found. Offsets taken from the file are checked against its size before the bytes
 * there are read. Failures end in Damaged, whose false is passed up to the caller; flags set
 * before a failure keep their values, so the results count only after Read returned true.
 */
#include "ElfFile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "runtime/FileDescriptor.h"
#include "runtime/PositionalIo.h"

namespace packager {

namespace {

// Header tables and note sections larger than this are taken for damage, not read into memory.
constexpr std::uint64_t kMaxTableSize = std::uint64_t{16} << 20;
constexpr char kGnuOwner[] = "GNU";

constexpr bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Divides instead of masking bits, so any alignment but zero works; callers pass 4 or 8. With 4,
// 13 becomes 16 and 16 stays 16.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

bool ElfFile::Damaged(const std::string& what) {
  error_ = file_.string() + ": " + what;
  return false;
}

bool ElfFile::Read(const std::filesystem::path& file) {
  file_ = file;
  elf_ = false;
  debugSections_ = false;
  buildId_.clear();
  error_.clear();
  // The file type is known only after opening: O_NONBLOCK keeps a FIFO without a writer from
  // blocking the open, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const runtime::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0) {
    return Damaged(std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    return Damaged("is no regular file");
  }
  const auto fileSize = static_cast<std::uint64_t>(status.st_size);
  unsigned char ident[EI_NIDENT] = {};
  // Too short for the identification bytes, so no ELF: a success with elf_ still false, not an
  // error.
  if (fileSize < sizeof ident) {
    return true;
  }
  if (!runtime::ReadFullyAt(fd.Get(), 0, ident, sizeof ident)) {
    return Damaged(std::strerror(errno));
  }
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    return true;
  }
  elf_ = true;
  const unsigned char native = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  // The headers are read straight into native structs with no byte swapping, so another byte order
  // is refused before any field is used.
  if (ident[EI_DATA] != native) {
    return Damaged("is ELF of another byte order");
  }
  switch (ident[EI_CLASS]) {
    case ELFCLASS64:
      return ReadSections<Elf64_Ehdr, Elf64_Shdr>(fd.Get(), fileSize);
    case ELFCLASS32:
      return ReadSections<Elf32_Ehdr, Elf32_Shdr>(fd.Get(), fileSize);
    default:
      return Damaged("is ELF of an unknown class");
  }
}

template <typename Ehdr, typename Shdr>
bool ElfFile::ReadSections(int fd, std::uint64_t fileSize) {
  Ehdr header{};
  if (!runtime::InsideFile(0, sizeof header, fileSize) || !runtime::ReadFullyAt(fd, 0, &header, sizeof header)) {
    return Damaged("has a cut ELF header");
  }
  if (header.e_shoff == 0) {
    return true;  // no section headers: nothing to strip
  }
  if (header.e_shentsize != sizeof(Shdr)) {
    return Damaged("has section headers of an unknown size");
  }
  std::uint64_t count = header.e_shnum;
  std::uint64_t namesIndex = header.e_shstrndx;
  // Section 0 is read on its own first, because the size of the whole table may be known only from
  // it.
  Shdr first{};
  if (!runtime::InsideFile(header.e_shoff, sizeof first, fileSize) ||
      !runtime::ReadFullyAt(fd, header.e_shoff, &first, sizeof first)) {
    return Damaged("has section headers outside the file");
  }
  // Files with very many sections keep the real count and name table index in section 0.
  if (count == 0) {
    count = first.sh_size;
  }
  if (namesIndex == SHN_XINDEX) {
    namesIndex = first.sh_link;
  }
  // A count of zero fails here too, since no index is below it, so sections[namesIndex] below
  // always exists.
  if (count * sizeof(Shdr) > kMaxTableSize || namesIndex >= count) {
    return Damaged("has a damaged section header table");
  }
  std::vector<Shdr> sections(count);
  if (!runtime::InsideFile(header.e_shoff, count * sizeof(Shdr), fileSize) ||
      !runtime::ReadFullyAt(fd, header.e_shoff, sections.data(), count * sizeof(Shdr))) {
    return Damaged("has section headers outside the file");
  }
  const Shdr& namesSection = sections[namesIndex];
  if (namesSection.sh_size > kMaxTableSize ||
      !runtime::InsideFile(namesSection.sh_offset, namesSection.sh_size, fileSize)) {
    return Damaged("has a damaged section name table");
  }
  std::string names(namesSection.sh_size, '\0');
  if (!runtime::ReadFullyAt(fd, namesSection.sh_offset, names.data(), names.size())) {
    return Damaged(std::strerror(errno));
  }

  for (const Shdr& section : sections) {
    if (section.sh_name >= names.size()) {
      return Damaged("has a section name outside its name table");
    }
    // c_str() puts a zero after the table, so a last name without its own terminator still ends
    // inside the buffer.
    const std::string_view name(names.c_str() + section.sh_name);
    // SHT_NOBITS sections have a size but no bytes in the file, so a debug section of that type,
    // like an empty one, leaves nothing to strip.
    const bool holdsBytes = section.sh_type != SHT_NOBITS && section.sh_size > 0;
    if (holdsBytes && (StartsWith(name, ".debug_") || StartsWith(name, ".zdebug_"))) {
      debugSections_ = true;
    }
    // Notes are padded to 4 bytes unless the section says 8; other values, 0 and 1 among them,
    // count as 4. A note section without a build id leaves buildId_ empty, so the next one is
    // tried. The loop goes on after an id is found, as debug sections may still follow.
    if (section.sh_type == SHT_NOTE && buildId_.empty() &&
        !ReadBuildId(fd, fileSize, section.sh_offset, section.sh_size, section.sh_addralign == 8 ? 8 : 4)) {
      return false;
    }
  }
  return true;
}

bool ElfFile::ReadBuildId(int fd, std::uint64_t fileSize, std::uint64_t offset, std::uint64_t size,
                          std::uint64_t alignment) {
  // The three words of a note header are 32 bits in both classes.
  constexpr std::uint64_t kNoteHeader = 3 * sizeof(std::uint32_t);
  if (size > kMaxTableSize) {
    return Damaged("has a note section too large to be one");
  }
  std::vector<unsigned char> notes(size);
  if (!runtime::InsideFile(offset, size, fileSize) || !runtime::ReadFullyAt(fd, offset, notes.data(), notes.size())) {
    return Damaged("has a note section outside the file");
  }
  std::uint64_t at = 0;
  // The last note may lack its padding, which puts at beyond size; at < size is tested first
  // because the unsigned subtraction would wrap.
  while (at < size && size - at >= kNoteHeader) {
    std::uint32_t words[3];
    std::memcpy(words, notes.data() + at, sizeof words);
    const std::uint64_t nameAt = at + kNoteHeader;
    // The sums are made in 64 bits, so the 32-bit sizes cannot wrap them. A name of 4 and a
    // descriptor of 20 bytes at offset 0, aligned to 4, give nameAt 12, descAt 16 and next 36, and
    // an id of 40 hex digits.
    const std::uint64_t descAt = AlignUp(nameAt + words[0], alignment);
    const std::uint64_t next = AlignUp(descAt + words[1], alignment);
    // descAt lies at or after the end of the name, so this one check covers name and descriptor,
    // and the owner view below stays inside notes.
    if (descAt + words[1] > size) {
      return Damaged("has a cut note");
    }
    const std::string_view owner(reinterpret_cast<const char*>(notes.data() + nameAt), words[0]);
    // The owner's name includes its terminating zero.
    if (words[2] == NT_GNU_BUILD_ID && owner == std::string_view(kGnuOwner, sizeof kGnuOwner) && words[1] > 0) {
      static constexpr char kHex[] = "0123456789abcdef";
      for (std::uint64_t i = descAt; i < descAt + words[1]; ++i) {
        buildId_ += kHex[notes[i] >> 4];
        buildId_ += kHex[notes[i] & 0xF];
      }
      return true;
    }
    at = next;
  }
  return true;
}

}  // namespace packager
