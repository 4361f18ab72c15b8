#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/MessageQueue.h"
#include "vexacontroldrv/VexaControlDevice.h"

// Opens the driver as the button controller does, with the given window as callback.
inline std::uint32_t OpenDriver(VexaControlDevice& driver, runtime::HWND window, const char* type = "DictCtrl") {
  MCI_OPEN_PARMS block{reinterpret_cast<std::uintptr_t>(window), 0, type, nullptr, "VexaAudioAlias00"};
  return driver.Open(&block);
}

// MCI_INFO into a buffer of size bytes: the result and the text.
inline std::pair<std::uint32_t, std::string> ReadInfo(VexaControlDevice& driver, std::uint32_t flags,
                                                      std::uint32_t size = 260) {
  std::string buffer(size, 'x');
  MCI_INFO_PARMS block{0, buffer.data(), size};
  const std::uint32_t result = driver.SendCommand(MCI_INFO, flags, &block);
  return {result, result == MCI_SUCCESS ? std::string(buffer.c_str()) : std::string()};
}

inline std::pair<std::uint32_t, std::uintptr_t> ReadStatus(VexaControlDevice& driver, std::uint32_t item) {
  MCI_STATUS_PARMS block{0, 0, item, 0};
  const std::uint32_t result = driver.SendCommand(MCI_STATUS, MCI_STATUS_ITEM, &block);
  return {result, block.dwReturn};
}

inline std::uint32_t QueryConnected(VexaControlDevice& driver, std::uint32_t groups,
                                    std::uint32_t* connected = nullptr) {
  MCI_PLXCTRL_CONNECTED_PARMS block{0, 0xFFFF};
  const std::uint32_t result = driver.SendCommand(MCI_PLXCTRL_ISCONNECTED, groups, &block);
  if (connected != nullptr) {
    *connected = block.dwReturn;
  }
  return result;
}

inline std::uint32_t SetDisplay(VexaControlDevice& driver, std::uint32_t state) {
  MCI_PLXCTRL_DISPLAY_PARMS block{0, state};
  return driver.SendCommand(MCI_PLXCTRL_SETDISPLAY, MCI_PLXCTRL_DISPLAY_FLAGS, &block);
}

inline std::uint32_t SetExtended(VexaControlDevice& driver, std::uint32_t flags, std::uint32_t value) {
  MCI_PLXCTRL_SETEX_PARMS block{0, value};
  return driver.SendCommand(MCI_PLXCTRL_SETEX_CMD, flags, &block);
}

inline std::uint32_t SetPreferred(VexaControlDevice& driver, std::uint32_t preferred) {
  MCI_PLXCTRL_PREFERRED_PARMS block{0, preferred};
  return driver.SendCommand(MCI_PLXCTRL_SETPREFERRED, MCI_WAIT, &block);
}

inline std::uint32_t SimpleCommand(VexaControlDevice& driver, std::uint32_t command) {
  MCI_GENERIC_PARMS block{0};
  return driver.SendCommand(command, MCI_WAIT, &block);
}
