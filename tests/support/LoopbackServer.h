#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace testsupport {

// A certificate (PEM) with its private key.
struct TlsIdentity {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// How a served file goes out: chunkBytes at a time with pause after each chunk (0: all at once),
// with its Content-Length or in chunked encoding, whose size no one knows before the end.
struct Delivery {
  std::size_t chunkBytes = 0;
  std::chrono::milliseconds pause{0};
  bool announceLength = true;
};

// The first IPv4 address of an interface that is up and not loopback, where a server bound to
// 0.0.0.0 answers too; empty when the machine has none.
std::string NonLoopbackAddress();

// An HTTP or HTTPS server on a free port of its own, answering each path the way a test set it
// up and recording every request it saw. Answers that never end (a stall) end when the server is
// destroyed, so a test never waits on its server.
class LoopbackServer {
 public:
  // Plain http with no identity, TLS with one; bindAddress "0.0.0.0" makes the server reachable
  // on the machine's other addresses too. Valid() tells whether it listens.
  explicit LoopbackServer(std::optional<TlsIdentity> identity = std::nullopt,
                          const std::string& bindAddress = "127.0.0.1");
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool Valid() const noexcept { return port_ > 0; }
  int Port() const noexcept { return port_; }
  // scheme://host:port followed by path; host 127.0.0.1 unless named.
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const;

  // 200 with content.
  void ServeFile(const std::string& path, std::string content, Delivery delivery = {});
  // status with a short text body.
  void ServeStatus(const std::string& path, int status);
  // status (a 3xx) with a Location.
  void ServeRedirect(const std::string& path, const std::string& location, int status = 302);
  // Announces announced bytes, sends sent of them, then nothing more until the server goes.
  void ServeStall(const std::string& path, std::size_t announced, std::size_t sent);
  // Announces announced bytes, sends sent of them and closes the connection.
  void ServeCut(const std::string& path, std::size_t announced, std::size_t sent);

  // The path of every request so far, in order of arrival.
  std::vector<std::string> RequestedPaths() const;

 private:
  enum class Kind { kFile, kStatus, kRedirect, kStall, kCut };
  struct Route {
    Kind kind = Kind::kStatus;
    std::shared_ptr<const std::string> content;
    Delivery delivery;
    int status = 404;
    std::string location;
    std::size_t announced = 0;
    std::size_t sent = 0;
  };

  void AddRoute(const std::string& path, Route route);
  void Answer(const httplib::Request& request, httplib::Response& response);
  // Waits up to pause, or until the server stops; false once it stops.
  bool WaitUnlessStopping(std::chrono::milliseconds pause);
  void Listen() noexcept;

  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::thread listener_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::condition_variable listenerEnded_changed_;
  bool listenerEnded_ = false;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
};

}  // namespace testsupport
