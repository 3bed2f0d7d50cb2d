#include "platform/console/status_output.h"

#include <charconv>

namespace tarvik::console {

namespace {

// Moves past a run of at least one digit; false when there is none at `at`.
bool SkipDigits(const std::string& text, std::size_t& at) {
  std::uint64_t value = 0;
  // A run too long for the value still ends where the digits do.
  const char* end = std::from_chars(text.data() + at, text.data() + text.size(), value).ptr;
  const std::size_t next = static_cast<std::size_t>(end - text.data());
  if (next == at) return false;
  at = next;
  return true;
}

bool SkipLiteral(const std::string& text, std::size_t& at, const std::string& literal) {
  if (text.compare(at, literal.size(), literal) != 0) return false;
  at += literal.size();
  return true;
}

// Where the parts of a progress text begin and end.
struct ProgressParts {
  std::size_t fileEnd = 0;
  std::size_t countStart = 0;
  std::size_t countEnd = 0;
};

// The file fetch's progress form: "File %lu/4 :Downloaded %lu bytes".
std::optional<ProgressParts> SplitProgress(const std::string& text) {
  ProgressParts parts;
  std::size_t at = 0;
  if (!SkipLiteral(text, at, "File ") || !SkipDigits(text, at) || !SkipLiteral(text, at, "/") ||
      !SkipDigits(text, at)) {
    return std::nullopt;
  }
  parts.fileEnd = at;
  if (!SkipLiteral(text, at, " :Downloaded ")) return std::nullopt;
  parts.countStart = at;
  if (!SkipDigits(text, at)) return std::nullopt;
  parts.countEnd = at;
  if (!SkipLiteral(text, at, " bytes") || at != text.size()) return std::nullopt;
  return parts;
}

}  // namespace

std::string ProgressFileOf(const std::string& text) {
  const std::optional<ProgressParts> parts = SplitProgress(text);
  return parts ? text.substr(0, parts->fileEnd) : "";
}

std::uint64_t ProgressCountOf(const std::string& text) {
  const std::optional<ProgressParts> parts = SplitProgress(text);
  if (!parts) return 0;
  std::uint64_t count = 0;
  std::from_chars(text.data() + parts->countStart, text.data() + parts->countEnd, count);
  return count;
}

std::string FormatRate(double bytesPerSecond) {
  // Each bound is where the next unit's rounding would begin, so 999.6 B/s is "1.0 kB/s", not "1000 B/s".
  char text[32];
  if (bytesPerSecond < 999.5) {
    std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
  } else if (bytesPerSecond < 9.95e3) {
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1e3);
  } else if (bytesPerSecond < 999.5e3) {
    std::snprintf(text, sizeof text, "%.0f kB/s", bytesPerSecond / 1e3);
  } else if (bytesPerSecond < 9.95e6) {
    std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.0f MB/s", bytesPerSecond / 1e6);
  }
  return text;
}

void StatusOutput::ShowAt(const std::string& text, std::optional<std::uint64_t> total, Clock::time_point now) {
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
    Take(text, total);
    firstCount_ = latestCount_;
    firstAt_ = now;
    if (rewrite_) Draw(Decorated(now), now);
    return;
  }
  Take(text, total);
  if (rewrite_ && now - drawnAt_ >= kRedrawInterval) Draw(Decorated(now), now);
}

void StatusOutput::Take(const std::string& text, std::optional<std::uint64_t> total) {
  latest_ = text;
  latestCount_ = ProgressCountOf(text);
  total_ = total;
}

void StatusOutput::FinishLine() {
  if (!out_ || !progressOpen_) return;
  progressOpen_ = false;
  if (rewrite_) {
    // The line that stays is the one a log gets; the total and the rate were news only while
    // the body arrived.
    if (drawn_ != latest_) Draw(latest_, Clock::now());
    std::fputc('\n', out_);
    std::fflush(out_);
  } else {
    WriteLine(latest_);
  }
}

std::string StatusOutput::Decorated(Clock::time_point now) const {
  std::string text = latest_;
  if (total_) {
    // "N bytes" becomes "N of TOTAL bytes (P%)"; a body longer than it announced shows no share.
    text = latest_.substr(0, SplitProgress(latest_)->countEnd) + " of " + std::to_string(*total_) + " bytes";
    if (*total_ > 0 && latestCount_ <= *total_) text += " (" + std::to_string(latestCount_ * 100 / *total_) + "%)";
  }
  // The rate counts what came after the line's first count, so the first drawing has none.
  const std::chrono::duration<double> elapsed = now - firstAt_;
  if (elapsed.count() > 0 && latestCount_ > firstCount_) {
    text += ", " + FormatRate(static_cast<double>(latestCount_ - firstCount_) / elapsed.count());
  }
  return text;
}

void StatusOutput::Draw(const std::string& text, Clock::time_point now) {
  std::fprintf(out_, "%s%s%s", rewrite_->toLineStart.c_str(), rewrite_->clearToEnd.c_str(), text.c_str());
  std::fflush(out_);
  drawn_ = text;
  drawnAt_ = now;
}

void StatusOutput::WriteLine(const std::string& text) {
  // Each line goes out at once, so a log that is being watched keeps up and
  // stays in order with the failures on stderr.
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

}  // namespace tarvik::console
