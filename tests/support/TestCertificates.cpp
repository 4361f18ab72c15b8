#include "TestCertificates.h"

namespace testsupport {

namespace {

const std::filesystem::path kFolder{ZK_TEST_CERTIFICATES_DIR};

TlsIdentity Identity(const char* name) {
  return {kFolder / (std::string(name) + ".pem"), kFolder / (std::string(name) + ".key")};
}

}  // namespace

std::filesystem::path TestCertificates::CaFile() {
  return kFolder / "ca.pem";
}

TlsIdentity TestCertificates::Server() {
  return Identity("server");
}

TlsIdentity TestCertificates::OtherHost() {
  return Identity("other-host");
}

TlsIdentity TestCertificates::Untrusted() {
  return Identity("untrusted");
}

}  // namespace testsupport
