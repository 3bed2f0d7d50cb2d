// The program's entry point on the GTK screen: opens the display, lets only
// one copy of the program file run, then runs the framework's start-up
// before the application object's own, as the handheld's framework would.
#include <cstdio>
#include <string>

#include "platform/framework/cwinapp.h"
#include "platform/gtk/application.h"
#include "platform/gtk/display_loss.h"
#include "platform/gtk/gtk_screen.h"
#include "platform/gtk/program_file.h"
#include "platform/text/text_encoding.h"

namespace {

// The name that the program's own messages on stderr start with.
std::string ProgramName(const std::string& programPath) {
  const std::string name = tarvik::ToUtf8(ApplicationNameFromPath(tarvik::FromUtf8(programPath)));
  return name.empty() ? "tarvik" : name;
}

}  // namespace

// The command line has no effect, so it is not looked at.
int main() {
  const std::string programPath = tarvik::ProgramFilePath();
  const std::string programName = ProgramName(programPath);

  CWinApp* app = AfxGetApp();
  if (!app) {
    std::fprintf(stderr, "%s: no application object is linked into this program\n", programName.c_str());
    return 1;
  }

  std::unique_ptr<tarvik::GtkScreen> screen = tarvik::GtkScreen::Open(programName);
  if (!screen) {
    std::fprintf(stderr, "%s: no Wayland or X11 display: Tarvik needs a desktop (is WAYLAND_DISPLAY or DISPLAY set?)\n",
                 programName.c_str());
    return 1;
  }

  tarvik::Application application(programPath);
  std::string why;
  switch (application.Register(why)) {
    case tarvik::Application::Start::kOtherCopyActivated:
      return -1;
    case tarvik::Application::Start::kUnchecked:
      std::fprintf(stderr, "%s: starting without the check for a running copy: %s\n", programName.c_str(),
                   why.c_str());
      break;
    case tarvik::Application::Start::kFirstCopy:
      break;
  }
  application.OnActivate([&screen](const tarvik::Activation& activation) { screen->Activated(activation); });

  tarvik::EndCleanlyOnDisplayLoss(screen->Display());
  // SIGTERM, SIGHUP and SIGINT end a run as the window manager's close does,
  // through the main loop, and the process then ends by the signal.
  screen->WatchEndingSignals();

  SetCurrentScreen(screen.get());
  const int exitValue = application.Run([&] { return RunApplicationFramework(*app, tarvik::FromUtf8(programPath)); });
  SetCurrentScreen(nullptr);
  screen.reset();
  tarvik::FinishAsSignalled();
  return exitValue;
}
