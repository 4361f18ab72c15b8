/*
 * Measures a text within a bound and throws where it cannot find the end.
 */
#include "SecureFunctions/String.h"

#include "SecureFunctions/secure_function_error.h"

namespace SecureFunctions {

std::size_t String::Length(const char* text, std::size_t maxCount) {
  if (text == nullptr) {
    throw secure_function_error("SecureFunctions::String::Length failed: buffer cannot be NULL");
  }
  for (std::size_t count = 0; count < maxCount; ++count) {
    if (text[count] == '\0') {
      return count;
    }
  }
  // The loop read nothing, so a missing terminator proves nothing. Otherwise "abc" throws with
  // maxCount 3 and gives 3 with 4.
  if (maxCount == 0) {
    return 0;
  }
  throw secure_function_error("SecureFunctions::String::Length failed: no terminating null character found");
}

}  // namespace SecureFunctions
