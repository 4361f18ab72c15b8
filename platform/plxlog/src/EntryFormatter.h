#pragma once

#include <string>
#include <string_view>

namespace plxlog {

enum class EntryKind { Function, Comment, Variable, Error };

// Who wrote an entry, as every call passes it.
struct EntrySource {
  const char* module;
  const char* file;
  int line;
};

// Renders one entry as one line:
//   YYYY-MM-DD HH:MM:SS.mmm [pid:tid] MODULE file:line KIND text\n
class EntryFormatter {
 public:
  static std::string Format(EntryKind kind, const EntrySource& source, std::string_view text);

  // Control characters and backslashes become \n \r \t \\ \xHH, so that an entry is always one
  // line and the escaping can be undone.
  static void AppendEscaped(std::string& out, std::string_view text);
};

// A null string from a caller is written as empty.
inline std::string_view TextOrEmpty(const char* text) {
  return text != nullptr ? std::string_view(text) : std::string_view();
}

}  // namespace plxlog
