#include "runtime/ErrorBoundary.h"

#include <atomic>
#include <exception>

namespace runtime {

namespace {

std::atomic<ExceptionReporter> processReporter{nullptr};
// A reporter whose own work contains an exception would otherwise report without end.
thread_local bool reporting = false;

}  // namespace

std::string Describe(const ContainedException& contained) {
  std::string text = "Exception contained: ";
  text += contained.what != nullptr ? contained.what : "unknown exception";
  text += " (";
  text += contained.why != nullptr ? contained.why : "";
  text += ")";
  return text;
}

ExceptionReporter SetExceptionReporter(ExceptionReporter reporter) noexcept {
  return processReporter.exchange(reporter);
}

void ReportCurrentException(const char* why, SourcePlace place) noexcept {
  const ExceptionReporter reporter = processReporter.load();
  if (reporter == nullptr || reporting) {
    return;
  }
  reporting = true;
  try {
    try {
      throw;
    } catch (const std::exception& error) {
      // The exception object lives on while the boundary's handler runs.
      reporter(ContainedException{why, error.what(), place});
    } catch (...) {
      reporter(ContainedException{why, nullptr, place});
    }
  } catch (...) {
    // A reporter that fails loses this one report, nothing more.
  }
  reporting = false;
}

}  // namespace runtime
