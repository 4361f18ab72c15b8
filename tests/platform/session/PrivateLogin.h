#pragma once

#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "runtime/FileDescriptor.h"
#include "runtime/Process.h"

struct sd_bus;

// A login setting of a test's own: a dbus-daemon on a socket in a temporary folder, the stand-in
// logind (zk_fake_logind) on it, and a connection to the stand-in's control object. Nothing of
// it is shared with another test or with the machine's own system bus.
namespace sessiontest {

// Generous: these bound waits for another process, they are not a statement about speed.
constexpr int kWaitMs = 20'000;

// A child process whose standard output the test reads line by line; ended with SIGTERM.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // The program is looked up in PATH.
  bool Spawn(const std::vector<std::string>& arguments);
  // The next line of output, empty on end of output or time-out.
  std::string ReadLine();

 private:
  runtime::Process process_;
  runtime::FileDescriptor output_;
};

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Starts the daemon and makes it the system bus of this test process (DBUS_SYSTEM_BUS_ADDRESS),
  // so that the stand-in, Control and the library under test all meet on it.
  bool StartDaemon();
  // The stand-in logind with its own session; refusePid makes GetSessionByPID fail, so that the
  // session is found only through XDG_SESSION_ID.
  bool StartLogind(const std::string& sessionId, bool remote, bool refusePid = false);
  // A logind that owns its name and never answers.
  bool StartSilentLogind();

  // The daemon's address, for programs the test starts with an environment of their own.
  const std::string& Address() const { return address_; }
  // An address in the private folder where no bus listens.
  std::string MissingSocketAddress() const;

 private:
  testsupport::TempFolder folder_{"zk-session"};
  std::string address_;
  std::unique_ptr<Child> daemon_;
  std::unique_ptr<Child> logind_;
};

// The test's own connection to the stand-in's control object (/org/zelcor/test). Each call
// returns once the stand-in has emitted what it asked for.
class Control {
 public:
  Control();
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Calls a control method with no argument (""), one boolean ("b"), one string ("s"), or a
  // string and a boolean ("sb").
  bool Call(const char* member, const char* signature, const std::string& text, bool flag);

  bool Lock() { return Call("Lock", "", "", false); }
  bool Unlock() { return Call("Unlock", "", "", false); }
  bool SetActive(bool active) { return Call("SetActive", "b", "", active); }
  bool SetLockedHint(bool locked) { return Call("SetLockedHint", "b", "", locked); }

 private:
  sd_bus* bus_ = nullptr;
  bool opened_ = false;
};

}  // namespace sessiontest
