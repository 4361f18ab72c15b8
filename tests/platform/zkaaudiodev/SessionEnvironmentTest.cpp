// Session environment and client identity as the session's environment variables give them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SessionTestSupport.h"
#include "zkaaudiodev/ZkaAudioDev.h"

namespace {

using ::testing::HasSubstr;
using zka_test::RecordingLogger;
using zka_test::ScopedSessionEnvironment;

struct SessionCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> variables;
  std::int32_t environment;
  std::int32_t sessionKind;
  std::string client;  // empty: the host name is expected
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SessionCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<SessionCase> SessionCases() {
  const std::string longName(300, 'n');
  return {
      {"NoMarkersIsLocal", {}, 0, 0, ""},
      {"ConsoleAndClientNameAloneAreLocal", {{"SESSIONNAME", "Console"}, {"CLIENTNAME", "client-x"}}, 0, 0, ""},
      {"EmptyMarkersAreLocal",
       {{"CITRIX_SESSION_ID", ""}, {"XRDP_SESSION", ""}, {"ViewClient_Machine_Name", ""}},
       0,
       0,
       ""},
      {"CitrixSessionId", {{"CITRIX_SESSION_ID", "7"}, {"CLIENTNAME", "citrix-pc"}}, 1, 0, "citrix-pc"},
      {"CitrixCtxClientNameBeforeClientName",
       {{"CTX_CLIENTNAME", "ctx-pc"}, {"CLIENTNAME", "other-pc"}},
       1,
       0,
       "ctx-pc"},
      {"CitrixIcaSessionNameAnyCase", {{"SESSIONNAME", "ica-cgp#2"}, {"CLIENTNAME", "ica-pc"}}, 1, 0, "ica-pc"},
      {"CitrixLongClientName", {{"CITRIX_SESSION_ID", "1"}, {"CLIENTNAME", longName}}, 1, 0, longName},
      {"RdsXrdp", {{"XRDP_SESSION", "4242"}, {"CLIENTNAME", "xrdp-pc"}}, 2, 0, "xrdp-pc"},
      {"RdsRdpSessionName", {{"SESSIONNAME", "RDP-Tcp#5"}, {"CLIENTNAME", "rdp-pc"}}, 2, 0, "rdp-pc"},
      {"VMwareViewClient",
       {{"ViewClient_Machine_Name", "view-pc"}, {"ViewClient_IP_Address", "10.0.0.2"}},
       3,
       3,
       "view-pc"},
      {"VMwareMachineNameBeforeClientName",
       {{"VMWARE_VIEW_SESSION", "1"}, {"ViewClient_Machine_Name", "view-pc"}, {"CLIENTNAME", "other-pc"}},
       3,
       3,
       "view-pc"},
      {"XrdpWithoutClientIsInvalid", {{"XRDP_SESSION", "1"}}, -1, 0, ""},
      {"CitrixWithoutClientIsInvalid", {{"CITRIX_SESSION_ID", "3"}}, -1, 0, ""},
      {"VMwareWithoutMachineNameIsInvalid", {{"VMWARE_VIEW_SESSION", "1"}, {"CLIENTNAME", "other-pc"}}, -1, 0, ""},
      {"CitrixAndVMwareIsInvalid", {{"CTX_CLIENTNAME", "ctx-pc"}, {"ViewClient_Machine_Name", "view-pc"}}, -1, 0, ""},
      {"IcaAndXrdpIsInvalid", {{"SESSIONNAME", "ICA-tcp#0"}, {"XRDP_SESSION", "1"}, {"CLIENTNAME", "x-pc"}}, -1, 0, ""},
  };
}

class ZkaSessionCaseTest : public ::testing::TestWithParam<SessionCase> {
 protected:
  ScopedSessionEnvironment environment_;
};

TEST_P(ZkaSessionCaseTest, FillsEnvironmentSessionKindAndClientName) {
  const SessionCase& c = GetParam();
  for (const auto& [name, value] : c.variables) {
    environment_.Set(name, value);
  }
  _SSysInfo sysInfo;
  std::memset(&sysInfo, 0x5A, sizeof sysInfo);  // shows that both fields are written, zero included

  ASSERT_TRUE(ZkaSessionMixer::UpdateClients(&sysInfo, nullptr));
  EXPECT_EQ(sysInfo.environment, c.environment);
  EXPECT_EQ(sysInfo.sessionKind, c.sessionKind);

  const char* clientId = nullptr;
  ASSERT_EQ(CAudioDevice::GetClientID(&clientId), 0);
  ASSERT_NE(clientId, nullptr);
  const std::string expected = c.client.empty() ? zka_test::HostName() : c.client;
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(std::string(clientId), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ZkaSessionCaseTest, ::testing::ValuesIn(SessionCases()),
                         [](const ::testing::TestParamInfo<SessionCase>& param) { return param.param.name; });

TEST(ZkaSessionEnvironment, InvalidSessionIsExplainedAsWarning) {
  ScopedSessionEnvironment environment;
  environment.Set("CTX_CLIENTNAME", "ctx-pc");
  environment.Set("ViewClient_Machine_Name", "view-pc");
  RecordingLogger logger(3);
  _SSysInfo sysInfo{};

  ASSERT_TRUE(ZkaSessionMixer::UpdateClients(&sysInfo, &logger));

  std::vector<std::string> warnings;
  for (const auto& record : logger.Records()) {
    EXPECT_EQ(record.module, "ZkaAudioDev");
    EXPECT_EQ(record.functionName, "UpdateClients");
    if (record.level == 1) {
      warnings.push_back(record.message);
    }
  }
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_THAT(warnings[0], HasSubstr("Citrix, VMware"));
}

TEST(ZkaSessionEnvironment, ClientIdStaysValidWhileAnotherThreadAsks) {
  ScopedSessionEnvironment environment;
  environment.Set("CITRIX_SESSION_ID", "1");
  environment.Set("CLIENTNAME", "first-pc");
  const char* mine = nullptr;
  ASSERT_EQ(CAudioDevice::GetClientID(&mine), 0);

  environment.Set("CLIENTNAME", "second-pc");  // the session reconnected from another client
  std::string theirs;
  std::thread other([&theirs] {
    const char* id = nullptr;
    if (CAudioDevice::GetClientID(&id) == 0) {
      theirs = id;
    }
  });
  other.join();

  EXPECT_EQ(theirs, "second-pc");
  EXPECT_STREQ(mine, "first-pc");
}

TEST(ZkaSessionEnvironment, NullArgumentsAreRefused) {
  RecordingLogger logger(3);
  EXPECT_FALSE(ZkaSessionMixer::UpdateClients(nullptr, &logger));
  EXPECT_NE(CAudioDevice::GetClientID(nullptr), 0);
  EXPECT_TRUE(logger.Records().empty());
}

}  // namespace
