/*
 * Checks which setup flags result from which command line arguments. Each row of the table goes
 * through Parse, which hands the arguments to the application class and lets CZekoCommandLineInfo
 * fill in the flags; SwitchTable then compares them with the row one by one. CaseName turns a
 * row's arguments into its test name, which must differ from row to row because GoogleTest refuses
 * duplicates. A last test calls ParseParam directly, without the application class in between.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "ZelcorTalkWandWebAdapterSetup/CZekoCommandLineInfo.h"
#include "appframework/WinApp.h"

namespace {

struct SwitchCase {
  std::vector<std::string> arguments;
  setup::SetupFlags expected;  // centralDeployment, uninstall, update, alpha, silent, administrator
};
// ctest lists a case by its arguments rather than by its bytes.
void PrintTo(const SwitchCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.arguments);
}

// A test name from the arguments, each character that a name cannot hold spelt out, so that
// "/Update", "-Update" and " /Update" stay apart: "SlashUpdate", "DashUpdate", "SpaceSlashUpdate".
std::string CaseName(const ::testing::TestParamInfo<SwitchCase>& info) {
  // GoogleTest takes no empty test name. An empty list gives "NoArguments", while a list holding
  // one empty string gives "Empty".
  if (info.param.arguments.empty()) return "NoArguments";
  std::string name;
  for (const std::string& argument : info.param.arguments) {
    // Arguments are joined by an underscore: {"/Silent", "-Silent"} becomes
    // "SlashSilent_DashSilent".
    if (!name.empty()) name += '_';
    if (argument.empty()) name += "Empty";
    for (const char c : argument) {
      switch (c) {
        case '/':
          name += "Slash";
          break;
        case '-':
          name += "Dash";
          break;
        case ' ':
          name += "Space";
          break;
        case '=':
          name += "Equals";
          break;
        case ':':
          name += "Colon";
          break;
        default:
          // The underscore is for characters without a word of their own; the rows below contain
          // none.
          name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
    }
  }
  return name;
}

setup::SetupFlags Parse(const std::vector<std::string>& arguments) {
  setup::SetupFlags flags;
  appframework::CWinApp app;
  app.SetCommandLine(arguments);
  // info is given flags by reference and fills it during ParseCommandLine, so flags must outlive
  // info and is read only afterwards.
  setup::CZekoCommandLineInfo info(flags);
  app.ParseCommandLine(info);
  return flags;
}

class SwitchTable : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTable, SetsExactlyTheNamedFlags) {
  const setup::SetupFlags flags = Parse(GetParam().arguments);
  const setup::SetupFlags& expected = GetParam().expected;
  EXPECT_EQ(flags.centralDeployment, expected.centralDeployment);
  EXPECT_EQ(flags.uninstall, expected.uninstall);
  EXPECT_EQ(flags.update, expected.update);
  EXPECT_EQ(flags.installAlphaExtension, expected.installAlphaExtension);
  EXPECT_EQ(flags.silent, expected.silent);
  // Compared with 0 rather than with the row, so no row can expect anything else.
  EXPECT_EQ(flags.administrator, 0) << "the command line never makes an administrator";
}

// A switch counts with exactly one "/" or "-" and its exact spelling; other case, blanks, a second
// prefix or an added value leave the flags as they are. Repeating one keeps its flag at 1, and in
// the last row "/silent" and "/Silent=0" do not take back what "/Silent" set.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, SwitchTable,
    testing::Values(
        SwitchCase{{}, {}}, SwitchCase{{"/Update"}, {0, 0, 1, 0, 0, 0}}, SwitchCase{{"-Update"}, {0, 0, 1, 0, 0, 0}},
        SwitchCase{{"/update"}, {}}, SwitchCase{{"Update"}, {}}, SwitchCase{{"/Update=1"}, {}},
        SwitchCase{{"/Update:1"}, {}}, SwitchCase{{"/UPDATE"}, {}}, SwitchCase{{"//Update"}, {}},
        SwitchCase{{"--Update"}, {}}, SwitchCase{{" /Update"}, {}}, SwitchCase{{"/Update "}, {}}, SwitchCase{{"/"}, {}},
        SwitchCase{{"-"}, {}}, SwitchCase{{""}, {}}, SwitchCase{{"/Uninstall"}, {0, 1, 0, 0, 0, 0}},
        SwitchCase{{"/CentralDeployment"}, {1, 0, 0, 0, 0, 0}},
        SwitchCase{{"-InstallAlphaExtension"}, {0, 0, 0, 1, 0, 0}}, SwitchCase{{"/Silent"}, {0, 0, 0, 0, 1, 0}},
        SwitchCase{{"/Silent", "/Silent", "-Silent"}, {0, 0, 0, 0, 1, 0}},
        SwitchCase{{"/Update", "/CentralDeployment"}, {1, 0, 1, 0, 0, 0}},
        SwitchCase{{"-CentralDeployment", "Silent", "/InstallAlphaExtension", "/uninstall"}, {1, 0, 0, 1, 0, 0}},
        SwitchCase{{"/Uninstall", "/Update", "/CentralDeployment", "/InstallAlphaExtension", "/Silent"},
                   {1, 1, 1, 1, 1, 0}},
        SwitchCase{{"/Silent", "/silent", "/Silent=0"}, {0, 0, 0, 0, 1, 0}}),
    CaseName);

// The framework takes off the prefix and says whether there was one; the flag follows from the
// name alone, wherever the parameter stands.
TEST(CommandLine, ParseParamSeesTheNameWithoutItsPrefixAndIgnoresParametersThatAreNoSwitch) {
  setup::SetupFlags flags;
  setup::CZekoCommandLineInfo info(flags);
  // Not a switch, though last: the flag stays 0. The next call is a switch but not last and sets
  // it, so the second argument decides and the third has no say. This order matters, as the flag
  // has to be seen at 0 before it is set.
  info.ParseParam("Uninstall", false, true);
  EXPECT_EQ(flags.uninstall, 0);
  info.ParseParam("Uninstall", true, false);
  EXPECT_EQ(flags.uninstall, 1);
  info.ParseParam("Update", true, true);
  EXPECT_EQ(flags.update, 1);
}

}  // namespace
