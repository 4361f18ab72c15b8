#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <utility>

namespace testsupport {

std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string found;
  for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0 ||
        (entry->ifa_flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    sockaddr_in address{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

namespace {

// Bounds how long a connection that never sends its request keeps a worker, and with it the
// server's destruction.
constexpr std::chrono::seconds kReadTimeout{2};

void IgnoreSigpipe() {
  // A client that hangs up makes the server's next write fail instead of ending the test.
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

LoopbackServer::LoopbackServer(std::optional<TlsIdentity> identity, const std::string& bindAddress)
    : tls_(identity.has_value()) {
  IgnoreSigpipe();
  if (identity) {
    server_ = std::make_unique<httplib::SSLServer>(identity->certificate.c_str(), identity->key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) {
    std::cerr << "LoopbackServer: the TLS identity could not be loaded\n";
    return;
  }
  // One request per connection: no idle keep-alive connection holds a worker at destruction.
  server_->set_keep_alive_max_count(1);
  server_->set_read_timeout(kReadTimeout);
  server_->Get(".*",
               [this](const httplib::Request& request, httplib::Response& response) { Answer(request, response); });
  port_ = server_->bind_to_any_port(bindAddress);
  if (port_ <= 0) {
    std::cerr << "LoopbackServer: cannot listen on " << bindAddress << "\n";
    return;
  }
  // The socket listens already; connections wait in its backlog until the thread accepts them.
  listener_ = std::thread(&LoopbackServer::Listen, this);
}

LoopbackServer::~LoopbackServer() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  if (!listener_.joinable()) return;
  // stop() does nothing before the listener thread has got as far as running the server, so it
  // is repeated until that thread has ended.
  std::unique_lock lock(mutex_);
  while (!listenerEnded_) {
    lock.unlock();
    server_->stop();
    lock.lock();
    listenerEnded_changed_.wait_for(lock, std::chrono::milliseconds(10), [this] { return listenerEnded_; });
  }
  lock.unlock();
  listener_.join();
}

void LoopbackServer::Listen() noexcept {
  try {
    server_->listen_after_bind();
  } catch (const std::exception& error) {
    std::cerr << "LoopbackServer: " << error.what() << "\n";
  }
  {
    const std::lock_guard lock(mutex_);
    listenerEnded_ = true;
  }
  listenerEnded_changed_.notify_all();
}

std::string LoopbackServer::Url(const std::string& path, const std::string& host) const {
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

void LoopbackServer::ServeFile(const std::string& path, std::string content, Delivery delivery) {
  Route route;
  route.kind = Kind::kFile;
  route.content = std::make_shared<const std::string>(std::move(content));
  route.delivery = delivery;
  AddRoute(path, std::move(route));
}

void LoopbackServer::ServeStatus(const std::string& path, int status) {
  Route route;
  route.kind = Kind::kStatus;
  route.status = status;
  AddRoute(path, std::move(route));
}

void LoopbackServer::ServeRedirect(const std::string& path, const std::string& location, int status) {
  Route route;
  route.kind = Kind::kRedirect;
  route.status = status;
  route.location = location;
  AddRoute(path, std::move(route));
}

void LoopbackServer::ServeStall(const std::string& path, std::size_t announced, std::size_t sent) {
  Route route;
  route.kind = Kind::kStall;
  route.announced = announced;
  route.sent = std::min(sent, announced);
  AddRoute(path, std::move(route));
}

void LoopbackServer::ServeCut(const std::string& path, std::size_t announced, std::size_t sent) {
  Route route;
  route.kind = Kind::kCut;
  route.announced = announced;
  route.sent = std::min(sent, announced);
  AddRoute(path, std::move(route));
}

std::vector<std::string> LoopbackServer::RequestedPaths() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::AddRoute(const std::string& path, Route route) {
  const std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

bool LoopbackServer::WaitUnlessStopping(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  stopping_changed_.wait_for(lock, pause, [this] { return stopping_; });
  return !stopping_;
}

void LoopbackServer::Answer(const httplib::Request& request, httplib::Response& response) {
  Route route;
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request.path);
    const auto found = routes_.find(request.path);
    if (found != routes_.end()) route = found->second;
  }
  constexpr const char* kBinary = "application/octet-stream";
  switch (route.kind) {
    case Kind::kStatus:
      response.status = route.status;
      response.set_content("status " + std::to_string(route.status) + "\n", "text/plain");
      return;
    case Kind::kRedirect:
      response.set_redirect(route.location, route.status);
      return;
    case Kind::kFile: {
      const Delivery delivery = route.delivery;
      const std::size_t chunk = delivery.chunkBytes == 0 ? route.content->size() : delivery.chunkBytes;
      auto provide = [this, content = route.content, chunk, pause = delivery.pause](
                         std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset >= content->size()) {
          sink.done();
          return true;
        }
        if (!sink.write(content->data() + offset, std::min({chunk, length, content->size() - offset}))) {
          return false;
        }
        return pause.count() == 0 || WaitUnlessStopping(pause);
      };
      if (delivery.announceLength) {
        response.set_content_provider(route.content->size(), kBinary, provide);
      } else {
        response.set_chunked_content_provider(kBinary, [provide](std::size_t offset, httplib::DataSink& sink) {
          return provide(offset, std::numeric_limits<std::size_t>::max(), sink);
        });
      }
      return;
    }
    case Kind::kStall:
    case Kind::kCut:
      response.set_content_provider(route.announced, kBinary,
                                    [this, route](std::size_t offset, std::size_t /*length*/, httplib::DataSink& sink) {
                                      if (offset < route.sent) {
                                        const std::string bytes(route.sent - offset, 'x');
                                        return sink.write(bytes.data(), bytes.size());
                                      }
                                      // A cut closes the connection here; a stall holds it until the server goes.
                                      if (route.kind == Kind::kStall) WaitUnlessStopping(std::chrono::hours(1));
                                      return false;
                                    });
      return;
  }
}

}  // namespace testsupport
