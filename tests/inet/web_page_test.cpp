// A web page sent as a success is refused by the read that shows it; nothing else is.
#include <string>
#include <vector>

#include "platform/inet/web_page.h"
#include "tests/inet/inet_test.h"

namespace tarvik::test {
namespace {

using inet::WebPageStart;
using Verdict = WebPageStart::Verdict;

struct StartCase {
  std::string body;
  Verdict verdict;  // once the whole body is in
};

const std::vector<StartCase>& StartCases() {
  static const std::vector<StartCase> cases = {
      {"<!DOCTYPE html><html>", Verdict::kWebPage},
      {"<!doctype HTML>", Verdict::kWebPage},
      {"<html>", Verdict::kWebPage},
      {"<HTML lang=en>", Verdict::kWebPage},
      {"<html", Verdict::kWebPage},
      {" \t\r\n\f<html>", Verdict::kWebPage},
      {"\xEF\xBB\xBF<!DOCTYPE html>", Verdict::kWebPage},
      {"  \xEF\xBB\xBF\n<html>", Verdict::kWebPage},
      {"\xEF\xBB\xBF", Verdict::kUndecided},
      {"  <ht", Verdict::kUndecided},
      {"<!DOCTYPE htm", Verdict::kUndecided},
      {"", Verdict::kUndecided},
      {"<!DOCTYPE svg>", Verdict::kNotWebPage},
      {"<!DOCTYPE  html>", Verdict::kNotWebPage},
      {"<?xml version=\"1.0\"?>", Verdict::kNotWebPage},
      {"<head>", Verdict::kNotWebPage},
      {"orbit <html>", Verdict::kNotWebPage},
      {"\x0b<html>", Verdict::kNotWebPage},
      {"\xEF\xBB\xBF\xEF\xBB\xBF<html>", Verdict::kNotWebPage},
      {"\xEF\xBB<html>", Verdict::kNotWebPage},
      {std::string("\0<html>", 7), Verdict::kNotWebPage},
      {"1700000000\n", Verdict::kNotWebPage},
  };
  return cases;
}

// The verdict does not hang on where the body is split: all at once, byte by byte, or in two
// pieces at every point.
TEST(WebPageStartTest, TellsAWebPageHoweverTheBodyIsSplit) {
  for (const StartCase& c : StartCases()) {
    SCOPED_TRACE(c.body);
    WebPageStart whole;
    EXPECT_EQ(whole.Add(c.body), c.verdict);

    WebPageStart bytes;
    for (char byte : c.body) bytes.Add(std::string_view(&byte, 1));
    EXPECT_EQ(bytes.Current(), c.verdict);

    for (std::size_t split = 0; split <= c.body.size(); ++split) {
      WebPageStart two;
      two.Add(std::string_view(c.body).substr(0, split));
      EXPECT_EQ(two.Add(std::string_view(c.body).substr(split)), c.verdict) << "split at " << split;
    }
  }
}

TEST(WebPageStartTest, AVerdictStaysWhateverComesAfterIt) {
  WebPageStart page;
  EXPECT_EQ(page.Add("<html>"), Verdict::kWebPage);
  EXPECT_EQ(page.Add("\x01\x02 binary"), Verdict::kWebPage);
  WebPageStart file;
  EXPECT_EQ(file.Add("data"), Verdict::kNotWebPage);
  EXPECT_EQ(file.Add("<html>"), Verdict::kNotWebPage);
}

using WebPageReadTest = InetTest;

// A caller that reads a few bytes at a time gets the first ones; the read that completes the
// tag fails, and the client reads nothing more of that body.
TEST_F(WebPageReadTest, TheReadThatCompletesTheTagFails) {
  server_.Route("/portal", Reply::Ok("  <html><body>Sign in</body></html>"));
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  UniqueInternetHandle url(InternetOpenUrlW(session.get(), server_.WideUrl("/portal").c_str(), nullptr, 0, 0, 0));
  ASSERT_TRUE(url) << GetLastError();
  const BodyRead read = ReadToEnd(url.get(), 5);
  EXPECT_EQ(read.body, "  <ht");
  EXPECT_TRUE(read.failed);
  EXPECT_EQ(read.error, ERROR_HTTP_INVALID_SERVER_RESPONSE);

  DWORD count = 1;
  char more[16];
  EXPECT_FALSE(InternetReadFile(url.get(), more, sizeof more, &count));
  EXPECT_EQ(count, 0u);
}

// Only a success is judged: an error page is read to its end by whoever wants it.
TEST_F(WebPageReadTest, AnErrorPageIsReadAsItCame) {
  server_.Route("/missing", Reply::Status(404));
  UniqueInternetHandle session(InternetOpenW(u"WceHttp", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  UniqueInternetHandle url(InternetOpenUrlW(session.get(), server_.WideUrl("/missing").c_str(), nullptr, 0, 0, 0));
  ASSERT_TRUE(url) << GetLastError();
  ASSERT_EQ(StatusOf(url.get()), 404u);
  const BodyRead read = ReadToEnd(url.get());
  EXPECT_FALSE(read.failed) << read.error;
  EXPECT_EQ(read.body, Reply::Status(404).body);
}

}  // namespace
}  // namespace tarvik::test
