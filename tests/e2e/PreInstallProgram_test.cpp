// A real pre-install program: a shell script in the bundle that talks to the installer through
// pbcopy; one test in real time, the other on the fake clock, held at the moments the script acts.
#include "App.h"
#include "BundleBuilder.h"
#include "Clipboard.h"
#include "Deadline.h"
#include "FakeClock.h"
#include "ModalDriver.h"
#include "PlatformSettings.h"
#include "Quit.h"
#include "QuitRecorder.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "TolvStubWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

// The platform root for this process and for the programs it starts.
class SandboxRoot {
public:
  explicit SandboxRoot(const std::string& root) : fRoot(std::in_place, "NERETHIX_ROOT", root) {
    PlatformSettings::Reset();
  }
  ~SandboxRoot() {
    fRoot.reset();  // the settings are read again from the environment as it was before
    PlatformSettings::Reset();
  }

private:
  std::optional<ScopedEnv> fRoot;
};

// A script that asks the installer to wait, works until a file named "go" appears beside it (20 s
// at most), then gives its last line.
std::string HandshakeScript(const std::string& lastLine) {
  return "#!/bin/sh\n"
         "here=\"$(dirname \"$0\")\"\n"
         "printf 'TolvaneWait' | \"$here/../Helpers/pbcopy\"\n"
         "n=0\n"
         "while [ ! -e \"$here/go\" ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n"
         "printf '%s' '" + lastLine + "' | \"$here/../Helpers/pbcopy\"\n";
}

// Waits, on the real clock, until the script has put text on the clipboard.
void AwaitClipboard(const std::string& text) {
  Deadline::WaitUntil([&] { return Clipboard().Text() == text; }, "the script to put \"" + text + "\" on the clipboard");
}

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

TEST(PreInstallProgram, ItsLastLineDecidesWhetherTheInstallationRuns) {
  struct Case {
    const char* lastLine;
    const char* message;
    bool goesOn;
  };
  const Case cases[] = {
      {"TolvaneAbort:The licence server cannot be reached.", "The licence server cannot be reached.", false},
      {"TolvaneDone:Ready to install.", "Ready to install.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastLine);
    TempFolder t;
    SandboxRoot root(t.Path());
    TempFolder::WriteFile(t / "Applications/.keep", "");
    BundleBuilder b(t / "Media");
    b.SetExecutable(BundleBuilder::Executable::Installer)
        .SetTargetFolder("MyApp")
        .SetApplicationFolder(true)
        .SetMessage("Welcome to MyApp.")
        .SetPayload({{"MyApp/readme.txt", "installed"}})
        .SetExecuteBeforeName("Prepare")
        .AddResource("Prepare", HandshakeScript(c.lastLine), true);
    b.Write();
    auto running = b.MakeRunning();
    QuitRecorder quit;
    ModalDriver driver;
    driver.Expect("MsgBox").Text("", c.message).Press("OK");

    // Nothing before the handshake reads the clock: its three-second wait starts at kStart. The
    // script says Wait inside that wait, and its last line comes a few one-second polls later.
    constexpr int64_t kStart = 1000;
    FakeClock clock(1, kStart);
    clock.At(kStart + 90, [] { AwaitClipboard("TolvaneWait"); });
    clock.At(kStart + 180 + 2 * 60, [&] {
      TempFolder::WriteFile(b.ResourcesPath() + "/go", "");
      AwaitClipboard(c.lastLine);
    });

    auto run = StartApplication();
    ASSERT_TRUE(run && run->window);
    TolvStubWindow& w = *run->window;
    if (c.goesOn) {
      // The window is filled and waits for the user, who presses Install.
      EXPECT_FALSE(quit.Code());
      EXPECT_TRUE(w.isVisible());
      EXPECT_EQ(w.MessageLabel->Text(), "Welcome to MyApp.");
      QuitGuard::Run([&] { w.InstallBtn_Action(); });
      EXPECT_EQ(TempFolder::ReadFile(t / "Applications/MyApp/readme.txt"), "installed");
    } else {
      EXPECT_EQ(w.MessageLabel->Text(), "");  // never filled
      EXPECT_FALSE(TempFolder::Exists(t / "Applications/MyApp"));
    }
    driver.Finish();
    EXPECT_EQ(quit.Code(), std::optional<int>(0));
    EXPECT_EQ(Clipboard().Text(), c.lastLine);
  }
}
