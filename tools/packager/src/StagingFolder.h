#pragma once

#include <filesystem>

namespace packager {

// A new private folder beside a file about to be made, so that the finished file is renamed into
// place on the same file system; removed with its contents when the object goes. Path() is empty
// when it could not be made (errno tells why).
class StagingFolder {
 public:
  explicit StagingFolder(const std::filesystem::path& besideOutput);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::filesystem::path& Path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace packager
