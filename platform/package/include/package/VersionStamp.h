#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

namespace package {

// Rewrites, in place, the file and product version of the version record that the build put into
// the ELF program or library elfFile (read back with runtime::GetFileVersionInfo). version is
// major, minor, build, patch. False, with the file unchanged, when it carries no such record or
// cannot be written.
bool StampVersion(const std::filesystem::path& elfFile, const std::array<std::uint16_t, 4>& version);

}  // namespace package
