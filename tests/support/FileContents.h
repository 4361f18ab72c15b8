#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Whole files for tests, byte for byte.

// The file's content; empty when it cannot be read, as a log that was not written yet.
std::string ReadFile(const std::filesystem::path& file);
// The file's content; nullopt when it cannot be opened or read.
std::optional<std::string> ReadFileIfPresent(const std::filesystem::path& file);
std::vector<unsigned char> ReadFileBytes(const std::filesystem::path& file);

// Replaces the file with content, making the folders above it; false when it could not be written
// whole.
bool WriteFile(const std::filesystem::path& file, std::string_view content);
bool WriteFileBytes(const std::filesystem::path& file, std::span<const unsigned char> content);

}  // namespace testsupport
