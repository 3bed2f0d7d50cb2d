// The status box on stdout. Stage texts are lines of their own; a file's
// progress texts ("File k/4 :Downloaded N bytes"), which come with the file's
// number and count as numbers, are one line that shows the file's count as it
// grows, kept with the file's final text once the status moves on. On a terminal that can rewrite a line, that line is redrawn in
// place at most every 100 ms, and while the body arrives it also shows the
// reply's announced length and the rate ("File 3/4 :Downloaded 12288 of 245760
// bytes (5%), 120 kB/s"); the line it keeps is the dialog's own text.
// Elsewhere (a pipe, a file, the journal, TERM=dumb) only the final count is
// written, so a log has one line per stage and per file, never one per block.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/console/terminal_line.h"

namespace tarvik::console {

// Which file a progress text is of, and its bytes so far, as the dialog sent them.
struct FileProgress {
  unsigned long file = 0;
  std::uint64_t bytes = 0;
};

class StatusOutput {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  // `out` null prints nothing; a `rewrite` chooses the line redrawn in place.
  StatusOutput(std::FILE* out, std::optional<LineRewrite> rewrite) : out_(out), rewrite_(std::move(rewrite)) {}

  // A new text of the status box, UTF-8, with the file's progress when the text is
  // one of it; `total` is the length that the reply in flight announced, when it did.
  void Show(const std::string& text, std::optional<FileProgress> progress = std::nullopt,
            std::optional<std::uint64_t> total = std::nullopt) {
    ShowAt(text, progress, total, Clock::now());
  }
  // Show, as at the given moment.
  void ShowAt(const std::string& text, std::optional<FileProgress> progress, std::optional<std::uint64_t> total,
              Clock::time_point now);
  // Ends a file's progress line with its latest count, before anything else
  // is written (a failure on stderr, the end of the run).
  void FinishLine();

 private:
  // Keeps a progress text of the file in hand as its latest.
  void Take(const std::string& text, const FileProgress& progress, std::optional<std::uint64_t> total);
  void Draw(const std::string& text, Clock::time_point now);
  void WriteLine(const std::string& text);
  // The terminal's form of the latest progress text: with the total and the rate when known.
  std::string Decorated(Clock::time_point now) const;

  std::FILE* out_;
  std::optional<LineRewrite> rewrite_;
  // The progress line of the file in hand: which file, its latest text and count, what the
  // terminal shows, and where the rate is measured from (the line's first count).
  bool progressOpen_ = false;
  unsigned long progressFile_ = 0;
  std::string latest_;
  std::uint64_t latestCount_ = 0;
  std::optional<std::uint64_t> total_;
  std::uint64_t firstCount_ = 0;
  Clock::time_point firstAt_{};
  std::string drawn_;
  Clock::time_point drawnAt_{};
};

// A transfer rate as a person reads it: "512 B/s", "4.1 kB/s", "120 kB/s", "2.5 MB/s"
// (decimal units, as for a network's speed).
std::string FormatRate(double bytesPerSecond);

}  // namespace tarvik::console
