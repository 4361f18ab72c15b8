#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "package/OwnedFd.h"

namespace package {

// Reads the payload of a package file. Open reads the footer, the table and the strings, checking
// every offset, size and count against the file's size, so a cut or hostile file is refused
// instead of read out of bounds; file bytes are streamed by CopyTo, never loaded whole.
class PayloadReader {
 public:
  static std::optional<PayloadReader> Open(const std::filesystem::path& packageFile);
  // The same from a regular file open for reading, which the reader keeps: what was verified
  // through that descriptor is what is read, whatever the file's name leads to by now.
  static std::optional<PayloadReader> Open(OwnedFd packageFile);

  // The ids held, ascending.
  std::vector<std::uint16_t> FileIds() const;
  std::vector<std::uint16_t> StringIds() const;

  std::optional<std::string> String(std::uint16_t id) const;
  bool Has(std::uint16_t resourceId) const;
  // 0 for an id the payload does not hold.
  std::uint64_t Size(std::uint16_t resourceId) const;
  std::uint32_t Mode(std::uint16_t resourceId) const;
  // Writes the file's bytes to outputFd at its current position, in blocks; false when the id is
  // unknown, the package cannot be read (it shrank) or a write fails.
  bool CopyTo(std::uint16_t resourceId, int outputFd) const;

 private:
  struct Entry {
    std::uint32_t mode;
    std::uint64_t offset;  // in the package file
    std::uint64_t size;
  };

  PayloadReader() = default;
  static std::optional<PayloadReader> Read(OwnedFd file, std::uint64_t size);

  OwnedFd file_;
  std::map<std::uint16_t, Entry> files_;
  std::map<std::uint16_t, std::string> strings_;
};

}  // namespace package
