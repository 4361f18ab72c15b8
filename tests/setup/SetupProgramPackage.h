#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>

namespace setuptest {

// The built setup program made into a package as the build makes one: the build's payload files,
// the setup and every program and library of ours stamped with a version, signed with the key
// the setup trusts. It installs what it carries when it runs.
class SetupProgramPackage {
 public:
  // Changes the staged copy of a payload file after it was stamped, before it is packed.
  using Alteration = std::function<void(const std::filesystem::path& stagedFile)>;

  SetupProgramPackage(const std::filesystem::path& folder, const std::array<std::uint16_t, 4>& version,
                      const std::map<std::uint16_t, Alteration>& alterations = {});

  // Whether the build knows the key its setup trusts: a release build given only the public key
  // does not, and no package can be made for its setup then.
  static bool CanSign();

  const std::filesystem::path& File() const noexcept { return file_; }
  bool Valid() const noexcept { return valid_; }

 private:
  std::filesystem::path file_;
  bool valid_ = false;
};

}  // namespace setuptest
