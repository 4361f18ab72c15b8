#pragma once

#include <memory>

#include "ControlBackend.h"
#include "runtime/MessageQueue.h"

namespace vexa {

// $ZELCOR_CONTROL_BACKEND names the backend ("simulator" or "hidraw"); unset (or any other
// value), the simulator when $ZELCOR_DEVICESIM_SOCKET is set, else hidraw. Read at every open.
inline constexpr const char* kBackendEnvironmentVariable = "ZELCOR_CONTROL_BACKEND";

enum class BackendChoice { Simulator, Hidraw };

// The backend an open would make now.
BackendChoice ChosenBackend();

// The backend of one open driver object, posting its notifications to callback.
std::unique_ptr<ControlBackend> MakeControlBackend(runtime::HWND callback);

}  // namespace vexa
