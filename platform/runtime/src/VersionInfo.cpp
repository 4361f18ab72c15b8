#include "runtime/VersionInfo.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "runtime/FileDescriptor.h"
#include "runtime/LastError.h"
#include "runtime/PositionalIo.h"

namespace runtime {

namespace {

// Must match the section that cmake/version_record.cpp.in places the record in.
constexpr char kSectionName[] = ".zkversion";
// A Windows version block states its length in a 16-bit word; a bigger section is not ours.
constexpr std::uint64_t kMaxBlockSize = 0xFFFF;
constexpr std::size_t kWordCount = sizeof(VS_FIXEDFILEINFO) / sizeof(std::uint32_t);

using Extent = VersionBlockExtent;

std::nullopt_t NotFound() noexcept {
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return std::nullopt;
}

// Reads exactly size bytes at offset, with the last error set on failure. The callers have
// checked the range against the size the file had when opened, so an early end means it shrank
// meanwhile: treated as corrupt.
bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) noexcept {
  if (ReadFullyAt(fd, offset, buffer, size)) {
    return true;
  }
  if (errno == EIO) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  } else {
    SetLastErrorFromErrno();
  }
  return false;
}

// ELF fields come in the file's byte order, which need not be the host's.
template <typename T>
T ToHost(T value, bool swap) noexcept {
  if (!swap) {
    return value;
  }
  T result = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    result = static_cast<T>((result << 8) | (value & 0xFFU));
    value = static_cast<T>(value >> 8);
  }
  return result;
}

// Whether the section name at nameOffset of the string table [tableOffset, +tableSize) is
// exactly kSectionName, terminator included and inside the table.
bool NameMatches(int fd, std::uint64_t tableOffset, std::uint64_t tableSize, std::uint64_t nameOffset,
                 bool& readFailed) noexcept {
  if (nameOffset >= tableSize || tableSize - nameOffset < sizeof kSectionName) {
    return false;
  }
  char name[sizeof kSectionName];
  if (!ReadAt(fd, tableOffset + nameOffset, name, sizeof name)) {
    readFailed = true;
    return false;
  }
  return std::memcmp(name, kSectionName, sizeof name) == 0;
}

template <typename Ehdr, typename Shdr>
std::optional<Extent> FindVersionSection(int fd, std::uint64_t fileSize, bool swap) {
  Ehdr header{};
  if (fileSize < sizeof header) {
    return NotFound();
  }
  if (!ReadAt(fd, 0, &header, sizeof header)) {
    return std::nullopt;
  }
  const std::uint64_t tableOffset = ToHost(header.e_shoff, swap);
  const std::uint64_t entrySize = ToHost(header.e_shentsize, swap);
  std::uint64_t count = ToHost(header.e_shnum, swap);
  std::uint64_t namesIndex = ToHost(header.e_shstrndx, swap);
  if (tableOffset == 0 || entrySize < sizeof(Shdr) || !InsideFile(tableOffset, entrySize, fileSize)) {
    return NotFound();
  }

  // Section 0 holds the real count and string table index when the header fields overflow.
  Shdr first{};
  if (!ReadAt(fd, tableOffset, &first, sizeof first)) {
    return std::nullopt;
  }
  if (count == 0) {
    count = ToHost(first.sh_size, swap);
  }
  if (namesIndex == SHN_XINDEX) {
    namesIndex = ToHost(first.sh_link, swap);
  }
  if (count == 0 || namesIndex >= count || count > (fileSize - tableOffset) / entrySize ||
      count * entrySize > std::numeric_limits<std::size_t>::max()) {
    return NotFound();
  }

  std::vector<unsigned char> table(static_cast<std::size_t>(count * entrySize));
  if (!ReadAt(fd, tableOffset, table.data(), table.size())) {
    return std::nullopt;
  }
  const auto section = [&](std::uint64_t index) {
    Shdr entry{};
    std::memcpy(&entry, table.data() + index * entrySize, sizeof entry);
    return entry;
  };

  const Shdr names = section(namesIndex);
  const std::uint64_t namesOffset = ToHost(names.sh_offset, swap);
  const std::uint64_t namesSize = ToHost(names.sh_size, swap);
  if (ToHost(names.sh_type, swap) != SHT_STRTAB || !InsideFile(namesOffset, namesSize, fileSize)) {
    return NotFound();
  }

  for (std::uint64_t index = 1; index < count; ++index) {
    const Shdr entry = section(index);
    bool readFailed = false;
    if (!NameMatches(fd, namesOffset, namesSize, ToHost(entry.sh_name, swap), readFailed)) {
      if (readFailed) {
        return std::nullopt;
      }
      continue;
    }
    const Extent block{ToHost(entry.sh_offset, swap), ToHost(entry.sh_size, swap)};
    if (ToHost(entry.sh_type, swap) == SHT_NOBITS || !InsideFile(block.offset, block.size, fileSize) ||
        block.size < sizeof(VS_FIXEDFILEINFO) || block.size > kMaxBlockSize) {
      return NotFound();
    }
    return block;
  }
  return NotFound();
}

// Opens path into file and finds its version block; nullopt with the last error on failure.
std::optional<Extent> LocateVersionBlock(const std::string& path, FileDescriptor& file) {
  // Non-blocking so that a FIFO at path cannot hang the open; it is rejected just below.
  file = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.Valid()) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  if (S_ISDIR(status.st_mode)) {
    SetLastError(EISDIR);
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    return NotFound();
  }
  const auto fileSize = static_cast<std::uint64_t>(status.st_size);

  unsigned char ident[EI_NIDENT];
  if (fileSize < sizeof ident) {
    return NotFound();
  }
  if (!ReadAt(file.Get(), 0, ident, sizeof ident)) {
    return std::nullopt;
  }
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    return NotFound();
  }
  bool fileIsLittle = false;
  if (ident[EI_DATA] == ELFDATA2LSB) {
    fileIsLittle = true;
  } else if (ident[EI_DATA] != ELFDATA2MSB) {
    return NotFound();
  }
  const bool swap = fileIsLittle != (std::endian::native == std::endian::little);

  switch (ident[EI_CLASS]) {
    case ELFCLASS64:
      return FindVersionSection<Elf64_Ehdr, Elf64_Shdr>(file.Get(), fileSize, swap);
    case ELFCLASS32:
      return FindVersionSection<Elf32_Ehdr, Elf32_Shdr>(file.Get(), fileSize, swap);
    default:
      return NotFound();
  }
}

}  // namespace

std::optional<VersionBlockExtent> FindVersionBlock(const std::string& path) {
  FileDescriptor file;
  return LocateVersionBlock(path, file);
}

std::uint32_t GetFileVersionInfoSize(const std::string& path) {
  FileDescriptor file;
  const std::optional<Extent> block = LocateVersionBlock(path, file);
  if (!block) {
    return 0;
  }
  return static_cast<std::uint32_t>(block->size);
}

bool GetFileVersionInfo(const std::string& path, std::uint32_t size, void* data) {
  if (data == nullptr || size < sizeof(VS_FIXEDFILEINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  FileDescriptor file;
  const std::optional<Extent> block = LocateVersionBlock(path, file);
  if (!block) {
    return false;
  }
  const auto copied = static_cast<std::size_t>(std::min<std::uint64_t>(size, block->size));
  if (!ReadAt(file.Get(), block->offset, data, copied)) {
    return false;
  }
  // The record is little-endian in the file; callers read its words in host order.
  auto* bytes = static_cast<unsigned char*>(data);
  for (std::size_t word = 0; word < kWordCount; ++word) {
    unsigned char* at = bytes + word * sizeof(std::uint32_t);
    const std::uint32_t value = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                                static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
    std::memcpy(at, &value, sizeof value);
  }
  return true;
}

bool VerQueryValue(const void* block, const std::string& subBlock, const void** buffer, std::uint32_t* length) {
  if (block == nullptr || buffer == nullptr || length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *buffer = nullptr;
  *length = 0;
  if (subBlock != "\\") {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }
  std::uint32_t signature = 0;
  std::memcpy(&signature, block, sizeof signature);
  if (signature != kFixedFileInfoSignature) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }
  *buffer = block;
  *length = sizeof(VS_FIXEDFILEINFO);
  return true;
}

std::optional<std::array<std::uint32_t, 4>> FileVersionOf(const std::string& path) {
  const std::uint32_t size = GetFileVersionInfoSize(path);
  if (size == 0) {
    return std::nullopt;
  }
  std::vector<unsigned char> block(size);
  const void* fixed = nullptr;
  std::uint32_t length = 0;
  if (!GetFileVersionInfo(path, size, block.data()) || !VerQueryValue(block.data(), "\\", &fixed, &length) ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return std::nullopt;
  }
  VS_FIXEDFILEINFO info{};
  std::memcpy(&info, fixed, sizeof info);
  return std::array<std::uint32_t, 4>{info.dwFileVersionMS >> 16, info.dwFileVersionMS & 0xFFFFU,
                                      info.dwFileVersionLS >> 16, info.dwFileVersionLS & 0xFFFFU};
}

}  // namespace runtime
