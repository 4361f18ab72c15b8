// A minimal native messaging host in C++ with jsoncpp, for the start-up benchmark: what starting
// the C++ runtime and jsoncpp, parsing a request and rendering a reply cost without anything of the
// adapter. Each frame (a 4-byte length in the machine's byte order, then the body) is parsed and
// answered the way the adapter answers a registration: the request with its kind one higher, an
// error code and a version object, rendered with three-space indentation. It ends at the end of
// its input.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

namespace {

// Exactly size bytes; false at the end of input or on an error.
bool ReadAll(void* buffer, std::size_t size) {
  auto* at = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t got = read(STDIN_FILENO, at, size);
    if (got <= 0) {
      return false;
    }
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(const std::string& bytes) {
  const char* at = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    const ssize_t put = write(STDOUT_FILENO, at, size);
    if (put <= 0) {
      return false;
    }
    at += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

std::string Reply(const Json::Value& request) {
  Json::Value reply = request;
  Json::Value version(Json::objectValue);
  version["major"] = ZK_VERSION_MAJOR;
  version["minor"] = ZK_VERSION_MINOR;
  version["build"] = ZK_VERSION_BUILD;
  version["patch"] = ZK_VERSION_PATCH;
  reply["adapterVersion"] = version;
  reply["errorCode"] = 0;
  reply["type"] = request.get("type", 0).asInt() + 1;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  std::string text = Json::writeString(builder, reply) + "\n";

  std::string frame(sizeof(std::uint32_t), '\0');
  const auto length = static_cast<std::uint32_t>(text.size());
  std::memcpy(frame.data(), &length, sizeof length);
  return frame + text;
}

}  // namespace

int main() {
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::uint32_t length = 0;
  while (ReadAll(&length, sizeof length)) {
    std::string body(length, '\0');
    if (!ReadAll(body.data(), body.size())) {
      return 1;
    }
    Json::Value request;
    std::string errors;
    if (!reader->parse(body.data(), body.data() + body.size(), &request, &errors) || !request.isObject()) {
      continue;
    }
    if (!WriteAll(Reply(request))) {
      return 1;
    }
  }
  return 0;
}
