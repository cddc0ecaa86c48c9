// A real pre-install program: a shell script in the bundle that talks to the installer through
// pbcopy, in real time.
#include "BundleBuilder.h"
#include "Clipboard.h"
#include "ModalDriver.h"
#include "PlatformSettings.h"
#include "TempFolder.h"
#include "TolvStubWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

// The platform root for this process and for the programs it starts.
class SandboxRoot {
public:
  explicit SandboxRoot(const std::string& root) {
    if (const char* r = std::getenv("NERETHIX_ROOT")) fOld = r;
    ::setenv("NERETHIX_ROOT", root.c_str(), 1);
    PlatformSettings::Reset();
  }
  ~SandboxRoot() {
    if (fOld)
      ::setenv("NERETHIX_ROOT", fOld->c_str(), 1);
    else
      ::unsetenv("NERETHIX_ROOT");
    PlatformSettings::Reset();
  }

private:
  std::optional<std::string> fOld;
};

}  // namespace

TEST(PreInstallProgram, ScriptHoldsTheInstallerWithWaitThenAbortsWithAMessage) {
  TempFolder t;
  SandboxRoot root(t.Path());
  const std::string script =
      "#!/bin/sh\n"
      "pbcopy=\"$(dirname \"$0\")/../Helpers/pbcopy\"\n"
      "printf 'TolvaneWait' | \"$pbcopy\"\n"
      "sleep 4\n"
      "printf 'TolvaneAbort:The licence server cannot be reached.' | \"$pbcopy\"\n";
  BundleBuilder b(t / "Media");
  b.SetExecutable(BundleBuilder::Executable::Installer)
      .SetExecuteBeforeName("Prepare")
      .AddResource("Prepare", script, true);
  b.Write();
  auto running = b.MakeRunning();

  TolvStubWindow w;
  w.fExecuteBeforeName = "Prepare";
  ModalDriver driver;
  driver.Expect("MsgBox").Text("", "The licence server cannot be reached.").Press("OK");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(w.DoExecuteBefore());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  driver.Finish();
  // Held past the first three-second wait until the abort line came, read at a one-second poll.
  EXPECT_GT(seconds, 4.0);
  EXPECT_LT(seconds, 9.0);
  EXPECT_EQ(Clipboard().Text(), "TolvaneAbort:The licence server cannot be reached.");
}
