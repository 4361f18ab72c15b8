#include "FrameChannel.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace testsupport {

bool FrameChannel::SendRaw(const std::string& bytes) {
  return runtime::WriteFully(toProgram_.Get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool FrameChannel::Send(const std::string& body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  return SendRaw(frame + body);
}

long FrameChannel::ReadSome(char* buffer, std::size_t size, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return -1;
    }
    pollfd ready{fromProgram_.Get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    if (polled <= 0) {
      return -1;
    }
    const ssize_t got = ::read(fromProgram_.Get(), buffer, size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    return got < 0 ? 0 : static_cast<long>(got);
  }
}

bool FrameChannel::ReadExactly(void* buffer, std::size_t size, Clock::time_point deadline) {
  auto* bytes = static_cast<char*>(buffer);
  for (std::size_t done = 0; done < size;) {
    const long got = ReadSome(bytes + done, size - done, deadline);
    if (got <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

FrameChannel::Read FrameChannel::Receive(std::string& body, Clock::time_point deadline) {
  std::uint32_t length = 0;
  auto* lengthBytes = reinterpret_cast<char*>(&length);
  const long first = ReadSome(lengthBytes, 1, deadline);
  if (first < 0) {
    return Read::TimedOut;
  }
  if (first == 0) {
    return Read::End;
  }
  if (!ReadExactly(lengthBytes + 1, sizeof length - 1, deadline)) {
    return Read::Broken;
  }
  body.assign(length, '\0');
  return ReadExactly(body.data(), length, deadline) ? Read::Frame : Read::Broken;
}

}  // namespace testsupport
