/*
 * Drives the native messaging channel over real pipes in place of the browser's standard input and
 * output. One test writes messages directly and looks at the bytes that come out. The other runs
 * the channel's two threads, feeds in a framed request and watches the channel shut down when the
 * handler throws. A frame is a four-byte length in the machine's byte order followed by the JSON
 * text.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ZekoTalkWandWebAdapter/ILogger.h"
#include "ZekoTalkWandWebAdapter/NativeMessagingChannel.h"
#include "runtime/FileDescriptor.h"

namespace {

using namespace std::chrono_literals;
using adapter::ILogger;
using adapter::NativeMessagingChannel;

// Counts the error lines; the channel logs from its own threads.
class ErrorCountingLogger final : public ILogger {
 public:
  ErrorCountingLogger() { SetLevel(0); }
  void WriteErrorLogLine(const char16_t*, const char16_t*, std::uint32_t, std::int32_t) override { ++errors; }
  void WriteWarningLogLine(const char16_t*, const char16_t*, std::uint32_t) override {}
  void WriteInfoLogLine(const char16_t*, const char16_t*, std::uint32_t) override {}
  void WriteTraceLogLine(const char16_t*, const char16_t*, std::uint32_t) override {}
  std::atomic<int> errors{0};
};

struct Pipe {
  // If pipe2 fails, both ends stay default-constructed.
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = runtime::FileDescriptor(fds[0]);
      write = runtime::FileDescriptor(fds[1]);
    }
  }
  runtime::FileDescriptor read;
  runtime::FileDescriptor write;
};

// Whatever is in the pipe now, without waiting.
std::string Available(int fd) {
  std::string bytes;
  // Non-blocking mode makes read return -1 on an empty pipe instead of waiting for a writer. The
  // old flags go back afterwards, since the mode belongs to the open pipe end and not to this
  // function.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::fcntl(fd, F_SETFL, flags);
  return bytes;
}

TEST(NativeMessagingChannelTest, AMessageOverTheBrowsersLimitIsLoggedNotWrittenAndThePortStaysOpen) {
  ErrorCountingLogger logger;
  Pipe output;
  constexpr std::size_t kLimit = 200;
  // No input descriptor is needed, as this test starts no thread and calls the writer itself.
  NativeMessagingChannel channel(logger, -1, output.write.Get(), kLimit);

  Json::Value large(Json::objectValue);
  // The padding alone is 200 bytes, so with its key and braces the message is over the limit
  // however the JSON is laid out.
  large["padding"] = std::string(kLimit, 'x');
  EXPECT_FALSE(channel.WriteJsonToFile(large));
  EXPECT_EQ(Available(output.read.Get()), "") << "a frame over the limit would close the browser's port";
  EXPECT_EQ(logger.errors.load(), 1);

  Json::Value small(Json::objectValue);
  small["type"] = 13399;
  EXPECT_TRUE(channel.WriteJsonToFile(small));
  const std::string frame = Available(output.read.Get());
  // The length prefix must be there before it is copied out. It counts the body without its own
  // four bytes.
  ASSERT_GE(frame.size(), 4u);
  std::uint32_t length = 0;
  std::memcpy(&length, frame.data(), sizeof length);
  EXPECT_EQ(length, frame.size() - 4);
  EXPECT_FALSE(channel.PortClosed());
}

TEST(NativeMessagingChannelTest, AnExceptionInTheRequestHandlerEndsTheChannelAsAClosedPortDoes) {
  ErrorCountingLogger logger;
  Pipe input;
  Pipe output;
  NativeMessagingChannel channel(logger, input.read.Get(), output.write.Get());
  // Set before the threads start, so no request can arrive while the handler is still missing.
  channel.SetRequestHandler([](Json::Value&) { throw std::runtime_error("handler failed"); });
  ASSERT_TRUE(channel.CreateQueue());
  ASSERT_TRUE(channel.StartPipeThread());
  ASSERT_TRUE(channel.StartStdInputThread());

  const std::string body = R"({"type":13398,"senderId":1})";
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
  frame += body;
  ASSERT_EQ(::write(input.write.Get(), frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));

  // The time limit turns a thread that never ends into a failed test instead of a hanging one.
  EXPECT_TRUE(channel.WaitForPipeThread(10s)) << "the pipe thread ends instead of living on deaf";
  EXPECT_TRUE(channel.PortClosed());
  EXPECT_GE(logger.errors.load(), 1);
  // The input thread is still blocked in its read; end of input releases it.
  input.write = runtime::FileDescriptor();
  EXPECT_TRUE(channel.WaitForStdInputThread(10s));
}

}  // namespace
