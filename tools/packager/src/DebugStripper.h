#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace packager {

// Takes the debug information, the symbols nothing links against and the compiler's .comment
// out of ELF files with binutils' objcopy, as Debian strips its packages (the full symbol table
// stays in the debug file): the stripped copy goes where the caller says, the debug sections into
// <debug folder>/.build-id/<xx>/<rest>.debug (xx the first byte of the GNU build id in hex), where
// gdb looks for them with "set debug-file-directory <debug folder>"; the stripped copy also names
// that file in a .gnu_debuglink section. objcopy runs as a program of its own, from its argument
// vector.
class DebugStripper {
 public:
  enum class Outcome { Stripped, NothingToStrip, Failed };

  // objcopy: a path, or a name looked up in PATH.
  DebugStripper(const std::filesystem::path& debugFolder, std::string objcopy);

  // NothingToStrip for a file that is no ELF or has no debug sections (target is not made then);
  // Failed with Error() for an ELF file with debug sections but no build id to file them under,
  // an unreadable file or an objcopy that failed.
  Outcome Strip(const std::filesystem::path& source, const std::filesystem::path& target);

  // Where the debug file of a build id (lower-case hex) goes.
  std::filesystem::path DebugFileOf(const std::string& buildId) const;
  const std::filesystem::path& DebugFolder() const noexcept { return debugFolder_; }
  const std::string& Error() const noexcept { return error_; }

 private:
  Outcome Fail(std::string error);
  bool KeepDebug(const std::filesystem::path& source, const std::filesystem::path& debugFile);
  bool RunObjcopy(const std::vector<std::string>& arguments, const std::filesystem::path& about);

  std::filesystem::path debugFolder_;
  std::string objcopy_;
  std::string error_;
};

}  // namespace packager
