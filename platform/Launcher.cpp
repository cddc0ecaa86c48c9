#include "Launcher.h"

#include "DesktopOpener.h"
#include "PosixFile.h"

#include <QProcess>
#include <QString>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <utility>

namespace {

std::function<bool(const Launcher::LaunchRequest&)>& Override() {
  static std::function<bool(const Launcher::LaunchRequest&)> recorder;
  return recorder;
}

bool HasAppExtension(const std::string& name) {
  if (name.size() <= 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".app";
}

// Bundles started by this process, by executable, so that a second launch finds them running.
std::map<std::string, qint64>& StartedBundles() {
  static std::map<std::string, qint64> started;
  return started;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The process still runs that program (a reused process id runs another one).
bool StillRunning(qint64 pid, const std::string& program) {
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  std::string exe = RealPath("/proc/" + std::to_string(pid) + "/exe");
  return !exe.empty() && exe == RealPath(program);
}

}  // namespace

namespace Launcher {

std::string BundleExecutable(const FolderItem& bundle) {
  std::string name = bundle.Name();
  if (!HasAppExtension(name)) return "";
  FolderItem macos = bundle.Child("Contents").Child("MacOS");
  std::string named = macos.Child(name.substr(0, name.size() - 4)).NativePath();
  if (Posix::IsExecutableFile(named)) return named;

  // No file of the bundle's name: take the folder's single file, as long as there is exactly one.
  std::string single;
  int files = 0;
  if (DIR* dir = ::opendir(macos.NativePath().c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string p = macos.Child(n).NativePath();
      struct stat st;
      if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ++files;
        single = p;
      }
    }
    ::closedir(dir);
  }
  return files == 1 && Posix::IsExecutableFile(single) ? single : "";
}

std::optional<LaunchRequest> Resolve(const FolderItem& item, bool activate) {
  if (!item.Exists()) return std::nullopt;
  const std::string& path = item.NativePath();
  if (item.Directory() && HasAppExtension(item.Name())) {
    std::string exe = BundleExecutable(item);
    if (exe.empty()) return std::nullopt;
    return LaunchRequest{LaunchKind::Bundle, path, exe, activate};
  }
  if (Posix::IsExecutableFile(path)) return LaunchRequest{LaunchKind::Program, path, path, activate};
  return LaunchRequest{LaunchKind::Document, path, "", activate};
}

bool Launch(const FolderItem& item, bool activate) {
  auto request = Resolve(item, activate);
  if (!request) return false;
  if (Override()) return Override()(*request);
  if (request->kind == LaunchKind::Document) return DesktopOpener::Open(request->item);
  if (request->kind == LaunchKind::Bundle) {
    auto it = StartedBundles().find(request->program);
    if (it != StartedBundles().end() && StillRunning(it->second, request->program)) return true;
  }
  QProcess process;
  process.setProgram(QString::fromStdString(request->program));
  process.setWorkingDirectory(QStringLiteral("/"));
  // Like an application started from the desktop, it does not write into our terminal or pipes
  // (a caller reading our output would otherwise wait for the launched program to end).
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  qint64 pid = 0;
  if (!process.startDetached(&pid)) return false;
  if (request->kind == LaunchKind::Bundle) StartedBundles()[request->program] = pid;
  return true;
}

ScopedOverride::ScopedOverride(std::function<bool(const LaunchRequest&)> recorder)
    : ScopedSwap(Override(), std::move(recorder)) {}

}  // namespace Launcher
