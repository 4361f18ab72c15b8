#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace package {

// Collects the files and strings of a payload and appends them, with the footer, to a copy of the
// setup program. The files are read only while appending, in blocks.
class PayloadWriter {
 public:
  void AddFile(std::uint16_t resourceId, const std::filesystem::path& source, std::uint32_t mode);
  void AddString(std::uint16_t stringId, std::string utf8);

  // Appends payload and footer to setupProgramCopy. False, with the file cut back to its old
  // size and Error() saying why, when an id is doubled, a mode is no permission mode, a string
  // is too long, or a source cannot be read as a regular file of the size it had.
  bool AppendTo(const std::filesystem::path& setupProgramCopy);

  const std::string& Error() const noexcept { return error_; }

 private:
  struct File {
    std::uint16_t id;
    std::filesystem::path source;
    std::uint32_t mode;
    std::uint64_t size;
  };
  struct String {
    std::uint16_t id;
    std::string text;
  };

  bool Check();
  bool Write(int fd, std::uint64_t start);
  bool Fail(std::string error);

  std::vector<File> files_;
  std::vector<String> strings_;
  std::string error_;
};

}  // namespace package
