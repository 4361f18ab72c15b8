// The driver's event loop on its own: handlers on the loop's thread, posted work in order, the one
// timer, and a bounded stop that never leaves the thread with freed handlers.

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "runtime/AnonymousPipe.h"
#include "shared/EventLoop.h"

namespace {

using namespace std::chrono_literals;

// What the loop's handlers did, in order, and on which thread.
class Journal {
 public:
  void Add(const std::string& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
  }
  // Waits (within a guard) until count entries are there; the entries then.
  std::vector<std::string> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return entries_.size() >= count; });
    return entries_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
  std::vector<std::thread::id> threads_;
};

void WriteByte(int fd) {
  const char byte = 'x';
  ASSERT_EQ(::write(fd, &byte, 1), 1);
}

TEST(EventLoopTest, AWatchedDescriptorCallsItsHandlerOnTheLoopsThreadUntilUnwatched) {
  runtime::AnonymousPipe pipe;
  ASSERT_TRUE(pipe.Create());
  Journal journal;
  vexa::EventLoop loop;
  const int readEnd = pipe.ReadEnd();
  int calls = 0;
  loop.Watch(readEnd, POLLIN, [&](short revents) {
    char byte = 0;
    ASSERT_EQ(::read(readEnd, &byte, 1), 1);
    journal.Add("read " + std::to_string(revents & POLLIN));
    if (++calls == 2) {
      loop.Unwatch(readEnd);  // from inside its own handler
    }
  });
  ASSERT_TRUE(loop.Start());
  WriteByte(pipe.WriteEnd());
  EXPECT_EQ(journal.WaitFor(1), std::vector<std::string>{"read 1"});
  WriteByte(pipe.WriteEnd());
  EXPECT_EQ(journal.WaitFor(2).size(), 2u);
  // The third byte is never read. Posted work runs before the handlers of the same round, so the
  // marker is posted from a round that sees the byte ready: it comes after any handler of it.
  WriteByte(pipe.WriteEnd());
  loop.Post([&] { loop.Post([&] { journal.Add("marker"); }); });
  EXPECT_EQ(journal.WaitFor(3), (std::vector<std::string>{"read 1", "read 1", "marker"}));
  EXPECT_TRUE(loop.Stop(5s));
  for (const std::thread::id thread : journal.Threads()) {
    EXPECT_NE(thread, std::this_thread::get_id());
  }
}

TEST(EventLoopTest, PostedWorkRunsInOrderFromAnyThread) {
  Journal journal;
  vexa::EventLoop loop;
  loop.Post([&] { journal.Add("before start"); });
  ASSERT_TRUE(loop.Start());
  std::vector<std::thread> posters;
  for (int poster = 0; poster < 4; ++poster) {
    posters.emplace_back([&, poster] {
      for (int i = 0; i < 50; ++i) {
        loop.Post([&journal, poster, i] { journal.Add(std::to_string(poster) + ":" + std::to_string(i)); });
      }
    });
  }
  for (std::thread& poster : posters) {
    poster.join();
  }
  const auto entries = journal.WaitFor(201);
  ASSERT_EQ(entries.size(), 201u);
  EXPECT_EQ(entries.front(), "before start");
  // Each poster's work in the order it posted it.
  std::vector<int> next(4, 0);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const int poster = entries[i][0] - '0';
    EXPECT_EQ(entries[i], std::to_string(poster) + ":" + std::to_string(next[poster]++));
  }
  EXPECT_TRUE(loop.Stop(5s));
}

TEST(EventLoopTest, TheOneTimerIsReplacedByALaterCallAndCancelled) {
  Journal journal;
  vexa::EventLoop loop;
  ASSERT_TRUE(loop.Start());
  loop.Post([&] {
    const auto now = vexa::EventLoop::Clock::now();
    loop.WakeAt(now + 5ms, [&] { journal.Add("replaced"); });
    loop.WakeAt(now + 20ms, [&] { journal.Add("cancelled"); });
    loop.CancelWake();
    // Due after the two above: had either run, it would come first.
    loop.WakeAt(now + 40ms, [&] {
      journal.Add("due");
      // A timer set from its own wake-up runs too.
      loop.WakeAt(vexa::EventLoop::Clock::now(), [&] { journal.Add("again"); });
    });
  });
  EXPECT_EQ(journal.WaitFor(2), (std::vector<std::string>{"due", "again"}));
  EXPECT_TRUE(loop.Stop(5s));
}

TEST(EventLoopTest, StopEndsTheThreadAndDropsTheHandlersEvenWhenItOutlivesTheWait) {
  struct Owned {};
  runtime::AnonymousPipe pipe;
  ASSERT_TRUE(pipe.Create());
  std::weak_ptr<Owned> watched;
  std::weak_ptr<Owned> posted;
  std::mutex gate;
  std::unique_lock held(gate);
  Journal journal;
  {
    vexa::EventLoop loop;
    auto owned = std::make_shared<Owned>();
    watched = owned;
    loop.Watch(pipe.ReadEnd(), POLLIN, [owned, &gate, &journal](short) {
      journal.Add("blocked");
      const std::lock_guard wait(gate);  // until the test lets go
    });
    ASSERT_TRUE(loop.Start());
    owned.reset();
    WriteByte(pipe.WriteEnd());
    ASSERT_EQ(journal.WaitFor(1).size(), 1u);
    auto other = std::make_shared<Owned>();
    posted = other;
    loop.Post([other] {});
    EXPECT_FALSE(loop.Stop(50ms)) << "the thread ended inside a blocked handler";
    EXPECT_FALSE(watched.expired()) << "a handler still running was freed";
  }  // the loop object goes; its thread does not
  held.unlock();
  EXPECT_TRUE(Eventually([&] { return watched.expired() && posted.expired(); }))
      << "the thread kept its handlers after it ended";

  // A loop that never ran drops what it was given at once.
  auto owned = std::make_shared<Owned>();
  std::weak_ptr<Owned> unused = owned;
  vexa::EventLoop idle;
  idle.Watch(pipe.ReadEnd(), POLLIN, [owned](short) {});
  owned.reset();
  EXPECT_TRUE(idle.Stop(0ms));
  EXPECT_TRUE(unused.expired());
}

}  // namespace
