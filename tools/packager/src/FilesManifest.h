#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace packager {

// The list of what goes into a package's payload, one entry a line:
//
//   file,<resource id>,<mode in octal>,<source file>
//   string,<string id>,<text>
//
// The last field runs to the end of the line, commas included. A source that is not absolute is
// taken from the manifest's folder. Empty lines and lines starting with '#' are skipped.
class FilesManifest {
 public:
  struct File {
    std::uint16_t id;
    std::uint32_t mode;
    std::filesystem::path source;
  };
  struct String {
    std::uint16_t id;
    std::string text;
  };

  // False with Error() naming the line when the file cannot be read or a line is not understood.
  bool Load(const std::filesystem::path& manifest);

  const std::vector<File>& Files() const noexcept { return files_; }
  const std::vector<String>& Strings() const noexcept { return strings_; }
  const std::string& Error() const noexcept { return error_; }

 private:
  bool ParseLine(const std::string& line, const std::filesystem::path& folder);

  std::vector<File> files_;
  std::vector<String> strings_;
  std::string error_;
};

}  // namespace packager
