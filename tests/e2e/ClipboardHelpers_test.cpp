// pbcopy and pbpaste as the publisher's programs use them: separate processes that share the
// installer's clipboard.
#include "Clipboard.h"
#include "ExecutableFile.h"
#include "PlatformSettings.h"
#include "ScopedEnv.h"
#include "TakenName.h"
#include "TempFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// The build folder: the test executable lies in its "tests" folder.
std::string HelpersFolder() {
  std::string exe = ExecutableFile::Get()->NativePath();
  std::string tests = exe.substr(0, exe.rfind('/'));
  return tests.substr(0, tests.rfind('/')) + "/Template.app/Contents/Helpers";
}

// Runs a helper with the platform root given and the test's environment; gives its standard output.
std::string RunHelper(const std::string& root, const std::string& tool, const std::string& input, int* exitCode) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("NERETHIX_ROOT", QString::fromStdString(root));
  p.setProcessEnvironment(env);
  p.start(QString::fromStdString(HelpersFolder() + "/" + tool), {});
  p.write(input.data(), static_cast<qint64>(input.size()));
  p.closeWriteChannel();
  p.waitForFinished(10000);
  if (p.error() != QProcess::UnknownError) ADD_FAILURE() << tool << ": " << p.errorString().toStdString();
  *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return p.readAllStandardOutput().toStdString();
}

}  // namespace

TEST(ClipboardHelpers, PbcopyAndPbpasteShareTheInstallersClipboard) {
  TempFolder t;
  PlatformSettings::SetRoot(t.Path());
  int code = -1;

  RunHelper(t.Path(), "pbcopy", "TolvaneWait", &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Clipboard().Text(), "TolvaneWait");  // byte for byte, no line end added

  Clipboard().SetText("from the installer\n\xC3\xA9");
  EXPECT_EQ(RunHelper(t.Path(), "pbpaste", "", &code), "from the installer\n\xC3\xA9");
  EXPECT_EQ(code, 0);

  RunHelper(t.Path(), "pbcopy", "", &code);
  EXPECT_EQ(Clipboard().Text(), "");
  PlatformSettings::Reset();
}

// With the platform root at "/" the pasteboard lies in the user's cache folder: the helpers, run with
// the installer's environment, find the very file the installer uses.
TEST(ClipboardHelpers, AtTheRootTheHelpersUseTheInstallersPasteboardInTheUsersCache) {
  TempFolder t;
  ScopedEnv home("HOME", t / "home");
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  std::filesystem::create_directories(t / "home");
  PlatformSettings::SetRoot("/");
  int code = -1;

  RunHelper("/", "pbcopy", "/Volumes/Disc1/", &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Clipboard().Text(), "/Volumes/Disc1/");
  EXPECT_EQ(TempFolder::ReadFile(t / "home/.cache/nerethix/pasteboard/pasteboard"), "/Volumes/Disc1/");
  ASSERT_TRUE(Clipboard().SetText("TolvaneDone:"));
  EXPECT_EQ(RunHelper("/", "pbpaste", "", &code), "TolvaneDone:");
  EXPECT_EQ(code, 0);
  PlatformSettings::Reset();
}
