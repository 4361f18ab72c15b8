// The pieces of the driver-simulator wire that guard against what a peer may send.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "devicesim_protocol/LineReader.h"
#include "devicesim_protocol/UnixSocket.h"
#include "devicesim_protocol/WireCodec.h"

namespace {

using Lines = std::vector<std::string>;

Lines FeedInPieces(devicesim::LineReader& reader, const std::vector<std::string>& pieces) {
  Lines lines;
  for (const std::string& piece : pieces) {
    reader.Feed(piece.data(), piece.size(), lines);
  }
  return lines;
}

TEST(LineReaderTest, SplitsLinesAcrossPiecesAndDropsOverlongOnesWhole) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    Lines expected;
  };
  const std::vector<Case> cases{
      {"one piece", {"a\nb\n"}, {"a", "b"}},
      {"split inside a line", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
      {"carriage returns and empty lines", {"a\r\n\n\r\n"}, {"a", "", ""}},
      {"no newline yet", {"abc"}, {}},
      {"exactly the limit", {"12345678\n"}, {"12345678"}},
      {"over the limit, then a good line", {"123456789\nok\n"}, {"ok"}},
      {"over the limit across pieces", {"12345", "6789", "0123\nok\n"}, {"ok"}},
      {"over the limit with no end yet", {"1234567890", "12\n", "x\n"}, {"x"}},
  };
  for (const Case& c : cases) {
    devicesim::LineReader reader(8);
    EXPECT_EQ(FeedInPieces(reader, c.pieces), c.expected) << c.what;
  }
}

TEST(LineReaderTest, ResetForgetsAHalfLine) {
  devicesim::LineReader reader(8);
  Lines lines = FeedInPieces(reader, {"half"});
  reader.Reset();
  reader.Feed("new\n", 4, lines);
  EXPECT_EQ(lines, Lines{"new"});
}

TEST(WireCodecTest, OnlyOneObjectPerLineIsAMessage) {
  devicesim::WireCodec codec;
  const std::vector<std::pair<std::string, bool>> cases{
      {R"({"event":"button","code":6})", true},
      {"{}", true},
      {"", false},
      {"[1]", false},
      {"7", false},
      {"\"text\"", false},
      {"{", false},
      {"{} {}", false},
      {"{}x", false},
      {"{\"a\":1,}", false},
      {"// comment\n{}", false},
      {std::string(10000, '[') + std::string(10000, ']'), false},
      {"{\"a\":" + std::string(100, '{') + std::string(100, '}') + "}", false},
      {std::string("{\"a\":\"\x01\xff\"}"), true},
  };
  for (const auto& [line, valid] : cases) {
    EXPECT_EQ(codec.Parse(line).has_value(), valid) << line.substr(0, 40);
  }
}

TEST(WireCodecTest, RenderedMessagesAreOneLineAndReadBack) {
  devicesim::WireCodec codec;
  Json::Value message(Json::objectValue);
  message["text"] = "two\nlines \"quoted\" \xC3\x9C";
  message["seq"] = 4294967295u;
  const std::string line = codec.Render(message);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const auto back = codec.Parse(line.substr(0, line.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(devicesim::TextMember(*back, "text"), message["text"].asString());
  EXPECT_EQ(devicesim::UIntMember(*back, "seq"), 4294967295u);
}

TEST(WireCodecTest, TypedMembersRefuseWrongTypesAndRanges) {
  devicesim::WireCodec codec;
  const auto message = codec.Parse(
      R"({"word":65535,"big":65536,"negative":-1,"real":1.5,"text":"6","flag":true,"object":{},"list":[],"max":4294967295,"over":4294967296})");
  ASSERT_TRUE(message);
  EXPECT_EQ(devicesim::WordMember(*message, "word"), 65535);
  EXPECT_FALSE(devicesim::WordMember(*message, "big"));
  EXPECT_EQ(devicesim::UIntMember(*message, "big"), 65536u);
  EXPECT_EQ(devicesim::UIntMember(*message, "max"), 4294967295u);
  for (const char* key : {"negative", "real", "text", "flag", "object", "list", "over", "missing"}) {
    EXPECT_FALSE(devicesim::UIntMember(*message, key)) << key;
  }
  EXPECT_EQ(devicesim::Int64Member(*message, "negative"), -1);
  EXPECT_EQ(devicesim::TextMember(*message, "text"), "6");
  EXPECT_FALSE(devicesim::TextMember(*message, "word"));
  EXPECT_EQ(devicesim::BoolMember(*message, "flag"), true);
  EXPECT_FALSE(devicesim::BoolMember(*message, "word"));
  EXPECT_NE(devicesim::ObjectMember(*message, "object"), nullptr);
  EXPECT_EQ(devicesim::ObjectMember(*message, "list"), nullptr);
  EXPECT_NE(devicesim::ArrayMember(*message, "list"), nullptr);
  EXPECT_EQ(devicesim::ArrayMember(*message, "object"), nullptr);
  // Members of something that is no object are simply absent.
  EXPECT_FALSE(devicesim::UIntMember(Json::Value(Json::arrayValue), "word"));
  EXPECT_FALSE(devicesim::TextMember(Json::Value(5), "text"));
}

// A listener in a folder everyone may write to, run as the given user; it stays until killed.
// Returns its pid once it listens, or -1.
pid_t ListenAs(uid_t uid, const std::string& path) {
  int ready[2];
  if (pipe(ready) != 0) {
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    if (setgid(uid) != 0 || setuid(uid) != 0) {
      _exit(2);
    }
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0777) != 0 || listen(listener, 4) != 0) {
      _exit(3);
    }
    const char one = 1;
    if (write(ready[1], &one, 1) != 1) {
      _exit(4);
    }
    for (;;) {
      pause();
    }
  }
  close(ready[1]);
  char got = 0;
  const bool listening = child > 0 && read(ready[0], &got, 1) == 1;
  close(ready[0]);
  if (!listening && child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  return listening ? child : -1;
}

// Whoever else listens at the socket path (the shared /tmp fallback) must not play the device.
TEST(UnixSocketTest, AListenerOfAnotherUserIsRefusedOneOfThisUserIsNot) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a listener as another user";
  }
  namespace fs = std::filesystem;
  const testsupport::TempFolder temp("zk-peer");
  ASSERT_TRUE(temp.Valid());
  const fs::path& folder = temp.Path();
  fs::permissions(folder, fs::perms::all);
  struct Case {
    uid_t uid;
    bool accepted;
  };
  for (const Case& c : {Case{65534, false}, Case{geteuid(), true}}) {
    const std::string path = (folder / ("sim-" + std::to_string(c.uid) + ".sock")).string();
    const pid_t listener = ListenAs(c.uid, path);
    ASSERT_GT(listener, 0) << c.uid;
    errno = 0;
    const bool connected = devicesim::ConnectToSocket(path).Valid();
    const int error = errno;
    kill(listener, SIGKILL);
    waitpid(listener, nullptr, 0);
    EXPECT_EQ(connected, c.accepted) << c.uid;
    if (!c.accepted) {
      EXPECT_EQ(error, EPERM);
    }
  }
}

}  // namespace
