#pragma once

#include <cstdint>
#include <string>

namespace Zelcor::Capture::Internal {

class ZeKoLogger;

// Writes "ENTER" when an operation starts and "EXIT" when it is left by any path (return or
// exception), both at trace level, so every traced operation yields exactly one pair.
class ZeKoFunctionTrace {
 public:
  // logger may be null: nothing is written.
  ZeKoFunctionTrace(ZeKoLogger* logger, const char16_t* className, const char16_t* functionName, std::int32_t line);
  ZeKoFunctionTrace(const ZeKoFunctionTrace&) = delete;
  ZeKoFunctionTrace& operator=(const ZeKoFunctionTrace&) = delete;
  virtual ~ZeKoFunctionTrace();

 private:
  ZeKoLogger* logger_;
  std::u16string className_;
  std::u16string functionName_;
  std::int32_t line_;
};

}  // namespace Zelcor::Capture::Internal
