#include "TestCertificates.h"

namespace testsupport {

namespace {

std::filesystem::path Folder() {
  return ZK_TEST_CERTIFICATES_DIR;
}

TlsIdentity Identity(const char* name) {
  return {Folder() / (std::string(name) + ".pem"), Folder() / (std::string(name) + ".key")};
}

}  // namespace

std::filesystem::path TestCertificates::CaFile() {
  return Folder() / "ca.pem";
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
