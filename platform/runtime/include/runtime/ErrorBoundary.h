#pragma once

#include <string>
#include <type_traits>
#include <utility>

// Error boundaries: the places where an exception must go no further (thread entries, functions
// another deliverable calls, callbacks, window procedures, clean-up). Each one names what it
// swallows and why; a contained exception goes to the process's reporter, if a program set one.
namespace runtime {

// The statement that contains an exception, taken at the call site of the helpers below.
struct SourcePlace {
  const char* file = "";
  int line = 0;

  static constexpr SourcePlace Here(const char* file = __builtin_FILE(), int line = __builtin_LINE()) noexcept {
    return {file, line};
  }
};

// One exception that a boundary kept from going further.
struct ContainedException {
  const char* why;   // what the boundary swallows and why, as it names it
  const char* what;  // what() of a std::exception; null for anything else
  SourcePlace place;
};

// "Exception contained: <what() or unknown exception> (<why>)".
std::string Describe(const ContainedException& contained);

// A plain function, so that it stays valid for every thread until the process ends. What it
// throws is dropped.
using ExceptionReporter = void (*)(const ContainedException& contained);

// Sets the reporter of the whole process and returns the one before. A program sets it once at
// its start; without one (the default) contained exceptions go unreported, so a library stays
// silent on its own.
ExceptionReporter SetExceptionReporter(ExceptionReporter reporter) noexcept;

// Hands the exception being handled to the reporter. Only inside a handler. An exception
// contained while a report is being made on the same thread is not reported again.
void ReportCurrentException(const char* why, SourcePlace place) noexcept;

// Runs body; an exception it throws is reported and goes no further.
template <typename Body>
void ContainExceptions(const char* why, Body&& body, SourcePlace place = SourcePlace::Here()) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    ReportCurrentException(why, place);
  }
}

// Returns what body returns, or fallback when it throws; the exception is reported and goes no
// further. The fallback is taken by value before body runs: it should be a plain value.
template <typename Body, typename Result = std::invoke_result_t<Body&&>>
Result ContainExceptionsOr(const char* why, std::type_identity_t<Result> fallback, Body&& body,
                           SourcePlace place = SourcePlace::Here()) noexcept {
  static_assert(!std::is_void_v<Result>, "a body without a result needs no fallback: use ContainExceptions");
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    ReportCurrentException(why, place);
    return fallback;
  }
}

}  // namespace runtime
