/*
 * Logs the start of a scope from the constructor and its end from the destructor, through a logger
 * that is not owned and must outlive the object.
 */
#include "ZeKoFunctionTrace.h"

#include "ZeKoLogger.h"
#include "runtime/ErrorBoundary.h"

namespace Zelcor::Capture::Internal {

// The names are copied, so EXIT does not depend on the caller's buffers; null becomes empty
// because a std::u16string cannot be built from null.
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
  runtime::ContainExceptions(
      "the EXIT line is written while unwinding too: a failing log write must not end the process",
      [this] { logger_->Trace(u"EXIT", className_.c_str(), functionName_.c_str(), line_); });
}

}  // namespace Zelcor::Capture::Internal
