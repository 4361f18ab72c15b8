// GoogleTest checks the driver's tests share. They stay out of DriverTestSupport.h, which the
// unprivileged driver program includes too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "WindowRecorder.h"
#include "runtime/MessageQueue.h"
#include "vexacontroldrv/VexaControlDevice.h"

// The next message on the recorder's window is message with lParam, posted to (and dispatched
// on) the window's own thread.
inline void ExpectNext(WindowRecorder& window, std::uint32_t message, runtime::LPARAM lParam) {
  const auto received = window.Next();
  ASSERT_TRUE(received) << "no message " << std::hex << message << " arrived";
  EXPECT_EQ(received->message, message);
  EXPECT_EQ(received->lParam, lParam) << "low word " << (received->lParam & 0xFFFF) << ", high word "
                                      << ((received->lParam >> 16) & 0xFFFF);
  EXPECT_EQ(received->wParam, 0u);
  EXPECT_EQ(received->thread, window.ThreadId());
}

inline void ExpectButton(WindowRecorder& window, std::uint16_t code, std::uint16_t source) {
  ExpectNext(window, WM_VEXA_BUTTON_EVENT, MakeLong(code, source));
}

inline void ExpectDeviceEvent(WindowRecorder& window, std::uint16_t code, std::uint16_t source) {
  ExpectNext(window, WM_VEXA_DEVICE_EVENT, MakeLong(code, source));
}
