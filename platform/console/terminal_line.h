// Whether tarvik-fetch's output can rewrite its progress line in place, and how: the
// terminal's own control strings, read from the terminfo entry that TERM names.
#pragma once

#include <optional>
#include <string>

namespace tarvik::console {

// The strings that take the cursor back to the start of the line and clear it to its end.
struct LineRewrite {
  std::string toLineStart;
  std::string clearToEnd;
};

// How the terminal on the file descriptor rewrites a line. None when the descriptor is no
// terminal, TERM is unset or empty, terminfo knows no such terminal, or the terminal lacks
// either string or prints on paper (TERM=dumb has no way to clear a line): such output is
// written as to a pipe, one finished line at a time.
std::optional<LineRewrite> LineRewriteFor(int fd);

}  // namespace tarvik::console
