/*
 * Filters the controller library's log records by level, renames one module label and passes the
 * records on to the application's log.
 */
#include "ZekoTalkWandWebAdapter/ZekoButtonControllerLogger.h"

#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"

namespace adapter {

const char16_t* ZekoButtonControllerLogger::ModuleLabel(const char16_t* module) {
  // The null test must come first, because a string_view cannot be built from a null pointer.
  if (module != nullptr && std::u16string_view(module) == u"ButtonController") {
    return u"ZeKoButtonController";
  }
  return module;
}

void ZekoButtonControllerLogger::Log(std::int32_t level, const char16_t* module, const char16_t* message,
                                     const char16_t* className, const char16_t* functionName, std::int32_t line) {
  // Higher numbers are dropped: at level 2, a level 3 record stops here.
  if (app == nullptr || level > logLevel.load()) {
    return;
  }
  app->WriteLog(level, ModuleLabel(module), message, className, functionName, line);
}

}  // namespace adapter
