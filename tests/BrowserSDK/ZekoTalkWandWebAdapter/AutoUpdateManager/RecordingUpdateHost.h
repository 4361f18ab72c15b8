#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ZekoTalkWandWebAdapter/AutoUpdateManager/IUpdateHost.h"

namespace updatetest {

// The application side of an update run, keeping every line and notification it is given (UTF-8).
class RecordingUpdateHost final : public adapter::IUpdateHost {
 public:
  struct Line {
    int level;
    std::string module;
    std::string message;
    std::string className;
    std::string function;
    int sourceLine;
  };
  struct Notification {
    std::string title;
    std::string text;
  };

  void WriteLog(std::int32_t level, const char16_t* module, const char16_t* message, const char16_t* className,
                const char16_t* functionName, std::int32_t line) override;
  void SendNotification(const char16_t* title, const char16_t* text) override;

  std::vector<Line> Lines() const;
  // Level and message of every line, in order.
  std::vector<std::pair<int, std::string>> Messages() const;
  std::vector<Notification> Notifications() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::vector<Notification> notifications_;
};

}  // namespace updatetest
