/*
 * Pins down the text handling of the auto update: package names taken from URLs, version numbers,
 * download failure texts, the translated UI strings and the check of the config file. The tests
 * mostly run tables of inputs and expected results, and stream the input into the failure message
 * to show which row broke. The config tests share a fixture with a temporary folder, and read the
 * outcome from both the return value and the messages left in a recording host.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "RecordingUpdateHost.h"
#include "TempFolder.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AdapterVersionText.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/DownloadResultTable.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/EnvironmentCheck.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/PackageFileName.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UiStringTable.h"
#include "download/ResultCodes.h"
#include "runtime/UtfConversion.h"

namespace {

using adapter::ParseAdapterVersion;

// Extraction and the safety check are tested as a pair: a URL with no slash, or with nothing after
// the last one, gives an empty name, and the check is what turns it down. A leading dot and
// control characters such as newline and 0x7f are refused as well. The length limit lies between
// the last two rows, with 255 characters accepted and 256 refused.
TEST(PackageFileName, IsTheUrlAfterItsLastSlashAndOnlyAPlainNameIsAllowed) {
  struct Case {
    std::string url;
    std::string name;
    bool safe;
  };
  const std::vector<Case> cases = {
      {"https://example.org/packages/ZelcorTalkWandWebAdapterSetup_1.2.30.4.exe",
       "ZelcorTalkWandWebAdapterSetup_1.2.30.4.exe", true},
      {"https://example.org/packages/ZelcorTalkWandWebAdapterSetup_1.2.30.4.run",
       "ZelcorTalkWandWebAdapterSetup_1.2.30.4.run", true},
      {"https://example.org/packages/", "", false},
      {"ZelcorTalkWandWebAdapterSetup_1.2.30.4.run", "", false},
      {"https://example.org/a/.", ".", false},
      {"https://example.org/a/..", "..", false},
      {"https://example.org/a/.bashrc_1.3.0.0.run", ".bashrc_1.3.0.0.run", false},
      {"https://example.org/a/Setup_1.3\n.run", "Setup_1.3\n.run", false},
      {"https://example.org/a/Setup_1.3\x7f.run", "Setup_1.3\x7f.run", false},
      {"https://example.org/a/" + std::string(255, 'x'), std::string(255, 'x'), true},
      {"https://example.org/a/" + std::string(256, 'x'), std::string(256, 'x'), false},
  };
  for (const Case& c : cases) {
    const std::string name = adapter::FileNameFromURL(c.url);
    EXPECT_EQ(name, c.name) << c.url;
    EXPECT_EQ(adapter::IsSafePackageFileName(name), c.safe) << c.url;
  }
  // A name cut after the last slash cannot contain one, so this case has to be passed to the check
  // directly.
  EXPECT_FALSE(adapter::IsSafePackageFileName("a/b"));
}

TEST(AdapterVersionText, ReadsEachPartLikeStoiAndAnyBadPartInvalidatesAll) {
  struct Case {
    const char* text;
    std::vector<std::int32_t> numbers;
  };
  // As with stoi, leading space, a sign and trailing letters are accepted, so "7rc" gives 7. A
  // single dot at the end adds no part, but an empty part before another one, as in "1..2", makes
  // the whole result empty. So does a part outside the 32-bit signed range: 2147483647 passes and
  // 2147483648 does not.
  const std::vector<Case> cases = {
      {"1.2.30.4", {1, 2, 30, 4}},
      {"2", {2}},
      {"1.2.3.4.5", {1, 2, 3, 4, 5}},
      {"1.2.", {1, 2}},
      {"7rc", {7}},
      {" 3", {3}},
      {"+3", {3}},
      {"-1", {-1}},
      {"2147483647", {2147483647}},
      {"-2147483648", {-2147483647 - 1}},
      {"1..2", {}},
      {".1", {}},
      {"abc", {}},
      {"1.abc", {}},
      {"1.+", {}},
      {"2147483648", {}},
      {"1.99999999999999999999", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseAdapterVersion(c.text), c.numbers) << '"' << c.text << '"';
  }
  // The result has exactly four fields: missing ones become 0 and a fifth is dropped. A negative
  // part wraps to unsigned, so -1 becomes 4294967295.
  EXPECT_EQ(adapter::VersionFields(ParseAdapterVersion("2")), (std::array<std::uint32_t, 4>{2, 0, 0, 0}));
  EXPECT_EQ(adapter::VersionFields(ParseAdapterVersion("1.2.3.4.5")), (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(adapter::VersionFields(ParseAdapterVersion("-1")), (std::array<std::uint32_t, 4>{4294967295u, 0, 0, 0}));
}

TEST(AdapterVersionText, AVersionFolderIsNamedWithExactlyFourDecimalNumbers) {
  EXPECT_EQ(adapter::VersionFolderName("1.2.30.4"), (std::array<std::uint32_t, 4>{1, 2, 30, 4}));
  EXPECT_EQ(adapter::VersionFolderName("4294967295.0.0.0"), (std::array<std::uint32_t, 4>{4294967295u, 0, 0, 0}));
  for (const char* name : {"1.2.30", "1.2.30.4.5", "1.2.30.", ".1.2.30", "1..2.3", "1.2.30.4a", "1.2.30.+4",
                           " 1.2.30.4", "4294967296.0.0.0", "current", ""}) {
    EXPECT_FALSE(adapter::VersionFolderName(name).has_value()) << '"' << name << '"';
  }
}

TEST(DownloadResultTable, GivesTheTraceAndBrowserTextsOfEachCode) {
  struct Case {
    std::int32_t code;
    std::int32_t number;
    const char* trace;
    const char* browser;
  };
  // A code with texts of its own is also its trace number. The last three rows have none, and they
  // share the unknown error text and the number 0, so the original code does not come back in the
  // result.
  const std::vector<Case> cases = {
      {download::kInvalidUrl, download::kInvalidUrl, "Invalid URL.",
       "Download failed. Invalid AdapterPackageInstallationURL."},
      {download::kObjectNotFound, download::kObjectNotFound, "Object not found.", "Download failed. File not found."},
      {download::kRedirectToDir, download::kRedirectToDir, "Redirect to dir.", "Download failed. Redirect to dird."},
      {download::kSecurityProblem, download::kSecurityProblem, "Security problem.",
       "Download failed. Security problem."},
      {download::Code(0x800C0500), download::Code(0x800C0500), "Install blocked by hash policy.",
       "Download failed. Install blocked by hash policy."},
      {1, 0, "Unknown error occured.", "Unknown error occured."},
      {download::kAbort, 0, "Unknown error occured.", "Unknown error occured."},
      {download::Code(0x800C0011), 0, "Unknown error occured.", "Unknown error occured."},
  };
  for (const Case& c : cases) {
    const adapter::DownloadFailureText text = adapter::DescribeDownloadFailure(c.code);
    EXPECT_EQ(text.traceNumber, c.number) << c.code;
    // The texts are C strings, so STREQ is needed to compare characters; EXPECT_EQ would compare
    // the pointers.
    EXPECT_STREQ(text.traceText, c.trace) << c.code;
    EXPECT_STREQ(text.browserText, c.browser) << c.code;
  }
}

TEST(UiStringTable, HoldsTheThreeStringsInTheFifteenLanguages) {
  std::set<std::uint16_t> languages;
  for (const adapter::UiStringLanguage& language : adapter::kUiStringTable) {
    // The second member of insert's result is false when the value was already in the set, which
    // exposes a language listed twice.
    EXPECT_TRUE(languages.insert(language.language).second) << "twice: " << language.language;
    const runtime::KeyboardLayout layout{language.language, language.language};
    EXPECT_EQ(adapter::LoadUiString(adapter::kUiNotificationTitle, layout), u"Zelcor TalkWand Web Adapter");
    for (const auto& [id, text] : {std::pair{adapter::kUiUpdateFailed, language.failure},
                                   std::pair{adapter::kUiUpdateSucceeded, language.success}}) {
      const auto utf16 = runtime::Utf8ToUtf16Strict(text);
      // This has to be an ASSERT, since the lines below dereference the optional.
      ASSERT_TRUE(utf16.has_value()) << language.language << " " << id;
      EXPECT_FALSE(utf16->empty()) << language.language << " " << id;
      EXPECT_EQ(adapter::LoadUiString(id, layout), *utf16) << language.language << " " << id;
    }
  }
  // Comparing whole sets fails on a missing language as well as on an added one, so a new
  // translation must be entered here too.
  EXPECT_EQ(languages, (std::set<std::uint16_t>{1027, 1030, 1031, 1033, 1034, 1035, 1036, 1038, 1040, 1043, 1044, 1046,
                                                1053, 1060, 2057}));
  // An id without a string gives an empty text, even for a language that is in the table.
  EXPECT_EQ(adapter::LoadUiString(9003, {1033, 1033}), u"");
}

TEST(UiStringTable, TheLocaleChoosesTheLanguageAndAnyOtherShowsEnglishUnitedStates) {
  struct Case {
    const char* locale;
    const char16_t* failure;
    const char16_t* success;
  };
  // The locale need not name a table language exactly: de_AT gets the German texts and nn_NO the
  // Norwegian ones. Japanese, which has no entry, and the plain "C" locale end up with English.
  const std::vector<Case> cases = {
      {"de_AT.UTF-8", u"Die Aktualisierung von Zelcor TalkWand Web Adapter ist fehlgeschlagen.",
       u"Zelcor TalkWand Web Adapter wurde erfolgreich aktualisiert."},
      {"es_ES.UTF-8", u"Error al actualizar Zelcor TalkWand Web Adapter.",
       u"Zelcor TalkWand Web Adapter se actualizó correctamente."},
      {"nn_NO.UTF-8", u"Oppgradering av Zelcor TalkWand Web Adapter var mislykket.",
       u"Zelcor TalkWand Web Adapter har blitt oppgradert."},
      {"ja_JP.UTF-8", u"Upgrading Zelcor TalkWand Web Adapter failed.",
       u"Zelcor TalkWand Web Adapter has been upgraded successfully."},
      {"en_GB.UTF-8", u"Upgrading Zelcor TalkWand Web Adapter failed.",
       u"Zelcor TalkWand Web Adapter has been upgraded successfully."},
      {"C", u"Upgrading Zelcor TalkWand Web Adapter failed.",
       u"Zelcor TalkWand Web Adapter has been upgraded successfully."},
      {"fr_FR.UTF-8", u"La mise à niveau de l'adaptateur Zelcor TalkWand Web Adapter a échoué.",
       u"L'adaptateur Zelcor TalkWand Web Adapter a été mis à niveau avec succès."},
  };
  for (const Case& c : cases) {
    const runtime::KeyboardLayout layout = runtime::KeyboardLayout::FromLocale(c.locale);
    EXPECT_EQ(adapter::LoadUiString(adapter::kUiUpdateFailed, layout), c.failure) << c.locale;
    EXPECT_EQ(adapter::LoadUiString(adapter::kUiUpdateSucceeded, layout), c.success) << c.locale;
  }
  // en_GB is a language of its own in the table, not English (United States) by fallback.
  EXPECT_EQ(runtime::KeyboardLayout::FromLocale("en_GB").TextLanguage(), 2057);
  // Spanish (Spain) without the Spanish layout has no texts of its own.
  EXPECT_EQ(adapter::LoadUiString(adapter::kUiUpdateFailed, {3082, 3082}),
            u"Upgrading Zelcor TalkWand Web Adapter failed.");
}

class EnvironmentCheck : public testing::Test {
 protected:
  // The temporary stream is closed at the end of its statement, so the content is on disk before
  // the path is returned. Each call overwrites the file of the previous one, and binary mode keeps
  // "\r\n" as given.
  std::filesystem::path Config(const std::string& content) {
    const std::filesystem::path file = folder_ / adapter::kAutoUpdateConfigName;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

  testsupport::TempFolder folder_{"zk-update-cfg"};
  updatetest::RecordingUpdateHost host_;
};

TEST_F(EnvironmentCheck, OnlyAOneInTheFirstLineMeansCentralDeployment) {
  struct Case {
    std::string content;
    int result;
    std::vector<std::pair<int, std::string>> lines;
  };
  const std::vector<std::pair<int, std::string>> supported = {
      {2, "Not a Citrix Environment. Auto update is supported."}};
  // Any 1 in the first line counts, whatever surrounds it, so "10" and "x1x" give 1 without a
  // message. A 1 in the second line is ignored, as is one that follows 5000 other characters. An
  // empty first line is treated like an empty file and gives 0, even if a setting follows.
  const std::vector<Case> cases = {
      {"AdminSetup = 1", 1, {}},
      {"AdminSetup = 1\r\n", 1, {}},
      {"AdminSetup = 0", 2, supported},
      {"AdminSetup = 0\nAdminSetup = 1\n", 2, supported},
      {"10", 1, {}},
      {"x1x", 1, {}},
      {"", 0, {{0, "Config file is empty."}}},
      {"\nAdminSetup = 1", 0, {{0, "Config file is empty."}}},
      {std::string(5000, 'x') + "1", 2, supported},
  };
  for (const Case& c : cases) {
    // A new host for each row keeps the messages of earlier rows out of the comparison.
    updatetest::RecordingUpdateHost host;
    EXPECT_EQ(adapter::checkEnvironmentFile(host, Config(c.content)), c.result) << c.content;
    EXPECT_EQ(host.Messages(), c.lines) << c.content;
    for (const auto& line : host.Lines()) {
      EXPECT_EQ(line.className, "ZekoTalkWandWebAdapterApp");
      EXPECT_EQ(line.function, "checkEnvironment");
    }
  }
}

TEST_F(EnvironmentCheck, AMissingFileAFolderOrAFifoCannotBeOpenedAndAllowTheUpdate) {
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a check that simply opened the path would hang the test.
  const std::filesystem::path fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A folder is worth its own case because POSIX lets a directory be opened for reading, so a
  // successful open alone does not prove there is a file. All three give 0, the same result as an
  // empty config, and only the message tells them apart.
  for (const std::filesystem::path& file : {folder_ / "missing.cfg", folder_.Path(), fifo}) {
    updatetest::RecordingUpdateHost host;
    EXPECT_EQ(adapter::checkEnvironmentFile(host, file), 0) << file;
    EXPECT_EQ(host.Messages(), (std::vector<std::pair<int, std::string>>{{0, "Cannot open config file."}})) << file;
  }
}

}  // namespace
