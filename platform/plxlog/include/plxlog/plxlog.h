#pragma once

// Trace-log library: every entry names the module, the source file and line of its caller.
// Configured once by fnLOGInit with the ini file installed beside the program; entries written
// before that are accepted and dropped. Safe to call from any thread and from several processes
// sharing one log file.
//
// Settings: fnLOGInit reads the section [LOGInitSettings] of the ini, one key=value per line
// (LF or CR LF). Key names, section name and yes/no are matched in any case; unknown keys are
// ignored. A missing ini, key or unreadable value keeps the default in brackets, which is what the
// setup installs: trace logging off. Calling fnLOGInit again reads the ini again.
//   Enable          yes/no [no]      no: nothing is written anywhere.
//   File            path [.\ZelcorTalkWandWebAdapter.log]
//                   A `\` is taken as `/`; a relative path is relative to the ini's folder.
//   MaxLines        positive number or nolimit [nolimit]
//   WrapAtMax       yes/no [yes]     When the file holds MaxLines lines, yes empties it and starts
//                                    again at the top, no drops further entries.
//   LogParams       yes/no [no]      Accepted; this library writes no parameter entries.
//   LogComments     yes/no [no]      Whether fnLOGComment entries are written.
//   LogVariables    yes/no [no]      Whether fnLOGVariable entries are written.
//   Timeout         milliseconds [2000]
//                                    How long a write waits for the lock on the log file. After
//                                    that the entry is appended unlocked (and uncounted) rather
//                                    than lost.
//   UseOutputDebug  yes/no [no]      Every entry also goes to standard error. Never to standard
//                                    output: that carries the host's protocol.
//   FilterFunctions [a double quote, the byte 0xA7, a double quote]
//   FilterVariables [no]
//   FilterComments  [no]
//
// Filters: "no" or an empty value filters nothing. Any other value, with one pair of surrounding
// double quotes removed, is a list of name prefixes separated by the byte 0xA7 (the section sign
// in Windows-1252; its UTF-8 form C2 A7 separates too). An entry passes when its text starts with
// one of the non-empty prefixes, compared byte by byte: for function entries the text without a
// leading "Exit ", for variable entries the name, for comment entries the text. A list without a
// non-empty prefix, like the installed one, filters nothing. Error entries are never filtered.
//
// Each entry is one line:
//   YYYY-MM-DD HH:MM:SS.mmm [pid:tid] MODULE file:line KIND text
// in local time, with the process id and the kernel thread id. KIND is FUNC (fnLOGFunction),
// COMMENT (fnLOGComment), VAR (fnLOGVariable, text "name = value") or ERR (fnLOGNumErr, text
// "number text"). Control characters and backslashes in module, file and text are escaped as
// \n \r \t \\ and \xHH, so an entry never spans lines; a null string is written as empty.

#include <concepts>
#include <cstdint>

#define PLXLOG_API __attribute__((visibility("default")))

PLXLOG_API void fnLOGInit(const char* module, const char* sourceFile, int line, const char* iniPath);
PLXLOG_API void fnLOGFunction(const char* module, const char* sourceFile, int line, const char* text);
PLXLOG_API void fnLOGComment(const char* module, const char* sourceFile, int line, const char* text);
PLXLOG_API void fnLOGNumErr(const char* module, const char* sourceFile, int line, std::int32_t errorNumber,
                            const char* text);

// A named value. The format is checked against the value's type before use: it may hold one
// conversion for that type (%s for text, with the flag -, width and precision; %d %i %u %x %X %o
// for integers, with the flags -+ 0#, width, precision and length modifiers hh h l ll z j t, which
// are ignored because the value is always formatted at 64 bits), and %% for a percent sign. Width
// and precision go up to 1024. Any other format is written literally, followed by a space and the
// value; a null or empty format writes the value alone.
PLXLOG_API void fnLOGVariable(const char* module, const char* sourceFile, int line, const char* name,
                              const char* format, const char* value);
PLXLOG_API void fnLOGVariableSigned(const char* module, const char* sourceFile, int line, const char* name,
                                    const char* format, long long value);
PLXLOG_API void fnLOGVariableUnsigned(const char* module, const char* sourceFile, int line, const char* name,
                                      const char* format, unsigned long long value);

template <std::integral T>
inline void fnLOGVariable(const char* module, const char* sourceFile, int line, const char* name, const char* format,
                          T value) {
  if constexpr (std::signed_integral<T>) {
    fnLOGVariableSigned(module, sourceFile, line, name, format, static_cast<long long>(value));
  } else {
    fnLOGVariableUnsigned(module, sourceFile, line, name, format, static_cast<unsigned long long>(value));
  }
}
