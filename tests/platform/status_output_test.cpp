// tarvik-fetch's status output, at moments the test chooses: the lines a log gets, and the
// one line a terminal redraws with the announced total and the rate.
#include "platform/console/status_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace tarvik::console {
namespace {

using namespace std::chrono_literals;
using Clock = StatusOutput::Clock;

// A stream in memory whose text the test reads once the output is done with it.
class CapturedStream {
 public:
  CapturedStream() : stream_(open_memstream(&data_, &size_)) {}
  ~CapturedStream() {
    if (stream_) std::fclose(stream_);
    std::free(data_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return stream_; }
  std::string Text() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

// Marks that stand for a terminal's strings, so the test sees where each one went.
const LineRewrite kMarks{"<CR>", "<EL>"};
const Clock::time_point kStart{};

TEST(StatusOutputTest, APipeGetsTheDialogsTextsOneFinishedLineEach) {
  CapturedStream out;
  StatusOutput status(out.get(), std::nullopt);
  status.ShowAt("Please Wait", std::nullopt, std::nullopt, kStart);
  status.ShowAt("File 1/4 :Downloaded 4096 bytes", FileProgress{1, 4096}, 8192, kStart);
  status.ShowAt("File 1/4 :Downloaded 8192 bytes", FileProgress{1, 8192}, 8192, kStart + 1s);
  status.ShowAt("File 2/4 :Downloaded 10 bytes", FileProgress{2, 10}, std::nullopt, kStart + 2s);
  status.ShowAt("Done.", std::nullopt, std::nullopt, kStart + 3s);
  EXPECT_EQ(out.Text(),
            "Please Wait\n"
            "File 1/4 :Downloaded 8192 bytes\n"
            "File 2/4 :Downloaded 10 bytes\n"
            "Done.\n");
}

TEST(StatusOutputTest, ATerminalLineShowsTheTotalAndTheRateWhileTheBodyArrives) {
  CapturedStream out;
  StatusOutput status(out.get(), kMarks);
  status.ShowAt("File 3/4 :Downloaded 4096 bytes", FileProgress{3, 4096}, 409600, kStart);
  // Too soon after the first drawing: not drawn.
  status.ShowAt("File 3/4 :Downloaded 8192 bytes", FileProgress{3, 8192}, 409600, kStart + 50ms);
  // 200000 bytes in the second since the first count.
  status.ShowAt("File 3/4 :Downloaded 204096 bytes", FileProgress{3, 204096}, 409600, kStart + 1s);
  status.FinishLine();
  EXPECT_EQ(out.Text(),
            "<CR><EL>File 3/4 :Downloaded 4096 of 409600 bytes (1%)"
            "<CR><EL>File 3/4 :Downloaded 204096 of 409600 bytes (49%), 200 kB/s"
            "<CR><EL>File 3/4 :Downloaded 204096 bytes\n");
}

TEST(StatusOutputTest, ATerminalLineWithoutAnAnnouncedLengthShowsTheRateAlone) {
  CapturedStream out;
  StatusOutput status(out.get(), kMarks);
  status.ShowAt("File 1/4 :Downloaded 100 bytes", FileProgress{1, 100}, std::nullopt, kStart);
  status.ShowAt("File 1/4 :Downloaded 600 bytes", FileProgress{1, 600}, std::nullopt, kStart + 2s);
  status.ShowAt("Done.", std::nullopt, std::nullopt, kStart + 3s);
  EXPECT_EQ(out.Text(),
            "<CR><EL>File 1/4 :Downloaded 100 bytes"
            "<CR><EL>File 1/4 :Downloaded 600 bytes, 250 B/s"
            "<CR><EL>File 1/4 :Downloaded 600 bytes\n"
            "Done.\n");
}

TEST(StatusOutputTest, ABodyLongerThanAnnouncedShowsNoShare) {
  CapturedStream out;
  StatusOutput status(out.get(), kMarks);
  status.ShowAt("File 2/4 :Downloaded 50 bytes", FileProgress{2, 50}, 40, kStart);
  status.FinishLine();
  EXPECT_EQ(out.Text(),
            "<CR><EL>File 2/4 :Downloaded 50 of 40 bytes"
            "<CR><EL>File 2/4 :Downloaded 50 bytes\n");
}

TEST(StatusOutputTest, ANewFileEndsThePreviousFilesLineWithItsOwnLastCount) {
  CapturedStream out;
  StatusOutput status(out.get(), kMarks);
  status.ShowAt("File 1/4 :Downloaded 10 bytes", FileProgress{1, 10}, std::nullopt, kStart);
  status.ShowAt("File 1/4 :Downloaded 20 bytes", FileProgress{1, 20}, std::nullopt, kStart + 10ms);
  status.ShowAt("File 2/4 :Downloaded 5 bytes", FileProgress{2, 5}, 5, kStart + 20ms);
  status.FinishLine();
  EXPECT_EQ(out.Text(),
            "<CR><EL>File 1/4 :Downloaded 10 bytes"
            "<CR><EL>File 1/4 :Downloaded 20 bytes\n"
            "<CR><EL>File 2/4 :Downloaded 5 of 5 bytes (100%)"
            "<CR><EL>File 2/4 :Downloaded 5 bytes\n");
}

TEST(StatusOutputTest, FormatsARateInDecimalUnits) {
  const std::pair<double, const char*> cases[] = {
      {0, "0 B/s"},          {999, "999 B/s"},       {999.6, "1.0 kB/s"},     {4096, "4.1 kB/s"},
      {9940, "9.9 kB/s"},    {9960, "10 kB/s"},      {120000, "120 kB/s"},    {999400, "999 kB/s"},
      {999600, "1.0 MB/s"},  {2500000, "2.5 MB/s"},  {12345678, "12 MB/s"},
  };
  for (const auto& [rate, text] : cases) EXPECT_EQ(FormatRate(rate), text) << rate;
}

// The file and its count come as numbers: a text of another form is a progress line when it
// comes with them, and one of the progress form is a stage line when it comes without.
TEST(StatusOutputTest, TheFileAndItsCountComeAsNumbersBesideTheText) {
  CapturedStream out;
  StatusOutput status(out.get(), kMarks);
  status.ShowAt("Fichier 3/4 : 12 octets", FileProgress{3, 12}, std::nullopt, kStart);
  status.ShowAt("Fichier 3/4 : 24 octets", FileProgress{3, 24}, 100, kStart + 1s);
  // The same text for another file still starts a line of its own.
  status.ShowAt("Fichier 3/4 : 24 octets", FileProgress{4, 24}, std::nullopt, kStart + 2s);
  status.ShowAt("File 1/4 :Downloaded 12 bytes", std::nullopt, std::nullopt, kStart + 3s);
  EXPECT_EQ(out.Text(),
            "<CR><EL>Fichier 3/4 : 12 octets"
            "<CR><EL>Fichier 3/4 : 24 octets (24 of 100 bytes) (24%), 12 B/s"
            "<CR><EL>Fichier 3/4 : 24 octets\n"
            "<CR><EL>Fichier 3/4 : 24 octets\n"
            "File 1/4 :Downloaded 12 bytes\n");
}

}  // namespace
}  // namespace tarvik::console
