#include "ZelcorTalkWandWebAdapterSetup/AdapterStartCheck.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "package/InstallLayout.h"
#include "runtime/AnonymousPipe.h"
#include "runtime/LastError.h"
#include "runtime/Process.h"
#include "runtime/SystemError.h"

namespace setup {

namespace {

using Clock = std::chrono::steady_clock;

// One line for the trace and the dialog: line ends become blanks, the ends are trimmed.
std::string OneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Reads both streams until each has ended or the deadline passed, keeping kOutputLimit bytes of
// each. False when the deadline passed first.
bool ReadStreams(std::array<runtime::FileDescriptor, 2>& streams, std::array<std::string, 2>& kept,
                 Clock::time_point deadline) {
  std::array<char, 4096> buffer{};
  for (;;) {
    std::array<pollfd, 2> waiting{};
    nfds_t count = 0;
    std::array<std::size_t, 2> which{};
    for (std::size_t stream = 0; stream < streams.size(); ++stream) {
      if (streams[stream].Valid()) {
        which[count] = stream;
        waiting[count++] = pollfd{streams[stream].Get(), POLLIN, 0};
      }
    }
    if (count == 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const int ready = ::poll(waiting.data(), count, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return false;
    for (nfds_t index = 0; index < count && ready > 0; ++index) {
      if (waiting[index].revents == 0) continue;
      runtime::FileDescriptor& stream = streams[which[index]];
      const ssize_t got = ::read(stream.Get(), buffer.data(), buffer.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        stream.Close();
        continue;
      }
      std::string& text = kept[which[index]];
      text.append(buffer.data(),
                  std::min(static_cast<std::size_t>(got), AdapterStartCheck::kOutputLimit - text.size()));
    }
  }
}

}  // namespace

AdapterStartCheck::Result AdapterStartCheck::Run(const std::filesystem::path& program,
                                                 const std::array<int, 4>& version) {
  const Clock::time_point deadline = Clock::now() + kTimeout;
  std::array<runtime::AnonymousPipe, 2> pipes;
  for (runtime::AnonymousPipe& pipe : pipes) {
    if (!pipe.Create()) {
      return {false, "cannot run the installed adapter: " + runtime::SystemErrorText(errno)};
    }
  }
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::Descriptor(pipes[0].WriteEnd());
  options.error = runtime::Redirect::Descriptor(pipes[1].WriteEnd());
  // Where a browser starts it.
  options.workingDirectory = program.parent_path();
  runtime::Process adapter;
  if (!adapter.Start({program.string(), "--version"}, options)) {
    return {false, "cannot run the installed adapter " + program.string() + ": " +
                       runtime::SystemErrorText(static_cast<int>(runtime::GetLastError()))};
  }
  // Only the adapter may hold the write ends now, so that its end is the streams' end.
  std::array<runtime::FileDescriptor, 2> streams;
  for (std::size_t stream = 0; stream < pipes.size(); ++stream) {
    pipes[stream].TakeWriteEnd().Close();
    streams[stream] = pipes[stream].TakeReadEnd();
  }
  std::array<std::string, 2> kept;
  const bool read = ReadStreams(streams, kept, deadline);
  const auto left = std::max(std::chrono::milliseconds(0),
                             std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  if (!read || adapter.Wait(left) != runtime::Process::WaitResult::Ended) {
    adapter.KillAndWait();
    return {false,
            "the installed adapter did not answer --version within " + std::to_string(kTimeout.count()) + " seconds"};
  }
  const runtime::ExitStatus status = adapter.Status();
  const std::string said = OneLine(kept[1]);
  const std::string expected = package::layout::VersionName(version[0], version[1], version[2], version[3]);
  if (status.Exited() && status.Code() == 0 && kept[0] == expected + "\n") {
    return {true, {}};
  }
  std::string reason = "the installed adapter cannot start";
  if (status.Killed()) {
    reason += " (ended by signal " + std::to_string(status.Signal()) + ")";
  } else if (status.Code() != 0) {
    reason += " (exit status " + std::to_string(status.Code()) + ")";
  } else {
    reason = "the installed adapter reports version \"" + OneLine(kept[0]) + "\" instead of " + expected;
  }
  if (!said.empty()) reason += ": " + said;
  return {false, reason};
}

}  // namespace setup
