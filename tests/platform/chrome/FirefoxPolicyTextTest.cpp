#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PolicyFileText.h"

namespace {

using chrome::FirefoxPolicyText;

constexpr const char* kAddon = "talkwand@zelcor.example";
constexpr const char* kUrl = "https://addons.zelcor.example/talkwand/latest.xpi";

// Our entry at the indent of a member of ExtensionSettings written with two-space steps.
std::string OurEntry(const std::string& indent) {
  return "\"talkwand@zelcor.example\": {\n" + indent + "  \"installation_mode\": \"force_installed\",\n" + indent +
         "  \"install_url\": \"https://addons.zelcor.example/talkwand/latest.xpi\"\n" + indent + "}";
}

std::string NewFile() {
  return "{\n  \"policies\": {\n    \"ExtensionSettings\": {\n      " + OurEntry("      ") + "\n    }\n  }\n}\n";
}

struct EditCase {
  const char* name;
  std::string before;
  std::string afterAdd;
  std::string afterRemove;  // our entry taken out of afterAdd again
};
// ctest lists a case by its name rather than by its bytes.
void PrintTo(const EditCase& c, std::ostream* out) {
  *out << c.name;
}

class FirefoxPolicyEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(FirefoxPolicyEditTest, OursSetOnceAndTakenOutOthersKeptByteForByte) {
  const std::optional<FirefoxPolicyText> file = FirefoxPolicyText::Parse(GetParam().before);
  ASSERT_TRUE(file);
  const std::string added = file->WithForcedAddon(kAddon, kUrl);
  EXPECT_EQ(added, GetParam().afterAdd);

  const std::optional<FirefoxPolicyText> withOurs = FirefoxPolicyText::Parse(added);
  ASSERT_TRUE(withOurs) << "the edit is no strict JSON object";
  EXPECT_EQ(withOurs->InstallUrlOf(kAddon), kUrl);
  EXPECT_EQ(withOurs->WithForcedAddon(kAddon, kUrl), added) << "a second edit changed the text";

  const std::string removed = withOurs->WithoutAddon(kAddon);
  EXPECT_EQ(removed, GetParam().afterRemove);
  const std::optional<FirefoxPolicyText> without = FirefoxPolicyText::Parse(removed);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->HasAddon(kAddon));
}

// A site's file with other policies and other add-ons; our entry, when given, after theirs.
std::string SiteFile(const std::optional<std::string>& ours = std::nullopt) {
  return R"({
  "policies": {
    "DisableTelemetry": true,
    "ExtensionSettings": {
      "*": {
        "installation_mode": "blocked",
        "blocked_install_message": "Ask IT"
      },
      "blocker@example.org": {
        "installation_mode": "force_installed",
        "install_url": "https://example.org/blocker.xpi"
      })" +
         (ours ? ",\n      " + *ours : std::string()) + R"(
    },
    "Homepage": { "URL": "https://example.org/" }
  },
  "$comment": "managed by IT"
}
)";
}

INSTANTIATE_TEST_SUITE_P(
    Files, FirefoxPolicyEditTest,
    ::testing::Values(
        // Nothing else is left: the caller removes the file.
        EditCase{"EmptyObject", "{ }\n", NewFile(), "{\n}\n"}, EditCase{"Ours", NewFile(), NewFile(), "{\n}\n"},
        EditCase{"OtherPoliciesAndOtherAddonsOfASite", SiteFile(), SiteFile(OurEntry("      ")), SiteFile()},
        EditCase{"PoliciesWithoutExtensionSettings", "{\n\t\"policies\": {\n\t\t\"DisableTelemetry\": true\n\t}\n}",
                 "{\n\t\"policies\": {\n\t\t\"DisableTelemetry\": true,\n\t\t\"ExtensionSettings\": {\n\t\t\t"
                 "\"talkwand@zelcor.example\": {\n\t\t\t\t\"installation_mode\": \"force_installed\",\n\t\t\t\t"
                 "\"install_url\": \"https://addons.zelcor.example/talkwand/latest.xpi\"\n\t\t\t}\n\t\t}\n\t}\n}",
                 "{\n\t\"policies\": {\n\t\t\"DisableTelemetry\": true\n\t}\n}"},
        EditCase{"NoPoliciesYet", "{\n  \"$comment\": \"x\"\n}\n",
                 "{\n  \"$comment\": \"x\",\n  \"policies\": {\n    \"ExtensionSettings\": {\n      " +
                     OurEntry("      ") + "\n    }\n  }\n}\n",
                 "{\n  \"$comment\": \"x\"\n}\n"},
        EditCase{
            "OneLine", R"({"policies":{"ExtensionSettings":{"*":{"installation_mode":"allowed"}}}})",
            R"({"policies":{"ExtensionSettings":{"*":{"installation_mode":"allowed"}, "talkwand@zelcor.example":{"installation_mode":"force_installed", "install_url":"https://addons.zelcor.example/talkwand/latest.xpi"}}}})",
            R"({"policies":{"ExtensionSettings":{"*":{"installation_mode":"allowed"}}}})"},
        EditCase{"EmptyExtensionSettingsOfASite", "{\n  \"policies\": {\n    \"ExtensionSettings\": {}\n  }\n}\n",
                 NewFile(), "{\n}\n"},
        // An entry someone changed: only the two members that force it in are set, the rest kept.
        EditCase{"OurEntryBlockedWithAnOldUrl",
                 "{\"policies\": {\"ExtensionSettings\": {\"talkwand@zelcor.example\": "
                 "{\"installation_mode\": \"blocked\", \"install_url\": \"https://old.example/a.xpi\", "
                 "\"default_area\": \"navbar\"}, \"b@example.org\": {}}}}",
                 "{\"policies\": {\"ExtensionSettings\": {\"talkwand@zelcor.example\": "
                 "{\"installation_mode\": \"force_installed\", \"install_url\": \"" +
                     std::string(kUrl) + "\", \"default_area\": \"navbar\"}, \"b@example.org\": {}}}}",
                 "{\"policies\": {\"ExtensionSettings\": {\"b@example.org\": {}}}}"},
        EditCase{"OurEntryWithoutAnUrl",
                 "{\"policies\": {\"ExtensionSettings\": {\"talkwand@zelcor.example\": {\"installation_mode\": "
                 "\"force_installed\"}}}, \"x\": 1}",
                 "{\"policies\": {\"ExtensionSettings\": {\"talkwand@zelcor.example\": {\"installation_mode\": "
                 "\"force_installed\", \"install_url\": \"" +
                     std::string(kUrl) + "\"}}}, \"x\": 1}",
                 "{\"x\": 1}"},
        EditCase{"OurEntryNoObject",
                 "{\n  \"policies\": {\n    \"ExtensionSettings\": {\n      \"talkwand@zelcor.example\": null,\n"
                 "      \"*\": {}\n    }\n  }\n}\n",
                 "{\n  \"policies\": {\n    \"ExtensionSettings\": {\n      " + OurEntry("      ") +
                     ",\n      \"*\": {}\n    }\n  }\n}\n",
                 "{\n  \"policies\": {\n    \"ExtensionSettings\": {\n      \"*\": {}\n    }\n  }\n}\n"},
        EditCase{"ByteOrderMark", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF" + NewFile().substr(0, NewFile().size() - 1),
                 "\xEF\xBB\xBF{\n}"},
        // Names are compared decoded, so the escaped one is ours.
        EditCase{"OurNameEscaped",
                 "{\"policies\": {\"ExtensionSettings\": {\"talkwand\\u0040zelcor.example\": {\"installation_mode\": "
                 "\"force_installed\", \"install_url\": \"" +
                     std::string(kUrl) + "\"}, \"*\": {}}}}",
                 "{\"policies\": {\"ExtensionSettings\": {\"talkwand\\u0040zelcor.example\": {\"installation_mode\": "
                 "\"force_installed\", \"install_url\": \"" +
                     std::string(kUrl) + "\"}, \"*\": {}}}}",
                 "{\"policies\": {\"ExtensionSettings\": {\"*\": {}}}}"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct Refused {
  const char* why;
  std::string text;
};
// ctest lists a case by its name rather than by its bytes.
void PrintTo(const Refused& c, std::ostream* out) {
  *out << c.why;
}

class RefusedFirefoxPolicyTest : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedFirefoxPolicyTest, IsNotTaken) {
  EXPECT_FALSE(FirefoxPolicyText::Parse(GetParam().text)) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFirefoxPolicyTest,
    ::testing::Values(Refused{"Empty", ""}, Refused{"NotAnObject", R"(["policies"])"},
                      Refused{"Comment", "// IT\n{\"policies\": {}}"},
                      Refused{"TrailingComma", R"({"policies": {"DisableTelemetry": true,}})"},
                      Refused{"PoliciesNoObject", R"({"policies": []})"},
                      Refused{"ExtensionSettingsNoObject", R"({"policies": {"ExtensionSettings": []}})"},
                      Refused{"PoliciesTwice", R"({"policies": {}, "policies": {}})"},
                      Refused{"AddonTwice", R"({"policies": {"ExtensionSettings": {"a@b": {}, "a@b": {}}}})"}),
    [](const auto& testInfo) { return std::string(testInfo.param.why); });

TEST(FirefoxPolicyTextTest, ForcedAddonsAreThoseWithTheForceInstalledMode) {
  const std::optional<FirefoxPolicyText> file = FirefoxPolicyText::Parse(
      R"({"policies": {"ExtensionSettings": {
        "*": {"installation_mode": "blocked"},
        "a@example.org": {"installation_mode": "force_installed", "install_url": "https://example.org/a.xpi"},
        "b@example.org": {"installation_mode": "normal_installed", "install_url": "https://example.org/b.xpi"},
        "c@example.org": {"installation_mode": "force_installed"},
        "d@example.org": "force_installed"}}})");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->ForcedAddons(), (std::vector<std::string>{"a@example.org", "c@example.org"}));
  EXPECT_EQ(file->InstallUrlOf("a@example.org"), "https://example.org/a.xpi");
  EXPECT_EQ(file->InstallUrlOf("b@example.org"), "") << "not forced";
  EXPECT_EQ(file->InstallUrlOf("c@example.org"), "");
  EXPECT_TRUE(file->HasAddon("d@example.org"));
  EXPECT_FALSE(file->HasAddon("e@example.org"));
  EXPECT_FALSE(file->Empty());
  EXPECT_TRUE(FirefoxPolicyText::Parse(" {} ")->Empty());
}

TEST(FirefoxPolicyTextTest, IdsAndUrlsThatNeedEscapingStayStrictJson) {
  const std::string addon = "{12345678-1234-1234-1234-123456789abc}";
  const std::string url = "https://example.org/a\"b\\c.xpi";
  const std::optional<FirefoxPolicyText> file = FirefoxPolicyText::Parse(FirefoxPolicyText::NewFile(addon, url));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->ForcedAddons(), std::vector<std::string>{addon});
  EXPECT_EQ(file->InstallUrlOf(addon), url);
}

}  // namespace
