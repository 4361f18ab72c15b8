/*
 * Checks threads and counting semaphores through their public calls: a semaphore holds a routine
 * back so that both a timed-out and a successful wait can be seen, and exit codes are read only
 * after a wait has succeeded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "runtime/Thread.h"

using namespace std::chrono_literals;

namespace {

TEST(ThreadTest, WaitReportsWhetherTheRoutineEndedAndItsExitCode) {
  runtime::Semaphore release;
  std::atomic<runtime::ThreadId> seenInside{0};
  runtime::Thread thread;
  ASSERT_TRUE(thread.Start([&]() -> std::uint32_t {
    seenInside = runtime::GetCurrentThreadId();
    release.Wait(10s);
    return 42;
  }));
  EXPECT_NE(thread.Id(), 0u);
  EXPECT_FALSE(thread.WaitFor(20ms));
  release.Release();
  ASSERT_TRUE(thread.WaitFor(10s));
  EXPECT_EQ(thread.ExitCode(), 42u);
  EXPECT_EQ(seenInside.load(), thread.Id());
  EXPECT_NE(thread.Id(), runtime::GetCurrentThreadId());
}

TEST(ThreadTest, AnEscapingExceptionEndsTheThreadWithMinusOne) {
  runtime::Thread thread;
  ASSERT_TRUE(thread.Start([]() -> std::uint32_t { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(thread.WaitFor(10s));
  EXPECT_EQ(thread.ExitCode(), static_cast<std::uint32_t>(-1));
}

TEST(SemaphoreTest, WaitTakesOneUnitOrTimesOut) {
  runtime::Semaphore semaphore(1);
  EXPECT_TRUE(semaphore.Wait(0ms));
  EXPECT_FALSE(semaphore.Wait(10ms));
  runtime::Thread releaser;
  ASSERT_TRUE(releaser.Start([&]() -> std::uint32_t {
    semaphore.Release(2);
    return 0;
  }));
  // The releaser adds two units in one call, so both waits succeed whichever thread runs first,
  // and the third, which may not wait, finds the count back at 0.
  EXPECT_TRUE(semaphore.Wait(10s));
  EXPECT_TRUE(semaphore.Wait(10s));
  EXPECT_FALSE(semaphore.Wait(0ms));
  releaser.WaitFor(10s);
}

}  // namespace
