#pragma once

// Clears every variable that can mark a session (Citrix, RDS, VMware) or name its client for the
// lifetime of the object and puts the process environment back as it was afterwards, so that the
// machine running the tests (perhaps itself a remote session) does not decide their outcome.

#include <list>
#include <string>

#include "ScopedEnvironment.h"

namespace session_test {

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
  // Every change in the order it was made; undone from the last.
  std::list<testsupport::ScopedEnvironment> changes_;
};

std::string HostName();

}  // namespace session_test
