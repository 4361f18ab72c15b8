/*
 * Decides whether a URL may be downloaded: https to any host, http only to a loopback host.
 * CheckUrl fetches the libcurl function table and Check parses the URL with libcurl's own parser,
 * so the host judged is the one that parser sees. Each refusal carries a result code, and the
 * scheme beside it means something only when the code is kOk.
 */
#include "download/UrlPolicy.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <cctype>
#include <memory>
#include <string_view>

#include "CurlFunctions.h"
#include "download/CurlLibrary.h"
#include "download/ResultCodes.h"

namespace download {

namespace {

struct UrlDeleter {
  decltype(CurlFunctions::url_cleanup) cleanup;
  void operator()(CURLU* url) const noexcept { cleanup(url); }
};
struct PartDeleter {
  decltype(CurlFunctions::free) free;
  void operator()(char* part) const noexcept { free(part); }
};
using UrlPart = std::unique_ptr<char, PartDeleter>;

// Returns null when the part is absent or cannot be read. A part is allocated by libcurl, so it
// must go back through the free function of the same table, which the deleter carries.
UrlPart GetPart(const CurlFunctions& curl, CURLU* url, CURLUPart which) {
  char* part = nullptr;
  if (curl.url_get(url, which, &part, 0) != CURLUE_OK) return UrlPart(nullptr, PartDeleter{curl.free});
  return UrlPart(part, PartDeleter{curl.free});
}

std::string Lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The scheme a text starts with ("ftp" of "ftp://host/x"), lowercase; empty when it has none.
std::string SchemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = url.substr(0, colon);
  if (std::isalpha(static_cast<unsigned char>(scheme.front())) == 0) return {};
  for (const char c : scheme) {
    // This keeps a colon later in the text from counting: "example.com/a:b" has a slash before it
    // and so no scheme.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return {};
  }
  return Lowercase(scheme);
}

// The host as curl's parser leaves it: IPv4 numbers normalised to dotted quads ("127.1" becomes
// "127.0.0.1"), IPv6 literals in brackets. Names other than localhost never count, since what
// they resolve to is not ours to decide.
bool IsLoopbackHost(std::string_view host) {
  if (Lowercase(host) == "localhost") return true;
  std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    in6_addr v6{};
    // inet_pton takes no brackets, so "[::1]" is tested as "::1".
    text = text.substr(1, text.size() - 2);
    return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

UrlCheck Check(const std::string& url, const CurlFunctions& curl) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl.url(), UrlDeleter{curl.url_cleanup});
  if (!handle) return {kNoSession, UrlScheme::kHttps};
  // The flag lets schemes libcurl does not support parse too, so they reach the name check below
  // and end as kUnknownProtocol instead of as a malformed URL.
  if (curl.url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    // After a failed parse the scheme is taken from the raw text.
    const std::string scheme = SchemeOf(url);
    if (scheme == "http" || scheme == "https") return {kInvalidUrl, UrlScheme::kHttps};
    if (!scheme.empty()) return {kUnknownProtocol, UrlScheme::kHttps};
    // No scheme at all: a URL nonetheless when it parses once one is supplied.
    const bool parsesWithScheme =
        curl.url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_DEFAULT_SCHEME) == CURLUE_OK;
    // "example.com/x" parses once a scheme is supplied and gives kUnknownProtocol; an empty string
    // gives kInvalidUrl.
    return {parsesWithScheme ? kUnknownProtocol : kInvalidUrl, UrlScheme::kHttps};
  }
  const UrlPart scheme = GetPart(curl, handle.get(), CURLUPART_SCHEME);
  const UrlPart host = GetPart(curl, handle.get(), CURLUPART_HOST);
  const std::string name = scheme ? Lowercase(scheme.get()) : std::string();
  if (name == "https") return {host ? kOk : kInvalidUrl, UrlScheme::kHttps};
  if (name != "http") return {kUnknownProtocol, UrlScheme::kHttps};
  if (!host) return {kInvalidUrl, UrlScheme::kLoopbackHttp};
  return {IsLoopbackHost(host.get()) ? kOk : kSecurityProblem, UrlScheme::kLoopbackHttp};
}

}  // namespace

UrlCheck CheckUrl(const std::string& url) {
  return CheckUrl(url, CurlLibrary::Process());
}

UrlCheck CheckUrl(const std::string& url, CurlLibrary& library) {
  const CurlFunctions* curl = library.Functions();
  if (curl == nullptr) return {kNoSession, UrlScheme::kHttps};
  return Check(url, *curl);
}

}  // namespace download
