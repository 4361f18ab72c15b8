/*
 * Turns the build's text list into ListedFile records. A "file" line appends a record, and a
 * "string" line then completes the last one, so their order in the list matters; a "string" line
 * before the first "file" line is ignored.
 */
#include "PayloadList.h"

#include <fstream>
#include <sstream>

namespace setuptest {

std::vector<ListedFile> ReadPayloadList(const std::filesystem::path& list) {
  std::vector<ListedFile> files;
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, id, rest;
    std::getline(fields, kind, ',');
    std::getline(fields, id, ',');
    std::getline(fields, rest);
    if (kind == "file") {
      const std::size_t comma = rest.find(',');
      // The mode is octal text: "755" gives 493, which is 0755. The source may hold commas.
      files.push_back({static_cast<std::uint16_t>(std::stoul(id)),
                       0,
                       {},
                       static_cast<std::uint32_t>(std::stoul(rest.substr(0, comma), nullptr, 8)),
                       rest.substr(comma + 1)});
    } else if (kind == "string" && !files.empty()) {
      files.back().stringId = static_cast<std::uint16_t>(std::stoul(id));
      files.back().name = rest;
    }
  }
  return files;
}

}  // namespace setuptest
