#include "buttoncontroller/ButtonControllerFactory.h"

#include <memory>

#include "ButtonController.h"

namespace Zelcor::Capture::Internal {

namespace {

// The factory writes to the host's logger itself: there is no controller (and so no controller
// logger) yet when it starts.
void LogCreate(ILogger* logger, const char16_t* message, std::int32_t line) {
  if (logger != nullptr && logger->GetLogLevel() > 2) {
    logger->Log(3, u"ZeKoButton", message, u"ButtonControllerFactory", u"CreateButtonController", line);
  }
}

}  // namespace

IButtonController* ButtonControllerFactory::CreateButtonController(ILogger* logger) {
  // Exceptions never cross the library boundary: a controller that cannot be built is null.
  try {
    LogCreate(logger, u"CreateButtonController:ENTER", __LINE__);
    std::unique_ptr<ButtonController> controller;
    try {
      controller = std::make_unique<ButtonController>(logger);
    } catch (...) {
      controller.reset();
    }
    LogCreate(logger, u"CreateButtonController:EXIT", __LINE__);
    return controller.release();
  } catch (...) {
    return nullptr;
  }
}

void ButtonControllerFactory::DeleteButtonController(IButtonController* controller) {
  try {
    delete controller;
  } catch (...) {
  }
}

}  // namespace Zelcor::Capture::Internal
