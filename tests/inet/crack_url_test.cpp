// InternetCrackUrlW: the parts of a URL, into buffers it must never overrun.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/inet/internet.h"

namespace {

// Fills every buffer beforehand, so a cell that was never written can be told from one that was,
// even from a written NUL.
constexpr char16_t kUntouched = u'#';

// Asks for every text part as a copy into its own buffer of the given size.
struct CopyRequest {
  // The size is what the call is told, not what the buffers hold, and must stay at or below 2048.
  // The pointers in parts lead into this object's own arrays, so a copy of it would still point at
  // the buffers of the first one.
  explicit CopyRequest(DWORD size = 64) : size_(size) {
    for (auto* buffer : {&scheme, &host, &user, &password, &path, &extra}) buffer->fill(kUntouched);
    // Must be the exact size of the structure; a smaller one is refused with
    // ERROR_INVALID_PARAMETER, as the last test shows.
    parts.dwStructSize = sizeof parts;
    parts.lpszScheme = scheme.data();
    parts.dwSchemeLength = size;
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = size;
    parts.lpszUserName = user.data();
    parts.dwUserNameLength = size;
    parts.lpszPassword = password.data();
    parts.dwPasswordLength = size;
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = size;
    parts.lpszExtraInfo = extra.data();
    parts.dwExtraInfoLength = size;
  }

  URL_COMPONENTSW parts{};
  // Larger than the 64 or 1024 that the tests announce, so a write past the announced end lands on
  // the filler, where it can be seen, and not in foreign memory.
  std::array<WCHAR, 2048> scheme, host, user, password, path, extra;
  DWORD size_;
};

struct GoodUrl {
  const char16_t* url;
  INTERNET_SCHEME scheme;
  const char16_t* schemeText;
  const char16_t* host;
  INTERNET_PORT port;
  const char16_t* user;
  const char16_t* password;
  const char16_t* path;
  const char16_t* extra;
};

class CrackGoodUrl : public ::testing::TestWithParam<GoodUrl> {};

TEST_P(CrackGoodUrl, GivesEveryPart) {
  const GoodUrl& expected = GetParam();
  CopyRequest request;
  ASSERT_TRUE(InternetCrackUrlW(expected.url, 0, 0, &request.parts)) << "error " << GetLastError();

  EXPECT_EQ(request.parts.nScheme, expected.scheme);
  EXPECT_EQ(request.parts.nPort, expected.port);
  const struct {
    const WCHAR* text;
    DWORD length;
    std::u16string_view wanted;
  } texts[] = {
      {request.scheme.data(), request.parts.dwSchemeLength, expected.schemeText},
      {request.host.data(), request.parts.dwHostNameLength, expected.host},
      {request.user.data(), request.parts.dwUserNameLength, expected.user},
      {request.password.data(), request.parts.dwPasswordLength, expected.password},
      {request.path.data(), request.parts.dwUrlPathLength, expected.path},
      {request.extra.data(), request.parts.dwExtraInfoLength, expected.extra},
  };
  for (const auto& text : texts) {
    // The view runs up to the first NUL. If the call left the NUL out, the text would run on into
    // the filler and differ, so this checks the terminator as well.
    EXPECT_EQ(std::u16string_view(text.text), text.wanted);
    EXPECT_EQ(text.length, text.wanted.size()) << "the length leaves the NUL out";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, CrackGoodUrl,
    ::testing::Values(
        GoodUrl{u"http://vendor.invalid/2day/latest/lto.dat", INTERNET_SCHEME_HTTP, u"http", u"vendor.invalid", 80, u"", u"",
                u"/2day/latest/lto.dat", u""},
        GoodUrl{u"https://h.example:8443/a/b?x=1#top", INTERNET_SCHEME_HTTPS, u"https", u"h.example", 8443, u"", u"",
                u"/a/b", u"?x=1#top"},
        GoodUrl{u"http://h", INTERNET_SCHEME_HTTP, u"http", u"h", 80, u"", u"", u"", u""},
        GoodUrl{u"https://h", INTERNET_SCHEME_HTTPS, u"https", u"h", 443, u"", u"", u"", u""},
        GoodUrl{u"HTTP://Host.Example:81", INTERNET_SCHEME_HTTP, u"HTTP", u"Host.Example", 81, u"", u"", u"", u""},
        GoodUrl{u"http://h:/p", INTERNET_SCHEME_HTTP, u"http", u"h", 80, u"", u"", u"/p", u""},
        GoodUrl{u"http://h:65535/", INTERNET_SCHEME_HTTP, u"http", u"h", 65535, u"", u"", u"/", u""},
        GoodUrl{u"http://user:secret@h:8080/p", INTERNET_SCHEME_HTTP, u"http", u"h", 8080, u"user", u"secret", u"/p", u""},
        GoodUrl{u"http://user@h/p", INTERNET_SCHEME_HTTP, u"http", u"h", 80, u"user", u"", u"/p", u""},
        GoodUrl{u"http://[::1]:8080/x", INTERNET_SCHEME_HTTP, u"http", u"::1", 8080, u"", u"", u"/x", u""},
        GoodUrl{u"http://h?q=1", INTERNET_SCHEME_HTTP, u"http", u"h", 80, u"", u"", u"", u"?q=1"},
        GoodUrl{u"http://h#frag", INTERNET_SCHEME_HTTP, u"http", u"h", 80, u"", u"", u"", u"#frag"},
        GoodUrl{u"ftp://files.example/pub", INTERNET_SCHEME_FTP, u"ftp", u"files.example", 21, u"", u"", u"/pub", u""},
        GoodUrl{u"file:///etc/passwd", INTERNET_SCHEME_FILE, u"file", u"", 0, u"", u"", u"/etc/passwd", u""}));

struct BadUrl {
  const char16_t* url;
  DWORD error;
};

class CrackBadUrl : public ::testing::TestWithParam<BadUrl> {};

TEST_P(CrackBadUrl, FailsWithItsErrorAndCopiesNothing) {
  CopyRequest request;
  // Clears the code from earlier calls, so the error checked below must come from this one.
  SetLastError(0);
  EXPECT_FALSE(InternetCrackUrlW(GetParam().url, 0, 0, &request.parts));
  EXPECT_EQ(GetLastError(), GetParam().error);
  // A copy would start at the first cell, so looking at that one is enough to show that nothing
  // was copied.
  EXPECT_EQ(request.host[0], kUntouched);
  EXPECT_EQ(request.path[0], kUntouched);
}

// A scheme that is well formed but unknown has its own error, even without slashes, as in
// "mailto:". Text with a space before its colon, or with a leading digit, has no scheme at all and
// is an invalid URL. The rest break on the host or the port: none given, 0, above 65535, not a
// number, a space, or faulty brackets.
INSTANTIATE_TEST_SUITE_P(Urls, CrackBadUrl,
                         ::testing::Values(BadUrl{u"Press Connect to download.", ERROR_INTERNET_INVALID_URL},
                                           BadUrl{u"", ERROR_INTERNET_INVALID_URL},
                                           BadUrl{u"File 1/4 :Downloaded 4096 bytes", ERROR_INTERNET_INVALID_URL},
                                           BadUrl{u"1http://h/", ERROR_INTERNET_INVALID_URL},
                                           BadUrl{u"foo://bar/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
                                           BadUrl{u"mailto:someone@example.invalid", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
                                           BadUrl{u"http:/h/p", ERROR_INTERNET_INVALID_URL},
                                           BadUrl{u"http://", ERROR_INTERNET_INVALID_URL},
                                           BadUrl{u"http:///path", ERROR_INTERNET_INVALID_URL},
                                           BadUrl{u"http://h:99999/", ERROR_INTERNET_INVALID_URL},
                                           BadUrl{u"http://h:0/", ERROR_INTERNET_INVALID_URL},
                                           BadUrl{u"http://h:8x/", ERROR_INTERNET_INVALID_URL},
                                           BadUrl{u"http://ho st/", ERROR_INTERNET_INVALID_URL},
                                           BadUrl{u"http://[::1/", ERROR_INTERNET_INVALID_URL},
                                           BadUrl{u"http://[::1]x/", ERROR_INTERNET_INVALID_URL},
                                           BadUrl{u"http://[zz]/", ERROR_INTERNET_INVALID_URL}));

TEST(CrackUrl, HostOrPathThatDoNotFitFailWithoutWritingAndSayTheSizeNeeded) {
  // The path has 1501 characters and the host 1108, both above the 1024 announced below but within
  // the real 2048 cells.
  const std::u16string longPath = u"/" + std::u16string(1500, u'p');
  const std::u16string longHost = std::u16string(1100, u'h') + u".invalid";
  struct Case {
    std::u16string url;
    bool hostTooLong;
  } cases[] = {{u"http://h" + longPath, false}, {u"http://" + longHost + u"/x", true}};

  for (const Case& c : cases) {
    CopyRequest request(1024);
    SetLastError(0);
    EXPECT_FALSE(InternetCrackUrlW(c.url.c_str(), 0, 0, &request.parts));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Past the buffer's end nothing may change, and inside it nothing was copied either.
    EXPECT_TRUE(std::all_of(request.host.begin(), request.host.end(), [](WCHAR w) { return w == kUntouched; }));
    EXPECT_TRUE(std::all_of(request.path.begin(), request.path.end(), [](WCHAR w) { return w == kUntouched; }));
    if (c.hostTooLong) {
      // On this failure the length counts the NUL, 1108 + 1 = 1109, so a caller can allocate just
      // that many characters. After a success it leaves the NUL out.
      EXPECT_EQ(request.parts.dwHostNameLength, longHost.size() + 1);
      EXPECT_EQ(request.parts.dwUrlPathLength, 1024u) << "a part that fits keeps its size";
    } else {
      // 1501 characters and the NUL make 1502.
      EXPECT_EQ(request.parts.dwUrlPathLength, longPath.size() + 1);
    }
  }
}

TEST(CrackUrl, APartFitsExactlyWhenTheBufferHoldsItsNul) {
  const char16_t url[] = u"http://abcd/efg";
  // "abcd" needs 4 characters and a NUL, so 5 is the smallest size that works and 4 the largest
  // that fails.
  for (DWORD size : {5u, 4u}) {
    CopyRequest request(64);
    // Only the host's size is narrowed. The other parts keep 64, so the host alone decides the
    // outcome.
    request.parts.dwHostNameLength = size;
    const BOOL split = InternetCrackUrlW(url, 0, 0, &request.parts);
    if (size == 5) {
      ASSERT_TRUE(split);
      EXPECT_EQ(std::u16string_view(request.host.data()), u"abcd");
      // The text takes cells 0 to 3 and the NUL cell 4, so cell 5 is the first one outside the
      // announced size.
      EXPECT_EQ(request.host[5], kUntouched);
    } else {
      EXPECT_FALSE(split);
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      // The 4 passed in has been replaced by the size needed.
      EXPECT_EQ(request.parts.dwHostNameLength, 5u);
    }
  }
}

TEST(CrackUrl, AGivenLengthEndsTheUrlWhereANulWouldNot) {
  const char16_t text[] = u"http://host/path/and-more";
  CopyRequest request;
  ASSERT_TRUE(InternetCrackUrlW(text, 16, 0, &request.parts));
  EXPECT_EQ(std::u16string_view(request.host.data()), u"host");
  EXPECT_EQ(std::u16string_view(request.path.data()), u"/path");

  const char16_t withNul[] = u"http://host/pa\0th";
  CopyRequest inner;
  // The length of 17 covers the whole text: 14 characters, the NUL and "th". With a length given,
  // the NUL is one more character of the URL, and one that makes it invalid.
  EXPECT_FALSE(InternetCrackUrlW(withNul, 17, 0, &inner.parts));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);

  CopyRequest upToNul;
  // A length of 0 means up to the first NUL, so the same text is now a good URL of 14 characters.
  ASSERT_TRUE(InternetCrackUrlW(withNul, 0, 0, &upToNul.parts));
  EXPECT_EQ(std::u16string_view(upToNul.path.data()), u"/pa");
}

TEST(CrackUrl, WithoutABufferALengthAsksForAPointerIntoTheUrl) {
  const char16_t url[] = u"http://user@host.example:81/dir/file?x";
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  // With a null pointer, any length but 0 asks for the part's place in the URL. The 1 is no limit:
  // the host comes back with all its 12 characters.
  parts.dwHostNameLength = 1;
  parts.dwUrlPathLength = 1;
  parts.dwUserNameLength = 1;
  parts.dwPasswordLength = 1;
  // A recognisable value that is not null and that nobody may follow. With its length at 0, the
  // call has to leave it as it is.
  LPWSTR untouched = reinterpret_cast<LPWSTR>(0x1);
  parts.lpszExtraInfo = untouched;  // with length 0: not asked for
  ASSERT_TRUE(InternetCrackUrlW(url, 0, 0, &parts));
  EXPECT_EQ(parts.lpszHostName, url + 12);
  // The pointer leads into the URL itself, where a ':' follows the host and no NUL, so only this
  // length says where the part ends.
  EXPECT_EQ(parts.dwHostNameLength, 12u);
  EXPECT_EQ(parts.lpszUrlPath, url + 27);
  EXPECT_EQ(parts.dwUrlPathLength, 9u);
  EXPECT_EQ(parts.lpszUserName, url + 7);
  EXPECT_EQ(parts.dwUserNameLength, 4u);
  EXPECT_EQ(parts.lpszPassword, nullptr) << "an absent part has no place in the URL";
  EXPECT_EQ(parts.dwPasswordLength, 0u);
  EXPECT_EQ(parts.lpszExtraInfo, untouched);
  EXPECT_EQ(parts.nPort, 81);
}

TEST(CrackUrl, RefusesWhatItCannotHonour) {
  CopyRequest request;
  request.parts.dwStructSize = sizeof(URL_COMPONENTSW) - 4;
  EXPECT_FALSE(InternetCrackUrlW(u"http://h/", 0, 0, &request.parts));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  CopyRequest decoding;
  constexpr DWORD kDecode = 0x10000000;
  // The flag makes the whole call fail, so a caller never gets "%41" back undecoded after asking
  // for decoding.
  EXPECT_FALSE(InternetCrackUrlW(u"http://h/%41", 0, kDecode, &decoding.parts));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // The flags are 0 again, so the refusal is for the null URL.
  EXPECT_FALSE(InternetCrackUrlW(nullptr, 0, 0, &decoding.parts));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
