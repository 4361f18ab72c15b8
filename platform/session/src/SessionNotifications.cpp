#include "session/SessionNotifications.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "SdBusFunctions.h"
#include "session/SystemdLibrary.h"

namespace session {
namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// Start waits on logind, which answers in milliseconds; a hung one must not hold the adapter's
// start-up for the bus library's default of 25 s per call.
constexpr std::uint64_t kCallTimeoutUsec = 2'000'000;

std::string ErrorText(int negativeErrno) {
  return std::strerror(-negativeErrno);
}

std::string ErrorText(const sd_bus_error& error, int negativeErrno) {
  if (error.name != nullptr) {
    return std::string(error.name) + (error.message != nullptr ? std::string(": ") + error.message : "");
  }
  return ErrorText(negativeErrno);
}

runtime::LPARAM NumericId(const std::string& id) {
  runtime::LPARAM value = 0;
  const char* end = id.data() + id.size();
  const auto [last, error] = std::from_chars(id.data(), end, value);
  if (id.empty() || error != std::errc() || last != end || value < 0) {
    return kNoSessionId;
  }
  return value;
}

struct BusError {
  const SdBusFunctions& sd;
  // All zero is SD_BUS_ERROR_NULL, whose compound literal pedantic C++ refuses.
  sd_bus_error error{};
  explicit BusError(const SdBusFunctions& functions) : sd(functions) {}
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd.error_free(&error); }
};

struct Message {
  const SdBusFunctions& sd;
  sd_bus_message* message = nullptr;
  explicit Message(const SdBusFunctions& functions) : sd(functions) {}
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message() { sd.message_unref(message); }
};

}  // namespace

// Everything the bus thread touches. Between Start and the thread's start it is set up on the
// caller's thread; from then on only the bus thread uses the connection, until Stop has joined it.
struct SessionNotifications::Listener {
  const SdBusFunctions& sd;
  sd_bus* bus = nullptr;
  int stopEvent = -1;
  runtime::HWND window = nullptr;
  std::string sessionPath;
  runtime::LPARAM sessionId = kNoSessionId;
  bool active = false;
  bool remote = false;
  bool locked = false;
  // Remote sessions announced since Start, so that their removal can be told apart.
  std::set<std::string> remoteSessions;
  std::thread thread;

  explicit Listener(const SdBusFunctions& functions) : sd(functions) {}
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() {
    // Matches and pending calls are slots of the connection and go with it.
    sd.flush_close_unref(bus);
    if (stopEvent >= 0) {
      close(stopEvent);
    }
  }

  void Post(runtime::WPARAM code, runtime::LPARAM id) const {
    // A window that is already gone just misses the event.
    runtime::PostMessage(window, runtime::WM_WTSSESSION_CHANGE, code, id);
  }

  void SetLocked(bool value) {
    if (locked != value) {
      locked = value;
      Post(value ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK, sessionId);
    }
  }

  void SetActive(bool value) {
    if (active != value) {
      active = value;
      if (remote) {
        Post(value ? WTS_REMOTE_CONNECT : WTS_REMOTE_DISCONNECT, sessionId);
      } else {
        Post(value ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT, sessionId);
      }
    }
  }

  void Run() {
    for (;;) {
      const int processed = sd.process(bus, nullptr);
      if (processed < 0) {
        // Connection lost (bus or logind restarted): no more events, as if none happened.
        return;
      }
      if (processed > 0) {
        continue;
      }
      const int events = sd.get_events(bus);
      if (events < 0) {
        return;
      }
      // The bus's own deadline is that of a pending Remote query; otherwise wait indefinitely.
      int timeoutMs = -1;
      std::uint64_t deadline = 0;
      if (sd.get_timeout(bus, &deadline) >= 0 && deadline != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t nowUsec =
            static_cast<std::uint64_t>(now.tv_sec) * 1'000'000U + static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
        timeoutMs = deadline <= nowUsec ? 0 : static_cast<int>((deadline - nowUsec + 999U) / 1000U);
      }
      pollfd fds[2] = {{sd.get_fd(bus), static_cast<short>(events), 0}, {stopEvent, POLLIN, 0}};
      const int ready = poll(fds, 2, timeoutMs);
      if (ready < 0 && errno != EINTR) {
        return;
      }
      if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        return;
      }
    }
  }

  static int OnLock(sd_bus_message*, void* userdata, sd_bus_error*) {
    static_cast<Listener*>(userdata)->SetLocked(true);
    return 0;
  }

  static int OnUnlock(sd_bus_message*, void* userdata, sd_bus_error*) {
    static_cast<Listener*>(userdata)->SetLocked(false);
    return 0;
  }

  // PropertiesChanged(s interface, a{sv} changed, as invalidated): logind sends the new values
  // of Active and LockedHint; a property only invalidated is not looked up.
  static int OnPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Listener*>(userdata);
    const char* interface = nullptr;
    if (self->sd.message_read(message, "s", &interface) < 0 || std::strcmp(interface, kSessionInterface) != 0) {
      return 0;
    }
    if (self->sd.message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}") < 0) {
      return 0;
    }
    while (self->sd.message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
      const char* name = nullptr;
      if (self->sd.message_read(message, "s", &name) < 0) {
        return 0;
      }
      int value = 0;
      const bool isFlag =
          std::strcmp(name, "Active") == 0 || std::strcmp(name, "LockedHint") == 0 || std::strcmp(name, "Remote") == 0;
      if (isFlag && self->sd.message_read(message, "v", "b", &value) >= 0) {
        if (std::strcmp(name, "Active") == 0) {
          self->SetActive(value != 0);
        } else if (std::strcmp(name, "LockedHint") == 0) {
          self->SetLocked(value != 0);
        } else {
          self->remote = value != 0;
        }
      } else if (self->sd.message_skip(message, "v") < 0) {
        return 0;
      }
      if (self->sd.message_exit_container(message) < 0) {
        return 0;
      }
    }
    return 0;
  }

  // The reply to the Remote query for a newly announced session.
  struct RemoteQuery {
    Listener* listener;
    std::string id;
  };

  static int OnRemoteReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* query = static_cast<RemoteQuery*>(userdata);
    int remote = 0;
    // An error reply (session already gone, logind refusing) reports nothing.
    if (query->listener->sd.message_is_method_error(reply, nullptr) == 0 &&
        query->listener->sd.message_read(reply, "v", "b", &remote) >= 0 && remote != 0) {
      query->listener->remoteSessions.insert(query->id);
      query->listener->Post(WTS_REMOTE_CONNECT, NumericId(query->id));
    }
    return 0;
  }

  static void FreeRemoteQuery(void* userdata) { delete static_cast<RemoteQuery*>(userdata); }

  static int OnSessionNew(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Listener*>(userdata);
    const char* id = nullptr;
    const char* path = nullptr;
    if (self->sd.message_read(message, "so", &id, &path) < 0) {
      return 0;
    }
    // Asked without blocking, so that Stop and other signals are never held up by logind.
    sd_bus_slot* slot = nullptr;
    auto* query = new RemoteQuery{self, id};
    if (self->sd.call_method_async(self->bus, &slot, kService, path, kPropertiesInterface, "Get", OnRemoteReply, query,
                                   "ss", kSessionInterface, "Remote") < 0) {
      delete query;
      return 0;
    }
    self->sd.slot_set_destroy_callback(slot, FreeRemoteQuery);
    // Owned by the connection from here on: freed after the reply, or when the connection closes.
    self->sd.slot_set_floating(slot, 1);
    self->sd.slot_unref(slot);
    return 0;
  }

  static int OnSessionRemoved(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Listener*>(userdata);
    const char* id = nullptr;
    const char* path = nullptr;
    if (self->sd.message_read(message, "so", &id, &path) < 0) {
      return 0;
    }
    const bool own = self->sessionPath == path;
    if (self->remoteSessions.erase(id) > 0 || (own && self->remote)) {
      self->Post(WTS_REMOTE_DISCONNECT, NumericId(id));
    }
    return 0;
  }
};

SessionNotifications::SessionNotifications() : SessionNotifications(SystemdLibrary::Process()) {}

SessionNotifications::SessionNotifications(SystemdLibrary& library) : library_(&library) {}

SessionNotifications::~SessionNotifications() {
  Stop();
}

StartOutcome SessionNotifications::Start(runtime::HWND window, NotificationScope scope) {
  if (listener_ != nullptr) {
    return {true, {}, sessionId_};
  }
  if (window == nullptr) {
    return {false, "no window to notify", {}};
  }
  // Without libsystemd there is no bus to listen on, as on a system without one.
  const SdBusFunctions* functions = library_->Functions();
  if (functions == nullptr) {
    return {false, library_->Problem(), {}};
  }
  const SdBusFunctions& sd = *functions;
  auto listener = std::make_unique<Listener>(sd);
  listener->window = window;
  int result = sd.open_system(&listener->bus);
  if (result < 0) {
    listener->bus = nullptr;
    return {false, "system bus unavailable: " + ErrorText(result), {}};
  }
  sd.set_method_call_timeout(listener->bus, kCallTimeoutUsec);

  // The own session: the one logind places this process in, else the one the login set up.
  std::string whyNoSession;
  {
    BusError error(sd);
    Message reply(sd);
    result = sd.call_method(listener->bus, kService, kManagerPath, kManagerInterface, "GetSessionByPID", &error.error,
                            &reply.message, "u", static_cast<std::uint32_t>(getpid()));
    const char* path = nullptr;
    if (result >= 0 && sd.message_read(reply.message, "o", &path) >= 0) {
      listener->sessionPath = path;
    } else if (result == -ETIMEDOUT) {
      // A logind that hangs would cost a time-out per question, and the adapter's start waits.
      return {false, "logind does not answer: GetSessionByPID: " + ErrorText(error.error, result), {}};
    } else {
      whyNoSession = "GetSessionByPID: " + ErrorText(error.error, result);
    }
  }
  const char* xdgSessionId = std::getenv("XDG_SESSION_ID");
  if (listener->sessionPath.empty() && xdgSessionId != nullptr && *xdgSessionId != '\0') {
    BusError error(sd);
    Message reply(sd);
    result = sd.call_method(listener->bus, kService, kManagerPath, kManagerInterface, "GetSession", &error.error,
                            &reply.message, "s", xdgSessionId);
    const char* path = nullptr;
    if (result >= 0 && sd.message_read(reply.message, "o", &path) >= 0) {
      listener->sessionPath = path;
    } else {
      whyNoSession += "; GetSession(" + std::string(xdgSessionId) + "): " + ErrorText(error.error, result);
    }
  }
  if (listener->sessionPath.empty()) {
    return {false, "no logind session: " + whyNoSession, {}};
  }

  const char* path = listener->sessionPath.c_str();
  std::string id;
  {
    BusError error(sd);
    char* text = nullptr;
    result = sd.get_property_string(listener->bus, kService, path, kSessionInterface, "Id", &error.error, &text);
    if (result < 0) {
      return {false, "session " + listener->sessionPath + " unreadable: " + ErrorText(error.error, result), {}};
    }
    id = text;
    std::free(text);
  }
  listener->sessionId = NumericId(id);
  const char* flags[] = {"Active", "Remote", "LockedHint"};
  bool* targets[] = {&listener->active, &listener->remote, &listener->locked};
  for (std::size_t i = 0; i < 3; ++i) {
    BusError error(sd);
    int value = 0;
    result =
        sd.get_property_trivial(listener->bus, kService, path, kSessionInterface, flags[i], &error.error, 'b', &value);
    // LockedHint is missing from older logind versions; the lock signals still work.
    if (result < 0 && i < 2) {
      return {false, "session " + id + " property " + flags[i] + " unreadable: " + ErrorText(error.error, result), {}};
    }
    *targets[i] = result >= 0 && value != 0;
  }

  // Subscribed before Start returns, so nothing after it is missed. The matches are slots of the
  // connection (floating) and end with it.
  Listener* self = listener.get();
  const std::string propertiesMatch = std::string("type='signal',sender='") + kService + "',path='" + path +
                                      "',interface='" + kPropertiesInterface + "',member='PropertiesChanged',arg0='" +
                                      kSessionInterface + "'";
  if ((result = sd.match_signal(self->bus, nullptr, kService, path, kSessionInterface, "Lock", Listener::OnLock,
                                self)) < 0 ||
      (result = sd.match_signal(self->bus, nullptr, kService, path, kSessionInterface, "Unlock", Listener::OnUnlock,
                                self)) < 0 ||
      (result = sd.add_match(self->bus, nullptr, propertiesMatch.c_str(), Listener::OnPropertiesChanged, self)) < 0 ||
      (scope == NotificationScope::AllSessions &&
       (result = sd.match_signal(self->bus, nullptr, kService, kManagerPath, kManagerInterface, "SessionNew",
                                 Listener::OnSessionNew, self)) < 0) ||
      (result = sd.match_signal(self->bus, nullptr, kService, kManagerPath, kManagerInterface, "SessionRemoved",
                                Listener::OnSessionRemoved, self)) < 0) {
    return {false, "cannot subscribe to logind signals: " + ErrorText(result), {}};
  }

  listener->stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listener->stopEvent < 0) {
    return {false, "no stop event: " + ErrorText(-errno), {}};
  }
  try {
    listener->thread = std::thread([self] { self->Run(); });
  } catch (const std::system_error& error) {
    return {false, std::string("no thread: ") + error.what(), {}};
  }
  listener_ = std::move(listener);
  sessionId_ = id;
  return {true, {}, id};
}

void SessionNotifications::Stop() {
  if (listener_ == nullptr) {
    return;
  }
  const std::uint64_t one = 1;
  // The thread may already have ended on a lost connection; the join below covers both.
  [[maybe_unused]] const ssize_t written = write(listener_->stopEvent, &one, sizeof one);
  if (listener_->thread.joinable()) {
    listener_->thread.join();
  }
  listener_.reset();
  sessionId_.clear();
}

}  // namespace session
