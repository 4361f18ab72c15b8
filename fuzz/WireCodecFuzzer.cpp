// The device simulator's wire: a byte stream split into lines, each line parsed, and every message
// rendered again. A rendered message must be one line that splits off whole and reads back as the
// same message, with the same typed members.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <json/value.h>

#include "devicesim_protocol/LineReader.h"
#include "devicesim_protocol/WireCodec.h"

namespace {

// Members the driver and the simulator read, with the typed reads they use.
constexpr const char* kMembers[] = {"hello",    "protocol", "pid",    "welcome", "plugged", "source", "seq",
                                    "op",       "item",     "result", "text",    "value",   "groups", "on",
                                    "event",    "code",     "kind",   "device",  "model",   "vendor", "product",
                                    "firmware", "serial",   "ok",     "error",   "state"};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "wire_codec: %s\n", what);
  std::abort();
}

void CheckSameMembers(const Json::Value& a, const Json::Value& b) {
  for (const char* key : kMembers) {
    if (devicesim::UIntMember(a, key) != devicesim::UIntMember(b, key) ||
        devicesim::Int64Member(a, key) != devicesim::Int64Member(b, key) ||
        devicesim::WordMember(a, key) != devicesim::WordMember(b, key) ||
        devicesim::TextMember(a, key) != devicesim::TextMember(b, key) ||
        devicesim::BoolMember(a, key) != devicesim::BoolMember(b, key) ||
        (devicesim::ObjectMember(a, key) == nullptr) != (devicesim::ObjectMember(b, key) == nullptr) ||
        (devicesim::ArrayMember(a, key) == nullptr) != (devicesim::ArrayMember(b, key) == nullptr)) {
      Fail("a typed member reads differently after the round trip");
    }
  }
}

void CheckLine(devicesim::WireCodec& codec, const std::string& line) {
  const std::optional<Json::Value> message = codec.Parse(line);
  if (!message) {
    return;
  }
  if (!message->isObject()) {
    Fail("a message that is not an object");
  }
  const std::string rendered = codec.Render(*message);
  if (rendered.empty() || rendered.back() != '\n' || std::count(rendered.begin(), rendered.end(), '\n') != 1) {
    Fail("a rendered message is not exactly one line");
  }
  devicesim::LineReader reader;
  std::vector<std::string> lines;
  reader.Feed(rendered.data(), rendered.size(), lines);
  if (lines.size() != 1) {
    Fail("a rendered message does not split off as one line");
  }
  const std::optional<Json::Value> again = codec.Parse(lines.front());
  if (!again) {
    Fail("a rendered message does not parse");
  }
  if (*again != *message) {
    Fail("a rendered message reads back as another message");
  }
  CheckSameMembers(*message, *again);
  if (codec.Render(*again) != rendered) {
    Fail("rendering is not stable");
  }
}

}  // namespace

// The first byte sets how the stream is cut into pieces, the way reads from a socket cut it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static devicesim::WireCodec codec;
  if (size == 0) {
    return 0;
  }
  const std::size_t piece = data[0] == 0 ? size : data[0];
  const auto* stream = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;
  // A small limit, so that the dropping of long lines is reached by short inputs too.
  const std::size_t limit = data[0] % 2 == 0 ? devicesim::kMaxLineBytes : 256;
  devicesim::LineReader reader(limit);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < length; at += piece) {
    reader.Feed(stream + at, std::min(piece, length - at), lines);
  }
  for (const std::string& line : lines) {
    if (line.find('\n') != std::string::npos || line.size() > limit) {
      Fail("a line keeps its newline or is longer than the limit");
    }
    CheckLine(codec, line);
  }
  return 0;
}
