/*
 * Renders a log entry as one line: a head with local time, process id and thread id, then the
 * caller's position, the kind and the text. Strings from the caller go through AppendEscaped, so
 * the only raw line feed is the final one, which lets LogFile count line feeds as entries. No
 * state is kept between calls.
 */
#include "EntryFormatter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace plxlog {
namespace {

std::string_view KindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::Function:
      return "FUNC";
    case EntryKind::Comment:
      return "COMMENT";
    case EntryKind::Variable:
      return "VAR";
    case EntryKind::Error:
      return "ERR";
  }
  return "?";
}

}  // namespace

std::string EntryFormatter::Format(EntryKind kind, const EntrySource& source, std::string_view text) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);

  char head[128];
  const int headSize =
      std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03ld [%ld:%ld] ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000,
                    static_cast<long>(::getpid()), static_cast<long>(::gettid()));

  std::string line;
  // snprintf returns the length it needed, which may exceed the buffer, or a negative number on
  // error. The clamp to 127 keeps the append within what was written.
  const std::size_t headLength = headSize > 0 ? std::min(static_cast<std::size_t>(headSize), sizeof head - 1) : 0;
  line.reserve(headLength + text.size() + 64);
  line.append(head, headLength);
  AppendEscaped(line, TextOrEmpty(source.module));
  line += ' ';
  AppendEscaped(line, TextOrEmpty(source.file));
  line += ':';
  line += std::to_string(source.line);
  line += ' ';
  line += KindName(kind);
  line += ' ';
  AppendEscaped(line, text);
  line += '\n';
  return line;
}

void EntryFormatter::AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would compare as negative and be taken for control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Byte 0x1B becomes \x1b, while bytes from 0x80 up pass unchanged, so UTF-8 text survives.
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
}

}  // namespace plxlog
