#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "runtime/FileDescriptor.h"

namespace testsupport {

using Clock = std::chrono::steady_clock;

// The browser's side of a native messaging port: length-prefixed frames (a 32-bit length in the
// machine's byte order, then the body) written to a program's standard input and read from its
// standard output. Every read is bounded by a deadline, so a silent program cannot hang the caller.
class FrameChannel {
 public:
  enum class Read { Frame, End, TimedOut, Broken };

  FrameChannel() = default;
  FrameChannel(runtime::FileDescriptor toProgram, runtime::FileDescriptor fromProgram) noexcept
      : toProgram_(std::move(toProgram)), fromProgram_(std::move(fromProgram)) {}

  // False when the program does not take all of it (it closed its input).
  bool SendRaw(const std::string& bytes);
  bool Send(const std::string& body);

  // One frame's body. End: the program closed its output before a frame began; Broken: it closed
  // it within a frame.
  Read Receive(std::string& body, Clock::time_point deadline);
  // Exactly size bytes, or false at the deadline or the end of the output.
  bool ReadExactly(void* buffer, std::size_t size, Clock::time_point deadline);

  // The end of input the program sees when the browser closes its port.
  void CloseInput() noexcept { toProgram_.Close(); }
  int InputFd() const noexcept { return toProgram_.Get(); }
  int OutputFd() const noexcept { return fromProgram_.Get(); }

 private:
  // Up to size bytes, at least one, once any arrived; 0 at the end of output, -1 at the deadline.
  long ReadSome(char* buffer, std::size_t size, Clock::time_point deadline);

  runtime::FileDescriptor toProgram_;
  runtime::FileDescriptor fromProgram_;
};

}  // namespace testsupport
