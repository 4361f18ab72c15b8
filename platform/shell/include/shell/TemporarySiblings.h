#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/SystemError.h"

namespace shell {

// The temporary files our writers make beside the file they replace, named after that file and
// the writer's process id, so that a writer killed half-way leaves a file any later run can tell
// as a leftover: its name has one of our two forms and the process it names no longer runs.
class TemporarySiblings {
 public:
  // ".<target>.<writer>.<attempt>": a payload file being extracted.
  static std::string CopyName(std::string_view target, pid_t writer, int attempt);
  // ".<target>.tmp-<writer>-XXXXXX", the template for mkostemp: a file replaced whole.
  static std::string ReplacementTemplate(std::string_view target, pid_t writer);
  // The writer's process id when name has exactly one of the two forms.
  static std::optional<pid_t> WriterOf(std::string_view name);

  // Removes the leftovers in folder: regular files of the caller's user named in one of the forms,
  // whose writer no longer runs. A live writer's file stays; a link so named is not ours and stays,
  // and no link is followed (a folder that is a link is left alone). A missing folder has none.
  static runtime::SystemResult RemoveLeftovers(const std::filesystem::path& folder);
};

}  // namespace shell
