#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace runtime {

// Fixed version record that the build stamps into every program and shared library
// (zk_stamp_version), laid out like the Windows structure of the same name. In the file the
// words are little-endian; a block returned by GetFileVersionInfo holds them in host order.
struct VS_FIXEDFILEINFO {
  std::uint32_t dwSignature;
  std::uint32_t dwStrucVersion;
  std::uint32_t dwFileVersionMS;
  std::uint32_t dwFileVersionLS;
  std::uint32_t dwProductVersionMS;
  std::uint32_t dwProductVersionLS;
  std::uint32_t dwFileFlagsMask;
  std::uint32_t dwFileFlags;
  std::uint32_t dwFileOS;
  std::uint32_t dwFileType;
  std::uint32_t dwFileSubtype;
  std::uint32_t dwFileDateMS;
  std::uint32_t dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 13 * sizeof(std::uint32_t));

inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// Where the version block of the ELF file at path lies: its offset and size in bytes. nullopt
// with the last error set as GetFileVersionInfoSize sets it. The package tool rewrites the
// record found here.
struct VersionBlockExtent {
  std::uint64_t offset;
  std::uint64_t size;
};
std::optional<VersionBlockExtent> FindVersionBlock(const std::string& path);

// Size in bytes of the version block of the ELF file at path (not of the running process).
// 0 on failure: the errno value when the file cannot be opened or read,
// ERROR_RESOURCE_TYPE_NOT_FOUND when it is no ELF file or carries no usable version record.
std::uint32_t GetFileVersionInfoSize(const std::string& path);

// Copies the version block of the file at path into data, at most size bytes. False with the
// last error set when size cannot hold the fixed record or the block cannot be read.
bool GetFileVersionInfo(const std::string& path, std::uint32_t size, void* data);

// Only the root block "\" is known: points *buffer at the fixed record inside block and sets
// *length to its size. False for any other sub-block, null arguments or a wrong signature.
bool VerQueryValue(const void* block, const std::string& subBlock, const void** buffer, std::uint32_t* length);

// The file version of the record in the file at path as its four numbers (major, minor, build,
// patch), read as the three calls above read it; nullopt with their last error when it has none.
std::optional<std::array<std::uint32_t, 4>> FileVersionOf(const std::string& path);

}  // namespace runtime
