/*
 * Runs real /bin/sh lines against a fake bundle whose helper scripts print their own name and
 * arguments, so each output shows which program a line reached. The tests cover exit and signal
 * codes, the fixed PATH that ignores the caller's, and the rewriting of the macOS tool paths only
 * as command words. They also check that ShellPath keeps any path a single argument.
 */
#include "ExecutableFile.h"
#include "FolderItem.h"
#include "Shell.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <cstdlib>

namespace {

// A bundle whose Helpers hold small scripts named like the real helpers, so that the tests see
// which program a command line reached.
class FakeBundle {
public:
  explicit FakeBundle(const std::string& bundle) : fHelpers(bundle + "/Contents/Helpers") {
    TempFolder::WriteFile(bundle + "/Contents/MacOS/Installer", "");
    for (const char* name : {"ditto", "drutil", "nxprobe"}) {
      std::string path = fHelpers + "/" + name;
      // Each script prints "helper-<name>:" and then each argument followed by '|', so "nxprobe a"
      // prints "helper-nxprobe:a|" and argument boundaries stay visible.
      TempFolder::WriteFile(path, std::string("#!/bin/sh\nprintf 'helper-") + name + ":'\nprintf '%s|' \"$@\"\n");
      ::chmod(path.c_str(), 0755);
    }
    // Emplaced after the files exist; while it lives, ExecutableFile::Get reports this Installer,
    // which the tests rely on for HelpersFolder to return fHelpers.
    fExecutable.emplace(bundle + "/Contents/MacOS/Installer");
  }
  FakeBundle(const FakeBundle&) = delete;
  FakeBundle& operator=(const FakeBundle&) = delete;
  const std::string& Helpers() const { return fHelpers; }

private:
  std::string fHelpers;
  std::optional<ExecutableFile::ScopedOverride> fExecutable;
};

std::string RunLine(const std::string& command, int64_t* code = nullptr) {
  Shell sh;
  sh.Execute(command);
  if (code) *code = sh.ErrorCode();
  return sh.Result();
}

}  // namespace

TEST(Shell, ExitStatusOutputAndSignals) {
  int64_t code = -5;
  // stdout and stderr share one pipe, so both lines arrive in the order they were written.
  EXPECT_EQ(RunLine("echo out; echo err >&2; exit 3", &code), "out\nerr\n");
  EXPECT_EQ(code, 3);
  RunLine("true", &code);
  EXPECT_EQ(code, 0);
  // sh kills itself with signal 9, which is reported as 128 + 9.
  RunLine("kill -9 $$", &code);
  EXPECT_EQ(code, 128 + 9);
  RunLine("read x", &code);  // stdin is empty: nothing waits for input
  EXPECT_NE(code, 0);
  // sh reports a command it cannot find with 127.
  RunLine("no-such-tool-anywhere", &code);
  EXPECT_EQ(code, 127);
}

TEST(Shell, SearchPathIsTheBundleHelpersThenTheSystemNeverTheUsersPath) {
  TempFolder t;
  FakeBundle bundle(t / "My Installer.app");
  // Both tools sit in a folder put first on the caller's PATH; chmod must come from /usr/bin and
  // nxprobe from the helpers instead.
  TempFolder::WriteFile(t / "evil/chmod", "#!/bin/sh\necho evil\n");
  TempFolder::WriteFile(t / "evil/nxprobe", "#!/bin/sh\necho evil\n");
  ::chmod((t / "evil/chmod").c_str(), 0755);
  ::chmod((t / "evil/nxprobe").c_str(), 0755);
  std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (t / "evil").c_str(), 1);
  EXPECT_EQ(RunLine("printf %s \"$PATH\""), bundle.Helpers() + ":/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(RunLine("nxprobe a"), "helper-nxprobe:a|");
  EXPECT_EQ(RunLine("command -v chmod"), "/usr/bin/chmod\n");
  ::setenv("PATH", old.c_str(), 1);
}

TEST(Shell, WithoutABundleOnlyTheSystemFoldersAreSearched) {
  TempFolder t;
  // An executable outside any Contents/MacOS folder gives no helpers folder, so PATH holds only
  // the system folders and no line is rewritten.
  ExecutableFile::ScopedOverride plain(t / "plain/Installer");
  EXPECT_EQ(RunLine("printf %s \"$PATH\""), "/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(Shell::ResolveToolPaths("/usr/bin/ditto -xk a b", Shell::HelpersFolder()), "/usr/bin/ditto -xk a b");
}

TEST(Shell, MacToolPathsReachTheHelpersOnlyAsCommandWords) {
  TempFolder t;
  // A bundle name with a quote and a dollar sign checks that the substituted ShellPath stays one
  // literal word.
  FakeBundle bundle(t / "It's $here.app");
  const std::string ditto = FolderItem(bundle.Helpers() + "/ditto").ShellPath();
  const std::string drutil = FolderItem(bundle.Helpers() + "/drutil").ShellPath();
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/ditto -xk a b", ditto + " -xk a b"},
      {"/usr/bin/drutil tray eject -drive internal", drutil + " tray eject -drive internal"},
      {"  /usr/bin/ditto", "  " + ditto},
      {"true; /usr/bin/ditto x && /usr/bin/drutil y | /usr/bin/ditto z", "true; " + ditto + " x && " + drutil + " y | " + ditto + " z"},
      {"if true; then /usr/bin/ditto; fi", "if true; then " + ditto + "; fi"},
      {"LANG=C /usr/bin/ditto x", "LANG=C " + ditto + " x"},
      {"x=$(/usr/bin/ditto -h)", "x=$(" + ditto + " -h)"},
      {">log 2>&1 /usr/bin/ditto", ">log 2>&1 " + ditto},
      {"(/usr/bin/ditto)\n/usr/bin/drutil", "(" + ditto + ")\n" + drutil},
      // Not a command word, or not exactly the tool's path: untouched.
      {"echo /usr/bin/ditto", "echo /usr/bin/ditto"},
      {"'/usr/bin/ditto' x", "'/usr/bin/ditto' x"},
      {"\"/usr/bin/ditto\" x", "\"/usr/bin/ditto\" x"},
      {"echo '; /usr/bin/ditto'", "echo '; /usr/bin/ditto'"},
      {"echo \"a; /usr/bin/ditto\"", "echo \"a; /usr/bin/ditto\""},
      {"/usr/bin/dittox a", "/usr/bin/dittox a"},
      {"/usr/bin/ditto/x a", "/usr/bin/ditto/x a"},
      {"cp /usr/bin/ditto /tmp/x", "cp /usr/bin/ditto /tmp/x"},
      {"# /usr/bin/ditto", "# /usr/bin/ditto"},
      {"/usr/local/bin/ditto", "/usr/local/bin/ditto"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shell::ResolveToolPaths(c.in, bundle.Helpers()), c.out) << c.in;

  EXPECT_EQ(RunLine("/usr/bin/drutil tray eject -drive internal"), "helper-drutil:tray|eject|-drive|internal|");
  EXPECT_EQ(RunLine("/usr/bin/ditto -xk 'a b' c"), "helper-ditto:-xk|a b|c|");
  // A bare ditto is not rewritten; it reaches the helper because the helpers folder comes first on
  // PATH.
  EXPECT_EQ(RunLine("ditto -xk a"), "helper-ditto:-xk|a|");
}

TEST(FolderItem, ShellPathKeepsAnyPathOneArgument) {
  const std::vector<std::string> paths = {
      "/plain/path",
      "/with space/and  two",
      "/quote's/and \"double\"",
      "/dollar $HOME and ${x} and $(id)",
      "/back`tick`/and\\backslash\\",
      "/new\nline\n",
      "/tab\there",
      "/glob * ? [a]",
      "/semi;colon & amp | pipe > gt < lt",
      "/-dash/~tilde/#hash",
      "/Grüße/日本語/émoji 🎉",
      "/'",
      "/''''",
  };
  for (const auto& p : paths) {
    Shell sh;
    // printf prints the path with a trailing '|', then set -- splits the same quoted text into
    // positional parameters and $# counts them; a path kept whole gives exactly p + "|1".
    sh.Execute("printf '%s|' " + FolderItem(p).ShellPath() + "; set -- " + FolderItem(p).ShellPath() + "; printf %s $#");
    EXPECT_EQ(sh.Result(), p + "|1") << p;
  }
}
