// What LogSysInfo writes, and the process-wide VMware session reference count.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "SessionTestSupport.h"
#include "zkaaudiodev/ZkaAudioDev.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using zka_test::RecordingLogger;
using zka_test::ScopedSessionEnvironment;

_SSysInfo FilledInCitrixSession(ScopedSessionEnvironment& environment) {
  environment.Set("CITRIX_SESSION_ID", "9");
  environment.Set("CLIENTNAME", "log-pc");
  _SSysInfo sysInfo{};
  EXPECT_TRUE(ZkaSessionMixer::UpdateClients(&sysInfo, nullptr));
  return sysInfo;
}

TEST(ZkaLogSysInfo, WritesEnvironmentKindAndClientAsInfoRecords) {
  ScopedSessionEnvironment environment;
  _SSysInfo sysInfo = FilledInCitrixSession(environment);
  RecordingLogger logger(2);

  ASSERT_TRUE(ZkaSessionMixer::LogSysInfo(&sysInfo, &logger));

  ASSERT_FALSE(logger.Records().empty());
  for (const auto& record : logger.Records()) {
    EXPECT_EQ(record.level, 2);
    EXPECT_EQ(record.module, "ZkaAudioDev");
    EXPECT_EQ(record.className, "ZkaSessionMixer");
    EXPECT_EQ(record.functionName, "LogSysInfo");
  }
  const auto messages = logger.Texts();
  EXPECT_THAT(messages, Contains(HasSubstr("Environment = 1 (Citrix)")));
  EXPECT_THAT(messages, Contains(HasSubstr("Session kind = 0")));
  EXPECT_THAT(messages, Contains(HasSubstr("Client name = 'log-pc'")));
}

TEST(ZkaLogSysInfo, BelowInfoLevelWritesNothingYetSucceeds) {
  ScopedSessionEnvironment environment;
  _SSysInfo sysInfo = FilledInCitrixSession(environment);
  for (int level : {1, 0}) {
    RecordingLogger logger(level);
    EXPECT_TRUE(ZkaSessionMixer::LogSysInfo(&sysInfo, &logger)) << "level " << level;
    EXPECT_TRUE(logger.Records().empty()) << "level " << level;
  }
}

TEST(ZkaLogSysInfo, NeedsRecordAndLogger) {
  _SSysInfo sysInfo{};
  RecordingLogger logger(3);
  EXPECT_FALSE(ZkaSessionMixer::LogSysInfo(nullptr, &logger));
  EXPECT_TRUE(logger.Records().empty());
  EXPECT_FALSE(ZkaSessionMixer::LogSysInfo(&sysInfo, nullptr));
}

enum class Change { AddRef, Release };

struct CountStep {
  Change change;
  unsigned count;
  unsigned expected;
};

unsigned Apply(const CountStep& step, Zelcor::Capture::Internal::ILogger* logger) {
  return step.change == Change::AddRef ? ZkaSessionMixer::AddRefSessionVMware(nullptr, logger, step.count)
                                       : ZkaSessionMixer::ReleaseSessionVMware(nullptr, logger, step.count);
}

TEST(ZkaSessionReferences, CountNeverWrapsAndIsTraced) {
  ZkaSessionMixer::ReleaseSessionVMware(nullptr, nullptr, UINT_MAX);  // start from no references
  const std::vector<CountStep> steps = {
      {Change::AddRef, 1, 1},        {Change::AddRef, 2, 3},         {Change::Release, 1, 2},
      {Change::Release, 5, 0},       {Change::Release, 1, 0},        {Change::AddRef, UINT_MAX - 1, UINT_MAX - 1},
      {Change::AddRef, 7, UINT_MAX}, {Change::Release, UINT_MAX, 0},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    RecordingLogger logger(3);
    EXPECT_EQ(Apply(steps[i], &logger), steps[i].expected) << "step " << i;
    ASSERT_EQ(logger.Records().size(), 1U) << "step " << i;
    const auto records = logger.Records();
    const auto& record = records[0];
    EXPECT_EQ(record.level, 3);
    EXPECT_EQ(record.functionName, steps[i].change == Change::AddRef ? "AddRefSessionVMware" : "ReleaseSessionVMware");
    EXPECT_THAT(record.message, HasSubstr("= " + std::to_string(steps[i].expected)));
  }
}

TEST(ZkaSessionReferences, TraceRecordNeedsTraceLevel) {
  ZkaSessionMixer::ReleaseSessionVMware(nullptr, nullptr, UINT_MAX);
  RecordingLogger logger(2);
  EXPECT_EQ(ZkaSessionMixer::AddRefSessionVMware(nullptr, &logger, 1), 1U);
  EXPECT_EQ(ZkaSessionMixer::ReleaseSessionVMware(nullptr, &logger, 1), 0U);
  EXPECT_TRUE(logger.Records().empty());
}

TEST(ZkaSessionReferences, ConcurrentChangesAreNotLost) {
  ZkaSessionMixer::ReleaseSessionVMware(nullptr, nullptr, UINT_MAX);
  constexpr unsigned kThreads = 8;
  constexpr unsigned kPerThread = 2000;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (unsigned i = 0; i < kPerThread; ++i) {
        ZkaSessionMixer::AddRefSessionVMware(nullptr, nullptr, 1);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(ZkaSessionMixer::AddRefSessionVMware(nullptr, nullptr, 0), kThreads * kPerThread);
  EXPECT_EQ(ZkaSessionMixer::ReleaseSessionVMware(nullptr, nullptr, kThreads * kPerThread), 0U);
}

}  // namespace
