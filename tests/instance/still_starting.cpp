// A copy of Tarvik that is still starting up: it owns the application's name
// for a program file and turns its main loop without a dialog until the
// test lets it go on, then runs the real application as the program does.
//   still_starting PROGRAM-PATH GO-FILE
// It prints "registered" once it owns the name, and for each activation that
// a later start hands it "activated", the startup id and the activation token.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/framework/cwinapp.h"
#include "platform/gtk/application.h"
#include "platform/gtk/gtk_screen.h"
#include "platform/text/text_encoding.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: still_starting PROGRAM-PATH GO-FILE\n");
    return 2;
  }
  std::unique_ptr<tarvik::GtkScreen> screen = tarvik::GtkScreen::Open("tarvik");
  if (!screen) return 1;
  tarvik::Application application(argv[1]);
  std::string why;
  if (application.Register(why) != tarvik::Application::Start::kFirstCopy) {
    std::fprintf(stderr, "still_starting: not the first copy: %s\n", why.c_str());
    return 1;
  }
  application.OnActivate([&screen](const tarvik::Activation& activation) {
    screen->Activated(activation);
    std::printf("activated %s %s\n", activation.startupId.c_str(), activation.activationToken.c_str());
    std::fflush(stdout);
  });
  std::printf("registered\n");
  std::fflush(stdout);
  while (!std::filesystem::exists(argv[2])) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    usleep(10000);
  }
  SetCurrentScreen(screen.get());
  const int exitValue =
      application.Run([&] { return RunApplicationFramework(*AfxGetApp(), tarvik::FromUtf8(argv[1])); });
  SetCurrentScreen(nullptr);
  return exitValue;
}
