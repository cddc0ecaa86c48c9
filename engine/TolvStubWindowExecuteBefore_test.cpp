// The pre-install program's clipboard handshake, with the program played by scripted clipboard
// writes on a fake clock.
#include "Clipboard.h"
#include "ExecutableFile.h"
#include "FakeClock.h"
#include "Launcher.h"
#include "ModalDriver.h"
#include "PlatformSettings.h"
#include "TempFolder.h"
#include "TolvStubWindow.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

constexpr int64_t kStart = 1000;

class ExecuteBeforeTest : public ::testing::Test {
protected:
  TempFolder t;
  std::string media, resources;
  std::vector<std::string> launched;
  // Places the running executable inside Setup.app, so the bundle's Resources folder holding Data
  // and Prepare is found.
  std::optional<ExecutableFile::ScopedOverride> exe;
  Launcher::ScopedOverride launches{[this](const Launcher::LaunchRequest& r) {
    launched.push_back(r.item);
    return true;
  }};
  void SetUp() override {
    PlatformSettings::SetRoot(t.Path());
    media = t / "Media/";
    resources = media + "Setup.app/Contents/Resources/";
    TempFolder::WriteFile(resources + "Data", "x");
    TempFolder::WriteFile(resources + "Prepare", "#!/bin/sh\n");
    exe.emplace(media + "Setup.app/Contents/MacOS/Setup");
    // Text that the handshake would wrongly read as the program's answer unless the clipboard is
    // emptied first.
    Clipboard().SetText("left by the user");
  }
  void TearDown() override { PlatformSettings::Reset(); }
};

// One clipboard write by the played program, made at kStart + after on the fake clock.
struct Write {
  int64_t after;  // ticks after the launch
  const char* text;
};

struct HandshakeCase {
  const char* name;
  std::vector<Write> program;
  bool result;
  std::optional<std::string> message;
  // Bounds on the ticks from kStart to the end of DoExecuteBefore.
  int64_t endsAfter;  // the handshake ends at more than this many ticks ...
  int64_t endsBefore; // ... and fewer than this many
};

}  // namespace

TEST_F(ExecuteBeforeTest, HandshakeLinesAndTheirTiming) {
  // "wait with a tail": the first read at about 181 finds text, one 60-tick poll follows, and the
  // text is no wait line, so the run ends at about 242, inside 240 to 250. A lone answer always
  // costs that one extra poll.
  const HandshakeCase cases[] = {
      {"silent program", {}, true, std::nullopt, 180, 190},
      {"wait then done", {{100, "TolvaneWait"}, {400, "TolvaneDone:"}}, true, std::nullopt, 400, 470},
      {"wait in lower case", {{10, "tolvanewait"}, {300, "TolvaneDone:"}}, true, std::nullopt, 300, 370},
      {"wait with a tail is no wait line", {{10, "TolvaneWait now"}}, true, std::nullopt, 240, 250},
      {"abort with a message", {{10, "TolvaneAbort:Not on this machine"}}, false, "Not on this machine", 240, 250},
      {"abort alone", {{10, "TolvaneAbort:"}}, false, std::nullopt, 240, 250},
      {"abort in lower case", {{10, "tolvaneabort:no"}}, false, "no", 240, 250},
      {"done with one character", {{10, "TolvaneDone:x"}}, true, "x", 240, 250},
      {"done alone", {{10, "TolvaneDone:"}}, true, std::nullopt, 240, 250},
      {"abort after a long wait", {{10, "TolvaneWait"}, {1000, "TolvaneAbort:Stopped"}}, false, "Stopped", 1000, 1070},
      {"another text ends the wait", {{10, "TolvaneWait"}, {200, "copied by the user"}}, true, std::nullopt, 240, 310},
      {"a blank prefix is no handshake", {{10, " TolvaneAbort:x"}}, true, std::nullopt, 240, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launched.clear();
    TolvStubWindow w;
    w.fExecuteBeforeName = "Prepare";
    FakeClock clock(1, kStart);
    bool hiddenDuringWait = true;
    // Checks, 5 ticks into the run, that the window was hidden before the program was launched.
    clock.At(kStart + 5, [&] { hiddenDuringWait = !w.isVisible(); });
    for (const auto& write : c.program) {
      std::string text = write.text;
      clock.At(kStart + write.after, [text] { Clipboard().SetText(text); });
    }
    ModalDriver driver;
    if (c.message) driver.Expect("MsgBox").Text("", *c.message).Press("OK");

    EXPECT_EQ(w.DoExecuteBefore(), c.result);
    driver.Finish();
    int64_t elapsed = clock.Now() - kStart;
    EXPECT_GT(elapsed, c.endsAfter);
    EXPECT_LT(elapsed, c.endsBefore);
    // A plain name is looked up in the bundle's Resources folder.
    EXPECT_EQ(launched, std::vector<std::string>{resources + "Prepare"});
    EXPECT_TRUE(hiddenDuringWait);
    EXPECT_TRUE(w.isVisible());  // shown again, also after an abort
  }
}

// With no name the method returns before touching the clock, the clipboard or the window.
TEST_F(ExecuteBeforeTest, NoProgramNamedLeavesEverythingAsItWas) {
  TolvStubWindow w;
  FakeClock clock(1, kStart);
  EXPECT_TRUE(w.DoExecuteBefore());
  EXPECT_EQ(clock.Reads(), 0);
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(Clipboard().Text(), "left by the user");
  EXPECT_FALSE(w.isVisible());  // never hidden, never shown: start-up shows it later
}

TEST_F(ExecuteBeforeTest, ClipboardIsEmptiedBeforeThePlainNamedProgramStarts) {
  TolvStubWindow w;
  w.fExecuteBeforeName = "Prepare";
  std::string atLaunch = "not read";
  Launcher::ScopedOverride reading([&](const Launcher::LaunchRequest&) {
    atLaunch = Clipboard().Text();
    return true;
  });
  FakeClock clock(1, kStart);
  EXPECT_TRUE(w.DoExecuteBefore());
  EXPECT_EQ(atLaunch, "");
}

// The program is launched while the clipboard holds its resolved path, so the first read finds
// text and exactly one poll follows, ending at about 242. The resolved path also replaces the
// stored name.
TEST_F(ExecuteBeforeTest, PrefixedProgramStartsWithTheAppFolderTextAndPollsOnce) {
  TempFolder::WriteFile(media + "Tools/prepare.sh", "#!/bin/sh\n");
  TolvStubWindow w;
  w.fExecuteBeforeName = "SetupFolder/Tools/prepare.sh";
  std::string atLaunch;
  Launcher::ScopedOverride reading([&](const Launcher::LaunchRequest& r) {
    launched.push_back(r.item);
    atLaunch = Clipboard().Text();
    return true;
  });
  FakeClock clock(1, kStart);
  EXPECT_TRUE(w.DoExecuteBefore());
  EXPECT_EQ(launched, std::vector<std::string>{media + "Tools/prepare.sh"});
  EXPECT_EQ(atLaunch, media + "Tools/prepare.sh");
  EXPECT_EQ(w.fExecuteBeforeName, media + "Tools/prepare.sh");
  EXPECT_GT(clock.Now() - kStart, 240);
  EXPECT_LT(clock.Now() - kStart, 250);
}

// Prefixed names that resolve to nothing skip both the launch and every wait, yet the window is
// still shown again.
TEST_F(ExecuteBeforeTest, PrefixedProgramThatIsNotThereStartsNothingAndDoesNotWait) {
  for (const char* name : {"SetupFolder/missing.sh", "InstallFolder/prepare.sh", "UserAccount/none/x"}) {
    SCOPED_TRACE(name);
    TolvStubWindow w;
    w.fTargetFolder = "MyApp";  // at start-up only the folder's name: a relative path
    w.fExecuteBeforeName = name;
    FakeClock clock(1, kStart);
    EXPECT_TRUE(w.DoExecuteBefore());
    EXPECT_EQ(clock.Reads(), 0);
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(w.isVisible());
  }
}

// The plain-name branch waits the first 180 ticks whether or not anything was launched; the
// clipboard, emptied at the start, stays empty.
TEST_F(ExecuteBeforeTest, PlainNameWithoutItsItemOpensNothingAndGoesOnAfterTheFirstWait) {
  TolvStubWindow w;
  w.fExecuteBeforeName = "Missing";
  FakeClock clock(1, kStart);
  EXPECT_TRUE(w.DoExecuteBefore());
  EXPECT_TRUE(launched.empty());
  EXPECT_GT(clock.Now() - kStart, 180);
  EXPECT_LT(clock.Now() - kStart, 190);
  EXPECT_EQ(Clipboard().Text(), "");
}

// Outside a bundle there is no Resources folder, so nothing is launched and the clock is never
// read.
TEST_F(ExecuteBeforeTest, ExecutableOutsideABundleStartsNothing) {
  ExecutableFile::ScopedOverride outside(t / "bin/Setup");
  TolvStubWindow w;
  w.fExecuteBeforeName = "Prepare";
  FakeClock clock(1, kStart);
  EXPECT_TRUE(w.DoExecuteBefore());
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(clock.Reads(), 0);
}
