// The installer executable. Start-up is not wired yet: it only brings up the application object.
#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return 0;
}
