// GoogleTest checks the driver's tests share. They stay out of DriverTestSupport.h, which the
// unprivileged driver program includes too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// For each case, a buffer of its size and the text MCI_INFO with flags leaves in it: the text is
// cut to fit and ended inside the buffer, and nothing past the buffer is written.
inline void ExpectInfoCutToBuffers(VexaControlDevice& driver, std::uint32_t flags,
                                   const std::vector<std::pair<std::uint32_t, std::string>>& cases) {
  for (const auto& [size, expected] : cases) {
    std::string buffer(size + 8, '#');
    MCI_INFO_PARMS block{0, buffer.data(), size};
    ASSERT_EQ(driver.SendCommand(MCI_INFO, flags, &block), MCI_SUCCESS) << size;
    EXPECT_EQ(std::string(buffer.c_str()), expected) << "buffer of " << size;
    EXPECT_EQ(buffer.substr(size), std::string(8, '#')) << "written past a buffer of " << size;
  }
}
