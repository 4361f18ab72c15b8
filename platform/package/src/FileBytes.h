#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "package/OwnedFd.h"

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

// Whether [offset, offset + size) lies inside fileSize bytes; safe against overflow.
bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) noexcept;

// Exactly size bytes at offset, or false (errno EIO when the file ended early).
bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) noexcept;
bool WriteAt(int fd, std::uint64_t offset, const void* buffer, std::size_t size) noexcept;
// All size bytes at fd's position (a pipe or a file), or false.
bool WriteAll(int fd, const void* buffer, std::size_t size) noexcept;

}  // namespace package
