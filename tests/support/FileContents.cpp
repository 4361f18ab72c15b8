#include "FileContents.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace testsupport {

std::optional<std::string> ReadFileIfPresent(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

std::string ReadFile(const std::filesystem::path& file) {
  return ReadFileIfPresent(file).value_or(std::string());
}

std::vector<unsigned char> ReadFileBytes(const std::filesystem::path& file) {
  const std::string content = ReadFile(file);
  return {content.begin(), content.end()};
}

bool WriteFile(const std::filesystem::path& file, std::string_view content) {
  std::error_code error;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  return out.good();
}

bool WriteFileBytes(const std::filesystem::path& file, std::span<const unsigned char> content) {
  return WriteFile(file, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

}  // namespace testsupport
