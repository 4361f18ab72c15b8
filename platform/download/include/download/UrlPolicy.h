#pragma once

#include <cstdint>
#include <string>

// Which URLs a download may fetch at all, decided before any request is made.
namespace download {

class CurlLibrary;

enum class UrlScheme {
  kHttps,
  // Plain http, allowed only to a loopback host; such a transfer never leaves the machine.
  kLoopbackHttp,
};

struct UrlCheck {
  std::int32_t code = 0;  // kOk, or the result code the download ends with
  UrlScheme scheme = UrlScheme::kHttps;
};

// https to any host is allowed; http only to 127.0.0.0/8, [::1] or localhost (kSecurityProblem
// otherwise). A URL that does not parse is kInvalidUrl, any other scheme kUnknownProtocol.
// The URL is parsed by libcurl: the process's own (CurlLibrary::Process()) unless the caller
// names one; without it every URL is kNoSession.
UrlCheck CheckUrl(const std::string& url);
UrlCheck CheckUrl(const std::string& url, CurlLibrary& library);

}  // namespace download
