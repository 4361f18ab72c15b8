// The exported entry points. Nothing may escape them: the callers are C-style code that neither
// expects nor looks at results or exceptions from the trace log.

#include "plxlog/plxlog.h"

#include "TraceLog.h"

using plxlog::EntrySource;
using plxlog::TraceLog;

void fnLOGInit(const char* /*module*/, const char* /*sourceFile*/, int /*line*/, const char* iniPath) {
  // Instance() is called inside the try as well, so a failure to obtain the log ends here just
  // like one in Init.
  try {
    TraceLog::Instance().Init(iniPath);
  } catch (...) {
  }
}

// An exception costs the caller only this entry: the handler drops it and the function returns
// normally.
void fnLOGFunction(const char* module, const char* sourceFile, int line, const char* text) {
  try {
    TraceLog::Instance().Function(EntrySource{module, sourceFile, line}, text);
  } catch (...) {
  }
}

void fnLOGComment(const char* module, const char* sourceFile, int line, const char* text) {
  try {
    TraceLog::Instance().Comment(EntrySource{module, sourceFile, line}, text);
  } catch (...) {
  }
}

void fnLOGNumErr(const char* module, const char* sourceFile, int line, std::int32_t errorNumber, const char* text) {
  try {
    TraceLog::Instance().NumErr(EntrySource{module, sourceFile, line}, errorNumber, text);
  } catch (...) {
  }
}

void fnLOGVariable(const char* module, const char* sourceFile, int line, const char* name, const char* format,
                   const char* value) {
  try {
    // The static type of value selects the variant alternative, here const char*, and with it the
    // conversions a format may use: %s fits, %d does not.
    TraceLog::Instance().Variable(EntrySource{module, sourceFile, line}, name, format, value);
  } catch (...) {
  }
}

void fnLOGVariableSigned(const char* module, const char* sourceFile, int line, const char* name, const char* format,
                         long long value) {
  try {
    // Becomes the long long alternative, so negative values keep their sign with %d.
    TraceLog::Instance().Variable(EntrySource{module, sourceFile, line}, name, format, value);
  } catch (...) {
  }
}

void fnLOGVariableUnsigned(const char* module, const char* sourceFile, int line, const char* name, const char* format,
                           unsigned long long value) {
  try {
    // Kept apart from the signed entry point so that values above LLONG_MAX stay positive, even
    // when VariableFormat renders them for a %d format.
    TraceLog::Instance().Variable(EntrySource{module, sourceFile, line}, name, format, value);
  } catch (...) {
  }
}
