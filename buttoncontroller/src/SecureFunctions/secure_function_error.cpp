/*
 * Both constructors pass the message to std::runtime_error, which keeps its own copy for what().
 */
#include "SecureFunctions/secure_function_error.h"

namespace SecureFunctions {

secure_function_error::secure_function_error(const std::string& message) : std::runtime_error(message) {}

secure_function_error::secure_function_error(const char* message) : std::runtime_error(message) {}

}  // namespace SecureFunctions
