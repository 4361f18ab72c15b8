#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "buttoncontroller/ButtonControllerFactory.h"

namespace adapter {

class ZekoTalkWandWebAdapterApp;

// Carries the controller library's log records into the adapter's log, filtered first by its own
// level and then again by the adapter's.
class ZekoButtonControllerLogger final : public Zelcor::Capture::Internal::ILogger {
 public:
  explicit ZekoButtonControllerLogger(ZekoTalkWandWebAdapterApp* application) : app(application) {}
  virtual ~ZekoButtonControllerLogger() = default;

  void Log(std::int32_t level, const char16_t* module, const char16_t* message, const char16_t* className,
           const char16_t* functionName, std::int32_t line) override;
  int GetLogLevel() override { return logLevel.load(); }
  virtual void SetLogLevel(std::int32_t level) { logLevel.store(level); }

  // The label a record's module gets in the adapter's log.
  static const char16_t* ModuleLabel(const char16_t* module);

 private:
  ZekoTalkWandWebAdapterApp* app;
  // Set from the pipe thread, read on the library's threads.
  std::atomic<std::int32_t> logLevel{2};
};

}  // namespace adapter
