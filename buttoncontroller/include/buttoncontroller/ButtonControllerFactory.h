#pragma once

#include "buttoncontroller/IButtonController.h"
#include "buttoncontroller/ILogger.h"

// Marks what the button controller library exports; everything else in it stays hidden.
#define ZEKO_BUTTONCONTROLLER_API __attribute__((visibility("default")))

namespace Zelcor::Capture::Internal {

// The two exports of the button controller library: the only way to make and to destroy a
// controller.
class ZEKO_BUTTONCONTROLLER_API ButtonControllerFactory {
 public:
  // Builds a new controller bound to logger, or returns null if it cannot be built. With a null
  // logger the controller logs nothing and collects no session information. The logger stays owned
  // by the caller and must stay valid until DeleteButtonController has returned.
  static IButtonController* CreateButtonController(ILogger* logger);

  // Destroys a controller made by CreateButtonController; an open device is released without the
  // Close sequence. Null is ignored.
  static void DeleteButtonController(IButtonController* controller);
};

}  // namespace Zelcor::Capture::Internal
