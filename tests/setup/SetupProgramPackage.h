#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

namespace setuptest {

// The built setup program made into a package as the build makes one: stamped with a version, the
// payload table's files appended (the adapter a real program, the other files short texts) and
// signed. It installs what it carries when it runs.
class SetupProgramPackage {
 public:
  SetupProgramPackage(const std::filesystem::path& folder, const std::array<std::uint16_t, 4>& version);

  const std::filesystem::path& File() const noexcept { return file_; }
  bool Valid() const noexcept { return valid_; }

 private:
  std::filesystem::path file_;
  bool valid_ = false;
};

}  // namespace setuptest
