#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "package/OwnedFd.h"
#include "runtime/PositionalIo.h"

namespace package {

// An open regular file and the size it had when opened. Every range the package code reads is
// checked against that size first; a file that shrinks meanwhile makes the read fail.
struct OpenFile {
  OwnedFd fd;
  std::uint64_t size = 0;
};

// Opens path (flags O_RDONLY or O_RDWR) without following a FIFO into a hang; only a regular
// file is accepted (errno EISDIR or EINVAL otherwise).
std::optional<OpenFile> OpenRegularFile(const std::filesystem::path& path, int flags);

// Ranges are checked and read or written with runtime::InsideFile, ReadFullyAt and WriteFullyAt.
// All size bytes at fd's position (a pipe or a file), or false.
bool WriteAll(int fd, const void* buffer, std::size_t size) noexcept;

}  // namespace package
