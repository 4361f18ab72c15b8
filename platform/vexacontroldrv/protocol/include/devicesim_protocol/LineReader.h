#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "devicesim_protocol/Protocol.h"

namespace devicesim {

// Splits a byte stream into lines with a bounded buffer: a line longer than the limit is dropped
// whole (up to its newline), so a peer that never sends a newline cannot make us grow.
class LineReader {
 public:
  explicit LineReader(std::size_t maxLineBytes = kMaxLineBytes) : maxLineBytes_(maxLineBytes) {}

  // Appends the complete lines found in the bytes to lines, without "\n" or a trailing "\r".
  void Feed(const char* data, std::size_t size, std::vector<std::string>& lines);
  void Reset();

 private:
  std::size_t maxLineBytes_;
  std::string partial_;
  bool discarding_ = false;
};

}  // namespace devicesim
