#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace packagetest {

using Bytes = std::vector<unsigned char>;

Bytes ReadAll(const std::filesystem::path& file);
void WriteAll(const std::filesystem::path& file, const Bytes& bytes);
// Bytes that differ from position to position, so that a misplaced block shows.
Bytes Pattern(std::size_t size, std::uint8_t seed);

}  // namespace packagetest
