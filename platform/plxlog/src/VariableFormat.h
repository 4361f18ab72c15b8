#pragma once

#include <string>
#include <variant>

namespace plxlog {

using VariableValue = std::variant<const char*, long long, unsigned long long>;

// Renders the value of a variable entry with the caller's printf format. The format never reaches
// printf as given: it must hold exactly one conversion that fits the value's type, else it is
// written literally, followed by a space and the value.
class VariableFormat {
 public:
  static std::string Format(const char* format, const VariableValue& value);
};

}  // namespace plxlog
