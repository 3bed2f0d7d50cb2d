// Tests of the platform core in process: the framework's strings and the device's file tree.
#include "platform/framework/cstring.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The tests format into a CString and compare the whole result, going from everyday conversions
// through flags, widths and bad arguments to buffer reuse and a string that is its own argument.
// The expected texts need a formatter that knows what type it was given: a 64-bit count comes
// through %lu whole, and a number passed to %s becomes a question mark.
TEST(CStringFormat, FormatsTheConversionsTarvikUses) {
  CString text;

  text.Format(u"File %lu/4 :Downloaded %lu bytes", DWORD{3}, DWORD{8192});
  EXPECT_EQ(text.Text(), u"File 3/4 :Downloaded 8192 bytes");

  // The count of a body past 4 GiB goes through the same conversion whole.
  text.Format(u"File %lu/4 :Downloaded %lu bytes", DWORD{1}, ULONGLONG{0x1'0000'0005});
  EXPECT_EQ(text.Text(), u"File 1/4 :Downloaded 4294967301 bytes");

  // The largest DWORD must print as unsigned, not as -1.
  text.Format(u"HttpSendRequest failed: %lu", DWORD{4294967295u});
  EXPECT_EQ(text.Text(), u"HttpSendRequest failed: 4294967295");

  text.Format(u"http://%s%s", u"vendor.invalid", CString(u"/ntp.txt"));
  EXPECT_EQ(text.Text(), u"http://vendor.invalid/ntp.txt");

  text.Format(u"Cannot write %hs: %lu", "\\Application Data\\x.dat", DWORD{5});
  EXPECT_EQ(text.Text(), u"Cannot write \\Application Data\\x.dat: 5");
}

TEST(CStringFormat, HandlesFlagsWidthsAndOddInput) {
  struct Case {
    const char16_t* format;
    int value;
    const char16_t* expected;
  };
  // An unknown conversion is copied as it stands and uses up no argument, so in "%q %d" the 7
  // still reaches %d. A lone % at the end is kept.
  const Case cases[] = {
      {u"%d", -42, u"-42"},       {u"%5d|", 42, u"   42|"}, {u"%-5d|", 42, u"42   |"},
      {u"%05u", 42, u"00042"},    {u"%x", 255, u"ff"},       {u"%X", 255, u"FF"},
      {u"100%% %d", 7, u"100% 7"}, {u"%q %d", 7, u"%q 7"},   {u"tail %", 7, u"tail %"},
  };
  for (const Case& c : cases) {
    CString text;
    text.Format(c.format, c.value);
    EXPECT_EQ(text.Text(), c.expected) << std::string(c.format, c.format + std::char_traits<char16_t>::length(c.format));
  }
}

TEST(CStringFormat, MissingOrMismatchedArgumentsNeverReadGarbage) {
  CString text;
  // With no arguments at all, a number becomes a question mark and a string becomes nothing.
  text.Format(u"%lu and %s");
  EXPECT_EQ(text.Text(), u"? and ");
  text.Format(u"%s", 12);
  EXPECT_EQ(text.Text(), u"?");
  text.Format(u"%hs", static_cast<const char*>(nullptr));
  EXPECT_EQ(text.Text(), u"(null)");
}

TEST(CStringFormat, EightBitTextIsTakenByteForByte) {
  CString text;
  // Byte E9 must become U+00E9; decoding as UTF-8 would fail here, since a lone E9 is no complete
  // sequence there.
  text.Format(u"[%hs]", "\xE9t\xE9");
  EXPECT_EQ(text.Text(), std::u16string(u"[\u00E9t\u00E9]"));
}

TEST(CStringFormat, PadsTextAndCharactersAsItPadsNumbers) {
  CString text;
  text.Format(u"[%5s|%-4hs|%3c|%-3c]", u"ab", "cd", u'x', u'y');
  EXPECT_EQ(text.Text(), u"[   ab|cd  |  x|y  ]");
}

// The status box's text is formed once per block of a download: formatting again into the
// same string must not allocate while the text fits what the string already holds.
TEST(CStringFormat, FormattingAgainKeepsTheStringsBuffer) {
  CString progress;
  // The longest text comes first, with a ten-digit count, so none of the later ones needs more
  // room.
  progress.Format(u"File %lu/4 :Downloaded %lu bytes", DWORD{4}, DWORD{4294967295u});
  const LPCTSTR buffer = progress;
  for (DWORD total : {DWORD{4096}, DWORD{8192}, DWORD{1234567}, DWORD{4294967295u}}) {
    progress.Format(u"File %lu/4 :Downloaded %lu bytes", DWORD{3}, total);
    const std::string digits = std::to_string(total);
    EXPECT_EQ(progress.Text(), u"File 3/4 :Downloaded " + std::u16string(digits.begin(), digits.end()) + u" bytes");
    EXPECT_EQ(static_cast<LPCTSTR>(progress), buffer) << "formatting " << total << " took a new buffer";
  }
}

TEST(CStringFormat, AStringFormattedFromItselfReadsItsOldText) {
  CString text(u"a longer text than the format leaves");
  // Both arguments read the buffer being replaced, and the result needs 73 characters where the
  // old text had 36, so writing or growing too early would spoil them.
  text.Format(u"%s|%s", text, static_cast<LPCTSTR>(text));
  EXPECT_EQ(text.Text(), u"a longer text than the format leaves|a longer text than the format leaves");

  CString format(u"<%d>%s");
  // Here the format string itself is the destination.
  format.Format(format, 7, u"!");
  EXPECT_EQ(format.Text(), u"<7>!");
}

}  // namespace
