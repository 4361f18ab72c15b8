#pragma once

#include <cstdint>
#include <string_view>

namespace runtime {

// What Windows calls the keyboard layout of a thread: a language id and a layout id (low and high
// word of the layout handle). On Linux both come from the locale.
struct KeyboardLayout {
  std::uint16_t language = 0;
  std::uint16_t layout = 0;

  bool operator==(const KeyboardLayout&) const = default;

  // The locale of the user's messages: the first of LC_ALL, LC_MESSAGES and LANG that is set and
  // not empty.
  static KeyboardLayout FromEnvironment();
  // A locale name "language[_territory][.codeset][@modifier]" ("de_AT.UTF-8"): the Windows language
  // id of that language and territory and the id of the keyboard layout that comes with it
  // (mostly the same id; Spain's is the traditional Spanish layout 1034, Nynorsk uses the Norwegian
  // layout 1044). "C", "POSIX" and an empty name are English (United States); a language Windows
  // does not know gives 0.
  static KeyboardLayout FromLocale(std::string_view locale);

  // The language whose string-table texts this layout shows: Spanish (Spain) with the Spanish
  // layout shows the Spanish (1034) texts, Nynorsk with the Norwegian layout the Bokmål (1044)
  // ones, German (Austria) the German (1031) ones; every other language as it is.
  std::uint16_t TextLanguage() const noexcept;
};

}  // namespace runtime
