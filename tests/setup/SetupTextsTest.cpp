#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ZelcorTalkWandWebAdapterSetup/SetupTextIds.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTextTable.h"
#include "ZelcorTalkWandWebAdapterSetup/SetupTexts.h"
#include "runtime/KeyboardLayout.h"
#include "runtime/UtfConversion.h"

namespace {

TEST(LanguageTable, LanguagesWithoutTextsShowTheEnglishOnesNotTheFirstOfTheTable) {
  for (const runtime::KeyboardLayout layout : {runtime::KeyboardLayout{1041, 1041}, runtime::KeyboardLayout{3082, 3082},
                                               runtime::KeyboardLayout{2058, 2058}, runtime::KeyboardLayout{0, 0}}) {
    const setup::SetupTexts texts(layout);
    EXPECT_EQ(texts.LoadSetupText(setup::kTextInstalled),
              "Zelcor TalkWand Web Adapter has been installed successfully.")
        << layout.language;
    EXPECT_EQ(texts.LoadSetupText(setup::kTextOk), "OK") << layout.language;
  }
}

// The Spanish (Spain) locale comes with the traditional Spanish layout, whose texts are the 1034 ones.
TEST(LanguageTable, SpanishSpainShowsTheSpanishTexts) {
  EXPECT_EQ(setup::SetupTexts(runtime::KeyboardLayout::FromLocale("es_ES.UTF-8")).LoadSetupText(setup::kTextOk),
            "Aceptar");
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
  EXPECT_EQ(us.LoadSetupText(setup::kTextPackageDamaged), "The setup file is damaged. Please download it again.");
  EXPECT_EQ(us.LoadSetupText(setup::kTextDeviceRuleHint),
            "To use dictation devices, install their access rule once with this command:");
  EXPECT_EQ(us.LoadSetupText(setup::kTextPackageOwnsInstallation),
            "A system package manages Zelcor TalkWand Web Adapter on this computer. Install, update or remove it with "
            "the package manager (apt).");
  EXPECT_EQ(us.LoadSetupText(9008), "") << "no setup text";
  EXPECT_EQ(us.LoadSetupText(9026), "") << "no setup text";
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
    for (const std::uint32_t id :
         {setup::kTextInstalling, setup::kTextInstallationFailed, setup::kTextInstalled, setup::kTextUninstalled,
          setup::kTextUninstallAdapterFailed, setup::kTextRegistryCleanupFailed, setup::kTextPackageDamaged,
          setup::kTextDeviceRuleHint, setup::kTextFirefoxSnapAsks, setup::kTextFirefoxFlatpakPortal,
          setup::kTextSnapCannotStart, setup::kTextFlatpakCannotStart, setup::kTextUseNativeChromium,
          setup::kTextPackageOwnsInstallation}) {
      EXPECT_NE(texts.LoadSetupText(id), english.LoadSetupText(id)) << language.language << " " << id;
    }
  }
}

// The setup puts the browser's name where "{browser}" stands, and the packagings and the package
// manager are what a user types into a terminal: a translation that drops, translates or repeats
// one says something else.
TEST(SetupTextTable, SandboxedBrowserTextsKeepTheirNamesInEveryLanguage) {
  struct Kept {
    std::uint32_t id;
    std::string_view name;
  };
  for (const Kept kept :
       {Kept{setup::kTextSnapCannotStart, "{browser}"}, Kept{setup::kTextFlatpakCannotStart, "{browser}"},
        Kept{setup::kTextFirefoxSnapAsks, "Snap"}, Kept{setup::kTextFirefoxFlatpakPortal, "Flatpak"},
        Kept{setup::kTextFirefoxFlatpakPortal, "deb"}, Kept{setup::kTextFirefoxFlatpakPortal, "rpm"},
        Kept{setup::kTextUseNativeChromium, "deb"}, Kept{setup::kTextUseNativeChromium, "rpm"},
        Kept{setup::kTextPackageOwnsInstallation, "(apt)"},
        Kept{setup::kTextPackageOwnsInstallation, "Zelcor TalkWand Web Adapter"}}) {
    for (const setup::SetupTextLanguage& language : setup::kSetupTextTable) {
      const std::string text = setup::SetupTexts({language.language, language.language}).LoadSetupText(kept.id);
      const std::size_t at = text.find(kept.name);
      EXPECT_NE(at, std::string::npos) << language.language << " " << kept.id << ": " << text;
      EXPECT_EQ(text.find(kept.name, at + 1), std::string::npos) << language.language << " " << kept.id << ": " << text;
    }
  }
}

// A Linux user has no Windows registry: what a failed clean-up of the browsers' registration files
// says must not send anyone looking for one, in any language.
TEST(SetupTextTable, NoTextNamesWindows) {
  for (const setup::SetupTextLanguage& language : setup::kSetupTextTable) {
    for (std::size_t index = 0; index < setup::kSetupTextIds.size(); ++index) {
      EXPECT_EQ(std::string_view(language.texts[index]).find("Windows"), std::string_view::npos)
          << language.language << " " << setup::kSetupTextIds[index] << ": " << language.texts[index];
    }
  }
}

}  // namespace
