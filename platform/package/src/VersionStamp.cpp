/*
 * Replaces the file and product version numbers in the version record that an ELF file already
 * carries. The record is found by path, read back through a second open, checked against its
 * signature, patched in memory and written back whole at the same offset, so the file keeps its
 * length.
 */
#include "package/VersionStamp.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <optional>

#include "ByteOrder.h"
#include "FileBytes.h"
#include "runtime/VersionInfo.h"

namespace package {

namespace {

// Word positions in the record, as runtime::VS_FIXEDFILEINFO lays it out.
constexpr std::size_t kFileVersionMs = offsetof(runtime::VS_FIXEDFILEINFO, dwFileVersionMS);
constexpr std::size_t kProductVersionMs = offsetof(runtime::VS_FIXEDFILEINFO, dwProductVersionMS);

}  // namespace

bool StampVersion(const std::filesystem::path& elfFile, const std::array<std::uint16_t, 4>& version) {
  const std::optional<runtime::VersionBlockExtent> block = runtime::FindVersionBlock(elfFile.string());
  if (!block) {
    errno = ENOENT;
    return false;
  }
  std::optional<OpenFile> file = OpenRegularFile(elfFile, O_RDWR);
  if (!file) {
    return false;
  }
  // The file is opened again, so look at the record once more before writing into it.
  std::array<unsigned char, sizeof(runtime::VS_FIXEDFILEINFO)> record{};
  if (!runtime::InsideFile(block->offset, record.size(), file->size) ||
      !runtime::ReadFullyAt(file->fd.Get(), block->offset, record.data(), record.size())) {
    return false;
  }
  if (GetLe32(record.data()) != runtime::kFixedFileInfoSignature) {
    errno = EINVAL;
    return false;
  }
  const std::uint32_t high = std::uint32_t{version[0]} << 16 | version[1];
  const std::uint32_t low = std::uint32_t{version[2]} << 16 | version[3];
  // Both versions get the same value; each low word sits four bytes after its high word.
  for (const std::size_t at : {kFileVersionMs, kProductVersionMs}) {
    PutLe32(record.data() + at, high);
    PutLe32(record.data() + at + 4, low);
  }
  // True means that fsync succeeded too, not just the write.
  return runtime::WriteFullyAt(file->fd.Get(), block->offset, record.data(), record.size()) &&
         ::fsync(file->fd.Get()) == 0;
}

}  // namespace package
