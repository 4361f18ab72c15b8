/*
 * Carries JSON messages between the browser's port and the application through two threads joined
 * by one queue. The input thread reads a length and a body, parses the body and queues it as a
 * request; the pipe thread takes records off the queue and either calls the request handler or
 * writes the message out as a frame. End of input, or an exception that reaches the top of either
 * thread, marks the port closed and posts a close to the main window. The handler is read without
 * a lock, so it has to be set before the pipe thread starts.
 */
#include "ZekoTalkWandWebAdapter/NativeMessagingChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "ZekoTalkWandWebAdapter/AdapterLog.h"
#include "ZekoTalkWandWebAdapter/ErrorReport.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "runtime/AnonymousPipe.h"
#include "runtime/LastError.h"
#include "runtime/UtfConversion.h"

namespace adapter {

namespace {

constexpr const char16_t* kStdInputFunction = u"StdInputThread";

std::u16string U16(const std::string& text) {
  return runtime::Utf8ToUtf16Replacing(text);
}

std::u16string AddressText(const void* address) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", address);
  return U16(text);
}

}  // namespace

NativeMessagingChannel::NativeMessagingChannel(ILogger& logger, int inputFd, int outputFd,
                                               std::size_t maxOutgoingMessage)
    : logger_(logger), inputFd_(inputFd), outputFd_(outputFd), maxOutgoingMessage_(maxOutgoingMessage) {}

NativeMessagingChannel::~NativeMessagingChannel() = default;

// Needed before the threads are started again: a flag left set by an earlier stop would make the
// new thread leave its loop at once. portClosed_ is not reset, so after end of input messages stay
// diverted to the trace log.
void NativeMessagingChannel::ClearStopFlags() noexcept {
  stopInput_.store(false);
  stopPipe_.store(false);
}

bool NativeMessagingChannel::StartStdInputThread() {
  TRACE_SCOPE("StartStdInputThread");
  return inputThread_.Start([this] { return StdInputThread(); });
}

// Only sets the flag, which the input thread looks at between frames. A thread that is blocked in
// a read goes on until that read returns.
void NativeMessagingChannel::StopStdInputThread() {
  TRACE_SCOPE("StopStdInputThread");
  stopInput_.store(true);
}

bool NativeMessagingChannel::StartPipeThread() {
  TRACE_SCOPE("StartPipeThread");
  return pipeThread_.Start([this] { return PipeThread(); });
}

void NativeMessagingChannel::StopPipeThread() {
  TRACE_SCOPE("StopPipeThread");
  // Set before the wake-up is queued: in the other order the thread could wake, find the flag
  // still clear and block again.
  stopPipe_.store(true);
  // A pipe thread blocked in its read wakes up, sees the flag and ends.
  TRACE_SCOPE("WriteResponseToPipe");
  queue_.QueueWakeUp();
}

std::uint32_t NativeMessagingChannel::StdInputThread() {
  TRACE_SCOPE("StdInputThread");
  ADAPTER_LOG_TRACE(logger_, kStdInputFunction, u"ENTER");
  ADAPTER_LOG_TRACE(logger_, kStdInputFunction, u"param" + AddressText(this));
  try {
    while (!stopInput_.load()) {
      // False stands for end of input, a failed read and a body cut short alike. OnPortClosed sets
      // stopInput_, so the loop ends at its next check.
      if (!ReadFrame()) {
        OnPortClosed();
      }
    }
  } catch (const std::exception& error) {
    OnThreadFailed(kStdInputFunction, error.what());
  } catch (...) {
    OnThreadFailed(kStdInputFunction, "unknown exception");
  }
  return 0;
}

bool NativeMessagingChannel::ReadFrame() {
  // The length is taken in the machine's own byte order, as native messaging defines it: on a
  // little-endian machine the bytes 05 00 00 00 mean a body of 5 bytes.
  std::uint32_t length = 0;
  const ssize_t got = runtime::ReadFully(inputFd_, &length, sizeof length);
  if (got <= 0) {
    return false;
  }
  if (got < static_cast<ssize_t>(sizeof length)) {
    // A partial length is dropped; the next read finds end of input or the next frame.
    return true;
  }
  ADAPTER_LOG_TRACE(logger_, kStdInputFunction, u"MT: Got data of length " + U16(std::to_string(length)));
  // A body of exactly 65536 bytes is still taken; 65537 is discarded before any memory is reserved
  // for it.
  if (length > kMaxIncomingFrame) {
    // Too long to take: read past it so that the stream stays in step, answer nothing.
    ADAPTER_REPORT_ERROR(logger_, kStdInputFunction, "Input frame too long, discarded.",
                         static_cast<std::int32_t>(length));
    return DiscardBody(length);
  }
  // Sized to the frame: most requests are a few hundred bytes.
  std::string body(length, '\0');
  // Fewer bytes than announced mean that the stream ended or failed inside the frame, so the frame
  // is given up and the port treated as closed.
  if (runtime::ReadFully(inputFd_, body.data(), length) != static_cast<ssize_t>(length)) {
    return false;
  }
  const char* begin = body.data();
  // The trace text stops at the first NUL while the parser gets the full length: a 10-byte body
  // with a NUL at offset 4 is traced as 4 characters but parsed as 10.
  const std::string text(begin, strnlen(begin, length));
  TRACE_VARIABLE("StdInputJson", "%s", text.c_str());
  auto request = std::make_unique<Json::Value>();
  if (json_.Parse(begin, begin + length, *request)) {
    queue_.QueueUnprocessedData(RequestQueue::RequestToHandle, std::move(request));
  } else {
    const int error = errno;
    // The trace line has no error number, the browser's has errno.
    ADAPTER_REPORT_ERROR_CODES(logger_, kStdInputFunction, "Failed to parse read buffer.", 0,
                               u"Failed to parse read buffer!", error);
  }
  // Also reached after a parse failure: the whole body has been consumed, so the next read starts
  // at a frame boundary.
  return true;
}

// Reads in pieces of at most 4096 bytes, so the memory used does not depend on the length: 70000
// bytes take seventeen full pieces and one of 368. A piece that comes up short returns false,
// which the caller handles as a closed port.
bool NativeMessagingChannel::DiscardBody(std::uint32_t length) {
  std::uint8_t scratch[4096];
  std::uint32_t left = length;
  while (left > 0) {
    const std::size_t chunk = std::min<std::size_t>(left, sizeof scratch);
    const ssize_t got = runtime::ReadFully(inputFd_, scratch, chunk);
    if (got != static_cast<ssize_t>(chunk)) {
      return false;
    }
    left -= static_cast<std::uint32_t>(chunk);
  }
  return true;
}

void NativeMessagingChannel::OnThreadFailed(const char16_t* function, const char* what) {
  // A channel thread that stopped quietly would leave an adapter that answers nothing and never
  // notices the browser leaving; ending it as a closed port does lets the browser start anew.
  const std::string text = std::string("Channel thread failed: ") + what + ". Closing application.";
  ADAPTER_REPORT_ERROR(logger_, function, text, 0);
  OnPortClosed();
}

void NativeMessagingChannel::OnPortClosed() {
  // Saved first, because the trace call that follows may change errno before it is logged.
  const int error = errno;
  TRACE_COMMENT("Port closed. Closing application.");
  ADAPTER_LOG_ERROR(logger_, kStdInputFunction, u"Port closed. Closing application.", error);
  stopInput_.store(true);
  // Set before the close is posted, so that messages produced while the application shuts down go
  // to the trace log and not to the output.
  portClosed_.store(true);
  runtime::PostMessage(mainWindow_.load(), runtime::WM_CLOSE, 0, 0);
}

std::uint32_t NativeMessagingChannel::PipeThread() {
  TRACE_SCOPE("PipeThread");
  try {
    ConsumeQueue();
  } catch (const std::exception& error) {
    OnThreadFailed(u"PipeThread", error.what());
  } catch (...) {
    OnThreadFailed(u"PipeThread", "unknown exception");
  }
  return 0;
}

void NativeMessagingChannel::ConsumeQueue() {
  while (!stopPipe_.load()) {
    std::optional<RequestQueue::Record> record = queue_.DequeueData();
    // Any empty result other than EBADF goes back to the loop condition, which is where a stop
    // request is seen.
    if (!record) {
      if (runtime::GetLastError() == EBADF) {
        break;  // no queue to read from: nothing can ever arrive
      }
      continue;
    }
    if (record->dataType != RequestQueue::kJsonDataType || !record->jsonvalue) {
      continue;
    }
    if (record->kind == RequestQueue::RequestToHandle) {
      if (requestHandler_) {
        // The handler runs on this thread, so no queued message is written until it returns. The
        // record owns the value for this pass only; a handler that needs the request later has to
        // copy it or move it out.
        requestHandler_(*record->jsonvalue);
      }
    } else if (record->kind == RequestQueue::MessageToWrite) {
      WriteJsonToFile(*record->jsonvalue);
    }
  }
}

void NativeMessagingChannel::WriteResponseToPipe(std::unique_ptr<Json::Value> message) {
  TRACE_SCOPE("WriteResponseToPipe");
  constexpr const char16_t* kFunction = u"WriteResponseToPipe";
  ADAPTER_LOG_TRACE(logger_, kFunction, u"ENTER");
  // Logged before the message is queued, since ownership passes to the queue and message no longer
  // gives the address afterwards.
  ADAPTER_LOG_TRACE(
      logger_, kFunction,
      u"dataType " + U16(std::to_string(RequestQueue::kJsonDataType)) + u"  jsonvalue " + AddressText(message.get()));
  queue_.QueueUnprocessedData(RequestQueue::MessageToWrite, std::move(message));
  ADAPTER_LOG_TRACE(logger_, kFunction, u"EXIT");
}

bool NativeMessagingChannel::WriteJsonToFile(const Json::Value& message) {
  TRACE_SCOPE("WriteJsonToFile");
  // A diverted message counts as handled, hence true although nothing reaches the browser.
  if (portClosed_.load()) {
    const std::string diverted =
        "Port closed. Cannot send log to Browser: " + adapter::JsonCodec::RenderCompact(message);
    TRACE_COMMENT(diverted.c_str());
    return true;
  }
  const std::string text = adapter::JsonCodec::RenderStyled(message);
  // The limit applies to the text without its four length bytes, so with the default a text of
  // exactly 1048576 bytes is still sent.
  if (text.size() > maxOutgoingMessage_) {
    // The browser closes the port on a message over its limit: losing this one is the lesser harm.
    ADAPTER_REPORT_ERROR(logger_, u"WriteJsonToFile", "Message too long for the browser, not sent.",
                         static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX)));
    return false;
  }
  // The frame is sized to the text: a long message must never overrun a fixed buffer.
  const auto length = static_cast<std::uint32_t>(text.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  frame += text;
  ssize_t written = 0;
  {
    std::lock_guard lock(outputMutex_);
    // Length and text go out in one call under the lock, 304 bytes for a text of 300, so no other
    // thread's frame can fall between them.
    written = runtime::WriteFully(outputFd_, frame.data(), frame.size());
  }
  if (written < 0) {
    TRACE_ERROR(static_cast<std::int32_t>(runtime::GetLastError()), "Failed to write to standard output...");
    return false;
  }
  TRACE_VARIABLE("StdOutJson", "%s", adapter::JsonCodec::RenderCompact(message).c_str());
  if (static_cast<std::size_t>(written) < frame.size()) {
    TRACE_ERROR(static_cast<std::int32_t>(runtime::GetLastError()), "Failed to write all data.");
    return false;
  }
  return true;
}

}  // namespace adapter
