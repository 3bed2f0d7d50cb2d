// tarvik-fetch: one press of Connect without a window, for scripts and a daily
// timer. The same application object runs the same dialog as in Tarvik's
// window; only the screen differs.
//
// There is no single-instance check: a timer's run and a person's may overlap,
// because every file is replaced whole by a rename, so each file ends up as one
// whole reply or the one before it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "cli/fetch_options.h"
#include "platform/console/console_screen.h"
#include "platform/console/device_check.h"
#include "platform/console/standard_streams.h"
#include "platform/console/watch.h"
#include "platform/files/device_root.h"
#include "platform/framework/cwinapp.h"
#include "platform/windows/run_ending.h"
#include "res/resource.h"

namespace {

constexpr const char* kProgramName = "tarvik-fetch";

constexpr int kExitReplaced = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The dialog's hidden file boxes, in the order of FetchFile.
constexpr int kFileBoxes[] = {IDC_GET_TIME, IDC_GET_NTP, IDC_GET_LTO, IDC_GET_SVSTATUS};

// Sets every box that the options speak for, the visible "7 days long" one included.
tarvik::console::DialogScript ScriptOf(const tarvik::cli::FetchOptions& options) {
  tarvik::console::DialogScript script;
  const auto state = [](bool checked) { return checked ? BST_CHECKED : BST_UNCHECKED; };
  for (std::size_t i = 0; i < std::size(kFileBoxes); ++i) script.checks.emplace_back(kFileBoxes[i], state(options.files[i]));
  script.checks.emplace_back(IDC_USE_MIRROR, state(options.mirror));
  script.checks.emplace_back(IDC_7DAYS, state(options.sevenDays));
  script.pressButton = IDC_CONNECT;
  script.statusControl = IDC_STATUS;
  script.filesStageText = u"Please Wait";
  return script;
}

// The lines after the version, as GNU programs print them: who holds the copyright (as in
// LICENSE) and under which licence the program may be shared.
constexpr const char* kLegalLines =
    "Copyright (C) 2026 the Tarvik developers\n"
    "License MIT: <https://opensource.org/licenses/MIT>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The last line of a run with failures, on stderr whatever --quiet says, so that a log that
// holds only failures still tells what the run left: "2 of 4 files updated; ...". The
// preliminary page of --mirror is none of the selected files; its failure is said apart.
std::string SummaryOf(const tarvik::cli::FetchOptions& options, const tarvik::console::ConsoleScreen& screen) {
  const int selected = static_cast<int>(std::count(std::begin(options.files), std::end(options.files), true));
  const int updated = std::max(0, selected - screen.FileFailureCount());
  std::string summary = std::to_string(updated) + " of " + std::to_string(selected) +
                        (selected == 1 ? " file" : " files") + " updated";
  const int kept = selected - updated;
  if (kept > 0) summary += kept == 1 ? "; the previous file was kept" : "; the previous files were kept";
  if (screen.EarlyFailureCount() > 0) {
    summary += kept > 0 ? ", and" : ", but";
    summary += " the mirror's preliminary page failed, so the orbit data may be of the other horizon";
  }
  return summary;
}

// One press of Connect on the console screen; the screen tells what came of it.
tarvik::console::RefreshOutcome RunOnce(const tarvik::cli::FetchOptions& options, CWinApp& app) {
  tarvik::console::ConsoleScreen screen(ScriptOf(options), options.quiet ? nullptr : stdout,
                                        tarvik::console::StandardOutputRewrite(), stderr, kProgramName);
  SetCurrentScreen(&screen);
  RunApplicationFramework(app, u"tarvik-fetch");
  SetCurrentScreen(nullptr);
  if (!screen.ButtonPressed()) return {false, "the download dialog could not be run"};
  return {screen.FailureCount() == 0, SummaryOf(options, screen)};
}

// Answers what --help, --version, --show-device-root and --status ask, which fetch nothing;
// nothing when the options ask for a run.
std::optional<int> AnswerWithoutARun(const tarvik::cli::FetchOptions& options) {
  if (options.help) {
    std::fputs(tarvik::cli::UsageText(kProgramName).c_str(), stdout);
    return kExitReplaced;
  }
  if (options.version) {
    std::printf("%s %s\n%s", kProgramName, TARVIK_VERSION, kLegalLines);
    return kExitReplaced;
  }
  if (options.showDeviceRoot) {
    if (const std::optional<std::string> report = tarvik::console::DeviceRootReport()) {
      std::fputs(report->c_str(), stdout);
      return kExitReplaced;
    }
    std::fprintf(stderr, "%s: %s\n", kProgramName, tarvik::console::MissingHandheldLine()->c_str());
    return kExitFailed;
  }
  if (options.status) {
    if (const std::optional<tarvik::console::DataStatus> status = tarvik::console::DataStatusReport(options.maxAge)) {
      std::fputs(status->text.c_str(), stdout);
      return status->fresh ? kExitReplaced : kExitFailed;
    }
    std::fprintf(stderr, "%s: %s\n", kProgramName, tarvik::console::MissingHandheldLine()->c_str());
    return kExitFailed;
  }
  return std::nullopt;
}

// One run, or the watch's runs, until the work is done or an ending signal stops it.
int RunOrWatch(const tarvik::cli::FetchOptions& options, CWinApp& app) {
  // A reader that goes away early (a closed pipe, "| head -1") must not stop the refresh
  // half-way: the output is a report, the files are the job.
  tarvik::console::KeepRunningWithoutAReader();
  // SIGTERM (a stopped timer), SIGHUP (a closed terminal) and SIGINT (Ctrl+C) end
  // the run at its next wait, with the file in flight left as it was, and then
  // the process by that signal.
  tarvik::InstallEndingSignals();

  if (options.watch) {
    const tarvik::console::WatchSettings settings{options.maxAge, options.notify, options.quiet ? nullptr : stdout,
                                                  stderr, kProgramName};
    tarvik::console::Watch(settings, [&] { return RunOnce(options, app); });
    tarvik::FinishAsSignalled();
    return kExitReplaced;
  }

  const tarvik::console::RefreshOutcome outcome = RunOnce(options, app);
  tarvik::FinishAsSignalled();
  if (outcome.succeeded) return kExitReplaced;
  std::fprintf(stderr, "%s: %s\n", kProgramName, outcome.summary.c_str());
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const tarvik::cli::ParsedCommandLine parsed =
      tarvik::cli::ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (parsed.error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgramName, parsed.error->c_str(),
                 kProgramName);
    return kExitUsage;
  }
  const tarvik::cli::FetchOptions& options = parsed.options;

  // The file tree works its root out at every open; the option goes first for the whole run.
  tarvik::files::SetCommandLineDeviceRoot(options.deviceRoot);
  tarvik::files::SetRootAdvice(tarvik::files::RootAdvice::kCommandLine);
  if (const std::optional<int> answered = AnswerWithoutARun(options)) return *answered;

  // A handheld that is away is told once, before any request is sent; the watch waits for one.
  const std::optional<std::string> missing = options.watch ? std::nullopt : tarvik::console::MissingHandheldLine();
  if (missing) {
    if (!options.ifPresent || !options.quiet) std::fprintf(stderr, "%s: %s\n", kProgramName, missing->c_str());
    return options.ifPresent ? kExitReplaced : kExitFailed;
  }

  CWinApp* app = AfxGetApp();
  if (!app) {
    std::fprintf(stderr, "%s: no application object is linked into this program\n", kProgramName);
    return kExitFailed;
  }
  return RunOrWatch(options, *app);
}
