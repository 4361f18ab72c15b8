#pragma once

#include <string>

#include "runtime/LibraryFunctions.h"

namespace session {

inline constexpr const char* kSystemdSoname = "libsystemd.so.0";

// The sd-bus functions the notifications call (SdBusFunctions.h, inside the layer).
struct SdBusFunctions;

// libsystemd, for its sd-bus client, opened when session notifications first start rather than
// when the program starts: a system without it runs without session notifications, as one
// without a system bus does. Either every function the layer calls is there or the library is
// refused as a whole.
class SystemdLibrary {
 public:
  explicit SystemdLibrary(const std::string& soname = kSystemdSoname);
  ~SystemdLibrary();
  SystemdLibrary(const SystemdLibrary&) = delete;
  SystemdLibrary& operator=(const SystemdLibrary&) = delete;

  // The one notifications use unless they are given another. Never closed: the bus thread of a
  // notifier that outlives main's return may still be inside it.
  static SystemdLibrary& Process();

  // Opens the library and looks its functions up, once, on whichever thread asks first. Null
  // when either failed.
  const SdBusFunctions* Functions();
  // Why Functions() is null ("the bus library libsystemd.so.0 is missing: " and the loader's
  // text); empty when the library is usable. Opens it like Functions().
  const std::string& Problem();
  const std::string& Soname() const noexcept { return functions_.Soname(); }

 private:
  runtime::LibraryFunctions<SdBusFunctions> functions_;
};

}  // namespace session
