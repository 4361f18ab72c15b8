#pragma once

#include <cstddef>
#include <cstdint>

namespace package {

// The package formats are little-endian whatever the host.
void PutLe16(unsigned char* at, std::uint16_t value) noexcept;
void PutLe32(unsigned char* at, std::uint32_t value) noexcept;
void PutLe64(unsigned char* at, std::uint64_t value) noexcept;
std::uint16_t GetLe16(const unsigned char* at) noexcept;
std::uint32_t GetLe32(const unsigned char* at) noexcept;
std::uint64_t GetLe64(const unsigned char* at) noexcept;

}  // namespace package
