#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <json/value.h>

#include "ZekoTalkWandWebAdapter/JsonCodec.h"
#include "ZekoTalkWandWebAdapter/RequestQueue.h"
#include "runtime/MessageQueue.h"
#include "runtime/Thread.h"

namespace adapter {

class ILogger;

// The browser's port: length-prefixed JSON frames on standard input and output, the request
// queue between the reader and the single consumer, and the consumer (the pipe thread).
class NativeMessagingChannel {
 public:
  // Body bytes one incoming frame may hold: room for a signed package URL with its tokens. A
  // longer frame is read past and dropped, so a wrong length never makes us allocate gigabytes.
  static constexpr std::size_t kMaxIncomingFrame = 64 * 1024;
  // The largest message the browser takes from a host; a longer one makes it close the port.
  static constexpr std::size_t kMaxOutgoingMessage = 1024 * 1024;

  using RequestHandler = std::function<void(Json::Value& request)>;

  NativeMessagingChannel(ILogger& logger, int inputFd, int outputFd,
                         std::size_t maxOutgoingMessage = kMaxOutgoingMessage);
  NativeMessagingChannel(const NativeMessagingChannel&) = delete;
  NativeMessagingChannel& operator=(const NativeMessagingChannel&) = delete;
  ~NativeMessagingChannel();

  void SetRequestHandler(RequestHandler handler) { requestHandler_ = std::move(handler); }
  // Closed at end of input, which ends the application.
  void SetMainWindow(runtime::HWND window) noexcept { mainWindow_.store(window); }

  void ClearStopFlags() noexcept;
  bool CreateQueue() { return queue_.CreateQueue(); }
  bool StartStdInputThread();
  void StopStdInputThread();
  bool StartPipeThread();
  void StopPipeThread();
  // True once the thread has ended (or never ran); waits at most timeout.
  bool WaitForStdInputThread(std::chrono::milliseconds timeout) const { return inputThread_.WaitFor(timeout); }
  bool WaitForPipeThread(std::chrono::milliseconds timeout) const { return pipeThread_.WaitFor(timeout); }

  // Hands an outgoing message to the pipe thread.
  void WriteResponseToPipe(std::unique_ptr<Json::Value> message);
  // Writes one frame to standard output; after end of input the message goes to the trace log.
  // A message longer than the browser takes is logged instead and false returned.
  bool WriteJsonToFile(const Json::Value& message);

  bool PortClosed() const noexcept { return portClosed_.load(); }

 private:
  std::uint32_t StdInputThread();
  std::uint32_t PipeThread();
  void ConsumeQueue();
  // Reads and handles one frame; false at end of input.
  bool ReadFrame();
  bool DiscardBody(std::uint32_t length);
  void OnPortClosed();
  // An exception that would end a channel thread ends the application instead.
  void OnThreadFailed(const char16_t* function, const char* what);

  ILogger& logger_;
  const int inputFd_;
  const int outputFd_;
  const std::size_t maxOutgoingMessage_;
  RequestHandler requestHandler_;
  std::atomic<runtime::HWND> mainWindow_{nullptr};

  std::atomic<bool> stopInput_{false};
  std::atomic<bool> stopPipe_{false};
  std::atomic<bool> portClosed_{false};

  RequestQueue queue_;
  adapter::JsonCodec json_;
  // Frames from different threads must never interleave on standard output.
  std::mutex outputMutex_;

  runtime::Thread inputThread_;
  runtime::Thread pipeThread_;
};

}  // namespace adapter
