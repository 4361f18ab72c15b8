#include "download/TransferResult.h"

#include <curl/curl.h>

#include "download/ResultCodes.h"

namespace download {

namespace {

//   HTTP status of a complete transfer    result
//   2xx                                   kOk (with or without a body)
//   400                                   kInvalidRequest
//   401, 407                              kAuthenticationRequired
//   404, 410                              kObjectNotFound
//   any other status                      kDownloadFailure (a 3xx here had no usable Location)
std::int32_t MapHttpStatus(long status) noexcept {
  if (status >= 200 && status < 300) return kOk;
  switch (status) {
    case 400:
      return kInvalidRequest;
    case 401:
    case 407:
      return kAuthenticationRequired;
    case 404:
    case 410:
      return kObjectNotFound;
    default:
      return kDownloadFailure;
  }
}

}  // namespace

//   curl result                                           result
//   COULDNT_RESOLVE_HOST, COULDNT_RESOLVE_PROXY           kResourceNotFound
//   COULDNT_CONNECT                                       kCannotConnect
//   OPERATION_TIMEDOUT (connect, stall limit, deadline)   kConnectionTimeout
//   PEER_FAILED_VERIFICATION, SSL_CACERT_BADFILE,
//     SSL_CRL_BADFILE, SSL_ISSUER_ERROR,
//     SSL_PINNEDPUBKEYNOTMATCH, SSL_INVALIDCERTSTATUS     kInvalidCertificate (the peer's certificate)
//   SSL_CONNECT_ERROR, SSL_CIPHER, SSL_CERTPROBLEM,
//     SSL_ENGINE_*, SSL_SHUTDOWN_FAILED, SSL_CLIENTCERT,
//     USE_SSL_FAILED                                      kSecurityProblem (TLS itself, our own side)
//   TOO_MANY_REDIRECTS                                    kRedirectFailed
//   UNSUPPORTED_PROTOCOL after a redirect                 kRedirectFailed (a Location not to https)
//   UNSUPPORTED_PROTOCOL                                  kUnknownProtocol
//   URL_MALFORMAT                                         kInvalidUrl
//   PARTIAL_FILE, RECV_ERROR, GOT_NOTHING                 kDataNotAvailable (a cut transfer)
//   WRITE_ERROR, FILESIZE_EXCEEDED                        kDownloadFailure
//   FAILED_INIT, OUT_OF_MEMORY                            kNoSession
//   ABORTED_BY_CALLBACK                                   kAbort
//   OK                                                    by the HTTP status (above)
//   anything else                                         kDownloadFailure
std::int32_t MapTransferResult(int curlCode, long httpStatus, bool redirected) noexcept {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK:
      return MapHttpStatus(httpStatus);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kResourceNotFound;
    case CURLE_COULDNT_CONNECT:
      return kCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kConnectionTimeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return kInvalidCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return kSecurityProblem;
    case CURLE_TOO_MANY_REDIRECTS:
      return kRedirectFailed;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return redirected ? kRedirectFailed : kUnknownProtocol;
    case CURLE_URL_MALFORMAT:
      return kInvalidUrl;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return kDataNotAvailable;
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
      return kNoSession;
    case CURLE_ABORTED_BY_CALLBACK:
      return kAbort;
    default:
      return kDownloadFailure;
  }
}

}  // namespace download
