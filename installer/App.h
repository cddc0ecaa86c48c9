#pragma once
// The application object and the start-up order of the framework: the application object and its
// menu bar first, the application's Open event to its end, then the main window, whose Open event
// runs before the window is first shown.

#include <memory>

class NyHelp;
class MenuBar1;
class TolvStubWindow;

class App {
public:
  App();
  ~App();

  std::shared_ptr<NyHelp> fHelp;  // nothing assigns it

  void Event_Open();
  void ResetWrappedApp() {}
  void Constructor() {}
};

// One run's objects, in the order the framework makes them.
struct Application {
  std::unique_ptr<App> app;
  std::unique_ptr<MenuBar1> menuBar;
  std::unique_ptr<TolvStubWindow> window;
  ~Application();
};

// Runs the start-up in the framework's order and shows the main window unless the start-up quit.
// QuitGuard::Pending() tells afterwards whether it did. A QApplication must exist.
std::unique_ptr<Application> StartApplication();

// StartApplication, then the event loop; the exit code of the run.
int RunApplication();
