/*
 * Runs short tasks through a slot that holds one updater run at a time, and checks when a start is
 * accepted, refused as already running, or refused for good after closing. Start is given a
 * manager and the function to run; Close asks the current manager to stop and waits up to a limit
 * for the run to end. The tests differ in how their runs end: on the manager's stop request, by
 * returning at once, or only when the test releases them.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>

#include "Eventually.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AutoUpdateManager.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdaterThreadSlot.h"

namespace {

using adapter::AutoUpdateManager;
using adapter::UpdaterThreadSlot;
using namespace std::chrono_literals;

std::shared_ptr<AutoUpdateManager> NewManager() {
  return std::make_shared<AutoUpdateManager>(adapter::AdapterVersion{1, 2, 30, 4}, false, nullptr);
}

// A run that lasts until its manager is asked to stop.
std::function<std::uint32_t()> RunUntilStopped(std::shared_ptr<AutoUpdateManager> manager,
                                               std::shared_ptr<std::promise<void>> running) {
  return [manager = std::move(manager), running = std::move(running)]() -> std::uint32_t {
    running->set_value();
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so only a stop request ends this wait. A request made
    // before the wait begins ends it at once, so Close cannot come too early.
    stopped.wait(lock, manager->StopToken(), [] { return false; });
    return 0;
  };
}

TEST(UpdaterThreadSlot, OneRunAtATimeAndNoneOnceClosed) {
  UpdaterThreadSlot slot;
  const auto first = NewManager();
  auto running = std::make_shared<std::promise<void>>();
  auto started = running->get_future();
  ASSERT_EQ(slot.Start(first, RunUntilStopped(first, running)), UpdaterThreadSlot::StartResult::Started);
  started.wait();

  const auto second = NewManager();
  EXPECT_EQ(slot.Start(second, RunUntilStopped(second, std::make_shared<std::promise<void>>())),
            UpdaterThreadSlot::StartResult::AlreadyRunning);
  EXPECT_EQ(slot.Current(), first);

  EXPECT_TRUE(slot.Close(20s));
  EXPECT_TRUE(first->StopRequested());
  EXPECT_FALSE(slot.Abandoned());
  EXPECT_EQ(slot.Current(), nullptr);
  EXPECT_EQ(slot.Start(second, [] { return 0u; }), UpdaterThreadSlot::StartResult::Closed);
}

TEST(UpdaterThreadSlot, ANewRunStartsOnceTheLastHasEnded) {
  UpdaterThreadSlot slot;
  const auto first = NewManager();
  ASSERT_EQ(slot.Start(first, [] { return 0u; }), UpdaterThreadSlot::StartResult::Started);
  const auto second = NewManager();
  // The first function returns at once, but its run may not have ended yet when the next Start is
  // tried, so Start is repeated until it is accepted.
  EXPECT_TRUE(
      Eventually([&] { return slot.Start(second, [] { return 0u; }) == UpdaterThreadSlot::StartResult::Started; }));
  EXPECT_EQ(slot.Current(), second);
  EXPECT_TRUE(slot.Close(20s));
}

TEST(UpdaterThreadSlot, ARunThatDoesNotStopInTimeIsAbandoned) {
  UpdaterThreadSlot slot;
  auto release = std::make_shared<std::promise<void>>();
  const auto manager = NewManager();
  ASSERT_EQ(slot.Start(manager,
                       [done = release->get_future().share()] {
                         done.wait();
                         return 0u;
                       }),
            UpdaterThreadSlot::StartResult::Started);
  // The run waits on a future and not on the stop token, so the request reaches the manager but
  // the 50 ms pass with the run still going.
  EXPECT_FALSE(slot.Close(50ms));
  EXPECT_TRUE(slot.Abandoned());
  EXPECT_TRUE(manager->StopRequested());
  // The run holds its own copy of the shared future, so it can finish even after this test's
  // locals are gone.
  release->set_value();
}

}  // namespace
