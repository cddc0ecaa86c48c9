// pbcopy and pbpaste as the publisher's programs use them: separate processes that share the
// installer's clipboard.
#include "Clipboard.h"
#include "ExecutableFile.h"
#include "PlatformSettings.h"
#include "TempFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The build folder: the test executable lies in its "tests" folder.
std::string HelpersFolder() {
  std::string exe = ExecutableFile::Get()->NativePath();
  std::string tests = exe.substr(0, exe.rfind('/'));
  return tests.substr(0, tests.rfind('/')) + "/Template.app/Contents/Helpers";
}

// Runs a helper with the platform root in the sandbox; gives its standard output.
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
