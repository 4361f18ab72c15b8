#include "runtime/KeyboardLayout.h"

#include <array>
#include <cstdlib>

namespace runtime {

namespace {

struct LocaleEntry {
  std::string_view language;
  std::string_view territory;  // empty: the language's default
  std::uint16_t languageId;
  std::uint16_t layoutId;  // 0: the same as the language id
};

// Windows language ids of the languages and territories we are likely to meet; a territory not
// listed takes its language's default.
constexpr std::array kLocales = {
    LocaleEntry{"ar", "", 1025, 0},    LocaleEntry{"bg", "", 1026, 0},      LocaleEntry{"ca", "", 1027, 0},
    LocaleEntry{"zh", "", 2052, 0},    LocaleEntry{"zh", "TW", 1028, 0},    LocaleEntry{"zh", "HK", 3076, 0},
    LocaleEntry{"cs", "", 1029, 0},    LocaleEntry{"da", "", 1030, 0},      LocaleEntry{"de", "", 1031, 0},
    LocaleEntry{"de", "CH", 2055, 0},  LocaleEntry{"de", "AT", 3079, 1031}, LocaleEntry{"de", "LU", 4103, 0},
    LocaleEntry{"de", "LI", 5127, 0},  LocaleEntry{"el", "", 1032, 0},      LocaleEntry{"en", "", 1033, 0},
    LocaleEntry{"en", "GB", 2057, 0},  LocaleEntry{"en", "AU", 3081, 0},    LocaleEntry{"en", "CA", 4105, 0},
    LocaleEntry{"en", "NZ", 5129, 0},  LocaleEntry{"en", "IE", 6153, 0},    LocaleEntry{"en", "ZA", 7177, 0},
    LocaleEntry{"en", "IN", 16393, 0}, LocaleEntry{"es", "", 3082, 1034},   LocaleEntry{"es", "MX", 2058, 0},
    LocaleEntry{"es", "AR", 11274, 0}, LocaleEntry{"es", "CO", 9226, 0},    LocaleEntry{"es", "CL", 13322, 0},
    LocaleEntry{"es", "US", 21514, 0}, LocaleEntry{"et", "", 1061, 0},      LocaleEntry{"fi", "", 1035, 0},
    LocaleEntry{"fr", "", 1036, 0},    LocaleEntry{"fr", "BE", 2060, 0},    LocaleEntry{"fr", "CA", 3084, 0},
    LocaleEntry{"fr", "CH", 4108, 0},  LocaleEntry{"fr", "LU", 5132, 0},    LocaleEntry{"he", "", 1037, 0},
    LocaleEntry{"hr", "", 1050, 0},    LocaleEntry{"hu", "", 1038, 0},      LocaleEntry{"is", "", 1039, 0},
    LocaleEntry{"it", "", 1040, 0},    LocaleEntry{"it", "CH", 2064, 0},    LocaleEntry{"ja", "", 1041, 0},
    LocaleEntry{"ko", "", 1042, 0},    LocaleEntry{"lt", "", 1063, 0},      LocaleEntry{"lv", "", 1062, 0},
    LocaleEntry{"nb", "", 1044, 0},    LocaleEntry{"no", "", 1044, 0},      LocaleEntry{"nn", "", 2068, 1044},
    LocaleEntry{"nl", "", 1043, 0},    LocaleEntry{"nl", "BE", 2067, 0},    LocaleEntry{"pl", "", 1045, 0},
    LocaleEntry{"pt", "", 2070, 0},    LocaleEntry{"pt", "BR", 1046, 0},    LocaleEntry{"ro", "", 1048, 0},
    LocaleEntry{"ru", "", 1049, 0},    LocaleEntry{"sk", "", 1051, 0},      LocaleEntry{"sl", "", 1060, 0},
    LocaleEntry{"sv", "", 1053, 0},    LocaleEntry{"sv", "FI", 2077, 0},    LocaleEntry{"th", "", 1054, 0},
    LocaleEntry{"tr", "", 1055, 0},    LocaleEntry{"uk", "", 1058, 0},      LocaleEntry{"vi", "", 1066, 0},
};

constexpr std::uint16_t kEnglishUnitedStates = 1033;

KeyboardLayout LayoutOf(const LocaleEntry& entry) {
  return {entry.languageId, entry.layoutId != 0 ? entry.layoutId : entry.languageId};
}

}  // namespace

KeyboardLayout KeyboardLayout::FromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      return FromLocale(value);
    }
  }
  return FromLocale("");
}

KeyboardLayout KeyboardLayout::FromLocale(std::string_view locale) {
  const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") {
    return {kEnglishUnitedStates, kEnglishUnitedStates};
  }
  const std::size_t separator = name.find_first_of("_-");
  const std::string_view language = name.substr(0, separator);
  const std::string_view territory =
      separator == std::string_view::npos ? std::string_view{} : name.substr(separator + 1);
  const LocaleEntry* fallback = nullptr;
  for (const LocaleEntry& entry : kLocales) {
    if (entry.language != language) {
      continue;
    }
    if (!territory.empty() && entry.territory == territory) {
      return LayoutOf(entry);
    }
    if (entry.territory.empty()) {
      fallback = &entry;
    }
  }
  return fallback != nullptr ? LayoutOf(*fallback) : KeyboardLayout{};
}

std::uint16_t KeyboardLayout::TextLanguage() const noexcept {
  std::uint16_t text = language;
  if (text == 3082 && layout == 1034) {
    text = 1034;
  } else if (text == 2068 && layout == 1044) {
    text = 1044;
  }
  if (text == 3079) {
    text = 1031;
  }
  return text;
}

}  // namespace runtime
