// The requests as they reach the server: request line and every header, direct and through
// a proxy, for each of the client's request options.
#include <algorithm>
#include <map>

#include "tests/inet/inet_test.h"

namespace tarvik::test {
namespace {

// Header names with their values, for comparing a whole header set at once.
std::map<std::string, std::string> HeadersOf(const RecordedRequest& request) {
  std::map<std::string, std::string> headers;
  for (const std::string& line : request.headerLines) {
    const std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    EXPECT_TRUE(headers.emplace(line.substr(0, colon), value).second) << "sent twice: " << line;
  }
  return headers;
}

// The exact requests of the file fetch and of the URL probe are checked where those run, in
// tests/app/download_test.cpp; here the client's options are.
using RequestWireTest = InetTest;

TEST_F(RequestWireTest, RequestOptionsShowOnTheWire) {
  server_.Route("/x", Reply::Ok("body"));
  UniqueInternetHandle session(InternetOpenW(u"Agent/2", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  UniqueInternetHandle connection(
      InternetConnectW(session.get(), u"127.0.0.1", server_.Port(), u"user", u"pass", INTERNET_SERVICE_HTTP, 0, 0));
  LPCWSTR types[] = {u"text/plain", u"application/json", nullptr};
  UniqueInternetHandle head(HttpOpenRequestW(connection.get(), u"HEAD", u"/x", u"HTTP/1.0", u"http://referrer.invalid/",
                                     types, 0, 0));
  ASSERT_TRUE(head);
  ASSERT_TRUE(HttpSendRequestW(head.get(), u"X-One: 1\r\nX-Two:  two words", INTERNET_HEADERS_NUL_TERMINATED, nullptr, 0))
      << GetLastError();
  EXPECT_EQ(ReadToEnd(head.get()).readSizes, std::vector<DWORD>{0}) << "a HEAD reply has no body";

  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "HEAD /x HTTP/1.0");
  const std::map<std::string, std::string> headers = HeadersOf(requests[0]);
  EXPECT_EQ(headers.at("User-Agent"), "Agent/2");
  EXPECT_EQ(headers.at("Accept"), "text/plain, application/json");
  EXPECT_EQ(headers.at("Referer"), "http://referrer.invalid/");
  EXPECT_EQ(headers.at("Authorization"), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(headers.at("X-One"), "1");
  EXPECT_EQ(headers.at("X-Two"), "two words");
  EXPECT_EQ(headers.count("Pragma"), 0u) << "no-cache only when asked for";
}

TEST_F(RequestWireTest, WithoutAcceptTypesNoneAreNamedAndAnEmptyObjectIsTheRoot) {
  server_.Route("/", Reply::Ok("root"));
  auto [session, connection, request] = OpenRequestTriple(server_.Port(), nullptr, u"");
  ASSERT_TRUE(HttpSendRequestW(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(ReadToEnd(request.get()).body, "root");

  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "GET / HTTP/1.1");
  EXPECT_EQ(requests[0].HeaderNames(), (std::vector<std::string>{"Host", "User-Agent"}));
}

TEST_F(RequestWireTest, CredentialsDoNotFollowARedirectToAnotherServer) {
  LoopbackServer other;
  other.Route("/landing", Reply::Ok("landed"));
  server_.Route("/start", Reply::Redirect(302, other.Url("/landing")));

  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  UniqueInternetHandle url(InternetOpenUrlW(
      session.get(), Wide("http://user:pass@127.0.0.1:" + std::to_string(server_.Port()) + "/start").c_str(), nullptr,
      0, 0, 0));
  ASSERT_TRUE(url) << GetLastError();
  EXPECT_EQ(ReadToEnd(url.get()).body, "landed");

  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("Authorization"), "Basic dXNlcjpwYXNz");
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(other.Requests()[0].Header("Authorization"), std::nullopt);
}

struct ProxyCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> variables;  // "PORT" stands for the server's port
  DWORD accessType;
  bool viaProxy;  // the request reaches the server in absolute form
};

class ProxyChoiceTest : public InetTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyChoiceTest, GoesWhereTheSettingsSay) {
  const std::string port = std::to_string(server_.Port());
  ScopedEnvironment environment;
  for (auto [name, value] : GetParam().variables) {
    if (const std::size_t at = value.find("PORT"); at != std::string::npos) value.replace(at, 4, port);
    environment.Set(name, value);
  }
  server_.Route("/file", Reply::Ok("file"));

  UniqueInternetHandle session(InternetOpenW(u"WceHttp", GetParam().accessType, nullptr, nullptr, 0));
  UniqueInternetHandle url(InternetOpenUrlW(session.get(), server_.WideUrl("/file").c_str(), nullptr, 0, 0, 0));
  ASSERT_TRUE(url) << GetLastError();
  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].absoluteForm, GetParam().viaProxy) << requests[0].requestLine;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ProxyChoiceTest,
    ::testing::Values(
        ProxyCase{"NoProxySet", {}, INTERNET_OPEN_TYPE_PRECONFIG, false},
        ProxyCase{"HttpProxy", {{"http_proxy", "http://127.0.0.1:PORT"}}, INTERNET_OPEN_TYPE_PRECONFIG, true},
        ProxyCase{"UppercaseHttpProxyIsIgnored", {{"HTTP_PROXY", "http://127.0.0.1:PORT"}}, INTERNET_OPEN_TYPE_PRECONFIG, false},
        ProxyCase{"HttpsProxyIsNotForHttp", {{"https_proxy", "http://127.0.0.1:PORT"}}, INTERNET_OPEN_TYPE_PRECONFIG, false},
        ProxyCase{"AllProxy", {{"ALL_PROXY", "127.0.0.1:PORT"}}, INTERNET_OPEN_TYPE_PRECONFIG, true},
        ProxyCase{"NoProxyNamesTheHost", {{"http_proxy", "http://127.0.0.1:PORT"}, {"no_proxy", "example.invalid, 127.0.0.1"}},
                  INTERNET_OPEN_TYPE_PRECONFIG, false},
        ProxyCase{"NoProxyNamesTheNetwork", {{"http_proxy", "http://127.0.0.1:PORT"}, {"NO_PROXY", "127.0.0.0/8"}},
                  INTERNET_OPEN_TYPE_PRECONFIG, false},
        ProxyCase{"NoProxyNamesOthers", {{"http_proxy", "http://127.0.0.1:PORT"}, {"no_proxy", "127.0.0.2,10.0.0.0/8"}},
                  INTERNET_OPEN_TYPE_PRECONFIG, true},
        ProxyCase{"DirectIgnoresTheEnvironment", {{"http_proxy", "http://127.0.0.1:PORT"}}, INTERNET_OPEN_TYPE_DIRECT, false}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

TEST_F(RequestWireTest, AGivenProxyIsUsedUnlessTheHostIsBypassed) {
  server_.Route("/file", Reply::Ok("file"));
  const std::u16string proxy = Wide("127.0.0.1:" + std::to_string(server_.Port()));
  for (const char16_t* bypass : {u"", u"other.invalid;127.0.0.1"}) {
    UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PROXY, proxy.c_str(), bypass, 0));
    ASSERT_TRUE(session);
    UniqueInternetHandle url(InternetOpenUrlW(session.get(), server_.WideUrl("/file").c_str(), nullptr, 0, 0, 0));
    ASSERT_TRUE(url) << GetLastError();
  }
  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].absoluteForm);
  EXPECT_FALSE(requests[1].absoluteForm);

  EXPECT_EQ(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PROXY, u"http=127.0.0.1:1", nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(RequestWireTest, ResentRequestsShareOneKeptConnection) {
  server_.Route("/a", Reply::Ok("first"));
  server_.Route("/b", Reply::Chunked("second", 3));
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  UniqueInternetHandle connection(
      InternetConnectW(session.get(), u"127.0.0.1", server_.Port(), u"", u"", INTERNET_SERVICE_HTTP, 0, 0));
  UniqueInternetHandle a(HttpOpenRequestW(connection.get(), u"GET", u"/a", nullptr, nullptr, nullptr,
                                  INTERNET_FLAG_KEEP_CONNECTION, 0));
  ASSERT_TRUE(HttpSendRequestW(a.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReadToEnd(a.get()).body, "first");
  ASSERT_TRUE(HttpSendRequestW(a.get(), nullptr, 0, nullptr, 0)) << "a request may be sent again";
  EXPECT_EQ(ReadToEnd(a.get()).body, "first");

  UniqueInternetHandle b(HttpOpenRequestW(connection.get(), u"GET", u"/b", nullptr, nullptr, nullptr,
                                  INTERNET_FLAG_KEEP_CONNECTION, 0));
  ASSERT_TRUE(HttpSendRequestW(b.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReadToEnd(b.get()).body, "second");

  EXPECT_EQ(server_.Requests().size(), 3u);
  EXPECT_EQ(server_.ConnectionsAccepted(), 1u);
}

TEST_F(RequestWireTest, RequestsTarvikCannotMakeAreRefusedBeforeAnyTraffic) {
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  UniqueInternetHandle connection(
      InternetConnectW(session.get(), u"127.0.0.1", server_.Port(), u"", u"", INTERNET_SERVICE_HTTP, 0, 0));

  EXPECT_EQ(HttpOpenRequestW(connection.get(), u"POST", u"/", nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(HttpOpenRequestW(connection.get(), u"GET", u"/", u"HTTP/2", nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  UniqueInternetHandle request(HttpOpenRequestW(connection.get(), u"GET", u"/", nullptr, nullptr, nullptr, 0, 0));
  char body[] = "data";
  EXPECT_FALSE(HttpSendRequestW(request.get(), nullptr, 0, body, 4));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(HttpSendRequestW(request.get(), u"NoColonHere\r\n", INTERNET_HEADERS_NUL_TERMINATED, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_HEADER);
  EXPECT_EQ(InternetConnectW(session.get(), u"bad host", 80, u"", u"", INTERNET_SERVICE_HTTP, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
  EXPECT_EQ(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  EXPECT_EQ(server_.ConnectionsAccepted(), 0u);
}

}  // namespace
}  // namespace tarvik::test
