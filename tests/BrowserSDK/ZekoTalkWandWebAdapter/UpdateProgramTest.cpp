// The update run of the real adapter program, started by the registration: what the browser sees.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "AdapterProcess.h"
#include "Eventually.h"
#include "LoopbackServer.h"

namespace {

bool IsLogLine(const Json::Value& frame, const std::string& text) {
  return frame["type"].asInt() == kLogMessage && frame["logMessage"].asString().rfind(text + " [", 0) == 0;
}

// The adapter from a copy, with its data folder in the test's temporary folder and started in
// another folder than its own.
class UpdateProgram : public testing::Test {
 protected:
  AdapterProcess::Options Options() {
    AdapterProcess::Options options;
    options.program = AdapterProcess::CopyProgramTo(folder_ / "program");
    options.environment["XDG_DATA_HOME"] = (folder_ / "share").string();
    options.environment["LC_ALL"] = "C";
    options.workingDirectory = folder_.Path();
    return options;
  }
  static Json::Value Registration(const std::string& url) {
    Json::Value request = Request(kGetControlDevice, 7);
    request["adapterURL"] = url;
    return request;
  }

  testsupport::TempFolder folder_{"zk-update-program"};
};

TEST_F(UpdateProgram, AConfigBesideTheProgramMarkingACentralDeploymentOnlyWarns) {
  AdapterProcess::Options options = Options();
  std::ofstream(options.program.parent_path() / "AdapterAutoUpdate.cfg") << "AdminSetup = 1\n";
  AdapterProcess adapter(options);
  adapter.Send(Registration("https://updates.example.org/ZelcorTalkWandWebAdapterSetup_99.0.0.0.run"));
  const std::vector<Json::Value> frames = adapter.ReceiveUntil([](const Json::Value& frame) {
    return IsLogLine(frame,
                     "Adapter auto-update is not possible due to 'Central Deployment' installation of the Adapter.");
  });
  EXPECT_EQ(frames.back()["logLevel"].asInt(), 1);
  EXPECT_NE(frames.back()["logMethod"].asString().find(" ZeKoTalkWandWebAdapter.ZeKoTalkWandWebAdapter.DoUpdate"),
            std::string::npos)
      << Compact(frames.back());
  for (const Json::Value& frame : adapter.CloseInputAndDrain()) {
    EXPECT_FALSE(IsLogLine(frame, "Checking for outdated Adapter packages.")) << Compact(frame);
    EXPECT_NE(frame["type"].asInt(), kNotification) << Compact(frame);
  }
}

TEST_F(UpdateProgram, AFailedRunNotifiesTheUser) {
  AdapterProcess adapter(Options());
  // A newer version, but no file name to download to.
  adapter.Send(Registration("ZelcorTalkWandWebAdapterSetup_99.0.0.0.run"));
  const std::vector<Json::Value> frames =
      adapter.ReceiveUntil([](const Json::Value& frame) { return frame["type"].asInt() == kNotification; });
  const Json::Value& notification = frames.back();
  EXPECT_EQ(notification["senderId"].asUInt(), 7u);
  EXPECT_EQ(notification["title"].asString(), "Zelcor TalkWand Web Adapter");
  EXPECT_EQ(notification["text"].asString(), "Upgrading Zelcor TalkWand Web Adapter failed.");
  EXPECT_EQ(notification.getMemberNames().size(), 4u) << Compact(notification);
  bool reported = false;
  for (const Json::Value& frame : frames) {
    reported =
        reported || IsLogLine(frame, "The file name of the Adapter package URL received from Extension is empty.");
  }
  EXPECT_TRUE(reported);
}

TEST_F(UpdateProgram, ClosingThePortEndsAStalledDownloadWithoutANotification) {
  testsupport::LoopbackServer server;
  ASSERT_TRUE(server.Valid());
  server.ServeStall("/ZelcorTalkWandWebAdapterSetup_99.0.0.0.run", 100000, 1);
  AdapterProcess::Options options = Options();
  options.traceLog = true;
  AdapterProcess adapter(options);
  const std::string url = server.Url("/ZelcorTalkWandWebAdapterSetup_99.0.0.0.run");
  adapter.Send(Registration(url));
  adapter.ReceiveUntil([&](const Json::Value& frame) {
    return frame["logMessage"].asString().rfind("Downloading " + url + " to ", 0) == 0;
  });
  ASSERT_TRUE(Eventually([&] { return server.RequestedPaths().size() == 1; }));

  for (const Json::Value& frame : adapter.CloseInputAndDrain()) {
    EXPECT_NE(frame["type"].asInt(), kNotification) << Compact(frame);
  }
  EXPECT_EQ(adapter.WaitForExit(), 0);
  // The run ended within the exit's wait rather than being left behind. (The trace log of a copy
  // is written beside it.)
  std::ifstream log(options.program.parent_path() / "ZelcorTalkWandWebAdapter.log");
  std::stringstream trace;
  trace << log.rdbuf();
  EXPECT_NE(trace.str().find("COMMENT Auto-update completed."), std::string::npos);
}

}  // namespace
