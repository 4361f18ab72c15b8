// Session environment, client name and the VMware session reference of the controller.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "ControllerTest.h"
#include "ScopedSessionEnvironment.h"
#include "TestText.h"
#include "zkaaudiodev/ZkaAudioDev.h"

namespace zeko_test {
namespace {

using session_test::HostName;
using session_test::ScopedSessionEnvironment;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using Zelcor::Capture::Internal::SessionEnvironment;

// One session setup and what the controller should report for it. The word carries the closing
// quote because the test appends it to a prefix ending in the opening one: "[Environment] = '"
// plus "RDS'".
struct SessionRow {
  const char* name;
  std::vector<std::pair<std::string, std::string>> variables;
  SessionEnvironment environment;
  const char* word;
  const char* client;  // null: the host name
};

// Adding 0 leaves the count alone, so the returned total serves as a plain read.
unsigned VMwareReferences() {
  return ZkaSessionMixer::AddRefSessionVMware(nullptr, nullptr, 0);
}

class SessionTest : public ::testing::Test {
 protected:
  // The count belongs to ZkaSessionMixer, not to the fixture, so it is released in full on both
  // sides of a test. A reference left behind by one test would upset the exact counts expected in
  // the next.
  void SetUp() override { ZkaSessionMixer::ReleaseSessionVMware(nullptr, nullptr, UINT_MAX); }
  void TearDown() override { ZkaSessionMixer::ReleaseSessionVMware(nullptr, nullptr, UINT_MAX); }

  ScopedSessionEnvironment session;
};

TEST_F(SessionTest, EnvironmentAndClientNameFollowTheSession) {
  // CLIENTNAME appears in both the Citrix and the RDS row, so the expected environment has to
  // follow from the session id variables.
  const std::vector<SessionRow> sessions = {
      {"local", {}, SessionEnvironment::Local, "Local'", nullptr},
      {"Citrix",
       {{"CITRIX_SESSION_ID", "7"}, {"CLIENTNAME", "citrix-pc"}},
       SessionEnvironment::Citrix,
       "Citrix'",
       "citrix-pc"},
      {"RDS", {{"XRDP_SESSION", "4242"}, {"CLIENTNAME", "rdp-pc"}}, SessionEnvironment::RDS, "RDS'", "rdp-pc"},
      {"VMware", {{"ViewClient_Machine_Name", "view-pc"}}, SessionEnvironment::VMware, "VMware'", "view-pc"},
  };
  for (const SessionRow& row : sessions) {
    SCOPED_TRACE(row.name);
    // Without this, CITRIX_SESSION_ID from the earlier row would still be set when the RDS row
    // runs.
    session.Clear();
    for (const auto& [name, value] : row.variables) {
      session.Set(name, value);
    }
    // Declared before the controller so that it outlives it, since deletion can log too. Both end
    // with the loop body, which matters for the next row: a controller made while another lives
    // keeps a zeroed session record and would report Local.
    RecordingLogger logger(2);
    ControllerPtr controller(ButtonControllerFactory::CreateButtonController(&logger));
    ASSERT_NE(controller, nullptr);

    EXPECT_EQ(controller->GetEnvironment(), row.environment);
    EXPECT_TRUE(logger.Has(2, std::string("[Environment] = '") + row.word));

    const char16_t* client = nullptr;
    ASSERT_EQ(controller->GetClientName(&client), ButtonControllerResult::Success);
    // The local row sets no client variable, so the host name is expected. The check for an empty
    // string keeps the comparison below from passing on two empty names.
    const std::string expected = row.client != nullptr ? row.client : HostName();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Utf8OrNull(client), expected);
    EXPECT_TRUE(logger.Has(2, "[Client name] = '" + expected + "'"));
  }
}

TEST_F(SessionTest, InvalidClientSessionHasNoClientName) {
  session.Set("CTX_CLIENTNAME", "ctx-pc");
  session.Set("ViewClient_Machine_Name", "view-pc");  // Citrix and VMware at once
  RecordingLogger logger(2);
  ControllerPtr controller(ButtonControllerFactory::CreateButtonController(&logger));
  ASSERT_NE(controller, nullptr);

  EXPECT_EQ(controller->GetEnvironment(), SessionEnvironment::Invalid);
  EXPECT_TRUE(logger.Has(2, "[Environment] = 'Invalid'"));
  // A non-null start value makes it visible that the failing call leaves the output pointer alone.
  const char16_t* client = u"untouched";
  // Taken after creation, so that only what GetClientName logs is compared, not the controller's
  // startup records.
  const std::size_t records = logger.Size();
  EXPECT_EQ(controller->GetClientName(&client), ButtonControllerResult::Failed);
  EXPECT_EQ(Utf8OrNull(client), "untouched");
  EXPECT_THAT(logger.Messages(0, records), ElementsAre("Error: SysInfo returned invalid client session"));
}

TEST_F(SessionTest, ClientNameNeedsAnOutput) {
  RecordingLogger logger(2);
  ControllerPtr controller(ButtonControllerFactory::CreateButtonController(&logger));
  ASSERT_NE(controller, nullptr);
  const std::size_t records = logger.Size();
  EXPECT_EQ(controller->GetClientName(nullptr), ButtonControllerResult::InvalidArgument);
  EXPECT_THAT(logger.Messages(0, records), ElementsAre("Error: Invalid argument for clientName"));
}

// Follows the count through each step: 1 after the first controller, still 1 after the second is
// made and deleted, 0 once the first is gone, then 1 and 0 again for a third.
TEST_F(SessionTest, OnlyTheFirstControllerTakesTheVMwareReferenceAndItsDeletionGivesItBack) {
  session.Set("ViewClient_Machine_Name", "view-pc");
  RecordingLogger firstLogger(3);
  RecordingLogger secondLogger(3);
  ControllerPtr first(ButtonControllerFactory::CreateButtonController(&firstLogger));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(VMwareReferences(), 1U);
  EXPECT_TRUE(firstLogger.Has(3, "Calling ZkaSessionMixer::AddRefSessionVMware()"));
  EXPECT_TRUE(firstLogger.Has(2, "Session ref count after AddRefSessionVMware() = 1"));
  EXPECT_EQ(first->GetEnvironment(), SessionEnvironment::VMware);

  ControllerPtr second(ButtonControllerFactory::CreateButtonController(&secondLogger));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(VMwareReferences(), 1U) << "a controller made while another lives takes no reference";
  EXPECT_THAT(secondLogger.Messages(3), Not(Contains("Calling ZkaSessionMixer::AddRefSessionVMware()")));
  EXPECT_EQ(second->GetEnvironment(), SessionEnvironment::Local) << "its session record stays zeroed";

  // The second controller has to go while the first still holds the reference. In the other order
  // the count would already be 0 and could not show whether the second gave one back.
  second.reset();
  EXPECT_EQ(VMwareReferences(), 1U) << "the second controller holds no reference to give back";
  EXPECT_THAT(secondLogger.Messages(3), Not(Contains("Calling ZkaSessionMixer::ReleaseSessionVMware()")));

  first.reset();
  EXPECT_EQ(VMwareReferences(), 0U);
  EXPECT_TRUE(firstLogger.Has(3, "Calling ZkaSessionMixer::ReleaseSessionVMware()"));
  EXPECT_TRUE(firstLogger.Has(2, "Session ref count after ReleaseSessionVMware() = 0"));

  // With every controller gone, the next one collects the session information again.
  RecordingLogger thirdLogger(2);
  ControllerPtr third(ButtonControllerFactory::CreateButtonController(&thirdLogger));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(VMwareReferences(), 1U);
  EXPECT_EQ(third->GetEnvironment(), SessionEnvironment::VMware);
  third.reset();
  EXPECT_EQ(VMwareReferences(), 0U);
}

// The VMware variable is set, yet Local and a count of 0 are expected: without a logger the
// controller takes no reference, so its deletion has none to return.
TEST_F(SessionTest, WithoutLoggerNoSessionInformationIsCollected) {
  session.Set("ViewClient_Machine_Name", "view-pc");
  ControllerPtr controller(ButtonControllerFactory::CreateButtonController(nullptr));
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->GetEnvironment(), SessionEnvironment::Local);
  EXPECT_EQ(VMwareReferences(), 0U);
  controller.reset();
  EXPECT_EQ(VMwareReferences(), 0U);
}

}  // namespace
}  // namespace zeko_test
