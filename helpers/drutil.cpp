// Stands in for the macOS disc tool where the installer runs it: "drutil tray eject -drive internal"
// ejects the disc of the machine's drive with the system's eject tool when there is one, and
// otherwise does nothing. Either way it ends with status 0, as the eject is only a courtesy to the
// user; a command line it does not understand gives 2.
//
// NERETHIX_EJECT_TOOL, when set, names the eject tool instead ("" for none), so tests never touch a
// real drive.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: drutil tray eject [-drive internal]\n       drutil eject [-drive internal]\n");
  return 2;
}

std::string EjectTool() {
  if (const char* tool = std::getenv("NERETHIX_EJECT_TOOL")) return tool;
  for (const char* path : {"/usr/bin/eject", "/bin/eject", "/usr/sbin/eject", "/sbin/eject"})
    if (::access(path, X_OK) == 0) return path;
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  if (i < args.size() && args[i] == "tray") ++i;
  if (i >= args.size() || args[i] != "eject") return Usage();
  ++i;
  if (i < args.size()) {
    // Only the one drive there is can be meant.
    if (args[i] != "-drive" || i + 2 != args.size() || args[i + 1] != "internal") return Usage();
  }

  const std::string tool = EjectTool();
  if (tool.empty() || ::access(tool.c_str(), X_OK) != 0) return 0;
  std::string arg0 = tool;
  char* child[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, child, environ) != 0) return 0;
  int status = 0;
  // Only a signal is waited through; any other failure (no such child) would never end.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "drutil: %s found no disc to eject\n", tool.c_str());
  return 0;
}
