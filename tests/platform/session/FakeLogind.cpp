// A stand-in for logind on a private bus: owns org.freedesktop.login1, serves the Manager and
// Session objects the session library reads, and emits their signals when the test asks through
// a control object. Prints "ready" once the name is owned.
//   zk_fake_logind <own session id> <own session remote 0|1> [--refuse-pid | --silent]
// --silent owns the name and then answers nothing, like a logind that hangs.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kSessionRoot = "/org/freedesktop/login1/session";

// GetProperty serves these fields directly from this object, so changing a field changes what the
// next property read returns.
struct Session {
  std::string id;
  std::string path;
  bool active = true;
  bool remote = false;
  bool lockedHint = false;
};

// Registered as the userdata of the Manager, session and control objects, so the instance must
// outlive the bus connection. Sessions are keyed by object path because that is what sd-bus hands
// to FindSession. ownPath has to name an entry of byPath before the first message is processed.
struct Login {
  sd_bus* bus = nullptr;
  bool refusePid = false;
  std::string ownPath;
  std::map<std::string, std::unique_ptr<Session>> byPath;

  // The id is escaped to form a valid object path: "3" gives /org/freedesktop/login1/session/_33,
  // while "c2" stays as it is. An id that is already present leads to the same path, so its old
  // Session is destroyed and replaced. The map owns the result; null means that the encoding
  // failed.
  Session* Add(const std::string& id, bool remote) {
    char* path = nullptr;
    if (sd_bus_path_encode(kSessionRoot, id.c_str(), &path) < 0) {
      return nullptr;
    }
    auto session = std::make_unique<Session>(Session{id, path, true, remote, false});
    // sd_bus_path_encode allocates the path for the caller to free, and the Session already holds
    // its own copy.
    std::free(path);
    Session* raw = session.get();
    byPath[raw->path] = std::move(session);
    return raw;
  }

  // The map is ordered by path, so finding an id takes a walk over the sessions. Callers turn the
  // null for an unknown id into a D-Bus error.
  Session* ById(const std::string& id) {
    for (auto& [path, session] : byPath) {
      if (session->id == id) {
        return session.get();
      }
    }
    return nullptr;
  }

  // at() throws when ownPath is not in the map. Control calls this for each request, which is why
  // RemoveSession leaves the own session in place.
  Session& Own() { return *byPath.at(ownPath); }
};

// The PID in the message is not read: whichever process is asked about, the answer is the own
// session, or the error when refusePid is set.
int GetSessionByPid(sd_bus_message* message, void* userdata, sd_bus_error* error) {
  auto* login = static_cast<Login*>(userdata);
  if (login->refusePid) {
    return sd_bus_error_set(error, "org.freedesktop.login1.NoSessionForPID", "PID does not belong to any session");
  }
  return sd_bus_reply_method_return(message, "o", login->ownPath.c_str());
}

int GetSession(sd_bus_message* message, void* userdata, sd_bus_error* error) {
  auto* login = static_cast<Login*>(userdata);
  // The string read belongs to the message, so it is not freed here and must not be kept after the
  // handler returns.
  const char* id = nullptr;
  int result = sd_bus_message_read(message, "s", &id);
  if (result < 0) {
    return result;
  }
  Session* session = login->ById(id);
  if (session == nullptr) {
    return sd_bus_error_set(error, "org.freedesktop.login1.NoSuchSession", "No such session");
  }
  return sd_bus_reply_method_return(message, "o", session->path.c_str());
}

// sd-bus compares each call with the signature declared here before it runs the handler. It refers
// to the table after registration, so the table needs static storage.
const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", GetSessionByPid, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSession", "s", "o", GetSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("SessionNew", "so", 0),
    SD_BUS_SIGNAL("SessionRemoved", "so", 0),
    SD_BUS_VTABLE_END};

// Decides for each path below kSessionRoot whether an object exists there. Returning 1 makes the
// Session stored in found the userdata that GetProperty receives; returning 0 makes the path an
// unknown object, as after a session was erased.
int FindSession(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*) {
  auto* login = static_cast<Login*>(userdata);
  const auto it = login->byPath.find(path);
  if (it == login->byPath.end()) {
    return 0;
  }
  *found = it->second.get();
  return 1;
}

// Here userdata is the Session chosen by FindSession, not the Login. The last branch takes any
// name other than the first three, so a property added to kSessionVtable needs a branch of its own
// or it reports lockedHint.
int GetProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                sd_bus_error*) {
  const auto* session = static_cast<const Session*>(userdata);
  if (std::strcmp(property, "Id") == 0) {
    return sd_bus_message_append(reply, "s", session->id.c_str());
  }
  const bool value = std::strcmp(property, "Active") == 0   ? session->active
                     : std::strcmp(property, "Remote") == 0 ? session->remote
                                                            : session->lockedHint;
  // A D-Bus boolean is passed through the variable arguments as an int.
  return sd_bus_message_append(reply, "b", static_cast<int>(value));
}

// Id and Remote are constant, matching the fact that only Add sets them. EMITS_CHANGE on the other
// two makes sd-bus put the new value into the PropertiesChanged signal instead of only naming the
// property.
const sd_bus_vtable kSessionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Id", "s", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Remote", "b", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Active", "b", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("LockedHint", "b", GetProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_SIGNAL("Lock", "", 0),
    SD_BUS_SIGNAL("Unlock", "", 0),
    SD_BUS_VTABLE_END};

// Control methods: each emits before it replies, so the signal is on its way when the call returns.
int Control(sd_bus_message* message, void* userdata, sd_bus_error* error) {
  auto* login = static_cast<Login*>(userdata);
  Session& own = login->Own();
  const char* member = sd_bus_message_get_member(message);
  int result = 0;
  // The member name is also the signal name. Only the signal goes out and lockedHint keeps its
  // value, so a test can drive the signal and the hint separately.
  if (std::strcmp(member, "Lock") == 0 || std::strcmp(member, "Unlock") == 0) {
    result = sd_bus_emit_signal(login->bus, own.path.c_str(), kSessionInterface, member, "");
  } else if (std::strcmp(member, "SetActive") == 0 || std::strcmp(member, "SetLockedHint") == 0) {
    // sd-bus stores a "b" as an int; reading into a bool would write past it.
    int value = 0;
    result = sd_bus_message_read(message, "b", &value);
    if (result >= 0) {
      const bool active = std::strcmp(member, "SetActive") == 0;
      (active ? own.active : own.lockedHint) = value != 0;
      // The field has to be set before this call, because sd-bus fetches the value for the signal
      // through GetProperty. The null ends the list of property names.
      result = sd_bus_emit_properties_changed(login->bus, own.path.c_str(), kSessionInterface,
                                              active ? "Active" : "LockedHint", nullptr);
    }
  } else if (std::strcmp(member, "AddSession") == 0) {
    const char* id = nullptr;
    int remote = 0;
    result = sd_bus_message_read(message, "sb", &id, &remote);
    // Null covers both an unreadable message and an id that cannot be encoded.
    Session* session = result >= 0 ? login->Add(id, remote != 0) : nullptr;
    if (session == nullptr) {
      return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "cannot add session");
    }
    result = sd_bus_emit_signal(login->bus, kManagerPath, "org.freedesktop.login1.Manager", "SessionNew", "so",
                                session->id.c_str(), session->path.c_str());
  } else if (std::strcmp(member, "RemoveSession") == 0) {
    const char* id = nullptr;
    result = sd_bus_message_read(message, "s", &id);
    Session* session = result >= 0 ? login->ById(id) : nullptr;
    if (session == nullptr) {
      return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such session");
    }
    // Copied because erase destroys the Session, while the signal still needs both strings.
    const std::string sessionId = session->id;
    const std::string path = session->path;
    // Removing the own session only announces it. The entry stays, so Own() keeps working for
    // later control calls.
    if (path != login->ownPath) {
      login->byPath.erase(path);
    }
    result = sd_bus_emit_signal(login->bus, kManagerPath, "org.freedesktop.login1.Manager", "SessionRemoved", "so",
                                sessionId.c_str(), path.c_str());
  }
  // sd-bus answers the caller with an error made from the negative errno.
  if (result < 0) {
    return result;
  }
  return sd_bus_reply_method_return(message, "");
}

// One handler serves all six methods and tells them apart by member name. A method added here
// without a branch in Control would do nothing and still be answered with success.
const sd_bus_vtable kControlVtable[] = {SD_BUS_VTABLE_START(0),
                                        SD_BUS_METHOD("Lock", "", "", Control, SD_BUS_VTABLE_UNPRIVILEGED),
                                        SD_BUS_METHOD("Unlock", "", "", Control, SD_BUS_VTABLE_UNPRIVILEGED),
                                        SD_BUS_METHOD("SetActive", "b", "", Control, SD_BUS_VTABLE_UNPRIVILEGED),
                                        SD_BUS_METHOD("SetLockedHint", "b", "", Control, SD_BUS_VTABLE_UNPRIVILEGED),
                                        SD_BUS_METHOD("AddSession", "sb", "", Control, SD_BUS_VTABLE_UNPRIVILEGED),
                                        SD_BUS_METHOD("RemoveSession", "s", "", Control, SD_BUS_VTABLE_UNPRIVILEGED),
                                        SD_BUS_VTABLE_END};

// sd-bus reports failures as negative errno values, hence the sign change for strerror.
int Fail(const char* what, int result) {
  std::fprintf(stderr, "zk_fake_logind: %s: %s\n", what, std::strerror(-result));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zk_fake_logind <session id> <remote 0|1> [--refuse-pid | --silent]\n");
    return 2;
  }
  Login login;
  // Only the fourth element of argv is looked at, so the two options cannot be combined.
  login.refusePid = argc > 3 && std::strcmp(argv[3], "--refuse-pid") == 0;
  Session* own = login.Add(argv[1], std::strcmp(argv[2], "1") == 0);
  if (own == nullptr) {
    return Fail("session path", -EINVAL);
  }
  login.ownPath = own->path;
  int result = sd_bus_open_system(&login.bus);
  if (result < 0) {
    return Fail("open bus", result);
  }
  // The objects are registered before the name is requested, so a client that sees the name also
  // finds them. The fallback table covers every path below kSessionRoot, so sessions added later
  // need no registration.
  if ((result = sd_bus_add_object_vtable(login.bus, nullptr, kManagerPath, "org.freedesktop.login1.Manager",
                                         kManagerVtable, &login)) < 0 ||
      (result = sd_bus_add_fallback_vtable(login.bus, nullptr, kSessionRoot, kSessionInterface, kSessionVtable,
                                           FindSession, &login)) < 0 ||
      (result = sd_bus_add_object_vtable(login.bus, nullptr, "/org/zelcor/test", "org.zelcor.test.LoginControl",
                                         kControlVtable, &login)) < 0) {
    return Fail("objects", result);
  }
  if ((result = sd_bus_request_name(login.bus, "org.freedesktop.login1", 0)) < 0) {
    return Fail("request name", result);
  }
  std::printf("ready\n");
  // Standard output is a pipe in the tests and therefore fully buffered; without the flush the
  // parent would wait for "ready" in vain.
  std::fflush(stdout);
  if (argc > 3 && std::strcmp(argv[3], "--silent") == 0) {
    // Holds the name without reading the bus until the test ends it.
    for (;;) {
      // pause returns after a handled signal, hence the loop around it.
      pause();
    }
  }
  for (;;) {
    result = sd_bus_process(login.bus, nullptr);
    if (result < 0) {
      // The private bus went away: the test is over.
      break;
    }
    // A positive result from sd_bus_process means that more may be queued, so the loop waits only
    // after a 0. UINT64_MAX sets no time limit.
    if (result == 0 && sd_bus_wait(login.bus, UINT64_MAX) < 0) {
      break;
    }
  }
  sd_bus_flush_close_unref(login.bus);
  return 0;
}
