#include "platform/console/terminal_line.h"

#include <unistd.h>

#include <cstdlib>

// terminfo's header defines a macro for every capability name, so it comes last.
#include <term.h>

namespace tarvik::console {

namespace {

// Drops the padding delays ("$<3>", "$<5*/>"), which only slow terminals at low baud rates
// need and which a terminal emulator would print.
std::string WithoutPadding(std::string text) {
  for (std::size_t start = text.find("$<"); start != std::string::npos; start = text.find("$<", start)) {
    const std::size_t end = text.find('>', start);
    if (end == std::string::npos ||
        text.find_first_not_of("0123456789.*/", start + 2) != end) {
      start += 2;
      continue;
    }
    text.erase(start, end - start + 1);
  }
  return text;
}

// A string capability's value, or "" when the entry has none. tigetstr takes a char*,
// although it does not write through it.
std::string StringCapability(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return "";
  return WithoutPadding(value);
}

}  // namespace

std::optional<LineRewrite> LineRewriteFor(int fd) {
  if (isatty(fd) != 1) return std::nullopt;
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') return std::nullopt;

  // With a place for the outcome, setupterm reports an unknown terminal there instead of
  // printing to the terminal and exiting.
  int outcome = 0;
  // setupterm answers 0 (curses' OK) on success.
  if (setupterm(type, fd, &outcome) != 0) return std::nullopt;
  LineRewrite rewrite{StringCapability("cr"), StringCapability("el")};
  const bool hardcopy = tigetflag(const_cast<char*>("hc")) > 0;
  del_curterm(cur_term);
  if (hardcopy || rewrite.toLineStart.empty() || rewrite.clearToEnd.empty()) return std::nullopt;
  return rewrite;
}

}  // namespace tarvik::console
