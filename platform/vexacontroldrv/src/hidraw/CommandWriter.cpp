#include "hidraw/CommandWriter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <utility>

#include "runtime/ErrorBoundary.h"

namespace vexa::hidraw {

namespace {

using Clock = std::chrono::steady_clock;

enum class Outcome { Written, Failed, TimedOut, Stopped };

}  // namespace

struct CommandWriter::Queue {
  struct Job {
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<Ticket> ticket;
    Clock::time_point deadline;
  };

  std::shared_ptr<runtime::FileDescriptor> node;
  bool socket = false;  // the test double's nodes: no SIGPIPE when its peer is gone
  runtime::FileDescriptor wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;
  bool stopping = false;
  std::atomic<bool> silent{false};

  void Signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake.Get(), &one, sizeof one);
  }

  ssize_t WriteOnce(const std::vector<std::uint8_t>& bytes) const {
    return socket ? ::send(node->Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                  : ::write(node->Get(), bytes.data(), bytes.size());
  }

  // Waits for the device as long as it takes: a hidraw write may hang in the kernel all the same.
  // Only a report that waited in the queue past its deadline is not tried at all; the caller has
  // given up on it by then.
  Outcome WriteReport(const std::vector<std::uint8_t>& bytes, Clock::time_point deadline) const {
    if (Clock::now() >= deadline) {
      return Outcome::TimedOut;
    }
    for (;;) {
      const ssize_t written = WriteOnce(bytes);
      if (written == static_cast<ssize_t>(bytes.size())) {
        return Outcome::Written;
      }
      if (written >= 0) {
        return Outcome::Failed;  // a report goes whole or not at all
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN) {
        return Outcome::Failed;
      }
      std::array<pollfd, 2> ready{{{node->Get(), POLLOUT, 0}, {wake.Get(), POLLIN, 0}}};
      if (::poll(ready.data(), ready.size(), -1) < 0 && errno != EINTR) {
        return Outcome::Failed;
      }
      if (ready[1].revents != 0) {
        return Outcome::Stopped;
      }
      if ((ready[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return Outcome::Failed;
      }
    }
  }
};

bool CommandWriter::Ticket::Wait(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  finished_.wait_until(lock, deadline, [this] { return state_ != State::Queued; });
  return state_ == State::Written;
}

void CommandWriter::Ticket::Finish(State state) {
  {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  finished_.notify_all();
}

CommandWriter::CommandWriter(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

std::shared_ptr<CommandWriter> CommandWriter::Start(std::shared_ptr<runtime::FileDescriptor> node) {
  auto queue = std::make_shared<Queue>();
  if (!queue->wake.Valid() || node == nullptr || !node->Valid()) {
    return nullptr;
  }
  struct stat status {};
  queue->socket = ::fstat(node->Get(), &status) == 0 && S_ISSOCK(status.st_mode);
  queue->node = std::move(node);
  std::shared_ptr<CommandWriter> writer(new CommandWriter(queue));
  if (!writer->thread_.Start([queue] { return Run(queue); })) {
    return nullptr;
  }
  return writer;
}

CommandWriter::~CommandWriter() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->changed.notify_all();
  queue_->Signal();
}

std::shared_ptr<CommandWriter::Ticket> CommandWriter::Submit(std::vector<std::uint8_t> bytes) {
  auto ticket = std::make_shared<Ticket>();
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->stopping && !queue_->silent) {
      queue_->jobs.push_back({std::move(bytes), ticket, Clock::now() + kWriteTimeout});
      queue_->changed.notify_all();
      return ticket;
    }
  }
  ticket->Finish(Ticket::State::Failed);
  return ticket;
}

bool CommandWriter::Write(std::vector<std::uint8_t> bytes) {
  const auto deadline = Clock::now() + kWriteTimeout;
  const auto ticket = Submit(std::move(bytes));
  if (ticket->Wait(deadline)) {
    return true;
  }
  MarkSilent();
  return false;
}

void CommandWriter::MarkSilent() {
  queue_->silent = true;
}

bool CommandWriter::Silent() const {
  return queue_->silent;
}

bool CommandWriter::Stop(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->changed.notify_all();
  queue_->Signal();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return thread_.WaitFor(std::max(left, std::chrono::milliseconds(0)));
}

std::uint32_t CommandWriter::Run(const std::shared_ptr<Queue>& queue) noexcept {
  constexpr const char* kBoundary = "the driver's writer thread must not end the process with an exception";
  return runtime::ContainExceptionsOr(kBoundary, 1u, [&queue]() -> std::uint32_t {
    for (;;) {
      Queue::Job job;
      {
        std::unique_lock lock(queue->mutex);
        queue->changed.wait(lock, [&queue] { return queue->stopping || !queue->jobs.empty(); });
        if (queue->stopping) {
          for (Queue::Job& left : queue->jobs) {
            left.ticket->Finish(Ticket::State::Failed);
          }
          queue->jobs.clear();
          return 0;
        }
        job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
      }
      if (queue->silent) {
        job.ticket->Finish(Ticket::State::Failed);
        continue;
      }
      // A stopped write ends with the queue, which the next turn sees.
      const Outcome outcome = queue->WriteReport(job.bytes, job.deadline);
      if (outcome == Outcome::TimedOut) {
        // An earlier write held the queue that long: the device does not take its reports.
        queue->silent = true;
      }
      job.ticket->Finish(outcome == Outcome::Written ? Ticket::State::Written : Ticket::State::Failed);
    }
  });
}

}  // namespace vexa::hidraw
