#pragma once

// Controls the variables that mark a remote session (Citrix, RDS, VMware) or name its client for the
// lifetime of the object, and puts the process environment back afterwards, so that the machine
// running the tests does not decide their outcome.

#include <string>
#include <utility>
#include <vector>

namespace zeko_test {

class ScopedSessionEnvironment {
 public:
  ScopedSessionEnvironment();
  ~ScopedSessionEnvironment();
  ScopedSessionEnvironment(const ScopedSessionEnvironment&) = delete;
  ScopedSessionEnvironment& operator=(const ScopedSessionEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value);
  // Back to no session markers at all (a local session).
  void Clear();

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

std::string HostName();

}  // namespace zeko_test
