#pragma once

#include <cstdint>

namespace Zelcor::Capture::Internal {

// Log target, implemented by the host and handed to ButtonControllerFactory::CreateButtonController;
// the library writes every record through it and passes it on to the audio library as well.
//
// The order of the virtual operations is part of the binary contract with the separately built
// libraries: Log is the first entry, GetLogLevel the second. An implementation may append its own
// operations (the host's SetLogLevel, for instance); as the destructor here is not virtual, an
// implementation is final or declares its own virtual destructor.
//
// Calls arrive on the thread that called the controller and on the library's notification thread.
// The library serialises the calls made on behalf of one controller, so an implementation sees one
// call at a time from one controller. The host owns the logger and keeps it alive until
// DeleteButtonController has returned.
class ILogger {
 public:
  // Writes one record of level (a LogLevel as 32-bit integer); records above GetLogLevel() are not
  // written. module is "ZeKoButton" for records of the button controller library; className and
  // functionName name the emitting class and operation; line identifies the emitting statement.
  // The strings are valid only during the call: copy what you keep.
  virtual void Log(std::int32_t level, const char16_t* module, const char16_t* message, const char16_t* className,
                   const char16_t* functionName, std::int32_t line) = 0;

  // The current level (a LogLevel value as int).
  virtual int GetLogLevel() = 0;

 protected:
  // Protected non-virtual: no table entry, so Log and GetLogLevel stay first, and no one deletes through it.
  ~ILogger() = default;
};

}  // namespace Zelcor::Capture::Internal
