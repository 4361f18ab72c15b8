#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "package/PackageSignature.h"
#include "package/Payload.h"

namespace setuptest {

// A signed package with the payload table's files: the adapter is a real program (a copy of
// sleep, so that a test can run the installed copy), every other file a text naming its variant.
class TestPackage {
 public:
  // Builds the package in folder; variant tells two packages' files apart.
  TestPackage(const std::filesystem::path& folder, const std::string& variant);

  const std::filesystem::path& File() const noexcept { return file_; }
  // The source of a resource, to compare the installed file with.
  const std::filesystem::path& Source(std::uint16_t resourceId) const { return sources_.at(resourceId); }
  const package::PayloadReader& Reader() const { return *reader_; }
  // The key the package is signed with.
  const package::PublicKey& Key() const noexcept { return key_; }
  bool Valid() const noexcept { return reader_.has_value(); }

 private:
  std::filesystem::path file_;
  std::map<std::uint16_t, std::filesystem::path> sources_;
  std::optional<package::PayloadReader> reader_;
  package::PublicKey key_{};
};

}  // namespace setuptest

namespace setup {
class SetupContext;
}

namespace setuptest {

// The install steps in the order the setup runs them: folder, payload, registration. The first
// failing step's result: PrepareInstallFolder's -1, 1 for a failed extraction, or the
// registration's code.
int InstallWith(setup::SetupContext& context, const TestPackage& package, int major, int minor, int build,
                int revision);

}  // namespace setuptest
