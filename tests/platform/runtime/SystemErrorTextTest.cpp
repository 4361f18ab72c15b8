// The system's description of a failure, in the language the user chose where the system has that
// language, as the system's own programs say it; English where it has not.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CompiledLocale.h"
#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "runtime/Process.h"
#include "runtime/SystemError.h"

// glibc's newlocale loses its copy of LOCPATH on every call; only the tests set LOCPATH.
extern "C" __attribute__((visibility("default"))) const char*
__lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:__argz_add_sep\n";
}

namespace {

using testsupport::ScopedEnvironment;

// What cat says after "cat: <file>: " for a file that does not exist, in the locale given.
std::string SystemProgramsText(const std::vector<std::pair<std::string, std::string>>& locale) {
  testsupport::TempFolder folder("zk-errortext");
  runtime::Process::Options options;
  options.searchPath = true;
  options.environment = runtime::Process::EnvironmentWith(locale);
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::Null();
  options.error = runtime::Redirect::File(folder / "said");
  runtime::Process cat;
  if (!cat.Start({"cat", (folder / "missing").string()}, options) ||
      cat.Wait(std::chrono::seconds(30)) != runtime::Process::WaitResult::Ended) {
    return {};
  }
  std::ifstream said(folder / "said");
  std::string line;
  std::getline(said, line);
  const std::size_t last = line.rfind(": ");
  return last == std::string::npos ? std::string{} : line.substr(last + 2);
}

TEST(SystemErrorText, TheUsersLanguageWhereTheSystemHasItElseEnglish) {
  const testsupport::CompiledLocale german("de_DE", "UTF-8");
  if (!german.Valid()) GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 here";
  const ScopedEnvironment path("LOCPATH", german.Folder().c_str());
  // gettext would take its list over the locale's language.
  const ScopedEnvironment list("LANGUAGE", nullptr);
  const std::string english = SystemProgramsText({{"LC_ALL", "C"}, {"LANGUAGE", ""}});
  const std::string inGerman =
      SystemProgramsText({{"LC_ALL", german.Name()}, {"LOCPATH", german.Folder().string()}, {"LANGUAGE", ""}});
  ASSERT_FALSE(english.empty());
  ASSERT_NE(inGerman, english) << "the system has no German texts for its errors (libc-l10n)";

  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const std::string& expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", inGerman},
      {nullptr, "de_DE.UTF-8", "en_US.UTF-8", inGerman},
      {"de_DE.UTF-8", "en_US.UTF-8", "en_US.UTF-8", inGerman},
      {"", "", "de_DE.UTF-8", inGerman},
      // The same language named without its codeset, or with another one: UTF-8 all the same, so
      // that it joins the setup's own texts.
      {nullptr, nullptr, "de_DE", inGerman},
      {nullptr, nullptr, "de_DE.ISO-8859-1", inGerman},
      {"C", nullptr, "de_DE.UTF-8", english},
      {nullptr, nullptr, "fr_FR.UTF-8", english},  // a language this system has no locale for
      {nullptr, nullptr, "xx_YY", english},
      {nullptr, nullptr, nullptr, english},
  };
  for (const Case& test : cases) {
    const ScopedEnvironment all("LC_ALL", test.lcAll);
    const ScopedEnvironment messages("LC_MESSAGES", test.lcMessages);
    const ScopedEnvironment lang("LANG", test.lang);
    EXPECT_EQ(runtime::SystemErrorText(ENOENT), test.expected)
        << "LC_ALL=" << (test.lcAll ? test.lcAll : "(unset)")
        << " LC_MESSAGES=" << (test.lcMessages ? test.lcMessages : "(unset)")
        << " LANG=" << (test.lang ? test.lang : "(unset)");
  }
}

}  // namespace
