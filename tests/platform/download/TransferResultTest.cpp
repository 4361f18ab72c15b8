#include <curl/curl.h>

#include <ostream>

#include <gtest/gtest.h>

#include "download/ResultCodes.h"
#include "download/TransferResult.h"

namespace {

struct ResultCase {
  CURLcode curl;
  long status;
  bool redirected;
  std::int32_t code;
};
void PrintTo(const ResultCase& c, std::ostream* out) {
  *out << "curl " << c.curl << " status " << c.status << (c.redirected ? " redirected" : "");
}

class TransferResultTest : public ::testing::TestWithParam<ResultCase> {};

TEST_P(TransferResultTest, MapsOntoTheMonikerCodes) {
  const ResultCase& c = GetParam();
  EXPECT_EQ(download::MapTransferResult(c.curl, c.status, c.redirected), c.code)
      << "curl " << c.curl << " status " << c.status << " redirected " << c.redirected;
}

INSTANTIATE_TEST_SUITE_P(Http, TransferResultTest,
                         ::testing::Values(ResultCase{CURLE_OK, 200, false, download::kOk},
                                           ResultCase{CURLE_OK, 200, true, download::kOk},
                                           ResultCase{CURLE_OK, 203, false, download::kOk},
                                           ResultCase{CURLE_OK, 204, false, download::kOk},
                                           ResultCase{CURLE_OK, 302, false, download::kDownloadFailure},
                                           ResultCase{CURLE_OK, 304, false, download::kDownloadFailure},
                                           ResultCase{CURLE_OK, 400, false, download::kInvalidRequest},
                                           ResultCase{CURLE_OK, 401, false, download::kAuthenticationRequired},
                                           ResultCase{CURLE_OK, 407, false, download::kAuthenticationRequired},
                                           ResultCase{CURLE_OK, 403, false, download::kDownloadFailure},
                                           ResultCase{CURLE_OK, 404, true, download::kObjectNotFound},
                                           ResultCase{CURLE_OK, 410, false, download::kObjectNotFound},
                                           ResultCase{CURLE_OK, 500, false, download::kDownloadFailure},
                                           ResultCase{CURLE_OK, 503, false, download::kDownloadFailure},
                                           ResultCase{CURLE_OK, 0, false, download::kDownloadFailure}));

INSTANTIATE_TEST_SUITE_P(
    Curl, TransferResultTest,
    ::testing::Values(ResultCase{CURLE_COULDNT_RESOLVE_HOST, 0, false, download::kResourceNotFound},
                      ResultCase{CURLE_COULDNT_RESOLVE_PROXY, 0, false, download::kResourceNotFound},
                      ResultCase{CURLE_COULDNT_CONNECT, 0, false, download::kCannotConnect},
                      ResultCase{CURLE_OPERATION_TIMEDOUT, 200, false, download::kConnectionTimeout},
                      ResultCase{CURLE_PEER_FAILED_VERIFICATION, 0, false, download::kInvalidCertificate},
                      ResultCase{CURLE_SSL_CACERT_BADFILE, 0, false, download::kInvalidCertificate},
                      ResultCase{CURLE_SSL_PINNEDPUBKEYNOTMATCH, 0, false, download::kInvalidCertificate},
                      ResultCase{CURLE_SSL_CONNECT_ERROR, 0, false, download::kSecurityProblem},
                      ResultCase{CURLE_SSL_CIPHER, 0, false, download::kSecurityProblem},
                      ResultCase{CURLE_SSL_CERTPROBLEM, 0, false, download::kSecurityProblem},
                      ResultCase{CURLE_TOO_MANY_REDIRECTS, 302, true, download::kRedirectFailed},
                      ResultCase{CURLE_UNSUPPORTED_PROTOCOL, 302, true, download::kRedirectFailed},
                      ResultCase{CURLE_UNSUPPORTED_PROTOCOL, 0, false, download::kUnknownProtocol},
                      ResultCase{CURLE_URL_MALFORMAT, 0, false, download::kInvalidUrl},
                      ResultCase{CURLE_WRITE_ERROR, 200, false, download::kDownloadFailure},
                      ResultCase{CURLE_FILESIZE_EXCEEDED, 200, false, download::kDownloadFailure},
                      ResultCase{CURLE_PARTIAL_FILE, 200, false, download::kDataNotAvailable},
                      ResultCase{CURLE_RECV_ERROR, 200, false, download::kDataNotAvailable},
                      ResultCase{CURLE_GOT_NOTHING, 0, false, download::kDataNotAvailable},
                      ResultCase{CURLE_OUT_OF_MEMORY, 0, false, download::kNoSession},
                      ResultCase{CURLE_FAILED_INIT, 0, false, download::kNoSession},
                      ResultCase{CURLE_ABORTED_BY_CALLBACK, 200, false, download::kAbort},
                      ResultCase{CURLE_SEND_ERROR, 0, false, download::kDownloadFailure},
                      ResultCase{CURLE_HTTP2, 0, false, download::kDownloadFailure}));

}  // namespace
