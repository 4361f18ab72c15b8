#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Sets an environment variable (unsets it for null) for as long as it lives, and gives it back
// the value it had before, or none.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport
