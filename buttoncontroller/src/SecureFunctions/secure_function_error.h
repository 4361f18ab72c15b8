#pragma once

#include <stdexcept>
#include <string>

namespace SecureFunctions {

// Thrown by the bounded text functions when a text cannot be used safely; the message is narrow
// UTF-8 text.
class secure_function_error : public std::runtime_error {
 public:
  explicit secure_function_error(const std::string& message);
  explicit secure_function_error(const char* message);
};

}  // namespace SecureFunctions
