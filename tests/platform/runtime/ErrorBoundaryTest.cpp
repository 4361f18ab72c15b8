/*
 * Checks that the boundary helpers stop an exception of any type, hand it to the installed
 * reporter once and let the caller carry on, with a fallback where a result is needed. The fixture
 * installs a reporter that stores copies in a shared list, and the tests compare that list after
 * each call. Because the reporter is one setting for the process, the fixture puts the previous
 * one back after each test, including those that install others. One test goes through a thread,
 * whose report arrives from outside the test's own thread.
 */
#include "runtime/ErrorBoundary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/Thread.h"

namespace {

// Owns copies of everything, since the exception's message is only a pointer and need not outlive
// the exception. The optional keeps "no message", as for a thrown int, apart from an empty
// message.
struct Report {
  std::string why;
  std::optional<std::string> what;
  std::string file;
  int line = 0;
};

// The reporter is a plain function: what it receives is kept here.
std::mutex reportsMutex;
// Filled by whichever thread contained the exception, hence the mutex.
std::vector<Report> reports;

void RecordReport(const runtime::ContainedException& contained) {
  std::lock_guard lock(reportsMutex);
  reports.push_back({contained.why,
                     contained.what != nullptr ? std::optional<std::string>(contained.what) : std::nullopt,
                     contained.place.file, contained.place.line});
}

class ErrorBoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reports.clear();
    // The setter returns the reporter it replaces, which is kept for TearDown.
    previous_ = runtime::SetExceptionReporter(&RecordReport);
  }
  void TearDown() override { runtime::SetExceptionReporter(previous_); }

  // Returns a copy taken under the lock, so the checks work on a list that a late report cannot
  // change.
  static std::vector<Report> Reports() {
    std::lock_guard lock(reportsMutex);
    return reports;
  }

 private:
  runtime::ExceptionReporter previous_ = nullptr;
};

struct NotAStandardException {};

TEST_F(ErrorBoundaryTest, ContainsEveryKindOfExceptionAndReportsWhyWhatAndWhere) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*raise)();
    std::optional<std::string> what;
  };
  const Case cases[] = {
      {"std::runtime_error", [] { throw std::runtime_error("driver gone"); }, "driver gone"},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
      {"int", [] { throw 17; }, std::nullopt},
      {"class of its own", [] { throw NotAStandardException(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    bool after = false;
    // The reported place is that of the call, so the call has to stay on the line directly after
    // this one.
    const int line = __LINE__ + 1;
    runtime::ContainExceptions("a test body must not throw", [&] {
      c.raise();
      // Reached only if the throw did not end the body, so a false value proves that the rest of
      // the body is skipped.
      after = true;
    });
    EXPECT_FALSE(after);
    const std::vector<Report> got = Reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].why, "a test body must not throw");
    EXPECT_EQ(got[0].what, c.what);
    EXPECT_NE(got[0].file.find("ErrorBoundaryTest.cpp"), std::string::npos) << got[0].file;
    EXPECT_EQ(got[0].line, line);
  }
}

TEST_F(ErrorBoundaryTest, AFallbackStandsInForAThrowingBodyAndAResultPassesThroughUntouched) {
  // The body never returns normally, so its return type has to be spelled out for the result type
  // to be known.
  EXPECT_EQ(runtime::ContainExceptionsOr("answered with -1", -1, []() -> int { throw std::logic_error("no"); }), -1);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].what, "no");

  EXPECT_EQ(runtime::ContainExceptionsOr("answered with -1", -1, [] { return 0; }), 0);
  const std::string text =
      runtime::ContainExceptionsOr("answered empty", std::string(), [] { return std::string("kept"); });
  EXPECT_EQ(text, "kept");
  // A result that can only be moved is the very object the body made.
  int* made = nullptr;
  // The fallback is a plain nullptr while the body yields a unique_ptr, so the result takes the
  // body's type. Comparing addresses shows that the object was moved out and not made anew.
  const std::unique_ptr<int> owned = runtime::ContainExceptionsOr("answered with null", nullptr, [&made] {
    auto value = std::make_unique<int>(5);
    made = value.get();
    return value;
  });
  EXPECT_EQ(owned.get(), made);
  // The one report is still that of the first call; the three bodies that returned added none.
  EXPECT_EQ(Reports().size(), 1u) << "nothing is reported for a body that returns";

  const std::unique_ptr<int> none =
      runtime::ContainExceptionsOr("answered with null", nullptr, []() -> std::unique_ptr<int> { throw 1; });
  EXPECT_EQ(none, nullptr);
}

TEST_F(ErrorBoundaryTest, TheHelpersAreNoexceptWhateverTheBody) {
  auto throwing = []() -> int { throw 1; };
  // The noexcept operator only inspects the call without running it, so these two are settled at
  // compile time. The call after them shows the promise kept at run time: an exception that got
  // out of a noexcept function would end the process.
  static_assert(noexcept(runtime::ContainExceptions("why", throwing)));
  static_assert(noexcept(runtime::ContainExceptionsOr("why", 0, throwing)));
  EXPECT_EQ(runtime::ContainExceptionsOr("why", 0, throwing), 0);
}

TEST_F(ErrorBoundaryTest, WithoutAReporterAnExceptionIsContainedSilently) {
  // With a null reporter the fallback and the return to the caller must work as before. The return
  // values of the two setter calls also show that the null really was in place in between.
  EXPECT_EQ(runtime::SetExceptionReporter(nullptr), &RecordReport);
  EXPECT_EQ(runtime::ContainExceptionsOr("answered with 2", 2, []() -> int { throw std::runtime_error("x"); }), 2);
  runtime::ContainExceptions("nothing to answer", [] { throw 3; });
  EXPECT_EQ(runtime::SetExceptionReporter(&RecordReport), nullptr);
  EXPECT_TRUE(Reports().empty());
}

// Stores the report before it throws, so the test can tell that it was called and how often.
void ThrowingReporter(const runtime::ContainedException& contained) {
  RecordReport(contained);
  throw std::runtime_error("reporter failed");
}

void ContainingReporter(const runtime::ContainedException& contained) {
  RecordReport(contained);
  // A reporter that itself runs into a boundary must not report that again, without end.
  runtime::ContainExceptions("inside the reporter", [] { throw std::runtime_error("again"); });
}

// Whatever the reporter does, the caller still gets the fallback 4 and the list holds just
// "first". An exception thrown by the reporter is swallowed, and one contained inside it, "again",
// is not reported in turn.
TEST_F(ErrorBoundaryTest, AReporterThatThrowsOrContainsAnExceptionItselfIsCalledOnce) {
  for (runtime::ExceptionReporter reporter : {&ThrowingReporter, &ContainingReporter}) {
    reports.clear();
    runtime::SetExceptionReporter(reporter);
    EXPECT_EQ(runtime::ContainExceptionsOr("answered with 4", 4, []() -> int { throw std::runtime_error("first"); }),
              4);
    const std::vector<Report> got = Reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].what, "first");
  }
  // The list still holds the report from the loop's last round, so the one added here makes two.
  // That shows the guard against nested reports is lifted again after both kinds of reporter.
  runtime::SetExceptionReporter(&RecordReport);
  runtime::ContainExceptions("after", [] { throw 5; });
  EXPECT_EQ(Reports().size(), 2u) << "a failed report leaves the next one as it was";
}

TEST_F(ErrorBoundaryTest, AThreadRoutineThatThrowsIsReportedFromItsThread) {
  runtime::Thread thread;
  ASSERT_TRUE(thread.Start([]() -> std::uint32_t { throw std::runtime_error("routine failed"); }));
  // The wait has to come first: the exit code and the report are complete only when the routine
  // has ended. Its limit keeps a hanging thread from stalling the run.
  ASSERT_TRUE(thread.WaitFor(std::chrono::seconds(10)));
  // The exit code is unsigned, so the -1 of a failed routine reads as 4294967295.
  EXPECT_EQ(thread.ExitCode(), static_cast<std::uint32_t>(-1));
  const std::vector<Report> got = Reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].what, "routine failed");
  // The boundary stands in the thread class and not in this test, so the place names that source
  // file.
  EXPECT_NE(got[0].file.find("Thread.cpp"), std::string::npos) << got[0].file;
}

TEST(ErrorBoundaryDescribeTest, NamesWhatThenWhy) {
  // The message comes first and the reason follows in parentheses. A null message, as for a thrown
  // int, is replaced by "unknown exception", and the empty place is not part of the text.
  EXPECT_EQ(runtime::Describe({"a sink call must not throw", "bad_alloc", {}}),
            "Exception contained: bad_alloc (a sink call must not throw)");
  EXPECT_EQ(runtime::Describe({"a sink call must not throw", nullptr, {}}),
            "Exception contained: unknown exception (a sink call must not throw)");
}

}  // namespace
