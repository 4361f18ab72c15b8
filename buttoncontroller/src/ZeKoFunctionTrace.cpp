#include "ZeKoFunctionTrace.h"

#include "ZeKoLogger.h"

namespace Zelcor::Capture::Internal {

ZeKoFunctionTrace::ZeKoFunctionTrace(ZeKoLogger* logger, const char16_t* className, const char16_t* functionName,
                                     std::int32_t line)
    : logger_(logger),
      className_(className != nullptr ? className : u""),
      functionName_(functionName != nullptr ? functionName : u""),
      line_(line) {
  if (logger_ != nullptr) {
    logger_->Trace(u"ENTER", className_.c_str(), functionName_.c_str(), line_);
  }
}

ZeKoFunctionTrace::~ZeKoFunctionTrace() {
  if (logger_ == nullptr) {
    return;
  }
  // Runs while unwinding too: a failing log write must not end the process.
  try {
    logger_->Trace(u"EXIT", className_.c_str(), functionName_.c_str(), line_);
  } catch (...) {
  }
}

}  // namespace Zelcor::Capture::Internal
