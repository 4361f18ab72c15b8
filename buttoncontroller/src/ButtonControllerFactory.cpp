#include "buttoncontroller/ButtonControllerFactory.h"

#include <memory>

#include "ButtonController.h"
#include "runtime/ErrorBoundary.h"

namespace Zelcor::Capture::Internal {

namespace {

// The factory writes to the host's logger itself: there is no controller (and so no controller
// logger) yet when it starts.
void LogCreate(ILogger* logger, const char16_t* message, std::int32_t line) {
  if (logger != nullptr && logger->GetLogLevel() > 2) {
    logger->Log(3, u"ZeKoButton", message, u"ButtonControllerFactory", u"CreateButtonController", line);
  }
}

// Exported to the host, which expects failures as results.
constexpr const char* kBoundary = "exceptions must not cross the library boundary";

}  // namespace

IButtonController* ButtonControllerFactory::CreateButtonController(ILogger* logger) {
  return runtime::ContainExceptionsOr(kBoundary, nullptr, [logger]() -> IButtonController* {
    LogCreate(logger, u"CreateButtonController:ENTER", __LINE__);
    std::unique_ptr<ButtonController> controller =
        runtime::ContainExceptionsOr("a controller that cannot be built is answered with null", nullptr,
                                     [logger] { return std::make_unique<ButtonController>(logger); });
    LogCreate(logger, u"CreateButtonController:EXIT", __LINE__);
    return controller.release();
  });
}

void ButtonControllerFactory::DeleteButtonController(IButtonController* controller) {
  runtime::ContainExceptions(kBoundary, [controller] { delete controller; });
}

}  // namespace Zelcor::Capture::Internal
