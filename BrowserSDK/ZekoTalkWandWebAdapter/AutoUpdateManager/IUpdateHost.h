#pragma once

#include <cstdint>

namespace adapter {

// What an update run needs of the application: its log lines, serialised with every other writer
// of the adapter's log, and the notification that tells the user how the update went.
class IUpdateHost {
 public:
  // A line of level (0 error ... 3 trace) with the labels given; errors carry error code 0.
  virtual void WriteLog(std::int32_t level, const char16_t* module, const char16_t* message, const char16_t* className,
                        const char16_t* functionName, std::int32_t line) = 0;
  virtual void SendNotification(const char16_t* title, const char16_t* text) = 0;

 protected:
  ~IUpdateHost() = default;
};

}  // namespace adapter
