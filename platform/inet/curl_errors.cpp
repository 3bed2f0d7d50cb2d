/*
 * Turns libcurl's results into the error numbers that the client reports. A finished transfer goes
 * through ErrorForCurlCode, which settles most results from the code alone and reads TransferFacts
 * only for send, receive and certificate failures, where one libcurl code covers several causes.
 * Set-up calls and the multi interface have shorter mappings that tell only a lack of memory from
 * the rest. Nothing here keeps state.
 */
#include "platform/inet/curl_errors.h"

#include <cerrno>

#include "platform/inet/internet.h"

namespace tarvik::inet {
namespace {

// OpenSSL's X509_V_ERR_* numbers that say which part of a certificate was refused.
constexpr long kCertNotYetValid = 9;
constexpr long kCertHasExpired = 10;
constexpr long kHostnameMismatch = 62;

// An osError of 0 arrives here only from CURLE_SEND_ERROR and counts as aborted; the receive case
// filters it out first.
DWORD ErrorForBrokenConnection(const TransferFacts& facts) {
  return facts.osError == ECONNRESET ? ERROR_INTERNET_CONNECTION_RESET : ERROR_INTERNET_CONNECTION_ABORTED;
}

DWORD ErrorForRefusedCertificate(const TransferFacts& facts) {
  switch (facts.verifyResult) {
    case kCertNotYetValid:
    case kCertHasExpired:
      return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    case kHostnameMismatch:
    case 0:  // libcurl checks the name itself, after OpenSSL has accepted the chain
      return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    // Any other nonzero result, such as an unknown issuer, is put down to the authority.
    default:
      return ERROR_INTERNET_INVALID_CA;
  }
}

}  // namespace

DWORD ErrorForCurlCode(CURLcode code, const TransferFacts& facts) {
  switch (code) {
    case CURLE_OK:
      return ERROR_SUCCESS;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    // A reply over the handle's size limit counts as a bad reply, not as a broken connection.
    case CURLE_FILESIZE_EXCEEDED:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_SEND_ERROR:
      return ErrorForBrokenConnection(facts);
    case CURLE_RECV_ERROR:
      // Without an errno the socket was fine and libcurl refused what came over it: bad
      // chunked framing or an oversized header.
      return facts.osError == 0 ? ERROR_HTTP_INVALID_SERVER_RESPONSE : ErrorForBrokenConnection(facts);
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_PEER_FAILED_VERIFICATION:
      return ErrorForRefusedCertificate(facts);
    case CURLE_SSL_CERTPROBLEM:
      return ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    // An unreadable CA file is trouble on this computer, so it stays apart from
    // ERROR_INTERNET_INVALID_CA, which means that a certificate was examined and refused.
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_BAD_CONTENT_ENCODING:
      return ERROR_INTERNET_DECODING_FAILED;
    case CURLE_ABORTED_BY_CALLBACK:
      return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    // A libcurl code without a case of its own ends here.
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// Call it only after a failure: CURLE_OK would come back as an internal error, not as success.
DWORD ErrorForCurlSetup(CURLcode code) {
  return code == CURLE_OUT_OF_MEMORY ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INTERNET_INTERNAL_ERROR;
}

DWORD ErrorForCurlMulti(CURLMcode code) {
  return code == CURLM_OUT_OF_MEMORY ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INTERNET_INTERNAL_ERROR;
}

}  // namespace tarvik::inet
