#pragma once

#include <cstdint>

namespace adapter {

class ZekoTalkWandWebAdapterApp;

// The updater thread: runs the application's current update manager, which it holds for the
// whole run, on the package URL as it is when the thread starts. Returns 0.
std::uint32_t AdapterUpdaterThread(ZekoTalkWandWebAdapterApp* app) noexcept;

}  // namespace adapter
