#pragma once

#include <string>

#include "plxlog/plxlog.h"
#include "runtime/ErrorBoundary.h"

// Trace-log calls of the adapter: every entry carries the adapter's module tag and the file name
// and line of the statement that writes it.
namespace adapter::tracelog {

inline constexpr const char* kModule = "ZELCORTALKWANDWEBADAPTER.EXE";

// File name without folders, so that no build path ends up in a log.
constexpr const char* SourceName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') {
      name = p + 1;
    }
  }
  return name;
}

// Writes the function entry on construction and its exit text on every way out.
class FunctionTrace {
 public:
  FunctionTrace(const char* file, int line, const char* name)
      : FunctionTrace(file, line, name, "Exit " + std::string(name) + ".") {}
  FunctionTrace(const char* file, int line, const char* name, std::string exitText)
      : file_(file), line_(line), exitText_(std::move(exitText)) {
    fnLOGFunction(kModule, file_, line_, name);
  }
  FunctionTrace(const FunctionTrace&) = delete;
  FunctionTrace& operator=(const FunctionTrace&) = delete;
  ~FunctionTrace() { fnLOGFunction(kModule, file_, line_, exitText_.c_str()); }

 private:
  const char* file_;
  int line_;
  std::string exitText_;
};

// The adapter's reporter of contained exceptions, of every layer in the process: an error line at
// the statement that contained the exception.
inline void TraceContainedException(const runtime::ContainedException& contained) {
  fnLOGNumErr(kModule, SourceName(contained.place.file), contained.place.line, 0, runtime::Describe(contained).c_str());
}

}  // namespace adapter::tracelog

#define ZK_TRACE_CONCAT_INNER(a, b) a##b
#define ZK_TRACE_CONCAT(a, b) ZK_TRACE_CONCAT_INNER(a, b)

// Entry and "Exit <name>." for the enclosing scope.
#define TRACE_SCOPE(name)                                                       \
  ::adapter::tracelog::FunctionTrace ZK_TRACE_CONCAT(functionTrace_, __LINE__)( \
      ::adapter::tracelog::SourceName(__FILE__), __LINE__, name)
#define TRACE_SCOPE_EXIT(name, exitText)                                        \
  ::adapter::tracelog::FunctionTrace ZK_TRACE_CONCAT(functionTrace_, __LINE__)( \
      ::adapter::tracelog::SourceName(__FILE__), __LINE__, name, exitText)
#define TRACE_FUNCTION(text) \
  fnLOGFunction(::adapter::tracelog::kModule, ::adapter::tracelog::SourceName(__FILE__), __LINE__, text)
#define TRACE_COMMENT(text) \
  fnLOGComment(::adapter::tracelog::kModule, ::adapter::tracelog::SourceName(__FILE__), __LINE__, text)
#define TRACE_VARIABLE(name, format, value) \
  fnLOGVariable(::adapter::tracelog::kModule, ::adapter::tracelog::SourceName(__FILE__), __LINE__, name, format, value)
#define TRACE_ERROR(number, text) \
  fnLOGNumErr(::adapter::tracelog::kModule, ::adapter::tracelog::SourceName(__FILE__), __LINE__, number, text)
