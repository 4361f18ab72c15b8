#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace setuptest {

// One file of the build's list of what the package carries.
struct ListedFile {
  std::uint16_t resourceId;
  std::uint16_t stringId;
  std::string name;
  std::uint32_t mode;
  std::filesystem::path source;
};

// The build's list of the files the package carries: "file,<id>,<mode>,<source>" lines, each
// followed by its name string "string,<id>,<name>".
std::vector<ListedFile> ReadPayloadList(const std::filesystem::path& list);

}  // namespace setuptest
