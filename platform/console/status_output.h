// The status box on stdout. Stage texts are lines of their own; a file's
// progress texts ("File k/4 :Downloaded N bytes") are one line that shows the
// file's count as it grows, kept with the file's final count once the status
// moves on. On a terminal that line is rewritten in place, at most every
// 100 ms; elsewhere (a pipe, a file, the journal) only the final count is
// written, so a log has one line per stage and per file, never one per block.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace tarvik::console {

class StatusOutput {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  // `out` null prints nothing; `terminal` chooses the rewriting line.
  StatusOutput(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

  // A new text of the status box, UTF-8.
  void Show(const std::string& text);
  // Ends a file's progress line with its latest count, before anything else
  // is written (a failure on stderr, the end of the run).
  void FinishLine();

 private:
  void Draw(const std::string& text);
  void WriteLine(const std::string& text);

  std::FILE* out_;
  bool terminal_;
  // The progress line of the file in hand: which file, its latest text, and what the terminal shows.
  bool progressOpen_ = false;
  std::string progressFile_;
  std::string latest_;
  std::string drawn_;
  Clock::time_point drawnAt_{};
};

// The "File k/4" part of a progress text, or "" for any other text.
std::string ProgressFileOf(const std::string& text);

}  // namespace tarvik::console
