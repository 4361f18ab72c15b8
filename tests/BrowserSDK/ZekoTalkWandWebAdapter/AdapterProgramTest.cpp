// The adapter program as the browser sees it: frames in, frames out, over real pipes.
#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "AdapterProcess.h"

namespace {

// A request that is always answered at once, so that "nothing came for the request before it"
// is seen without waiting for a time-out.
void ExpectNextReplyIsProbe(AdapterProcess& adapter, std::uint32_t probeId) {
  Json::Value probe = Request(kActivate, 1);
  // The adapter returns members it does not know unchanged, so this number ties the reply to this
  // probe. It must not be 0: a stray Activate reply has no "probe" member, jsoncpp reads a missing
  // member as 0, and a probe of 0 would accept that reply.
  probe["probe"] = probeId;
  adapter.Send(probe);
  // ReceiveUntilType keeps the frames it passes on the way, so a late reply of another kind to the
  // previous request is still in the list for the loop below to reject.
  const std::vector<Json::Value> frames = adapter.ReceiveUntilType(kActivate + 1);
  // A fatal assertion in a helper leaves only the helper. The calling test runs on, marked as
  // failed.
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back()["probe"].asUInt(), probeId) << Compact(frames.back());
  for (const Json::Value& frame : frames) {
    EXPECT_TRUE(frame["type"].asInt() == kActivate + 1 || frame["type"].asInt() == kLogMessage) << Compact(frame);
  }
}

// Registers and waits for the reply, which comes once the controller has opened (with no
// simulator it opens all the same and finds no device), and for the info line that follows it.
// The frames up to and including the reply.
std::vector<Json::Value> Register(AdapterProcess& adapter, std::uint32_t senderId) {
  adapter.Send(Request(kGetControlDevice, senderId));
  std::vector<Json::Value> frames = adapter.ReceiveUntilType(kGetControlDevice + 1);
  // Exactly one more frame is taken here, so the info line must directly follow the reply. Left
  // unread, it would turn up in the next read of the caller and upset tests that count frames,
  // such as the shutdown test, which expects a single one.
  const Json::Value registered = adapter.Receive();
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the text begins with this prefix. The bracketed part after it is left open.
  EXPECT_EQ(registered["logMessage"].asString().rfind("New control device registered [", 0), 0u) << Compact(registered);
  return frames;
}

// Picks the log frames by their type and keeps their order of arrival.
std::vector<Json::Value> LogMessages(const std::vector<Json::Value>& frames) {
  std::vector<Json::Value> logs;
  for (const Json::Value& frame : frames) {
    if (frame["type"].asInt() == kLogMessage) {
      logs.push_back(frame);
    }
  }
  return logs;
}

// The adapter's own lines, without those of the controller library.
std::vector<Json::Value> AdapterLogMessages(const std::vector<Json::Value>& frames) {
  std::vector<Json::Value> logs;
  for (const Json::Value& log : LogMessages(frames)) {
    // The method text is a time stamp, a blank, then the dotted name. The leading blank and the
    // closing dot make the whole first part of that name match, not just a piece of a longer one.
    if (log["logMethod"].asString().find(" ZeKoTalkWandWebAdapter.") != std::string::npos) {
      logs.push_back(log);
    }
  }
  return logs;
}

// Both frames go out in one SendRaw call, so the second length prefix follows the first body
// directly. A reader that took too much or too little for the first frame would lose the second.
TEST(AdapterProgramTest, FramesBackToBackAreAnsweredInOrderAndUnknownMembersComeBack) {
  AdapterProcess adapter;
  Json::Value first = Request(kActivate, 3);
  first["correlation"] = "first";
  Json::Value second = Request(13330, 3);
  second["correlation"] = Json::Value(Json::objectValue);
  second["correlation"]["nested"] = 2;
  adapter.SendRaw([&] {
    std::string both;
    for (const Json::Value* request : {&first, &second}) {
      const std::string body = Compact(*request);
      // The prefix is four bytes in the machine's own byte order and counts the body only, not
      // itself.
      const auto length = static_cast<std::uint32_t>(body.size());
      both.append(reinterpret_cast<const char*>(&length), sizeof length);
      both += body;
    }
    return both;
  }());
  const Json::Value firstReply = adapter.Receive();
  const Json::Value secondReply = adapter.Receive();
  EXPECT_EQ(firstReply["type"].asInt(), 13399);
  EXPECT_EQ(firstReply["correlation"].asString(), "first");
  EXPECT_EQ(secondReply["type"].asInt(), 13331);
  EXPECT_EQ(secondReply["correlation"]["nested"].asInt(), 2);
  // Both requests name sender 3, but nothing was registered, so the reply carries the "no sender"
  // value instead.
  EXPECT_EQ(firstReply["senderId"].asUInt(), kNoSender) << "replies carry the registered sender id";
}

TEST(AdapterProgramTest, WithNoDeviceConnectedEveryDeviceCommandAnswersTheControllersOwnResult) {
  AdapterProcess adapter;  // no simulator: the controller opens, and its driver finds no device
  // The device commands are answered only once the controller is open, and the registration reply
  // is the sign of that.
  Register(adapter, 9);
  struct Case {
    std::int32_t request;
    std::int32_t reply;
    std::int32_t errorCode;
    const char* deviceName;  // null: no "deviceName" member
  };
  const Case cases[] = {
      {13398, 13399, 1, nullptr},  // Failed: the driver refused
      {13330, 13331, 1, nullptr},
      {13384, 13385, 1, nullptr},    // the preferred call failed, and ActivatePrevious is not tried
      {26452, 26453, 621, nullptr},  // the driver's "not connected", passed through
      {30341, 30342, 0, ""},         // nothing connected is no failure: an empty name
  };
  for (const Case& c : cases) {
    Json::Value request = Request(c.request, 9);
    // Every kind gets the member, not just the LED request, so that the check below can show for
    // each failure that the value 4 comes back untouched.
    request["newValue"] = 4;
    adapter.Send(request);
    const std::vector<Json::Value> frames = adapter.ReceiveUntilType(c.reply);
    const Json::Value& reply = frames.back();
    EXPECT_EQ(reply["type"].asInt(), c.reply) << c.request;
    EXPECT_EQ(reply["errorCode"].asInt(), c.errorCode) << c.request;
    EXPECT_EQ(reply.isMember("deviceName"), c.deviceName != nullptr) << c.request;
    if (c.deviceName != nullptr) {
      EXPECT_EQ(reply["deviceName"].asString(), c.deviceName);
    }
    EXPECT_EQ(reply["newValue"].asInt(), 4) << "newValue is rewritten only on success";
    // The log lines collected on the way to the reply would name the fallback method if it had
    // been tried, so their silence is the evidence.
    for (const Json::Value& log : LogMessages(frames)) {
      EXPECT_EQ(log["logMethod"].asString().find("ActivatePrevious"), std::string::npos) << Compact(log);
    }
  }
}

TEST(AdapterProgramTest, NoLogMessageReachesTheBrowserBeforeRegistrationAndTheRegistrationReplyCarriesTheVersion) {
  AdapterProcess adapter(Traced());
  adapter.Send(Request(kActivate, 1));
  // Takes the very next frame whatever it is. A log line sent ahead of the reply would land here
  // and fail the type check.
  Json::Value reply = adapter.Receive();
  EXPECT_EQ(reply["type"].asInt(), kActivate + 1) << "the error log lines must not be sent before registration";

  const std::vector<Json::Value> registration = Register(adapter, 77);
  const Json::Value& registered = registration.back();
  ASSERT_EQ(registered["type"].asInt(), kGetControlDevice + 1);
  EXPECT_EQ(registered["senderId"].asUInt(), 77u);
  EXPECT_EQ(registered["errorCode"].asInt(), 0);
  // The last frame is the reply itself, so with n frames exactly n - 1 must be log lines.
  EXPECT_EQ(LogMessages(registration).size(), registration.size() - 1) << "only log lines before the reply";
  adapter.Send(Request(kActivate, 1));
  const std::vector<Json::Value> frames = adapter.ReceiveUntilType(kActivate + 1);
  ASSERT_GE(frames.size(), 2u) << "log lines, then the reply";
  for (const Json::Value& frame : frames) {
    EXPECT_EQ(frame["senderId"].asUInt(), 77u) << "a reply carries the registered sender, not the request's";
  }
  EXPECT_EQ(frames.back()["type"].asInt(), kActivate + 1);

  // The trace log is read only after the adapter has ended, so that the counts below cover its
  // whole run.
  adapter.CloseInputAndDrain();
  EXPECT_EQ(adapter.WaitForExit(), 0);
  EXPECT_EQ(adapter.TraceLines("No Adapter URL received.").size(), 1u);
  const std::vector<std::string> versionLines = adapter.TraceLines("AdapterVersion: ");
  ASSERT_EQ(versionLines.size(), 1u);
  // jsoncpp writes object members sorted by name, which is why the build number stands before the
  // major one.
  EXPECT_NE(versionLines[0].find("\"adapterVersion\":{\"build\":3,\"major\":1,\"minor\":0,\"patch\":0}"),
            std::string::npos)
      << versionLines[0];
  // Compares the trace with what the browser received, so that the two cannot report different
  // versions.
  EXPECT_NE(versionLines[0].find("\"adapterVersion\":" + Compact(registered["adapterVersion"])), std::string::npos)
      << Compact(registered);
}

TEST(AdapterProgramTest, LogMessagesCarryHeaderBodyAndSizeAsFormatted) {
  AdapterProcess adapter;
  Register(adapter, 5);
  adapter.Send(Request(kActivate, 5));
  const std::vector<Json::Value> logs = AdapterLogMessages(adapter.ReceiveUntilType(kActivate + 1));
  // At the level in force after registration only the error line is sent. Lines of the controller
  // library are filtered out first, as their number is not the adapter's to decide.
  ASSERT_EQ(logs.size(), 1u);
  const Json::Value& log = logs[0];
  EXPECT_EQ(log["logLevel"].asInt(), 0);
  EXPECT_EQ(log["logError"].asInt(), 1) << "no device connected: the controller's Failed";
  EXPECT_EQ(log["senderId"].asUInt(), 5u);
  // The two raw strings join into one pattern: date, time with milliseconds, one blank, then the
  // dotted name. regex_match must cover the whole text, so additions at either end fail too.
  EXPECT_TRUE(std::regex_match(log["logMethod"].asString(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )"
                                          R"(ZeKoTalkWandWebAdapter\.ZekoTalkWandWebAdapterApp\.Activate)")))
      << log["logMethod"].asString();
  const std::string body = log["logMessage"].asString();
  EXPECT_TRUE(std::regex_match(body, std::regex(R"(Failed to activate control device\. \[\d+\])"))) << body;
  // The size counts the bytes of the text after JSON decoding, without header or terminator.
  EXPECT_EQ(log["logMessageSize"].asUInt(), body.size());
  // getMemberNames returns the names sorted, so comparing with a sorted list checks the exact set:
  // a missing or an extra member fails.
  EXPECT_EQ(log.getMemberNames(), (std::vector<std::string>{"logError", "logLevel", "logMessage", "logMessageSize",
                                                            "logMethod", "senderId", "type"}));
}

TEST(AdapterProgramTest, TheLogLevelRequestDecidesWhichLinesReachTheBrowser) {
  AdapterProcess adapter;
  Register(adapter, 5);
  // What one step lets through, one flag per severity: the warning is level 1, the request trace
  // level 3, the device error level 0. A line is sent when its level is not above the current one.
  struct Seen {
    bool invalidLevelWarning;
    bool requestTrace;
    bool deviceError;
    bool operator==(const Seen&) const = default;
  };
  // Sends the level request, then two activations: the first closes the level request's
  // lines, the second shows what the level now lets through.
  auto apply = [&](std::optional<std::int32_t> level) {
    Json::Value request = Request(kLogLevel, 5);
    // Without a value the member is left out altogether, which the adapter treats differently from
    // an invalid number: it sets level 0 and gives no warning.
    if (level) {
      request["logLevel"] = *level;
    }
    adapter.Send(request);
    adapter.Send(Request(kActivate, 5));
    const std::vector<Json::Value> levelFrames = adapter.ReceiveUntilType(kActivate + 1);
    adapter.Send(Request(kActivate, 5));
    const std::vector<Json::Value> frames = adapter.ReceiveUntilType(kActivate + 1);
    Seen seen{false, false, false};
    for (const Json::Value& log : AdapterLogMessages(levelFrames)) {
      // Only level 1 lines are looked at. Any warning the adapter gives here must be the one about
      // the level, so the text is an expectation and not a filter.
      if (log["logLevel"].asInt() == 1) {
        EXPECT_EQ(log["logMessage"].asString().rfind("Invalid LogLevel parameter was received. [", 0), 0u);
        EXPECT_NE(log["logMethod"].asString().find(".ZekoTalkWandWebAdapterApp.HandleJsonData"), std::string::npos);
        seen.invalidLevelWarning = true;
      }
    }
    for (const Json::Value& log : AdapterLogMessages(frames)) {
      const std::string text = log["logMessage"].asString();
      // The flags gather over all lines of the second activation, so the order of the trace and
      // error lines does not matter.
      seen.requestTrace |= log["logLevel"].asInt() == 3 && text.rfind("ENTER [", 0) == 0;
      seen.deviceError |= log["logLevel"].asInt() == 0 && text.rfind("Failed to activate control device. [", 0) == 0;
    }
    return seen;
  };
  struct Step {
    std::optional<std::int32_t> level;
    Seen expected;
  };
  // The steps build on each other, as a refused level leaves the previous one in force. After 3,
  // the refused 4 gives a warning (1 is within 3) and the request trace still shows. After 0, the
  // same 4 is refused silently, because 1 is above 0. Inserting or moving a step changes what the
  // later ones must expect.
  const Step steps[] = {
      {2, {false, false, true}},
      {3, {false, true, true}},
      {4, {true, true, true}},  // refused: stays at 3
      {0, {false, false, true}},
      {4, {false, false, true}},  // refused, and the warning is below level 0
      {1, {false, false, true}},
      {4, {true, false, true}},
      {std::nullopt, {false, false, true}},  // no "logLevel" means 0 ...
      {-1, {false, false, true}},            // ... which the unsent warning confirms
      {2, {false, false, true}},
      {-1, {true, false, true}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.level ? std::to_string(*step.level) : "missing");
    EXPECT_EQ(apply(step.level), step.expected);
  }
}

TEST(AdapterProgramTest, UnreadableFramesAndRequestsAreLoggedAndDroppedWithoutAReply) {
  AdapterProcess adapter(Traced());
  const std::string kTooDeep(1020, '[');
  // Exactly as long as the longest frame the adapter accepts, so it reaches the parser instead of
  // being dropped for its length. Both strings must outlive the table below, which keeps only
  // pointers into them.
  const std::string kTooDeepAtTheBound(64 * 1024, '[');
  struct Case {
    const char* body;
    const char* traceText;
  };
  const Case cases[] = {
      {"", "Failed to parse read buffer."},
      {"{\"type\": ", "Failed to parse read buffer."},
      {"[1, 2]", "not a JSON object"},
      {"13398", "not a JSON object"},
      {"{\"type\": \"13398\", \"senderId\": 1}", "\"type\" is not an integer"},
      {"{\"type\": 1e12, \"senderId\": 1}", "\"type\" is not an integer"},
      {"{\"type\": 13398, \"senderId\": -4}", "\"senderId\" is not an unsigned"},
      {"{\"type\": 13398, \"senderId\": [1]}", "\"senderId\" is not an unsigned"},
      {"{\"type\": 13398, \"senderId\": 4294967296}", "\"senderId\" is not an unsigned"},
      {"{\"type\": 39030, \"senderId\": 1, \"logLevel\": \"3\"}", "\"logLevel\" is not an integer"},
      {"{\"type\": 39030, \"senderId\": 1, \"logLevel\": {}}", "\"logLevel\" is not an integer"},
      {"{\"type\": 4711, \"senderId\": 1}", "Unknown request type"},
      {"{\"senderId\": 1}", "Unknown request type"},
      // Nesting beyond the reader's stack limit makes it throw; the thread must live on.
      {kTooDeep.c_str(), "Failed to parse read buffer."},
      {kTooDeepAtTheBound.c_str(), "Failed to parse read buffer."},
      // Names cut at a NUL would forge reply members: two "errorCode" and two "type".
      {R"({"type":26452,"newValue":99,"errorCode\u0000":0,"type\u0000":13398})", "Failed to parse read buffer."},
      {R"({"type":13398,"senderId":1,"nested":{"a\u0000":1,"a":2}})", "Failed to parse read buffer."},
      // Text that is no UTF-8 would come back rewritten.
      {"{\"type\":13398,\"senderId\":1,\"text\":\"\xc3"
       "A\xe2\x82"
       "BC\"}",
       "Failed to parse read buffer."},
      {"{\"type\":13398,\"senderId\":1,\"\xff\":1}", "Failed to parse read buffer."},
      {R"({"type":13398,"senderId":1,"text":"\udc00"})", "Failed to parse read buffer."},
  };
  std::uint32_t probe = 100;
  for (const Case& c : cases) {
    adapter.SendFrame(c.body);
    // One probe after each bad frame shows both that no reply came for it and that the reading
    // thread is still in step with the stream.
    ExpectNextReplyIsProbe(adapter, ++probe);
  }
  adapter.CloseInputAndDrain();
  ASSERT_EQ(adapter.WaitForExit(), 0);
  // Several cases share a trace text, so the expected number of lines is counted from the table.
  // "not a JSON object" is named by two cases, for example, and must be found exactly twice. New
  // cases need no change here.
  std::map<std::string, std::size_t> expected;
  for (const Case& c : cases) {
    ++expected[c.traceText];
  }
  for (const auto& [text, count] : expected) {
    EXPECT_EQ(adapter.TraceLines(text).size(), count) << text;
  }
  // A parse failure is logged with error number 0, also where the reader threw.
  for (const std::string& line : adapter.TraceLines("Failed to parse read buffer.")) {
    EXPECT_NE(line.find(" ERR 0 "), std::string::npos) << line;
  }
}

TEST(AdapterProgramTest, EveryReplyCarriesExactlyTheRequestsMembersAndThoseItsKindAdds) {
  AdapterProcess adapter;
  struct Case {
    std::int32_t request;
    std::set<std::string> added;
  };
  // The registration comes first: the others are answered only once the controller is open.
  const Case cases[] = {
      {kGetControlDevice, {"errorCode", "adapterVersion"}},
      {kActivate, {"errorCode"}},
      {kDeactivate, {"errorCode"}},
      {kActivatePreferred, {"errorCode"}},
      {kSetLedState, {"errorCode"}},
      {kGetDeviceName, {"errorCode", "deviceName"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Json::Value request = Request(c.request, 5);
    request["correlation"] = "c";
    // The length is given explicitly because a string built from the bare literal would end at the
    // NUL.
    request["text\x01"] = std::string("a\0b", 3);  // NUL inside a value comes back whole
    if (c.request == kSetLedState) {
      request["newValue"] = 3;
    }
    adapter.Send(request);
    const std::vector<Json::Value> frames = adapter.ReceiveUntilType(c.request + 1);
    ASSERT_FALSE(frames.empty());
    const Json::Value& reply = frames.back();
    // Starts from the members the kind adds and joins those of the request. Comparing sets then
    // fails for a lost member as well as for one the adapter invents.
    std::set<std::string> expected(c.added);
    for (const std::string& name : request.getMemberNames()) {
      expected.insert(name);
    }
    const std::vector<std::string> names = reply.getMemberNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected) << Compact(reply);
    EXPECT_EQ(reply["text\x01"].asString(), std::string("a\0b", 3));
  }
}

// The request with its member filled up so that its body on the wire is exactly size bytes.
Json::Value WithBodySize(Json::Value request, const std::string& member, const std::string& prefix, std::size_t size) {
  request[member] = prefix;
  // Measures the body with only the prefix in place. Each filler character needs no JSON escape
  // and so adds exactly one byte: from 100 bytes to 1025 the loop appends 925. The size asked for
  // must be at least the bare size, or nothing is appended and the check at the end fails.
  const std::size_t bare = Compact(request).size();
  EXPECT_LE(bare, size);
  // Letters and digits only: no "_" or "." that would move the version the update reads from a URL.
  static const std::string kToken = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-";
  std::string filled = prefix;
  for (std::size_t i = bare; i < size; ++i) {
    filled += kToken[i % kToken.size()];
  }
  request[member] = filled;
  EXPECT_EQ(Compact(request).size(), size);
  return request;
}

// The longest body the adapter still reads, prefix not counted: 65536 bytes are answered, 65537
// are dropped.
constexpr std::size_t kFrameBound = 64 * 1024;

TEST(AdapterProgramTest, RequestsUpToTheFrameBoundAreAnsweredAndLongerOnesDroppedWithTheNextStillAnswered) {
  AdapterProcess adapter(Traced());
  struct Case {
    std::int32_t kind;
    std::size_t bodySize;
    bool answered;
  };
  const Case cases[] = {
      {kActivate, 1025, true},  // one byte past the old input buffer
      {kGetDeviceName, 4000, true},
      {kSetLedState, 60000, true},
      {kDeactivate, kFrameBound, true},
      {kActivate, kFrameBound + 1, false},
      {kActivatePreferred, 1024 * 1024, false},
  };
  std::uint32_t probe = 0;
  std::size_t dropped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " with a body of " + std::to_string(c.bodySize));
    Json::Value request = Request(c.kind, 1);
    request["newValue"] = 3;
    // The padding has to come last, since any member added afterwards would change the size just
    // reached.
    request = WithBodySize(request, "padding", "", c.bodySize);
    adapter.Send(request);
    if (c.answered) {
      const std::vector<Json::Value> frames = adapter.ReceiveUntilType(c.kind + 1);
      ASSERT_EQ(frames.size(), 1u) << "no sender is registered, so nothing but the reply";
      EXPECT_EQ(frames[0]["padding"].asString().size(), request["padding"].asString().size());
      // Compared inside EXPECT_TRUE, which on failure prints the expression and not two texts of
      // up to 64 KiB.
      EXPECT_TRUE(frames[0]["padding"] == request["padding"]);
    } else {
      ++dropped;
    }
    // After a dropped frame this also shows that its whole body was consumed. Bytes left in the
    // pipe would be taken for the next length prefix and the probe would never be answered.
    ExpectNextReplyIsProbe(adapter, ++probe);
  }
  adapter.CloseInputAndDrain();
  ASSERT_EQ(adapter.WaitForExit(), 0);
  const std::vector<std::string> drops = adapter.TraceLines("Input frame too long, discarded.");
  ASSERT_EQ(drops.size(), dropped);
  // The first drop is the body one byte over the bound, and the error number in its line is the
  // length announced, 65537.
  EXPECT_NE(drops[0].find(" ERR " + std::to_string(kFrameBound + 1) + " "), std::string::npos) << drops[0];
  // A frame that is too long never gets as far as the parser.
  EXPECT_TRUE(adapter.TraceLines("Failed to parse read buffer.").empty());
}

// A signed package URL carries long tokens. Its version is not newer than the adapter's own, so
// the run it starts ends without a download.
class LongPackageUrl : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LongPackageUrl, ReachesTheUpdateRunAndTheRegistrationIsAnswered) {
  // The parameter is the size of the whole registration body, and the signature in the URL is
  // filled up to reach it.
  AdapterProcess adapter;
  Json::Value registration =
      WithBodySize(Request(kGetControlDevice, 6), "adapterURL",
                   "https://updates.example.org/ZelcorTalkWandWebAdapterSetup_1.0.0.0.run?signature=", GetParam());
  adapter.Send(registration);
  // The reply waits for the controller, so the run's lines may come before or after it.
  std::optional<Json::Value> reply;
  bool versionRead = false;
  bool upToDate = false;
  adapter.ReceiveUntil([&](const Json::Value& frame) {
    // On frames that are not log lines the member is missing and reads as an empty text, which
    // matches neither prefix.
    const std::string text = frame["logMessage"].asString();
    if (frame["type"].asInt() == kGetControlDevice + 1) {
      reply = frame;
    }
    versionRead =
        versionRead || text.rfind("Adapter package URL version received from Extension is: 1.0.0.0 [", 0) == 0;
    upToDate = upToDate || text.rfind("Adapter is up to date. [", 0) == 0;
    // Stops only when both have been seen, in either order. Whether the version line came is not
    // part of the condition but is checked afterwards, so its absence shows as a plain failure and
    // not as a wait for the guard time.
    return reply && upToDate;
  });
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["adapterURL"].asString().size(), registration["adapterURL"].asString().size());
  EXPECT_TRUE((*reply)["adapterURL"] == registration["adapterURL"]);
  EXPECT_EQ((*reply)["errorCode"].asInt(), 0);
  EXPECT_TRUE(versionRead);
  // Reading to the end of the output also covers frames sent during shutdown, so a late
  // notification would be noticed.
  for (const Json::Value& frame : adapter.CloseInputAndDrain()) {
    EXPECT_NE(frame["type"].asInt(), kNotification) << Compact(frame);
  }
  EXPECT_EQ(adapter.WaitForExit(), 0);
}

// The last value makes the registration exactly as long as the frame bound allows.
INSTANTIATE_TEST_SUITE_P(BodySizes, LongPackageUrl, ::testing::Values(4000, 60000, kFrameBound));

TEST(AdapterProgramTest, RepliesLongerThanTheOldFrameBufferArriveWhole) {
  AdapterProcess adapter;
  Json::Value request = Request(kActivate, 1);
  // Short on the wire, long once rendered with indentation: many small members.
  for (int i = 0; i < 100; ++i) {
    // The members m0 to m9 take 7 bytes each with their comma and m10 to m99 take 9, about 880
    // together. That stays below 1024 on the wire, while line breaks and indentation push the
    // styled form past 1020.
    request["m" + std::to_string(i)] = i;
  }
  adapter.Send(request);
  const Json::Value reply = adapter.Receive();
  EXPECT_EQ(reply["m99"].asInt(), 99);
  EXPECT_LT(Compact(request).size(), 1024u);
  EXPECT_GT(reply.toStyledString().size(), 1020u);
}

class StrayBytesAtEnd : public ::testing::TestWithParam<int> {};

// One to three bytes are fewer than the four of a length prefix, so no frame ever begins. End of
// input at that point counts as a normal close: no frame goes out and the exit status is 0.
TEST_P(StrayBytesAtEnd, EndTheAdapterAsAClosedPort) {
  AdapterProcess adapter(Traced());
  adapter.SendRaw(std::string(static_cast<std::size_t>(GetParam()), '\x01'));
  const std::vector<Json::Value> frames = adapter.CloseInputAndDrain();
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(adapter.WaitForExit(), 0);
  EXPECT_EQ(adapter.TraceLines("COMMENT Port closed. Closing application.").size(), 1u);
  EXPECT_EQ(adapter.TraceLines("FUNC Exit ExitInstance.").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(OneToThree, StrayBytesAtEnd, ::testing::Values(1, 2, 3));

TEST(AdapterProgramTest, AFrameCutShortByEndOfInputIsDroppedAndTheAdapterCloses) {
  AdapterProcess adapter(Traced());
  // Announces 40 bytes, of which only the 8 of the unfinished member follow before the input ends.
  const std::uint32_t length = 40;
  adapter.SendRaw(std::string(reinterpret_cast<const char*>(&length), sizeof length) + "{\"type\":");
  EXPECT_TRUE(adapter.CloseInputAndDrain().empty());
  EXPECT_EQ(adapter.WaitForExit(), 0);
  EXPECT_EQ(adapter.TraceLines("Port closed. Closing application.").size(), 1u);
  // The partial body is not even logged as input, so it was given up before any parsing.
  EXPECT_TRUE(adapter.TraceLines("StdInputJson").empty());
}

TEST(AdapterProgramTest, ShutdownRunsInOrderAndMessagesAfterTheCloseGoToTheTraceLog) {
  AdapterProcess adapter(Traced());
  Register(adapter, 8);
  // Once the probe is answered, nothing of the earlier requests is still on its way, and the
  // frames read after the close belong to the shutdown alone.
  ExpectNextReplyIsProbe(adapter, 1);
  const std::vector<Json::Value> frames = adapter.CloseInputAndDrain();
  EXPECT_EQ(adapter.WaitForExit(), 0);
  // The port-closed error line is the last message the browser may still get.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames[0]["logMessage"].asString().find("Port closed. Closing application."), std::string::npos);

  const std::string log = adapter.TraceLog();
  std::size_t at = 0;
  // Each search starts where the previous step was found. Other lines may stand between two steps,
  // but a step logged too early is not found and fails the test.
  for (const char* step :
       {"Port closed. Closing application.", "FUNC ExitInstance", "COMMENT Close ButtonController and stop thread.",
        "FUNC Exit closeButtonController.", "FUNC Exit ButtonControllerThreadProc.", "COMMENT Stop pipe thread.",
        "FUNC StopPipeThread", "FUNC Exit PipeThread.", "COMMENT Stop input thread.", "COMMENT Stopped all threads...",
        "FUNC Exit ExitInstance."}) {
    const std::size_t found = log.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " missing or out of order in:\n" << log;
    at = found;
  }
}

TEST(AdapterProgramTest, StandardOutputCarriesNothingButFramesEvenWhenTheTraceLogEchoes) {
  AdapterProcess::Options options = Traced();
  options.echoTraceToStandardError = true;
  AdapterProcess adapter(options);
  Register(adapter, 2);
  ExpectNextReplyIsProbe(adapter, 1);
  // Anything else printed on standard output would be read as a length prefix or body and break
  // the framing, so reading each frame to the end is itself the check.
  for (const Json::Value& frame : adapter.CloseInputAndDrain()) {
    EXPECT_TRUE(frame.isObject());
  }
  EXPECT_EQ(adapter.WaitForExit(), 0);
  EXPECT_NE(adapter.StandardError().find("COMMENT Initialized logging."), std::string::npos)
      << "the trace went to standard error, and the frames above stayed intact";
}

// Copies the built program (with its libraries) into the adapter's folder and changes the copy.
std::filesystem::path PatchedCopy(const std::filesystem::path& folder, const std::function<void(std::string&)>& patch) {
  // The patch works on the whole file as one string. The inner block closes the input stream
  // before the file is rewritten, and the temporary output stream closes at the end of its
  // statement, so the copy is complete when its path is returned.
  const std::filesystem::path copy = AdapterProcess::CopyProgramTo(folder);
  std::string bytes;
  {
    std::ifstream in(copy, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    bytes = content.str();
  }
  patch(bytes);
  std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
  return copy;
}

// Replaces every occurrence, goes on behind each replacement and returns how many there were. The
// search text must not be empty, as it would then match everywhere. In a program file both texts
// must have the same length, or everything behind the change moves to other offsets.
std::size_t ReplaceAll(std::string& bytes, const std::string& from, const std::string& to) {
  std::size_t count = 0;
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
    bytes.replace(at, from.size(), to);
    ++count;
  }
  return count;
}

// Runs the program (its ini beside it), registers once and returns its trace log.
std::string RegisterOnceAndReadTraceLog(const std::filesystem::path& program) {
  AdapterProcess::Options options = Traced();
  options.program = program;
  AdapterProcess adapter(options);
  Register(adapter, 3);
  ExpectNextReplyIsProbe(adapter, 1);
  // The log is complete only after the adapter has ended, so closing, waiting and reading must
  // stay in this order.
  adapter.CloseInputAndDrain();
  EXPECT_EQ(adapter.WaitForExit(), 0);
  // With a program given in the options, the log is written beside that program, so it is looked
  // for there.
  std::ifstream logFile(program.parent_path() / "ZelcorTalkWandWebAdapter.log");
  std::stringstream text;
  text << logFile.rdbuf();
  return text.str();
}

TEST(AdapterProgramTest, TheVersionComesFromTheRecordInTheProgramFileItself) {
  const testsupport::TempFolder copyFolder("adapter-version");
  const std::filesystem::path& folder = copyFolder.Path();
  const std::filesystem::path program = PatchedCopy(folder, [](std::string& bytes) {
    // signature, structure version, then the file version words 1.0 / 3.0 become 2.5 / 70000.9;
    // the build number keeps only 16 bits, so 70000 is reported as 4464.
    const std::uint32_t before[] = {0xFEEF04BD, 0x00010000, 0x00010000, 0x00030000};
    // Each word holds two numbers of 16 bits, the first in the upper half. 0x00020005 is 2.5, and
    // 0x11700009 is 4464.9, since 70000 - 65536 = 4464 = 0x1170.
    const std::uint32_t after[] = {0xFEEF04BD, 0x00010000, 0x00020005, 0x11700009};
    // Requires at least one hit, so that a build whose record looks different fails here and not
    // later with a puzzling version. The assertion leaves only the lambda; the copy is still
    // written and run.
    ASSERT_GE(ReplaceAll(bytes, std::string(reinterpret_cast<const char*>(before), sizeof before),
                         std::string(reinterpret_cast<const char*>(after), sizeof after)),
              1u);
  });
  {
    const std::string log = RegisterOnceAndReadTraceLog(program);
    EXPECT_NE(log.find("COMMENT Adapter version: 2.5.4464.9"), std::string::npos) << log;
    EXPECT_NE(log.find("\"adapterVersion\":{\"build\":4464,\"major\":2,\"minor\":5,\"patch\":9}"), std::string::npos);
  }
}

TEST(AdapterProgramTest, WithoutAVersionRecordTheVersionStaysZeroAndRegistrationTriesAgain) {
  const testsupport::TempFolder copyFolder("adapter-noversion");
  const std::filesystem::path& folder = copyFolder.Path();
  const std::filesystem::path program = PatchedCopy(folder, [](std::string& bytes) {
    // Renames the section so that it is no longer found by its name. Both texts are 11 bytes with
    // their NULs, hence the explicit lengths, and nothing else in the file moves.
    ASSERT_GE(ReplaceAll(bytes, std::string(".zkversion\0", 11), std::string(".zkvoid\0\0\0\0", 11)), 1u);
  });
  {
    const std::string log = RegisterOnceAndReadTraceLog(program);
    std::size_t failures = 0;
    // Counts the occurrences by searching again one character behind each hit.
    for (std::size_t at = log.find("ERR 1813 Error in GetFileVersionInfoSize"); at != std::string::npos;
         at = log.find("ERR 1813 Error in GetFileVersionInfoSize", at + 1)) {
      ++failures;
    }
    EXPECT_EQ(failures, 2u) << "once at start-up, once more for the registration\n" << log;
    EXPECT_NE(log.find("\"adapterVersion\":{\"build\":0,\"major\":0,\"minor\":0,\"patch\":0}"), std::string::npos);
  }
}

TEST(AdapterProgramTest, WithAnUnreadableStandardInputStartUpFailsAndTheAdapterEnds) {
  AdapterProcess::Options options = Traced();
  options.unreadableStandardInput = true;
  AdapterProcess adapter(options);
  EXPECT_TRUE(adapter.CloseInputAndDrain().empty());
  // A failed start-up also ends with status 0, so only the trace log tells it from a normal run.
  EXPECT_EQ(adapter.WaitForExit(), 0);
  const std::vector<std::string> errors = adapter.TraceLines("ERR 9 Bad file descriptor");
  EXPECT_EQ(errors.size(), 1u) << adapter.TraceLog();
  // The line that marks a completed start-up must be missing, which shows that it was left early.
  EXPECT_TRUE(adapter.TraceLines("Exit InitInstance.").empty());
  EXPECT_EQ(adapter.TraceLines("Failed to queue requested data").size(), 1u) << "no queue for the wake-up record";
  EXPECT_TRUE(adapter.TraceLines("Waiting to stop").empty()) << "no thread ran, nothing to wait for";
}

}  // namespace
