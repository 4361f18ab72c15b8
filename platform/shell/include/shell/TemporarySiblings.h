#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // The writer's process id when name has exactly one of the two forms for target.
  static std::optional<pid_t> WriterOf(std::string_view name, std::string_view target);

  // Removes the leftovers of targets in folder: regular files of the caller's user named in one of
  // the forms for one of them, whose writer no longer runs. Only the names a writer itself writes
  // there count: the folder may be shared (a browser's policy folder), and a hidden file of
  // someone else's may look alike. A live writer's file stays; a link so named is not ours and
  // stays, and no link is followed (a folder that is a link is left alone). A missing folder has
  // none.
  static runtime::SystemResult RemoveLeftovers(const std::filesystem::path& folder,
                                               const std::vector<std::string>& targets);
};

}  // namespace shell
