#pragma once

#include <memory>
#include <string>

#include "runtime/MessageQueue.h"
#include "session/SystemdLibrary.h"

// Session-change notifications for the process's own login session, taken from logind on the
// system D-Bus and posted to a message window as WM_WTSSESSION_CHANGE, wParam = event code below,
// lParam = the logind session id when it is a plain decimal number ("3"), else kNoSessionId
// (logind also hands out ids such as "c1").
//
// What is mapped, and nothing else:
//   own session, signal Lock                        -> WTS_SESSION_LOCK
//   own session, signal Unlock                      -> WTS_SESSION_UNLOCK
//   own session, LockedHint becomes true / false    -> WTS_SESSION_LOCK / WTS_SESSION_UNLOCK
//   own session, Active becomes true                -> WTS_CONSOLE_CONNECT (WTS_REMOTE_CONNECT
//                                                      when the session's Remote is true)
//   own session, Active becomes false               -> WTS_CONSOLE_DISCONNECT (WTS_REMOTE_DISCONNECT
//                                                      when Remote is true)
//   Manager SessionNew of a session whose Remote is true    -> WTS_REMOTE_CONNECT (its id)
//   Manager SessionRemoved of such a session, or of the own
//   session when it is remote                               -> WTS_REMOTE_DISCONNECT (its id)
// With NotificationScope::ThisSession only the own session's changes are posted: other sessions'
// SessionNew and SessionRemoved are not.
// The Lock/Unlock signals are logind's requests to the session's screen locker, LockedHint is
// what desktops set once the screen is really locked; both feed one locked state, so a lock
// reported both ways gives one event. Active changes are reported when the value changes only.
// WTS_SESSION_LOGON / WTS_SESSION_LOGOFF are never posted: the own session exists before this
// process does, and by the time logind removes it the process is normally gone.
//
// The system bus is the one sd-bus connects to: DBUS_SYSTEM_BUS_ADDRESS when set (tests point it
// at a private bus), else the standard system bus socket. The own session is the one logind
// reports for this process (GetSessionByPID), else the one named by XDG_SESSION_ID. The bus client
// is libsystemd's sd-bus, opened at the first Start (SystemdLibrary); without it no notification
// arrives, as without a system bus.
namespace session {

inline constexpr runtime::WPARAM WTS_CONSOLE_CONNECT = 1;
inline constexpr runtime::WPARAM WTS_CONSOLE_DISCONNECT = 2;
inline constexpr runtime::WPARAM WTS_REMOTE_CONNECT = 3;
inline constexpr runtime::WPARAM WTS_REMOTE_DISCONNECT = 4;
inline constexpr runtime::WPARAM WTS_SESSION_LOGON = 5;
inline constexpr runtime::WPARAM WTS_SESSION_LOGOFF = 6;
inline constexpr runtime::WPARAM WTS_SESSION_LOCK = 7;
inline constexpr runtime::WPARAM WTS_SESSION_UNLOCK = 8;

inline constexpr runtime::LPARAM kNoSessionId = -1;

// Which sessions' changes reach the window, as with the two registration flags of terminal
// services: the own session only, or every session (other remote sessions coming and going).
enum class NotificationScope { ThisSession, AllSessions };

struct StartOutcome {
  // False: no notifications will arrive; reason says why (for one log line).
  bool available = false;
  std::string reason;
  // The logind id of the own session when available.
  std::string sessionId;
};

// Start and Stop are called from one thread (or serialised by the caller); the notifications
// are read and posted on a thread of this object's own.
class SessionNotifications {
 public:
  // With the process's libsystemd (SystemdLibrary::Process()).
  SessionNotifications();
  // With library, which must outlive this object.
  explicit SessionNotifications(SystemdLibrary& library);
  SessionNotifications(const SessionNotifications&) = delete;
  SessionNotifications& operator=(const SessionNotifications&) = delete;
  // Stops.
  ~SessionNotifications();

  // Connects, finds the own session and subscribes before returning, so every change after a
  // successful Start is reported. Unavailable without a window, libsystemd, a system bus, logind
  // or an own session. While running, a second Start changes nothing and reports available.
  StartOutcome Start(runtime::HWND window, NotificationScope scope = NotificationScope::AllSessions);
  // Ends the thread and the connection; safe at any time, also without or after a failed Start.
  void Stop();

  struct Listener;

 private:
  SystemdLibrary* library_;
  std::unique_ptr<Listener> listener_;
  std::string sessionId_;
};

}  // namespace session
