/*
 * Converts 16-, 32- and 64-bit unsigned integers to little-endian bytes and back by shifting, so
 * neither the host's byte order nor the alignment of the pointer matters; the caller must supply
 * as many bytes as the type is wide.
 */
#include "ByteOrder.h"

namespace package {

namespace {

template <typename T>
void Put(unsigned char* at, T value) noexcept {
  // Lowest byte first: the 16-bit value 0x1234 is stored as 0x34, 0x12.
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    at[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

template <typename T>
T Get(const unsigned char* at) noexcept {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // The byte is widened to T before the shift, because a promoted int is too narrow for the
    // shifts of 32 and more in a 64-bit value.
    value = static_cast<T>(value | static_cast<T>(static_cast<T>(at[i]) << (8 * i)));
  }
  return value;
}

}  // namespace

void PutLe16(unsigned char* at, std::uint16_t value) noexcept {
  Put(at, value);
}
void PutLe32(unsigned char* at, std::uint32_t value) noexcept {
  Put(at, value);
}
void PutLe64(unsigned char* at, std::uint64_t value) noexcept {
  Put(at, value);
}
std::uint16_t GetLe16(const unsigned char* at) noexcept {
  return Get<std::uint16_t>(at);
}
std::uint32_t GetLe32(const unsigned char* at) noexcept {
  return Get<std::uint32_t>(at);
}
std::uint64_t GetLe64(const unsigned char* at) noexcept {
  return Get<std::uint64_t>(at);
}

}  // namespace package
