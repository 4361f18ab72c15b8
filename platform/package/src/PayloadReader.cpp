/*
 * Finds the payload of a package from the end of the file backwards: past a signature trailer if
 * there is one, to the footer, and from there to the start, the table and the strings. Both Open
 * functions end in Read, which checks the whole index before handing out a reader and turns
 * payload offsets into file offsets. Strings are then served from memory, while file bytes are
 * read on demand through file_, which the reader owns. The signature itself is not checked here;
 * VerifyFile and VerifyDescriptor do that.
 */
#include "package/PayloadReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "ByteOrder.h"
#include "FileBytes.h"
#include "package/PackageSignature.h"
#include "package/Payload.h"

namespace package {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

// Where the payload footer ends: before the signature trailer when the file has one.
std::optional<std::uint64_t> PayloadEnd(int fd, std::uint64_t size) {
  // A shorter file has no room for a trailer, and the subtraction below would wrap.
  if (size >= kTrailerSize) {
    std::array<unsigned char, sizeof kTrailerMagic> magic{};
    if (!runtime::ReadFullyAt(fd, size - kTrailerSize, magic.data(), magic.size())) {
      return std::nullopt;
    }
    // The magic alone decides where the footer is looked for; nullopt from this function means a
    // failed read, not a missing trailer.
    if (std::memcmp(magic.data(), kTrailerMagic, magic.size()) == 0) {
      return size - kTrailerSize;
    }
  }
  return size;
}

}  // namespace

std::optional<PayloadReader> PayloadReader::Open(const std::filesystem::path& packageFile) {
  std::optional<OpenFile> file = OpenRegularFile(packageFile, O_RDONLY);
  if (!file) {
    return std::nullopt;
  }
  return Read(std::move(file->fd), file->size);
}

std::optional<PayloadReader> PayloadReader::Open(OwnedFd packageFile) {
  struct stat status {};
  if (!packageFile.Valid() || ::fstat(packageFile.Get(), &status) != 0) {
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return std::nullopt;
  }
  return Read(std::move(packageFile), static_cast<std::uint64_t>(status.st_size));
}

std::optional<PayloadReader> PayloadReader::Read(OwnedFd file, std::uint64_t fileSize) {
  const std::optional<std::uint64_t> end = PayloadEnd(file.Get(), fileSize);
  // A file shorter than a footer is refused here, before the subtraction below could wrap.
  if (!end || *end < kPayloadFooterSize) {
    return std::nullopt;
  }
  const std::uint64_t footerOffset = *end - kPayloadFooterSize;
  std::array<unsigned char, kPayloadFooterSize> footer{};
  if (!runtime::ReadFullyAt(file.Get(), footerOffset, footer.data(), footer.size()) ||
      std::memcmp(footer.data(), kPayloadMagic, sizeof kPayloadMagic) != 0) {
    return std::nullopt;
  }
  // The payload ends exactly at the footer; anything else is no payload of ours.
  const std::uint64_t start = GetLe64(footer.data() + 8);
  const std::uint64_t size = GetLe64(footer.data() + 16);
  // With the footer at 1500 and start at 1000, size must be 500. The first comparison has to come
  // first, because footerOffset - start would wrap for a larger start.
  if (start > footerOffset || size != footerOffset - start || size < kPayloadHeaderSize) {
    return std::nullopt;
  }
  std::array<unsigned char, kPayloadHeaderSize> header{};
  if (!runtime::ReadFullyAt(file.Get(), start, header.data(), header.size())) {
    return std::nullopt;
  }
  const std::uint32_t fileCount = GetLe32(header.data());
  const std::uint32_t stringCount = GetLe32(header.data() + 4);
  // Bounds the table before memory is taken for it: at most 65536 * 24 + 65536 * 16 = 2621440
  // bytes.
  if (fileCount > kPayloadMaxEntries || stringCount > kPayloadMaxEntries) {
    return std::nullopt;
  }
  const std::uint64_t tableSize =
      std::uint64_t{fileCount} * kPayloadFileEntrySize + std::uint64_t{stringCount} * kPayloadStringEntrySize;
  // Two files and three strings need 2 * 24 + 3 * 16 = 96 bytes behind the 8-byte header, so their
  // payload must have at least 104.
  if (!runtime::InsideFile(kPayloadHeaderSize, tableSize, size)) {
    return std::nullopt;
  }
  std::vector<unsigned char> table(static_cast<std::size_t>(tableSize));
  if (!runtime::ReadFullyAt(file.Get(), start + kPayloadHeaderSize, table.data(), table.size())) {
    return std::nullopt;
  }

  PayloadReader reader;
  const unsigned char* at = table.data();
  for (std::uint32_t i = 0; i < fileCount; ++i, at += kPayloadFileEntrySize) {
    const std::uint16_t id = GetLe16(at);
    const Entry entry{GetLe32(at + 4), GetLe64(at + 8), GetLe64(at + 16)};
    // The mode may hold the permission, setuid, setgid and sticky bits, but no file type. The
    // range is checked against the payload, not the whole file, and then stored as a file offset:
    // with start 1000, offset 200 becomes 1200. A doubled id makes emplace report false and
    // refuses the package.
    if ((entry.mode & ~07777U) != 0 || !runtime::InsideFile(entry.offset, entry.size, size) ||
        !reader.files_.emplace(id, Entry{entry.mode, start + entry.offset, entry.size}).second) {
      return std::nullopt;
    }
  }
  std::uint64_t stringBytes = 0;
  // The pointer already stands behind the last file entry, where the string entries begin.
  for (std::uint32_t i = 0; i < stringCount; ++i, at += kPayloadStringEntrySize) {
    const std::uint16_t id = GetLe16(at);
    const std::uint32_t length = GetLe32(at + 4);
    const std::uint64_t offset = GetLe64(at + 8);
    // Entries may point at the same bytes, so the payload's size does not limit the memory the
    // strings take; the running sum does, and it is tested before each string is allocated. At
    // most 65536 lengths of 32 bits cannot overflow it.
    stringBytes += length;
    if (length > kPayloadMaxStringLength || stringBytes > kPayloadMaxStringBytes ||
        !runtime::InsideFile(offset, length, size)) {
      return std::nullopt;
    }
    std::string text(length, '\0');
    if (!runtime::ReadFullyAt(file.Get(), start + offset, text.data(), text.size()) ||
        !reader.strings_.emplace(id, std::move(text)).second) {
      return std::nullopt;
    }
  }
  // The reads above still need file, so it is handed over last; on an earlier return it closes the
  // descriptor itself.
  reader.file_ = std::move(file);
  return reader;
}

std::vector<std::uint16_t> PayloadReader::FileIds() const {
  std::vector<std::uint16_t> ids;
  ids.reserve(files_.size());
  // The map is ordered by id, which gives the ascending order without sorting.
  for (const auto& [id, entry] : files_) {
    ids.push_back(id);
  }
  return ids;
}

std::vector<std::uint16_t> PayloadReader::StringIds() const {
  std::vector<std::uint16_t> ids;
  ids.reserve(strings_.size());
  for (const auto& [id, text] : strings_) {
    ids.push_back(id);
  }
  return ids;
}

std::optional<std::string> PayloadReader::String(std::uint16_t id) const {
  const auto found = strings_.find(id);
  if (found == strings_.end()) {
    return std::nullopt;
  }
  return found->second;
}

bool PayloadReader::Has(std::uint16_t resourceId) const {
  return files_.count(resourceId) != 0;
}

// An empty file has size 0 as well, so only Has tells it from an unknown id.
std::uint64_t PayloadReader::Size(std::uint16_t resourceId) const {
  const auto found = files_.find(resourceId);
  return found == files_.end() ? 0 : found->second.size;
}

std::uint32_t PayloadReader::Mode(std::uint16_t resourceId) const {
  const auto found = files_.find(resourceId);
  return found == files_.end() ? 0 : found->second.mode;
}

// After false, outputFd may already have received the first blocks, so the caller must discard
// what was written. An empty file succeeds without a write.
bool PayloadReader::CopyTo(std::uint16_t resourceId, int outputFd) const {
  const auto found = files_.find(resourceId);
  if (found == files_.end()) {
    errno = ENOENT;
    return false;
  }
  std::vector<unsigned char> block(kBlockSize);
  std::uint64_t done = 0;
  while (done < found->second.size) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), found->second.size - done));
    // The stored range was checked in Read, so a failing read here means that the file has changed
    // or the device has failed.
    if (!runtime::ReadFullyAt(file_.Get(), found->second.offset + done, block.data(), count) ||
        !WriteAll(outputFd, block.data(), count)) {
      return false;
    }
    done += count;
  }
  return true;
}

}  // namespace package
