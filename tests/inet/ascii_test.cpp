// The one ASCII case-insensitive comparison that the client and the test server share.
#include "platform/text/ascii.h"

#include <gtest/gtest.h>

namespace tarvik::text {
namespace {

// Each check pins one edge of the fold: 'A' and 'Z' are the ends of the range that changes, while
// '@' and '[' are their direct neighbours outside it.
TEST(Ascii, OnlyAsciiLettersFold) {
  EXPECT_EQ(AsciiLower('A'), 'a');
  EXPECT_EQ(AsciiLower('Z'), 'z');
  EXPECT_EQ(AsciiLower('@'), '@');
  EXPECT_EQ(AsciiLower('['), '[');
  EXPECT_EQ(AsciiLower(u'\u00C4'), u'\u00C4') << "letters beyond ASCII stay";
  // Where char is signed, 0xC4 is a negative value, so the range check must hold for negatives
  // too.
  EXPECT_EQ(AsciiLower(static_cast<char>(0xC4)), static_cast<char>(0xC4));
}

TEST(Ascii, EqualsIgnoringCaseComparesWholeTexts) {
  EXPECT_TRUE(EqualsIgnoringCase("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(EqualsIgnoringCase(u"HTTP", u"http"));
  EXPECT_TRUE(EqualsIgnoringCase("", ""));
  // Both orders are tried, so stopping at the end of either text is caught.
  EXPECT_FALSE(EqualsIgnoringCase("http", "https"));
  EXPECT_FALSE(EqualsIgnoringCase("https", "http"));
  EXPECT_FALSE(EqualsIgnoringCase("a@", "a`")) << "'@' and '`' are 32 apart but no letters";
  EXPECT_FALSE(EqualsIgnoringCase(u"\u00E4", u"\u00C4"));
}

}  // namespace
}  // namespace tarvik::text
