/*
 * Reads, writes and generates the byte strings used by the package tests; a failed read or write
 * is reported as a test failure without ending the test.
 */
#include "PackageFiles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "FileContents.h"

namespace packagetest {

Bytes ReadAll(const std::filesystem::path& file) {
  const std::optional<std::string> content = testsupport::ReadFileIfPresent(file);
  EXPECT_TRUE(content.has_value()) << file;
  return content ? Bytes(content->begin(), content->end()) : Bytes();
}

void WriteAll(const std::filesystem::path& file, const Bytes& bytes) {
  EXPECT_TRUE(testsupport::WriteFileBytes(file, bytes)) << file;
}

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761U + 1;
  for (unsigned char& byte : bytes) {
    state = state * 1103515245U + 12345U;
    // Takes bits 16 to 23, since the lowest bits of such a generator repeat after short periods.
    byte = static_cast<unsigned char>(state >> 16);
  }
  return bytes;
}

}  // namespace packagetest
