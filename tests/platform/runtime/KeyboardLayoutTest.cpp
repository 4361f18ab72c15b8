/*
 * Checks how a locale name becomes a pair of numbers, a language and a keyboard layout, and which
 * language's texts that pair selects. A table of locales runs one parameterized test through
 * FromLocale; another test builds pairs by hand, so that it can also try layouts the table never
 * yields. The last test goes through FromEnvironment. Environment variables are shared by the
 * whole process, so each of its blocks pins all three variables, even those that should have no
 * effect.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "ScopedEnvironment.h"
#include "runtime/KeyboardLayout.h"

namespace {

struct LocaleCase {
  const char* locale;
  std::uint16_t language;  // of the locale
  // Not always equal to the language: de_AT.UTF-8 has language 3079 with layout 1031, and
  // es_ES.UTF-8 has 3082 with 1034.
  std::uint16_t layout;
  std::uint16_t texts;  // the language whose texts show
};
// ctest lists a case by what it is about rather than by its bytes.
void PrintTo(const LocaleCase& c, std::ostream* out) {
  *out << c.locale;
}

class LanguageTable : public testing::TestWithParam<LocaleCase> {};

TEST_P(LanguageTable, LocaleGivesLanguageLayoutAndTextLanguage) {
  const runtime::KeyboardLayout layout = runtime::KeyboardLayout::FromLocale(GetParam().locale);
  EXPECT_EQ(layout.language, GetParam().language);
  EXPECT_EQ(layout.layout, GetParam().layout);
  EXPECT_EQ(layout.TextLanguage(), GetParam().texts);
}

// Besides exact names, the rows fix the fallbacks. The codeset and modifier don't matter
// (de_AT@euro equals de_AT.UTF-8), an unknown region falls back to its language (de_XX gives
// 1031), and C, POSIX and the empty name give 1033. An unknown language gives 0 in all three
// columns, not 1033.
INSTANTIATE_TEST_SUITE_P(
    Locales, LanguageTable,
    testing::Values(LocaleCase{"ca_ES.UTF-8", 1027, 1027, 1027}, LocaleCase{"da_DK.UTF-8", 1030, 1030, 1030},
                    LocaleCase{"de_DE.UTF-8", 1031, 1031, 1031}, LocaleCase{"de_AT.UTF-8", 3079, 1031, 1031},
                    LocaleCase{"de_CH.UTF-8", 2055, 2055, 2055}, LocaleCase{"en_US.UTF-8", 1033, 1033, 1033},
                    LocaleCase{"en_GB.UTF-8", 2057, 2057, 2057}, LocaleCase{"es_ES.UTF-8", 3082, 1034, 1034},
                    LocaleCase{"es_MX.UTF-8", 2058, 2058, 2058}, LocaleCase{"fi_FI.UTF-8", 1035, 1035, 1035},
                    LocaleCase{"fr_FR.UTF-8", 1036, 1036, 1036}, LocaleCase{"fr_CA", 3084, 3084, 3084},
                    LocaleCase{"hu_HU.UTF-8", 1038, 1038, 1038}, LocaleCase{"it_IT.UTF-8", 1040, 1040, 1040},
                    LocaleCase{"nl_NL.UTF-8", 1043, 1043, 1043}, LocaleCase{"nb_NO.UTF-8", 1044, 1044, 1044},
                    LocaleCase{"nn_NO.UTF-8", 2068, 1044, 1044}, LocaleCase{"pt_BR.UTF-8", 1046, 1046, 1046},
                    LocaleCase{"pt_PT.UTF-8", 2070, 2070, 2070}, LocaleCase{"sv_SE.UTF-8", 1053, 1053, 1053},
                    LocaleCase{"sl_SI.UTF-8", 1060, 1060, 1060}, LocaleCase{"ja_JP.UTF-8", 1041, 1041, 1041},
                    LocaleCase{"de", 1031, 1031, 1031}, LocaleCase{"de_AT@euro", 3079, 1031, 1031},
                    LocaleCase{"de_XX", 1031, 1031, 1031}, LocaleCase{"C", 1033, 1033, 1033},
                    LocaleCase{"C.UTF-8", 1033, 1033, 1033}, LocaleCase{"POSIX", 1033, 1033, 1033},
                    LocaleCase{"", 1033, 1033, 1033}, LocaleCase{"xx_YY.UTF-8", 0, 0, 0}));

// 3082 shows the Spanish texts only with the Spanish layout, 2068 the Bokmål ones only with the
// Norwegian layout.
TEST(LanguageTable, SpanishAndNynorskNeedTheirLayout) {
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((runtime::KeyboardLayout{3082, 1034}.TextLanguage()), 1034);
  EXPECT_EQ((runtime::KeyboardLayout{3082, 3082}.TextLanguage()), 3082);
  EXPECT_EQ((runtime::KeyboardLayout{2068, 1044}.TextLanguage()), 1044);
  EXPECT_EQ((runtime::KeyboardLayout{2068, 2068}.TextLanguage()), 2068);
  // Unlike the two above, 3079 shows the texts of 1031 even with its own layout.
  EXPECT_EQ((runtime::KeyboardLayout{3079, 3079}.TextLanguage()), 1031);
}

TEST(LanguageTable, TheEnvironmentIsReadInOrderLcAllLcMessagesLang) {
  {
    // Three different languages, so the number tells which variable was read: 1036 can only come
    // from LC_ALL.
    const testsupport::ScopedEnvironment all("LC_ALL", "fr_FR.UTF-8");
    const testsupport::ScopedEnvironment messages("LC_MESSAGES", "de_DE.UTF-8");
    const testsupport::ScopedEnvironment lang("LANG", "sv_SE.UTF-8");
    EXPECT_EQ(runtime::KeyboardLayout::FromEnvironment().language, 1036);
  }
  {
    // An empty LC_ALL counts as not set, so LC_MESSAGES decides and LANG is still ignored.
    const testsupport::ScopedEnvironment all("LC_ALL", "");
    const testsupport::ScopedEnvironment messages("LC_MESSAGES", "de_AT.UTF-8");
    const testsupport::ScopedEnvironment lang("LANG", "sv_SE.UTF-8");
    EXPECT_EQ(runtime::KeyboardLayout::FromEnvironment(), (runtime::KeyboardLayout{3079, 1031}));
  }
  {
    const testsupport::ScopedEnvironment all("LC_ALL", nullptr);
    const testsupport::ScopedEnvironment messages("LC_MESSAGES", nullptr);
    const testsupport::ScopedEnvironment lang("LANG", "es_ES.UTF-8");
    EXPECT_EQ(runtime::KeyboardLayout::FromEnvironment().TextLanguage(), 1034);
  }
  {
    // With nothing set the result is the same 1033 that the C locale gives.
    const testsupport::ScopedEnvironment all("LC_ALL", nullptr);
    const testsupport::ScopedEnvironment messages("LC_MESSAGES", nullptr);
    const testsupport::ScopedEnvironment lang("LANG", nullptr);
    EXPECT_EQ(runtime::KeyboardLayout::FromEnvironment().language, 1033);
  }
}

}  // namespace
