/*
 * Builds a payload from the collected files and strings and writes it behind the end of an
 * existing file. AddFile and AddString only record what is wanted; AppendTo has Check test the
 * entries and Write put down table, strings, file bytes and footer, in this order. The offsets in
 * the table are worked out before anything is written, so the writes must follow the same order as
 * that calculation. A signature has to be added afterwards, because it covers the file as it
 * stands when signed.
 */
#include "package/PayloadWriter.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "ByteOrder.h"
#include "FileBytes.h"
#include "package/Payload.h"

namespace package {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

std::string ErrnoText() {
  return std::strerror(errno);
}

}  // namespace

void PayloadWriter::AddFile(std::uint16_t resourceId, const std::filesystem::path& source, std::uint32_t mode) {
  // The size stays 0 until Write has opened the source, so a missing file is noticed only there.
  files_.push_back({resourceId, source, mode, 0});
}

void PayloadWriter::AddString(std::uint16_t stringId, std::string utf8) {
  strings_.push_back({stringId, std::move(utf8)});
}

bool PayloadWriter::Fail(std::string error) {
  error_ = std::move(error);
  return false;
}

// Applies the limits that PayloadReader::Read enforces, so that an unreadable payload is refused
// before the target is touched. Distinct 16-bit ids also keep each list within 65536 entries, so
// the counts need no test of their own.
bool PayloadWriter::Check() {
  std::set<std::uint16_t> fileIds;
  for (const File& file : files_) {
    if (!fileIds.insert(file.id).second) {
      return Fail("resource id " + std::to_string(file.id) + " is given twice");
    }
    if ((file.mode & ~07777U) != 0) {
      return Fail("mode of resource " + std::to_string(file.id) + " is no permission mode");
    }
  }
  std::set<std::uint16_t> stringIds;
  std::uint64_t stringBytes = 0;
  for (const String& string : strings_) {
    if (!stringIds.insert(string.id).second) {
      return Fail("string id " + std::to_string(string.id) + " is given twice");
    }
    if (string.text.size() > kPayloadMaxStringLength) {
      return Fail("string " + std::to_string(string.id) + " is too long");
    }
    stringBytes += string.text.size();
  }
  if (stringBytes > kPayloadMaxStringBytes) {
    return Fail("the strings are too long together");
  }
  return true;
}

bool PayloadWriter::AppendTo(const std::filesystem::path& setupProgramCopy) {
  error_.clear();
  if (!Check()) {
    return false;
  }
  std::optional<OpenFile> target = OpenRegularFile(setupProgramCopy, O_RDWR);
  if (!target) {
    return Fail(setupProgramCopy.string() + ": " + ErrnoText());
  }
  if (!Write(target->fd.Get(), target->size)) {
    // Write only adds behind the old size, so cutting back to it removes whatever part was
    // written.
    if (::ftruncate(target->fd.Get(), static_cast<off_t>(target->size)) != 0) {
      // Added to the text instead of replacing it, so that the first error stays in front.
      error_ += "; cannot cut " + setupProgramCopy.string() + " back: " + ErrnoText();
    }
    return false;
  }
  if (::fsync(target->fd.Get()) != 0) {
    return Fail(setupProgramCopy.string() + ": " + ErrnoText());
  }
  return true;
}

bool PayloadWriter::Write(int fd, std::uint64_t start) {
  // Sources are opened first so that their sizes are known for the table.
  std::vector<OpenFile> sources;
  sources.reserve(files_.size());
  for (File& file : files_) {
    std::optional<OpenFile> source = OpenRegularFile(file.source, O_RDONLY);
    if (!source) {
      return Fail(file.source.string() + ": " + ErrnoText());
    }
    file.size = source->size;
    // The descriptor stays open until the bytes are copied, so size and content come from the same
    // file even if its name is replaced. This takes one open descriptor for each file at the same
    // time.
    sources.push_back(std::move(*source));
  }

  const std::uint64_t tableSize =
      kPayloadHeaderSize + files_.size() * kPayloadFileEntrySize + strings_.size() * kPayloadStringEntrySize;
  std::vector<unsigned char> table(static_cast<std::size_t>(tableSize));
  unsigned char* at = table.data();
  PutLe32(at, static_cast<std::uint32_t>(files_.size()));
  PutLe32(at + 4, static_cast<std::uint32_t>(strings_.size()));
  at += kPayloadHeaderSize;

  // Offsets count from the payload's start. With two files and one string of 10 bytes, the table
  // takes 8 + 2 * 24 + 16 = 72 bytes, the string lies at 72 and the first file at 82.
  std::uint64_t stringOffset = tableSize;
  std::uint64_t fileOffset = tableSize;
  for (const String& string : strings_) {
    fileOffset += string.text.size();
  }
  // File entries come before string entries in the table, although the string bytes come before
  // the file bytes.
  for (const File& file : files_) {
    PutLe16(at, file.id);
    PutLe16(at + 2, 0);
    PutLe32(at + 4, file.mode);
    PutLe64(at + 8, fileOffset);
    PutLe64(at + 16, file.size);
    at += kPayloadFileEntrySize;
    fileOffset += file.size;
  }
  for (const String& string : strings_) {
    PutLe16(at, string.id);
    PutLe16(at + 2, 0);
    PutLe32(at + 4, static_cast<std::uint32_t>(string.text.size()));
    PutLe64(at + 8, stringOffset);
    at += kPayloadStringEntrySize;
    stringOffset += string.text.size();
  }

  std::uint64_t position = start;
  // The position moves only after a complete write, so position - start is the number of payload
  // bytes written so far.
  const auto append = [&](const void* bytes, std::size_t size) {
    if (!runtime::WriteFullyAt(fd, position, bytes, size)) {
      return false;
    }
    position += size;
    return true;
  };
  if (!append(table.data(), table.size())) {
    return Fail("cannot write the payload table: " + ErrnoText());
  }
  for (const String& string : strings_) {
    if (!append(string.text.data(), string.text.size())) {
      return Fail("cannot write the payload strings: " + ErrnoText());
    }
  }
  std::vector<unsigned char> block(kBlockSize);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    std::uint64_t done = 0;
    // Exactly the size in the table is copied: of a source that has grown only the first part is
    // taken, and one that has shrunk makes the read fail.
    while (done < files_[i].size) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), files_[i].size - done));
      if (!runtime::ReadFullyAt(sources[i].fd.Get(), done, block.data(), count)) {
        return Fail(files_[i].source.string() + ": " + ErrnoText());
      }
      if (!append(block.data(), count)) {
        return Fail("cannot write the payload: " + ErrnoText());
      }
      done += count;
    }
  }

  std::array<unsigned char, kPayloadFooterSize> footer{};
  std::memcpy(footer.data(), kPayloadMagic, sizeof kPayloadMagic);
  // Unlike the offsets in the table, this one counts from the beginning of the file.
  PutLe64(footer.data() + 8, start);
  // Taken before the footer is appended, so its own 24 bytes are not counted; the reader requires
  // the size to equal the footer's offset minus start.
  PutLe64(footer.data() + 16, position - start);
  if (!append(footer.data(), footer.size())) {
    return Fail("cannot write the payload footer: " + ErrnoText());
  }
  return true;
}

}  // namespace package
