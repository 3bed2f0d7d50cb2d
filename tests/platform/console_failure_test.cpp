// tarvik-fetch's failure lines on stderr: the last guard of the terminal and the journal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console/console_screen.h"

namespace {

// The test hands the console screen a temporary file in place of stderr, and this helper flushes
// and rewinds that file to read back all that was written, so the escaped output can be compared
// byte for byte.
std::string WrittenTo(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char block[256];
  while (const std::size_t count = std::fread(block, 1, sizeof block, file)) text.append(block, count);
  return text;
}

TEST(ConsoleFailureLines, NoControlReachesStderrRaw) {
  std::FILE* failures = std::tmpfile();
  ASSERT_NE(failures, nullptr);
  tarvik::console::ConsoleScreen screen({}, nullptr, std::nullopt, failures, "tarvik-fetch");
  MessageBoxContent content;
  content.text = u"HTTP status 404 \x1b]0;OWNED\x07";
  // The literal is split because \x9b2 would be read as one hex escape. The ü shows that printable
  // non-ASCII text is written as UTF-8, not escaped.
  content.detail = u"The server said \x9b" u"2J\x7f and \u00fc.";
  EXPECT_EQ(screen.ShowMessageBox(nullptr, content), IDOK);
  EXPECT_EQ(screen.FailureCount(), 1);
  EXPECT_EQ(WrittenTo(failures),
            "tarvik-fetch: HTTP status 404 \\x1b]0;OWNED\\x07\n"
            "  The server said \\x9b2J\\x7f and \xc3\xbc.\n");
  std::fclose(failures);
}

}  // namespace
