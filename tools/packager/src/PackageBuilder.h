#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "DebugStripper.h"
#include "FilesManifest.h"
#include "package/PackageSignature.h"

namespace packager {

// Builds one signed package: a copy of the setup program and copies of the payload programs and
// libraries that carry our version record, all stamped with one version; the payload; the
// signature. Everything is made in a staging folder beside the output and renamed into place at
// the end, so a failed build never leaves a package, and the built files stay untouched.
//
// With a stripper, the setup program and every payload ELF file with debug information go in
// stripped, before they are stamped and signed; their debug information stays in the stripper's
// folder (which a failed build may leave some files in: each is whole and named by its build id).
class PackageBuilder {
 public:
  struct Request {
    std::filesystem::path setupProgram;
    FilesManifest manifest;
    std::array<std::uint16_t, 4> version;
    package::KeyPair key;
    std::filesystem::path output;
    DebugStripper* stripper = nullptr;
  };

  bool Build(const Request& request);
  const std::string& Error() const noexcept { return error_; }
  // Files that went in stripped by the last Build, the setup program included.
  std::size_t StrippedCount() const noexcept { return stripped_; }

 private:
  bool Fail(std::string error);
  bool BuildIn(const std::filesystem::path& staging, const Request& request);
  // The file that goes into the package for source: source itself, or a stripped copy at copy.
  // nullopt after Fail.
  std::optional<std::filesystem::path> Stripped(const Request& request, const std::filesystem::path& source,
                                                const std::filesystem::path& copy);

  std::string error_;
  std::size_t stripped_ = 0;
};

}  // namespace packager
