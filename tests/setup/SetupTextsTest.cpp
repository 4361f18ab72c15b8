#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "ZelcorTalkWandWebAdapterSetup/KeyboardLayout.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextIds.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextTable.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTexts.h"
#include "runtime/UtfConversion.h"

namespace {

struct LocaleCase {
  const char* locale;
  std::uint16_t language;  // of the locale
  std::uint16_t layout;
  std::uint16_t texts;  // the language whose texts show
};

class LanguageTable : public testing::TestWithParam<LocaleCase> {};

TEST_P(LanguageTable, LocaleGivesLanguageLayoutAndTexts) {
  const setup::KeyboardLayout layout = setup::KeyboardLayout::FromLocale(GetParam().locale);
  EXPECT_EQ(layout.language, GetParam().language);
  EXPECT_EQ(layout.layout, GetParam().layout);
  EXPECT_EQ(setup::SetupTexts::TextLanguage(layout), GetParam().texts);
}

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
  EXPECT_EQ(setup::SetupTexts::TextLanguage({3082, 1034}), 1034);
  EXPECT_EQ(setup::SetupTexts::TextLanguage({3082, 3082}), 3082);
  EXPECT_EQ(setup::SetupTexts::TextLanguage({2068, 1044}), 1044);
  EXPECT_EQ(setup::SetupTexts::TextLanguage({2068, 2068}), 2068);
  EXPECT_EQ(setup::SetupTexts::TextLanguage({3079, 3079}), 1031);
}

TEST(LanguageTable, LanguagesWithoutTextsShowTheEnglishOnesNotTheFirstOfTheTable) {
  for (const setup::KeyboardLayout layout : {setup::KeyboardLayout{1041, 1041}, setup::KeyboardLayout{3082, 3082},
                                             setup::KeyboardLayout{2058, 2058}, setup::KeyboardLayout{0, 0}}) {
    const setup::SetupTexts texts(layout);
    EXPECT_EQ(texts.LoadSetupText(setup::kTextInstalled),
              "Zelcor TalkWand Web Adapter has been installed successfully.")
        << layout.language;
    EXPECT_EQ(texts.LoadSetupText(setup::kTextOk), "OK") << layout.language;
  }
}

TEST(LanguageTable, TheEnvironmentIsReadInOrderLcAllLcMessagesLang) {
  struct Scoped {
    Scoped(const char* name, const char* value) : name_(name) {
      const char* old = std::getenv(name);
      had_ = old != nullptr;
      if (had_) {
        old_ = old;
      }
      if (value != nullptr) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
    ~Scoped() {
      if (had_) {
        setenv(name_, old_.c_str(), 1);
      } else {
        unsetenv(name_);
      }
    }
    const char* name_;
    bool had_ = false;
    std::string old_;
  };
  {
    Scoped all("LC_ALL", "fr_FR.UTF-8");
    Scoped messages("LC_MESSAGES", "de_DE.UTF-8");
    Scoped lang("LANG", "sv_SE.UTF-8");
    EXPECT_EQ(setup::KeyboardLayout::FromEnvironment().language, 1036);
  }
  {
    Scoped all("LC_ALL", "");
    Scoped messages("LC_MESSAGES", "de_AT.UTF-8");
    Scoped lang("LANG", "sv_SE.UTF-8");
    EXPECT_EQ(setup::KeyboardLayout::FromEnvironment(), (setup::KeyboardLayout{3079, 1031}));
  }
  {
    Scoped all("LC_ALL", nullptr);
    Scoped messages("LC_MESSAGES", nullptr);
    Scoped lang("LANG", "es_ES.UTF-8");
    EXPECT_EQ(setup::SetupTexts(setup::KeyboardLayout::FromEnvironment()).LoadSetupText(setup::kTextOk), "Aceptar");
  }
  {
    Scoped all("LC_ALL", nullptr);
    Scoped messages("LC_MESSAGES", nullptr);
    Scoped lang("LANG", nullptr);
    EXPECT_EQ(setup::KeyboardLayout::FromEnvironment().language, 1033);
  }
}

TEST(SetupTextTable, HoldsEveryTextInTheFifteenLanguages) {
  std::set<std::uint16_t> languages;
  for (const setup::SetupTextLanguage& language : setup::kSetupTextTable) {
    EXPECT_TRUE(languages.insert(language.language).second) << "twice: " << language.language;
    const setup::SetupTexts texts({language.language, language.language});
    for (std::size_t index = 0; index < setup::kSetupTextIds.size(); ++index) {
      const std::string_view text = language.texts[index];
      const std::uint32_t id = setup::kSetupTextIds[index];
      EXPECT_FALSE(text.empty()) << language.language << " " << id;
      const auto utf16 = runtime::Utf8ToUtf16Strict(text);
      ASSERT_TRUE(utf16.has_value()) << language.language << " " << id;
      EXPECT_LE(utf16->size(), 255U) << language.language << " " << id;
      EXPECT_EQ(texts.LoadSetupText(id), text) << language.language << " " << id;
    }
  }
  EXPECT_EQ(languages, (std::set<std::uint16_t>{1027, 1030, 1031, 1033, 1034, 1035, 1036, 1038, 1040, 1043, 1044, 1046,
                                                1053, 1060, 2057}));
}

TEST(SetupTextTable, EnglishTextsAreTheProductsAndTheUnitedKingdomSharesThem) {
  const setup::SetupTexts us({1033, 1033});
  const setup::SetupTexts uk({2057, 2057});
  for (const std::uint32_t id : setup::kSetupTextIds) {
    EXPECT_EQ(uk.LoadSetupText(id), us.LoadSetupText(id)) << id;
  }
  EXPECT_EQ(us.LoadSetupText(setup::kTextInstalling), "Zelcor TalkWand Web Adapter is installing...");
  EXPECT_EQ(us.LoadSetupText(setup::kTextInstallationFailed), "Installation has failed.");
  EXPECT_EQ(us.LoadSetupText(setup::kTextUninstalling), "Zelcor TalkWand Web Adapter is being uninstalled...");
  EXPECT_EQ(us.LoadSetupText(setup::kTextUninstalled),
            "Zelcor TalkWand Web Adapter has been uninstalled successfully.");
  EXPECT_EQ(us.LoadSetupText(setup::kTextUninstallAdapterFailed),
            "Uninstalling the Zelcor TalkWand Web Adapter failed.");
  EXPECT_EQ(us.LoadSetupText(9008), "") << "no setup text";
  EXPECT_EQ(setup::SetupTexts({1031, 1031}).LoadSetupText(setup::kTextInstalled),
            "Zelcor TalkWand Web Adapter wurde erfolgreich installiert.");
}

// Each translation is a text of its own, not the English one left in place.
TEST(SetupTextTable, TranslationsDifferFromEnglishWhereTheLanguageDoes) {
  const setup::SetupTexts english({1033, 1033});
  for (const setup::SetupTextLanguage& language : setup::kSetupTextTable) {
    if (language.language == 1033 || language.language == 2057) {
      continue;
    }
    const setup::SetupTexts texts({language.language, language.language});
    for (const std::uint32_t id : {setup::kTextInstalling, setup::kTextInstallationFailed, setup::kTextInstalled,
                                   setup::kTextUninstalled, setup::kTextUninstallAdapterFailed}) {
      EXPECT_NE(texts.LoadSetupText(id), english.LoadSetupText(id)) << language.language << " " << id;
    }
  }
}

}  // namespace
