#pragma once

#include <filesystem>

#include "LoopbackServer.h"

namespace testsupport {

// The certificates the build generates for TLS tests (no key is kept in the repository).
class TestCertificates {
 public:
  // The test certificate authority, to be trusted in place of the system's.
  static std::filesystem::path CaFile();
  // For 127.0.0.1 and localhost, signed by the test authority.
  static TlsIdentity Server();
  // Signed by the test authority, but for another host name only.
  static TlsIdentity OtherHost();
  // Self-signed: trusted by no one.
  static TlsIdentity Untrusted();
};

}  // namespace testsupport
