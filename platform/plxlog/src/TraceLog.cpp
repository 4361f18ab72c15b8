/*
 * Decides which entries get written and sends them to the log file, standard error or both. Init
 * loads the settings and builds the filters and the file from them; each entry method then takes
 * the same mutex, checks the switches and its filter, and passes the finished text to Write. The
 * mutex guards settings, filters and file together, so no entry sees a half-applied Init.
 */
#include "TraceLog.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace plxlog {
namespace {

// The function filter names functions; their exit entries read "Exit <name>.".
std::string_view FunctionName(std::string_view text) {
  constexpr std::string_view kExit = "Exit ";
  // "Exit Foo." is filtered as "Foo.", so the prefix Foo selects both the entry and the exit line.
  if (text.starts_with(kExit)) text.remove_prefix(kExit.size());
  return text;
}

void WriteToStandardError(std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

TraceLog& TraceLog::Instance() {
  // Never destroyed: static destructors of the program may still write entries at exit.
  static TraceLog* const instance = [] {
    // The mutex is taken before the fork and released in parent and child, so the child starts
    // with it free.
    auto* log = new TraceLog();
    // A child forked while another thread is writing would otherwise inherit a locked mutex.
    ::pthread_atfork([] { Instance().mutex_.lock(); }, [] { Instance().mutex_.unlock(); },
                     [] { Instance().mutex_.unlock(); });
    return log;
  }();
  return *instance;
}

void TraceLog::Init(const char* iniPath) {
  // The ini is read before locking, so slow file access doesn't hold up threads that are logging.
  LogSettings settings = LogSettings::Load(iniPath);
  const std::lock_guard lock(mutex_);
  functionFilter_ = LogFilter(settings.filterFunctions);
  variableFilter_ = LogFilter(settings.filterVariables);
  commentFilter_ = LogFilter(settings.filterComments);
  // An unchanged path keeps the LogFile, and with it the open descriptor and the remembered line
  // count.
  if (!settings.enable) {
    file_.reset();
  } else if (!file_ || file_->Path() != settings.file) {
    file_ = std::make_unique<LogFile>(settings.file);
  }
  settings_ = std::move(settings);
}

void TraceLog::Function(const EntrySource& source, const char* text) {
  const std::lock_guard lock(mutex_);
  if (!Enabled() || !functionFilter_.Passes(FunctionName(TextOrEmpty(text)))) return;
  Write(EntryKind::Function, source, TextOrEmpty(text));
}

void TraceLog::Comment(const EntrySource& source, const char* text) {
  const std::lock_guard lock(mutex_);
  if (!Enabled() || !settings_->logComments || !commentFilter_.Passes(TextOrEmpty(text))) return;
  Write(EntryKind::Comment, source, TextOrEmpty(text));
}

void TraceLog::Variable(const EntrySource& source, const char* name, const char* format, const VariableValue& value) {
  const std::lock_guard lock(mutex_);
  // The filter sees the name alone, and the value is formatted only once the entry has passed.
  if (!Enabled() || !settings_->logVariables || !variableFilter_.Passes(TextOrEmpty(name))) return;
  std::string text(TextOrEmpty(name));
  text += " = ";
  text += VariableFormat::Format(format, value);
  Write(EntryKind::Variable, source, text);
}

void TraceLog::NumErr(const EntrySource& source, std::int32_t errorNumber, const char* text) {
  const std::lock_guard lock(mutex_);
  // Errors depend on Enable only; no filter or switch of their own applies.
  if (!Enabled()) return;
  std::string entry = std::to_string(errorNumber);
  entry += ' ';
  entry += TextOrEmpty(text);
  Write(EntryKind::Error, source, entry);
}

// Callers hold mutex_ and have checked Enabled() first, as settings_ is dereferenced here. The
// mutex stays held during the write, so a wait for the file lock delays other logging threads too.
void TraceLog::Write(EntryKind kind, const EntrySource& source, std::string_view text) {
  const std::string line = EntryFormatter::Format(kind, source, text);
  if (file_) file_->Append(line, LogFile::Limits{settings_->maxLines, settings_->wrapAtMax, settings_->timeout});
  if (settings_->useOutputDebug) WriteToStandardError(line);
}

}  // namespace plxlog
