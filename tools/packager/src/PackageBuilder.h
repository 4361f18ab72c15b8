#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "FilesManifest.h"
#include "package/PackageSignature.h"

namespace packager {

// Builds one signed package: a copy of the setup program and copies of the payload programs and
// libraries that carry our version record, all stamped with one version; the payload; the
// signature. Everything is made in a staging folder beside the output and renamed into place at
// the end, so a failed build never leaves a package, and the built files stay untouched.
class PackageBuilder {
 public:
  struct Request {
    std::filesystem::path setupProgram;
    FilesManifest manifest;
    std::array<std::uint16_t, 4> version;
    package::KeyPair key;
    std::filesystem::path output;
  };

  bool Build(const Request& request);
  const std::string& Error() const noexcept { return error_; }

 private:
  bool Fail(std::string error);
  bool BuildIn(const std::filesystem::path& staging, const Request& request);

  std::string error_;
};

}  // namespace packager
