// The installer's whole main expansion under load, for bench/load_bench.sh. Not a test.
//
//   install_flow_bench bundle <work> <plain.zip> [completion URL]
//                                                  writes a bundle whose "Data2" is the zip, scrambled,
//                                                  and prints its executable (to run unattended); with
//                                                  a URL the run ends by showing it as its completion
//                                                  page, which an unattended run reports ("open: ")
//   install_flow_bench install <work>              runs ExpandFolder from that bundle into
//                                                   <work>/root/Applications/MyApp
//
// The bundle is made in a separate run so that the peak memory of an install run is the
// installer's own. A message box (an installation that failed) is closed and reported.
#include "Archive.h"
#include "BundleBuilder.h"
#include "PlatformSettings.h"
#include "TolvStubWindow.h"
#include "ViewConstGlobals.h"
#include "ViewConstScrambler.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

BundleBuilder Bundle(const std::string& work, const std::string& completionURL = "") {
  BundleBuilder b((fs::path(work) / "Disc").string());
  b.SetExecutable(BundleBuilder::Executable::Installer).SetTargetFolder("MyApp").SetApplicationFolder(true).ClearPayload();
  if (!completionURL.empty()) b.SetCompletionURL(completionURL);
  return b;
}

void Sandbox(const std::string& work) {
  const fs::path base(work);
  fs::create_directories(base / "home");
  fs::create_directories(base / "root/Applications");
  ::setenv("HOME", (base / "home").c_str(), 1);
  PlatformSettings::SetRoot((base / "root").string());
  ViewConst::gLineBreak.assign(1, '\n');  // as the Open event sets it
}

// Streams the zip into "Data2" in its stored form, one buffer at a time.
int MakeBundle(const std::string& work, const std::string& zip, const std::string& completionURL) {
  Sandbox(work);
  const BundleBuilder b = Bundle(work, completionURL);
  b.Write();
  std::ifstream src(zip, std::ios::binary);
  std::ofstream dst(fs::path(b.ResourcesPath()) / "Data2", std::ios::binary | std::ios::trunc);
  std::vector<char> buf(1 << 20);
  uint64_t offset = 0;
  while (src) {
    src.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = static_cast<size_t>(src.gcount());
    if (n == 0) break;
    ViewConst::ScrambleChunk(buf.data(), n, offset, true);
    dst.write(buf.data(), static_cast<std::streamsize>(n));
    offset += n;
  }
  if (src.bad() || !dst) return 1;
  std::printf("%s\n", b.ExecutablePath().c_str());
  return 0;
}

int Install(const std::string& work) {
  Sandbox(work);
  const BundleBuilder b = Bundle(work);
  auto running = b.MakeRunning();
  int messages = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      std::fprintf(stderr, "message shown: %s\n", w->objectName().toStdString().c_str());
      ++messages;
      w->close();
    }
  });
  closer.start(100);
  TolvStubWindow window;
  if (!window.ReadData()) {
    std::fprintf(stderr, "settings not read\n");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  window.ExpandFolder();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  std::printf("ExpandFolder: %.1f s, peak %ld KiB, target %s\n", seconds, u.ru_maxrss, window.fTargetFolder.c_str());
  return messages == 0 && fs::is_directory(window.fTargetFolder) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Archive::PinLocalTimeZone();  // before any thread starts
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if ((args.size() == 3 || args.size() == 4) && args[0] == "bundle")
    return MakeBundle(args[1], args[2], args.size() == 4 ? args[3] : "");
  if (args.size() == 2 && args[0] == "install") return Install(args[1]);
  std::fprintf(stderr, "usage: install_flow_bench bundle <work> <plain.zip> [completion URL] | install <work>\n");
  return 2;
}
