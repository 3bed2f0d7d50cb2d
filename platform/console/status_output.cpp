#include "platform/console/status_output.h"


namespace tarvik::console {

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

void StatusOutput::ShowAt(const std::string& text, std::optional<FileProgress> progress,
                          std::optional<std::uint64_t> total, Clock::time_point now) {
  if (!out_) return;
  if (!progress) {
    FinishLine();
    WriteLine(text);
    return;
  }
  if (!progressOpen_ || progress->file != progressFile_) {
    FinishLine();
    progressOpen_ = true;
    progressFile_ = progress->file;
    drawn_.clear();
    Take(text, *progress, total);
    firstCount_ = latestCount_;
    firstAt_ = now;
    if (rewrite_) Draw(Decorated(now), now);
    return;
  }
  Take(text, *progress, total);
  if (rewrite_ && now - drawnAt_ >= kRedrawInterval) Draw(Decorated(now), now);
}

void StatusOutput::Take(const std::string& text, const FileProgress& progress, std::optional<std::uint64_t> total) {
  latest_ = text;
  latestCount_ = progress.bytes;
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
    // "N bytes" becomes "N of TOTAL bytes (P%)" where the text says the count; a body longer than it
    // announced shows no share.
    const std::string bytes = " bytes";
    const std::string of = " of " + std::to_string(*total_) + bytes;
    if (latest_.ends_with(std::to_string(latestCount_) + bytes)) {
      text = latest_.substr(0, latest_.size() - bytes.size()) + of;
    } else {
      text = latest_ + " (" + std::to_string(latestCount_) + of + ")";
    }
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
