#pragma once

#include <cstddef>

namespace SecureFunctions {

// Bounded operations on narrow texts that come from the driver or the audio library, whose
// buffers are not trusted to be terminated.
class String {
 public:
  // Length of text, looking at no more than maxCount characters (callers pass the buffer size,
  // terminator included). maxCount 0 gives 0. Throws secure_function_error for a null text and
  // for a text with no terminator among its first maxCount characters.
  static std::size_t Length(const char* text, std::size_t maxCount);
};

}  // namespace SecureFunctions
