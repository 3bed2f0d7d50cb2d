// Tarvik's HTTP client: the handheld's InternetXxx/HttpXxx calls, synchronous, on libcurl.
//
// Every call blocks until it is done and reports failures through SetLastError with the
// handheld's error numbers. A session and the handles opened below it belong to one thread
// at a time. Only http and https are spoken.
#pragma once

#include "platform/inet/inet_errors.h"
#include "platform/windows/last_error.h"
#include "platform/windows/types.h"

struct InternetHandle;
using HINTERNET = InternetHandle*;
using INTERNET_PORT = WORD;

// Access types of InternetOpenW.
inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;

inline constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_FTP_PORT = 21;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_GOPHER_PORT = 70;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

// Request flags. NO_CACHE_WRITE and RELOAD change nothing, as there is no cache;
// KEEP_CONNECTION is what HTTP/1.1 does anyway.
inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
inline constexpr DWORD INTERNET_FLAG_ASYNC = 0x10000000;
inline constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
inline constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
inline constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;
inline constexpr DWORD INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100;

// Extra header text whose length is given as this is read up to its NUL.
inline constexpr DWORD INTERNET_HEADERS_NUL_TERMINATED = 0xFFFFFFFF;

enum INTERNET_SCHEME {
  INTERNET_SCHEME_UNKNOWN = -1,
  INTERNET_SCHEME_DEFAULT = 0,
  INTERNET_SCHEME_FTP = 1,
  INTERNET_SCHEME_GOPHER = 2,
  INTERNET_SCHEME_HTTP = 3,
  INTERNET_SCHEME_HTTPS = 4,
  INTERNET_SCHEME_FILE = 5,
};

// The parts of a URL. For each text part: a buffer and its size in characters, NUL included,
// asks for a copy (on success the size becomes the length without the NUL); no buffer and a
// non-zero length asks for a pointer into the URL and the part's length; length 0 asks for
// nothing. An absent path is the empty string, which a request sends as "/".
struct URL_COMPONENTSW {
  DWORD dwStructSize;
  LPWSTR lpszScheme;
  DWORD dwSchemeLength;
  INTERNET_SCHEME nScheme;
  LPWSTR lpszHostName;
  DWORD dwHostNameLength;
  INTERNET_PORT nPort;
  LPWSTR lpszUserName;
  DWORD dwUserNameLength;
  LPWSTR lpszPassword;
  DWORD dwPasswordLength;
  LPWSTR lpszUrlPath;
  DWORD dwUrlPathLength;
  LPWSTR lpszExtraInfo;
  DWORD dwExtraInfoLength;
};
using LPURL_COMPONENTSW = URL_COMPONENTSW*;

// What HttpQueryInfoW can tell. FLAG_NUMBER asks for a DWORD instead of text.
inline constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
inline constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD HTTP_QUERY_VERSION = 18;
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_STATUS_TEXT = 20;
inline constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr DWORD HTTP_QUERY_LOCATION = 33;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;
inline constexpr DWORD HTTP_QUERY_MODIFIER_FLAGS_MASK = 0xF0000000;
inline constexpr DWORD HTTP_QUERY_HEADER_MASK = 0x0000FFFF;

// Splits a URL into its parts without decoding or escaping (flags must be 0). A URL length of
// 0 means the URL ends at its NUL. Fails with ERROR_INTERNET_INVALID_URL for a text that is no
// URL, ERROR_INTERNET_UNRECOGNIZED_SCHEME for a scheme it does not know, and
// ERROR_INSUFFICIENT_BUFFER when a part does not fit its buffer (nothing is copied then).
BOOL InternetCrackUrlW(LPCWSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSW* parts);

// Opens a session. PRECONFIG takes the proxy from the environment as libcurl reads it
// (http_proxy, https_proxy/HTTPS_PROXY, all_proxy/ALL_PROXY, no_proxy/NO_PROXY); PROXY takes
// the given "host:port" and bypass list; DIRECT uses none. No network traffic.
HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags);

// Remembers a server for the requests opened on it. No network traffic.
HINTERNET InternetConnectW(HINTERNET session, LPCWSTR server, INTERNET_PORT port, LPCWSTR user,
                           LPCWSTR password, DWORD service, DWORD flags, DWORD_PTR context);

// Remembers a request: verb GET or HEAD, object name, HTTP/1.1 unless "HTTP/1.0" is asked for.
// An empty object name asks for "/". No network traffic.
HINTERNET HttpOpenRequestW(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version,
                           LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR context);

// Sends the request and returns once the status line and headers of the final reply are in;
// redirects to http and https are followed, at most 10. A request body is not supported.
BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength);

// Tells the status code, status text, version, a header or all headers of the final reply.
// The buffer length is in bytes.
BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD* index);

// Opens an http or https URL on a session: a GET request whose handle is returned once the
// reply has begun, whatever its status.
HINTERNET InternetOpenUrlW(HINTERNET session, LPCWSTR url, LPCWSTR headers, DWORD headersLength, DWORD flags,
                           DWORD_PTR context);

// Reads body bytes until the buffer is full or the body ends. TRUE with 0 bytes is the end of
// the body; a body that breaks off, or arrives malformed, is a failure.
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead);

// Releases a handle. Handles may be closed in any order: the ones below a closed handle stay
// to be closed but can no longer be used.
BOOL InternetCloseHandle(HINTERNET handle);
