/*
 * Checks Launch against files built in a temporary folder: most tests swap the launch for a
 * recorder so nothing starts, one routes documents to a stubbed desktop opener, and one really
 * starts a shell script to see it run detached in "/".
 */
#include "Deadline.h"
#include "DesktopOpener.h"
#include "Launcher.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Mode 0755 makes the file executable so Launch treats it as a program; the default script has
// only an interpreter line.
void MakeProgram(const std::string& path, const std::string& script = "#!/bin/sh\n") {
  TempFolder::WriteFile(path, script);
  ::chmod(path.c_str(), 0755);
}

// Records launches instead of starting anything, for the life of the object.
struct LaunchRecorder {
  std::vector<Launcher::LaunchRequest> launches;
  std::vector<std::string> opened;
  // Declared after the vectors, so it is built after them and destroyed before them, giving back
  // the earlier launch before its captured vectors go away; returning true makes Launch report
  // success.
  Launcher::ScopedOverride recorder{[this](const Launcher::LaunchRequest& r) {
    launches.push_back(r);
    return true;
  }};
};

}  // namespace

TEST(Launcher, ResolvesProgramsBundlesAndDocuments) {
  TempFolder t;
  MakeProgram(t / "tool");
  MakeProgram(t / "Viewer.app/Contents/MacOS/Viewer");
  MakeProgram(t / "Viewer.app/Contents/MacOS/helper");  // the named one wins over others
  MakeProgram(t / "Other.APP/Contents/MacOS/runme");    // only file there, any letter case of .app
  MakeProgram(t / "Two.app/Contents/MacOS/a");
  MakeProgram(t / "Two.app/Contents/MacOS/b");
  // The named file is also the only one, but it is not executable, so the bundle has no
  // executable.
  TempFolder::WriteFile(t / "Plain.app/Contents/MacOS/Plain", "not executable");
  TempFolder::WriteFile(t / "Empty.app/Contents/Info.plist", "");
  TempFolder::WriteFile(t / "notes.txt", "hello");
  TempFolder::WriteFile(t / "folder/inside", "");

  using K = Launcher::LaunchKind;
  struct Case {
    std::string item;
    std::optional<K> kind;  // none: nothing can be launched
    std::string program;
  };
  const Case cases[] = {
      {t / "tool", K::Program, t / "tool"},
      {t / "Viewer.app", K::Bundle, t / "Viewer.app/Contents/MacOS/Viewer"},
      {t / "Viewer.app/", K::Bundle, t / "Viewer.app/Contents/MacOS/Viewer"},
      {t / "Other.APP", K::Bundle, t / "Other.APP/Contents/MacOS/runme"},
      {t / "Two.app", std::nullopt, ""},
      {t / "Plain.app", std::nullopt, ""},
      {t / "Empty.app", std::nullopt, ""},
      {t / "notes.txt", K::Document, ""},
      {t / "folder", K::Document, ""},
      {t / "missing.app", std::nullopt, ""},
      {t / "missing.txt", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // A fresh recorder per case keeps each launch count at zero or one.
    LaunchRecorder rec;
    bool launched = Launcher::Launch(FolderItem(c.item), true);
    EXPECT_EQ(launched, c.kind.has_value());
    if (!c.kind) {
      EXPECT_TRUE(rec.launches.empty());
      continue;
    }
    ASSERT_EQ(rec.launches.size(), 1u);
    EXPECT_EQ(rec.launches[0].kind, *c.kind);
    EXPECT_EQ(rec.launches[0].item, c.item);
    EXPECT_EQ(rec.launches[0].program, c.program);
    EXPECT_TRUE(rec.launches[0].activate);
  }
}

TEST(Launcher, DocumentsGoToTheDesktopOpener) {
  TempFolder t;
  TempFolder::WriteFile(t / "readme.pdf", "%PDF");
  std::vector<std::string> opened;
  DesktopOpener::ScopedOverride opener([&](const std::string& target) {
    opened.push_back(target);
    return true;
  });
  EXPECT_TRUE(Launcher::Launch(FolderItem(t / "readme.pdf")));
  EXPECT_FALSE(Launcher::Launch(FolderItem(t / "gone.pdf")));
  EXPECT_EQ(opened, std::vector<std::string>{t / "readme.pdf"});
}

TEST(Launcher, StartsAProgramDetachedWithoutWaitingForIt) {
  TempFolder t;
  // The program outlives the call: it ends only once the test lets it, after Launch has returned.
  MakeProgram(t / "prog", "#!/bin/sh\npwd > '" + (t / "cwd.tmp") + "'\nwhile [ ! -e '" + (t / "go") +
                              "' ]; do sleep 0.01; done\nmv '" + (t / "cwd.tmp") + "' '" + (t / "cwd") + "'\n");
  // Launching on another thread lets the test go on and write the go file even if Launch were
  // waiting for the script.
  auto launch = std::async(std::launch::async, [&] { return Launcher::Launch(FolderItem(t / "prog")); });
  const bool returned = launch.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // The script is still polling for the go file, so cwd cannot exist yet; it is written under
  // another name and renamed, so it only appears complete.
  EXPECT_FALSE(TempFolder::Exists(t / "cwd"));
  TempFolder::WriteFile(t / "go", "");
  EXPECT_TRUE(returned) << "Launch waited for the program";
  EXPECT_TRUE(launch.get());
  Deadline::WaitUntil([&] { return TempFolder::Exists(t / "cwd"); }, "the program to write the folder it runs in");
  // "/" comes from the working directory Launch sets.
  EXPECT_EQ(TempFolder::ReadFile(t / "cwd"), "/\n");
}

TEST(Launcher, AnOverrideGivesBackTheOneBeforeItWhenItEnds) {
  TempFolder t;
  TempFolder::WriteFile(t / "readme.pdf", "%PDF");
  const FolderItem item(t / "readme.pdf");
  LaunchRecorder outer;
  {
    int inner = 0;
    // Replaces the outer recorder; its false result becomes Launch's, and after the block the
    // outer one sees only the later launch.
    Launcher::ScopedOverride counting([&](const Launcher::LaunchRequest&) {
      ++inner;
      return false;
    });
    EXPECT_FALSE(Launcher::Launch(item));
    EXPECT_EQ(inner, 1);
  }
  EXPECT_TRUE(Launcher::Launch(item));
  ASSERT_EQ(outer.launches.size(), 1u);
  EXPECT_EQ(outer.launches[0].item, t / "readme.pdf");
}
