#pragma once

// Reports and descriptors written as hex text ("80 00 01"), so that cases read like the bytes
// on the wire and failures print them the same way.

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace hidrawtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Hex(std::string_view text) {
  Bytes bytes;
  std::istringstream in{std::string(text)};
  std::string pair;
  while (in >> pair) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return bytes;
}

inline std::string ToHex(const std::uint8_t* data, std::size_t size) {
  std::string text;
  char pair[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", data[i]);
    text += i == 0 ? std::string(pair, 2) : std::string(pair, 3);
  }
  return text;
}

template <typename Container>
std::string ToHex(const Container& bytes) {
  return ToHex(bytes.data(), bytes.size());
}

}  // namespace hidrawtest
