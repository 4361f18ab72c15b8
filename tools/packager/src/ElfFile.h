#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace packager {

// What stripping needs to know of a file: whether it is ELF, whether it carries debug sections
// with contents, and its GNU build id, read from the section headers and notes.
class ElfFile {
 public:
  // False with Error() when the file cannot be read, or is ELF of another byte order than ours or
  // has headers that point outside it. A file that is no ELF at all reads fine (IsElf() false).
  bool Read(const std::filesystem::path& file);

  bool IsElf() const noexcept { return elf_; }
  // A ".debug_*" or ".zdebug_*" section that holds bytes in the file.
  bool HasDebugSections() const noexcept { return debugSections_; }
  // Lower-case hex, empty when the file has no build id note.
  const std::string& BuildId() const noexcept { return buildId_; }
  const std::string& Error() const noexcept { return error_; }

 private:
  template <typename Ehdr, typename Shdr>
  bool ReadSections(int fd, std::uint64_t fileSize);
  bool ReadBuildId(int fd, std::uint64_t fileSize, std::uint64_t offset, std::uint64_t size, std::uint64_t alignment);
  bool Damaged(const std::string& what);

  std::filesystem::path file_;
  bool elf_ = false;
  bool debugSections_ = false;
  std::string buildId_;
  std::string error_;
};

}  // namespace packager
