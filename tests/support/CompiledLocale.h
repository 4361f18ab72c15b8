#pragma once

#include <filesystem>
#include <string>

#include "TempFolder.h"

namespace testsupport {

// A locale compiled by localedef into a folder of its own, for tests on machines that have not
// generated it; programs and this process find it with LOCPATH pointed at Folder(). The message
// catalogues stay the system's own (/usr/share/locale).
class CompiledLocale {
 public:
  // From the definition source ("de_DE") in the codeset charmap ("UTF-8"): "de_DE.UTF-8".
  CompiledLocale(const std::string& source, const std::string& charmap);

  // False when localedef or the definition is missing here.
  bool Valid() const noexcept { return valid_; }
  const std::string& Name() const noexcept { return name_; }
  const std::filesystem::path& Folder() const noexcept { return folder_.Path(); }

 private:
  TempFolder folder_{"zk-locale"};
  std::string name_;
  bool valid_ = false;
};

}  // namespace testsupport
