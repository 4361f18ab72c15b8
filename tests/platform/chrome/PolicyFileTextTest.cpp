#include "PolicyFileText.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using chrome::PolicyFileText;

std::string Entry() {
  return "nlblnoknbjdjccfkegdaimdmgcnnafdg;https://clients2.google.com/service/update2/crx";
}

struct Refused {
  const char* why;
  std::string text;
};
// ctest lists a case by its name rather than by its bytes.
void PrintTo(const Refused& c, std::ostream* out) {
  *out << c.why;
}

class RefusedPolicyFileTest : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedPolicyFileTest, IsNotTaken) {
  EXPECT_FALSE(PolicyFileText::Parse(GetParam().text)) << GetParam().text;
}

// Which of two lists a browser reads is its parser's choice; editing either could change nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedPolicyFileTest,
    ::testing::Values(Refused{"NotAnObject", R"(["ExtensionInstallForcelist"])"},
                      Refused{"ListTwice",
                              R"({"ExtensionInstallForcelist": ["a;u"], "ExtensionInstallForcelist": ["b;u"]})"},
                      Refused{"ListTwiceOnceEscaped",
                              R"({"ExtensionInstallForcelist": ["a;u"], "Extension\u0049nstallForcelist": ["b;u"]})"},
                      Refused{"AnotherPolicyTwice", R"({"Other": 1, "ExtensionInstallForcelist": [], "Other": 2})"},
                      Refused{"ListAsObject", R"({"ExtensionInstallForcelist": {"1": "a;u"}})"},
                      Refused{"ListAsString", R"({"ExtensionInstallForcelist": "a;u"})"},
                      Refused{"ListAsNull", R"({"ExtensionInstallForcelist": null})"},
                      Refused{"TrailingComma", R"({"ExtensionInstallForcelist": ["a;u",]})"},
                      Refused{"LoneSurrogateInAnEntry", R"({"ExtensionInstallForcelist": ["a;u\uD800"]})"}),
    [](const auto& testInfo) { return std::string(testInfo.param.why); });

TEST(PolicyFileTextTest, AListNamedWithEscapesIsTheListAndItsNameIsKept) {
  const std::string text = "{\n  \"Extension\\u0049nstallForcelist\": [\"a;u\"],\n  \"Other\": 1\n}\n";
  const std::optional<PolicyFileText> file = PolicyFileText::Parse(text);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->HasList());
  EXPECT_EQ(file->Entries(), std::vector<std::string>{"a;u"});
  EXPECT_TRUE(file->HasOtherPolicies());

  EXPECT_EQ(file->WithEntry(Entry()),
            "{\n  \"Extension\\u0049nstallForcelist\": [\"a;u\", \"" + Entry() + "\"],\n  \"Other\": 1\n}\n");
  EXPECT_EQ(file->WithoutEntries({"a;u"}), "{\n  \"Extension\\u0049nstallForcelist\": [],\n  \"Other\": 1\n}\n");
  EXPECT_EQ(file->WithoutList(), "{\n  \"Other\": 1\n}\n");
}

// Only the top-level member is the policy; the same name inside another policy's value is data.
TEST(PolicyFileTextTest, TheNameInsideAnotherPolicyIsNoList) {
  const std::string text =
      R"({"Other": {"ExtensionInstallForcelist": ["x;u"]}, "More": ["ExtensionInstallForcelist", "]"]})";
  const std::optional<PolicyFileText> file = PolicyFileText::Parse(text);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->HasList());
  EXPECT_TRUE(file->HasOtherPolicies());
  EXPECT_FALSE(file->Lists("x;u"));

  const std::string added = file->WithEntry(Entry());
  EXPECT_EQ(added, "{\n  \"ExtensionInstallForcelist\": [\n    \"" + Entry() + "\"\n  ]," + text.substr(1));
  const std::optional<PolicyFileText> after = PolicyFileText::Parse(added);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Entries(), std::vector<std::string>{Entry()});
}

// Earlier, a file starting with a byte order mark was either refused or edited inside the mark.
TEST(PolicyFileTextTest, AByteOrderMarkStaysWhereItIs) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::optional<PolicyFileText> withList =
      PolicyFileText::Parse(bom + R"({"ExtensionInstallForcelist": ["a;u"]})");
  ASSERT_TRUE(withList);
  EXPECT_EQ(withList->Entries(), std::vector<std::string>{"a;u"});
  EXPECT_EQ(withList->WithEntry(Entry()), bom + R"({"ExtensionInstallForcelist": ["a;u", ")" + Entry() + "\"]}");

  const std::optional<PolicyFileText> withoutList = PolicyFileText::Parse(bom + "{ }");
  ASSERT_TRUE(withoutList);
  EXPECT_FALSE(withoutList->HasOtherPolicies());
  EXPECT_EQ(withoutList->WithEntry(Entry()),
            bom + "{\n  \"ExtensionInstallForcelist\": [\n    \"" + Entry() + "\"\n  ]\n}");
}

// Values other than strings are someone's mistake; they stay where they are.
TEST(PolicyFileTextTest, EntriesThatAreNoStringsAreKept) {
  const std::string text = R"({"ExtensionInstallForcelist": [1, "a;u", {"b": [2]}, null]})";
  const std::optional<PolicyFileText> file = PolicyFileText::Parse(text);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Entries(), (std::vector<std::string>{"", "a;u", "", ""}));
  EXPECT_EQ(file->WithoutEntries({"a;u"}), R"({"ExtensionInstallForcelist": [1, {"b": [2]}, null]})");
}

TEST(PolicyFileTextTest, EntriesAreComparedDecodedAndWrittenQuoted) {
  const std::optional<PolicyFileText> file =
      PolicyFileText::Parse(R"({"ExtensionInstallForcelist": ["\u0061;u", "b;\u00fc", "a;u"]})");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->Lists("a;u"));
  EXPECT_TRUE(file->Lists("b;\xC3\xBC"));
  EXPECT_EQ(file->WithoutEntries({"a;u"}), R"({"ExtensionInstallForcelist": ["b;\u00fc"]})");

  const std::string odd = "c;\"quoted\" \\ \xC3\xBC\n";
  const std::optional<PolicyFileText> added = PolicyFileText::Parse(file->WithEntry(odd));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->Entries(), (std::vector<std::string>{"a;u", "b;\xC3\xBC", "a;u", odd}));
  EXPECT_EQ(added->Text(), R"({"ExtensionInstallForcelist": ["\u0061;u", "b;\u00fc", "a;u", "c;\"quoted\" \\ )"
                           "\xC3\xBC\\n\"]}");
}

}  // namespace
