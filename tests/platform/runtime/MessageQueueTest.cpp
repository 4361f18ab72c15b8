/*
 * Exercises window classes, windows that belong to the thread that created them, posting between
 * threads, and the quit message that ends a loop. RecordingProc finds its Recorder through the
 * creation parameter, keeps the pointer in the window's user data and appends each message with
 * the thread it ran on. Semaphores put the threads in order, and what another thread recorded is
 * read only after that thread has ended, so the vectors need no lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "runtime/LastError.h"
#include "runtime/MessageQueue.h"

using namespace std::chrono_literals;
using namespace runtime;

namespace {

struct Seen {
  UINT message;
  WPARAM wParam;
  ThreadId thread;
};

// Records what reaches it; refuses WM_CREATE when the creation parameter says so.
struct Recorder {
  bool refuseCreate = false;
  std::vector<Seen> seen;
};

LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    // lParam points to a CREATESTRUCT only for WM_CREATE, so this cast must stay inside the
    // branch.
    auto* recorder = static_cast<Recorder*>(reinterpret_cast<CREATESTRUCT*>(lParam)->lpCreateParams);
    if (recorder->refuseCreate) {
      // Makes CreateWindow return null. The user data is not yet set, so a refused Recorder
      // records nothing.
      return -1;
    }
    SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<std::intptr_t>(recorder));
  }
  auto* recorder = reinterpret_cast<Recorder*>(GetWindowLongPtr(window, GWLP_USERDATA));
  if (recorder != nullptr) {
    recorder->seen.push_back({message, wParam, GetCurrentThreadId()});
  }
  if (message == WM_DESTROY) {
    // The 7 travels as the quit message's wParam, which the owner thread returns as its exit code.
    PostQuitMessage(7);
  }
  // The default handling of WM_CLOSE destroys the window, which is how WM_DESTROY comes to follow
  // it.
  return DefWindowProc(window, message, wParam, lParam);
}

class MessageQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const WNDCLASS windowClass{RecordingProc, kClass};
    // A class stays registered after the test that added it, so later tests in the same process
    // find it already there.
    if (!RegisterClass(windowClass)) {
      ASSERT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    }
  }
  static constexpr const char16_t* kClass = u"MessageQueueTestClass";
};

TEST_F(MessageQueueTest, ASecondRegistrationOfAClassNameIsRefusedWith1410) {
  const WNDCLASS windowClass{RecordingProc, kClass};
  EXPECT_FALSE(RegisterClass(windowClass));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
}

TEST_F(MessageQueueTest, CreationCanBeRefusedAndUnknownClassesFail) {
  Recorder refusing{true, {}};
  EXPECT_EQ(CreateWindow(kClass, u"w", &refusing), nullptr);
  EXPECT_EQ(CreateWindow(u"NoSuchClass", u"w", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(MessageQueueTest, MessagesPostedFromOtherThreadsAreDispatchedOnTheOwnerThreadThenQuitEndsTheLoop) {
  Recorder recorder;
  std::atomic<HWND> window{nullptr};
  Semaphore created;
  Thread owner;
  ASSERT_TRUE(owner.Start([&]() -> std::uint32_t {
    window = CreateWindow(kClass, u"w", &recorder);
    // Released even if creation failed, so the test stops at the null check instead of waiting out
    // ten seconds.
    created.Release();
    MSG message;
    while (GetMessage(&message) > 0) {
      DispatchMessage(&message);
    }
    return static_cast<std::uint32_t>(message.wParam);
  }));
  ASSERT_TRUE(created.Wait(10s));
  ASSERT_NE(window.load(), nullptr);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_FALSE(DestroyWindow(window)) << "only the owner may destroy its window";

  EXPECT_TRUE(PostMessage(window, WM_USER + 1, 11, 0));
  EXPECT_TRUE(PostMessage(window, WM_USER + 2, 22, 0));
  EXPECT_TRUE(PostMessage(window, WM_CLOSE, 0, 0));
  ASSERT_TRUE(owner.WaitFor(10s));
  EXPECT_EQ(owner.ExitCode(), 7u);

  // Three messages were posted; WM_CREATE and WM_DESTROY come from creating and destroying the
  // window.
  ASSERT_EQ(recorder.seen.size(), 5u);
  const UINT expected[] = {WM_CREATE, WM_USER + 1, WM_USER + 2, WM_CLOSE, WM_DESTROY};
  for (std::size_t i = 0; i < recorder.seen.size(); ++i) {
    EXPECT_EQ(recorder.seen[i].message, expected[i]);
    EXPECT_EQ(recorder.seen[i].thread, owner.Id());
  }
  EXPECT_EQ(recorder.seen[1].wParam, 11u);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(PostMessage(window, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(MessageQueueTest, ThreadMessagesNeedTheQueueAndQuitWaitsForEarlierMessages) {
  Semaphore haveQueue;
  Semaphore posted;
  std::vector<UINT> received;
  Thread worker;
  ASSERT_TRUE(worker.Start([&]() -> std::uint32_t {
    // Holds the worker back before its first queue call, so the post below meets a running thread
    // without a queue.
    posted.Wait(10s);
    MSG message;
    // Creates the queue without waiting for a message; only then may the test post.
    PeekMessage(&message, false);
    haveQueue.Release();
    while (GetMessage(&message) > 0) {
      received.push_back(message.message);
      DispatchMessage(&message);
    }
    return 0;
  }));
  EXPECT_FALSE(PostThreadMessage(worker.Id(), WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  posted.Release();
  ASSERT_TRUE(haveQueue.Wait(10s));
  EXPECT_TRUE(PostThreadMessage(worker.Id(), WM_USER + 5, 0, 0));
  EXPECT_TRUE(PostThreadMessage(worker.Id(), WM_QUIT, 0, 0));
  ASSERT_TRUE(worker.WaitFor(10s));
  // The quit message makes GetMessage return 0, so it ends the loop and is not recorded.
  EXPECT_EQ(received, std::vector<UINT>{WM_USER + 5});
  EXPECT_FALSE(PostThreadMessage(worker.Id(), WM_USER, 0, 0)) << "the queue goes with its thread";
}

}  // namespace
