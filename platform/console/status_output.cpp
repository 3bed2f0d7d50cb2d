#include "platform/console/status_output.h"

#include <cctype>

namespace tarvik::console {

namespace {

// Moves past a run of at least one digit; false when there is none at `at`.
bool SkipDigits(const std::string& text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  return at > start;
}

bool SkipLiteral(const std::string& text, std::size_t& at, const std::string& literal) {
  if (text.compare(at, literal.size(), literal) != 0) return false;
  at += literal.size();
  return true;
}

// Clears the terminal line from the cursor to its end.
constexpr const char* kClearToEnd = "\033[K";

}  // namespace

std::string ProgressFileOf(const std::string& text) {
  // The file fetch's progress form: "File %lu/4 :Downloaded %lu bytes".
  std::size_t at = 0;
  if (!SkipLiteral(text, at, "File ") || !SkipDigits(text, at) || !SkipLiteral(text, at, "/") ||
      !SkipDigits(text, at)) {
    return "";
  }
  const std::size_t fileEnd = at;
  if (!SkipLiteral(text, at, " :Downloaded ") || !SkipDigits(text, at) || !SkipLiteral(text, at, " bytes") ||
      at != text.size()) {
    return "";
  }
  return text.substr(0, fileEnd);
}

void StatusOutput::Show(const std::string& text) {
  if (!out_) return;
  const std::string file = ProgressFileOf(text);
  if (file.empty()) {
    FinishLine();
    WriteLine(text);
    return;
  }
  if (!progressOpen_ || file != progressFile_) {
    FinishLine();
    progressOpen_ = true;
    progressFile_ = file;
    drawn_.clear();
    latest_ = text;
    if (terminal_) Draw(text);
    return;
  }
  latest_ = text;
  if (terminal_ && Clock::now() - drawnAt_ >= kRedrawInterval) Draw(text);
}

void StatusOutput::FinishLine() {
  if (!out_ || !progressOpen_) return;
  progressOpen_ = false;
  if (terminal_) {
    // The last count may have come in too soon after the previous drawing to be drawn.
    if (drawn_ != latest_) Draw(latest_);
    std::fputc('\n', out_);
    std::fflush(out_);
  } else {
    WriteLine(latest_);
  }
}

void StatusOutput::Draw(const std::string& text) {
  std::fprintf(out_, "\r%s%s", kClearToEnd, text.c_str());
  std::fflush(out_);
  drawn_ = text;
  drawnAt_ = Clock::now();
}

void StatusOutput::WriteLine(const std::string& text) {
  // Each line goes out at once, so a log that is being watched keeps up and
  // stays in order with the failures on stderr.
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

}  // namespace tarvik::console
