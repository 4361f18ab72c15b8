#pragma once

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace shell::detail {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Reads the entries of a password- or group-style file with the re-entrant reader readEntry
// (fgetpwent_r, fgetgrent_r) and calls visit with each until it returns true. Lines that are no
// entry are skipped by the reader; a line longer than any sane entry ends the reading.
template <typename Entry, typename ReadEntry, typename Visit>
void ForEachDatabaseEntry(const std::filesystem::path& file, ReadEntry readEntry, Visit visit) {
  constexpr std::size_t kLargestBuffer = 1024 * 1024;
  std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(file.c_str(), "re"));
  if (!stream) return;
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    Entry entry{};
    Entry* result = nullptr;
    int error = readEntry(stream.get(), &entry, buffer.data(), buffer.size(), &result);
    if (error == ERANGE && buffer.size() < kLargestBuffer) {
      // The reader put the line back; try it again with more room.
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || result == nullptr) return;
    if (visit(*result)) return;
  }
}

}  // namespace shell::detail
