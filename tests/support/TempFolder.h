#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A new private folder (mode 0700) under the system's temporary folder, its name starting with
// prefix; removed with everything in it when the object goes. Path() is empty when it could not
// be made (the reason is on standard error).
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "zk-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;

  const std::filesystem::path& Path() const noexcept { return path_; }
  bool Valid() const noexcept { return !path_.empty(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  void Remove() noexcept;

  std::filesystem::path path_;
};

}  // namespace testsupport
