/*
 * Checks the decision made about a URL before anything is sent: which result code it gets and, for
 * accepted ones, which scheme it is marked with. The table runs CheckUrl on one URL at a time and
 * compares the code; a separate test compares the scheme. No server is involved, so the host names
 * need not exist.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "download/ResultCodes.h"
#include "download/UrlPolicy.h"

namespace {

using download::CheckUrl;
using download::UrlScheme;

// Pairs a URL with the code it must get; an accepted URL is one that yields kOk.
struct PolicyCase {
  const char* url;
  std::int32_t code;
};
// ctest lists a case by what it is about rather than by its bytes.
void PrintTo(const PolicyCase& c, std::ostream* out) {
  *out << c.url;
}

class UrlPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

// The URL is added to the message because the cases are numbered, and a bare code would not tell
// which one failed.
TEST_P(UrlPolicyTest, DecidesBeforeAnyRequest) {
  EXPECT_EQ(CheckUrl(GetParam().url).code, GetParam().code) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Urls, UrlPolicyTest,
                         ::testing::Values(
                             // https goes anywhere.
                             PolicyCase{"https://updates.example.com/packages/Setup_1.2.30.4.exe", download::kOk},
                             PolicyCase{"HTTPS://updates.example.com/Setup.exe", download::kOk},
                             PolicyCase{"https://192.0.2.7:8443/Setup.exe?x=1", download::kOk},
                             // Plain http only to loopback, in any spelling curl reads as loopback.
                             PolicyCase{"http://127.0.0.1:8080/Setup.exe", download::kOk},
                             PolicyCase{"http://127.255.3.4/Setup.exe", download::kOk},
                             PolicyCase{"http://127.1/Setup.exe", download::kOk},
                             PolicyCase{"http://[::1]:8080/Setup.exe", download::kOk},
                             PolicyCase{"http://[0:0:0:0:0:0:0:1]/Setup.exe", download::kOk},
                             PolicyCase{"http://localhost:8080/Setup.exe", download::kOk},
                             PolicyCase{"http://LocalHost/Setup.exe", download::kOk},
                             PolicyCase{"http://updates.example.com/Setup.exe", download::kSecurityProblem},
                             PolicyCase{"http://192.0.2.7/Setup.exe", download::kSecurityProblem},
                             PolicyCase{"http://128.0.0.1/Setup.exe", download::kSecurityProblem},
                             PolicyCase{"http://[::2]/Setup.exe", download::kSecurityProblem},
                             PolicyCase{"http://[::ffff:192.0.2.7]/Setup.exe", download::kSecurityProblem},
                             PolicyCase{"http://localhost.example.com/Setup.exe", download::kSecurityProblem},
                             PolicyCase{"http://127.0.0.1.example.com/Setup.exe", download::kSecurityProblem},
                             PolicyCase{"http://2130706433.example.com/Setup.exe", download::kSecurityProblem},
                             // Other schemes, or none.
                             PolicyCase{"ftp://updates.example.com/Setup.exe", download::kUnknownProtocol},
                             PolicyCase{"file:///etc/passwd", download::kUnknownProtocol},
                             PolicyCase{"gopher://updates.example.com/1", download::kUnknownProtocol},
                             PolicyCase{"mailto:someone@example.com", download::kUnknownProtocol},
                             PolicyCase{"updates.example.com/Setup.exe", download::kUnknownProtocol},
                             // Not a URL.
                             PolicyCase{"", download::kInvalidUrl}, PolicyCase{"https://", download::kInvalidUrl},
                             PolicyCase{"https://exa mple.com/Setup.exe", download::kInvalidUrl},
                             PolicyCase{"http://[::1/Setup.exe", download::kInvalidUrl},
                             PolicyCase{"https://example.com:99999/Setup.exe", download::kInvalidUrl}));

// The same loopback host is used with both schemes, so the mark must follow the scheme: https to
// loopback stays kHttps and is not narrowed to loopback.
TEST(UrlPolicySchemeTest, PlainHttpIsMarkedAsLoopbackOnly) {
  EXPECT_EQ(CheckUrl("http://127.0.0.1/x").scheme, UrlScheme::kLoopbackHttp);
  EXPECT_EQ(CheckUrl("https://127.0.0.1/x").scheme, UrlScheme::kHttps);
}

}  // namespace
