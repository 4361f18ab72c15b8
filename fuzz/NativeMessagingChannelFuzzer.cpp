// Standard input frames into the adapter's channel, with the request dispatcher and the device
// commands behind it on a controller without a device. The input is what the browser would write:
// length-prefixed frames, possibly cut short at the end.
//
// Each input gets a channel of its own with its two threads; both have ended before the next input
// starts. The pipe thread must have handled every complete frame before end of input arrives, or
// the replies would race the port-closed flag: a sentinel frame after them marks that point.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include <json/value.h>

#include "CyclingController.h"
#include "ZekoTalkWandWebAdapter/ButtonControllerSlot.h"
#include "ZekoTalkWandWebAdapter/DeviceCommands.h"
#include "ZekoTalkWandWebAdapter/NativeMessagingChannel.h"
#include "ZekoTalkWandWebAdapter/Protocol.h"
#include "ZekoTalkWandWebAdapter/RequestDispatcher.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"
#include "plxlog/plxlog.h"
#include "runtime/FileDescriptor.h"
#include "runtime/StdHandles.h"

using namespace adapter;

namespace {

constexpr auto kPollSlice = std::chrono::milliseconds(100);
constexpr auto kThreadEnd = std::chrono::seconds(10);
constexpr const char* kSentinelMember = "fuzzSentinel";

// Everything that outlives one input. The application is never initialised: no controller
// thread, no notify window; its channel is only the writer of replies and log lines.
struct Adapter {
  ZekoTalkWandWebAdapterApp app;
  CyclingController controller;
  ButtonControllerSlot slot;
  DeviceCommands commands{app.Logger(), slot};
  RequestDispatcher dispatcher{app, commands};
  runtime::FileDescriptor sink;
  // Random per process, so that no input can pass for the sentinel by chance.
  std::string sentinelValue;
  // Holds the trace-log ini and its log; removed at exit.
  std::filesystem::path traceFolder;

  ~Adapter() {
    // A registration with a package URL starts an update run that may outlive its input; the
    // application's exit stops it and waits for its thread, which must not find the application
    // gone at process exit.
    app.ExitInstance();
    std::error_code ignored;
    std::filesystem::remove_all(traceFolder, ignored);
  }
};

Adapter* adapterInstance = nullptr;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "native_messaging_channel: %s\n", what);
  std::abort();
}

std::string Frame(const std::string& body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  return frame + body;
}

// Where the complete frames of data end; what follows is a frame cut short by end of input.
std::size_t CompleteFramesEnd(const std::uint8_t* data, std::size_t size) {
  std::size_t end = 0;
  while (size - end >= sizeof(std::uint32_t)) {
    std::uint32_t length = 0;
    std::memcpy(&length, data + end, sizeof length);
    if (length > size - end - sizeof length) {
      break;
    }
    end += sizeof length + length;
  }
  return end;
}

class SentinelWait {
 public:
  void Arrived() {
    std::lock_guard lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
  }
  // False when the slice passed without the sentinel.
  bool WaitFor(std::chrono::milliseconds slice) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, slice, [this] { return arrived_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
};

// Writes into the channel's input while its reader runs. A reader that ended early can take no
// more bytes: that is a fault of its own, reported instead of blocking for ever.
void WriteInput(int fd, const char* data, std::size_t size, const NativeMessagingChannel& channel) {
  while (size > 0) {
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, static_cast<int>(kPollSlice.count())) == 0) {
      if (channel.WaitForStdInputThread(std::chrono::milliseconds(0))) {
        Fail("the standard-input thread ended before end of input");
      }
      continue;
    }
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      Fail("writing the channel's input failed");
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Trace logging on, comments and variables included, so that the frame text also passes through
// the trace log's formatting; the line limit keeps the file small.
void EnableTraceLog(Adapter& adapter) {
  std::string folder = (std::filesystem::temp_directory_path() / "zk-fuzz-trace-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    Fail("no folder for the trace log");
  }
  adapter.traceFolder = folder;
  const std::filesystem::path ini = adapter.traceFolder / "ZelcorTalkWandWebAdapter.ini";
  std::ofstream(ini) << "[LOGInitSettings]\nEnable=yes\nFile=trace.log\nMaxLines=2000\nWrapAtMax=yes\n"
                        "LogComments=yes\nLogVariables=yes\nFilterVariables=no\nFilterComments=no";
  fnLOGInit(adapter::tracelog::kModule, "NativeMessagingChannelFuzzer.cpp", __LINE__, ini.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static Adapter adapter;
  adapterInstance = &adapter;
  // Replies and log lines go to the application's standard output, which must not be libFuzzer's.
  adapter.sink = runtime::FileDescriptor(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!adapter.sink.Valid() || dup2(adapter.sink.Get(), runtime::kStdOutput) < 0) {
    Fail("no /dev/null for standard output");
  }
  EnableTraceLog(adapter);
  adapter.slot.Install(&adapter.controller);
  // Registration replies go out at once instead of waiting for a controller thread.
  adapter.app.ControllerOpened();
  // The version is read from the program file once and kept.
  adapter.app.CurrentAdapterVersion();
  adapter.sentinelValue = std::to_string(std::random_device{}()) + "-" + std::to_string(std::random_device{}());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Adapter& adapter = *adapterInstance;
  // The state one input may leave behind: registration, log level, the controller's cycle.
  adapter.app.SetRegisteredSenderId(protocol::kNoRegisteredSender);
  adapter.app.ApplyLogLevel(2);
  adapter.controller.Reset();
  adapter.controller.ResetLedState();

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    Fail("no pipe for the channel's input");
  }
  runtime::FileDescriptor readEnd(ends[0]);
  runtime::FileDescriptor writeEnd(ends[1]);

  SentinelWait sentinel;
  NativeMessagingChannel channel(adapter.app.Logger(), readEnd.Get(), adapter.sink.Get());
  channel.SetRequestHandler([&](Json::Value& request) {
    if (request.isObject() && request.isMember(kSentinelMember) && request[kSentinelMember].isString() &&
        request[kSentinelMember].asString() == adapter.sentinelValue) {
      sentinel.Arrived();
      return;
    }
    adapter.dispatcher.HandleJsonData(request);
  });
  if (!channel.CreateQueue() || !channel.StartPipeThread() || !channel.StartStdInputThread()) {
    Fail("the channel did not start");
  }

  const auto* bytes = reinterpret_cast<const char*>(data);
  const std::size_t complete = CompleteFramesEnd(data, size);
  WriteInput(writeEnd.Get(), bytes, complete, channel);
  const std::string marker = Frame("{\"" + std::string(kSentinelMember) + "\":\"" + adapter.sentinelValue + "\"}");
  WriteInput(writeEnd.Get(), marker.data(), marker.size(), channel);
  while (!sentinel.WaitFor(kPollSlice)) {
    if (channel.WaitForStdInputThread(std::chrono::milliseconds(0))) {
      Fail("the standard-input thread ended before end of input");
    }
  }
  WriteInput(writeEnd.Get(), bytes + complete, size - complete, channel);
  writeEnd.Close();

  if (!channel.WaitForStdInputThread(kThreadEnd)) {
    Fail("the standard-input thread did not end at end of input");
  }
  if (!channel.PortClosed()) {
    Fail("end of input did not close the port");
  }
  channel.StopPipeThread();
  if (!channel.WaitForPipeThread(kThreadEnd)) {
    Fail("the pipe thread did not stop");
  }
  channel.StopStdInputThread();
  return 0;
}
