#include "App.h"

#include "MenuBar1.h"
#include "Quit.h"
#include "StagedInstall.h"
#include "Text.h"
#include "TolvStubWindow.h"
#include "ViewConstGlobals.h"

#include <QApplication>

App::App() = default;
App::~App() = default;

void App::Event_Open() {
  ViewConst::gLineBreak = Text::Chr(10);
  ViewConst::gRandom = std::make_unique<Random>();
  ViewConst::gIgnoreTranslocationError = true;
}

Application::~Application() = default;

std::unique_ptr<Application> StartApplication() {
  // Installations that ended runs left unfinished are finished or undone before anything is shown.
  std::vector<std::string> notes;
  StagedInstall::RecoverEnded(&notes);
  for (const std::string& note : notes) ViewConst::DebugConsole(note);

  auto run = std::make_unique<Application>();
  run->app = std::make_unique<App>();
  run->app->Constructor();
  run->menuBar = std::make_unique<MenuBar1>();
  run->menuBar->Install();

  QuitGuard::Run([&] { run->app->Event_Open(); });
  if (QuitGuard::Pending()) return run;

  run->window = std::make_unique<TolvStubWindow>();
  QuitGuard::Run([&] { run->window->Event_Open(); });
  if (!QuitGuard::Pending()) run->window->Show();
  return run;
}

int RunApplication() {
  auto run = StartApplication();
  // Qt forgets an exit asked for before its event loop runs, so a start-up that quit ends here.
  const int code = QuitGuard::Pending() ? 0 : QApplication::exec();
  // The earlier installation's removal may still run on its own thread: the run ends after it, and
  // not as a success when it failed.
  if (!StagedInstall::WaitForFinishing()) {
    ViewConst::DebugConsole("the earlier installation could not be removed completely: the next start finishes it");
    return 1;
  }
  return QuitGuard::Pending() ? QuitGuard::ExitCode() : code;
}
