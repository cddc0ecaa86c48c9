/*
 * Runs the ditto and drutil helpers through a shell, as the installer does, and checks their exit
 * statuses and the files they leave behind. RunTool passes the tool and each argument in
 * FolderItem's shell form, so names with blanks such as "My App 1.0.zip" reach the helper as
 * single arguments. It returns the shell's error code, which the tests compare with the helper's
 * statuses 0, 1 and 2. The drutil tests point NERETHIX_EJECT_TOOL at small shell scripts, so no
 * real drive is touched. The last test goes through the macOS tool path inside a helper bundle.
 */
#include "FolderItem.h"
#include "HelperBundle.h"
#include "Shell.h"
#include "TempFolder.h"
#include "BundleBuilder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

void WriteZip(const std::string& path, const ZipEntries& entries) { TempFolder::WriteFile(path, MakeZip(entries)); }

int64_t RunTool(const std::string& tool, const std::vector<std::string>& args) {
  std::string line = FolderItem(tool).ShellPath();
  for (const auto& a : args) line += " " + FolderItem(a).ShellPath();
  Shell sh;
  sh.Execute(line);
  return sh.ErrorCode();
}

}  // namespace

TEST(Ditto, ExpandsAZipIntoAFolderItCreates) {
  TempFolder t;
  WriteZip(t / "My App 1.0.zip", {{"My App.app/Contents/Info.plist", "plist", false, 0}, {"read me.txt", "hi", false, 0}});
  // The three spellings are separate flags, combined flags, and combined flags followed by ignored
  // long options. Each writes into its own "out N/new folder", whose parent does not exist yet; N
  // is the flag count, here 2, 1 and 3.
  for (const auto& flags : std::vector<std::vector<std::string>>{{"-x", "-k"}, {"-xk"}, {"-kx", "--noqtn", "--rsrc"}}) {
    std::string dest = t / ("out " + std::to_string(flags.size()) + "/new folder");
    auto args = flags;
    args.push_back(t / "My App 1.0.zip");
    args.push_back(dest);
    EXPECT_EQ(RunTool(NX_DITTO, args), 0);
    EXPECT_EQ(TempFolder::ReadFile(dest + "/My App.app/Contents/Info.plist"), "plist");
    EXPECT_EQ(TempFolder::ReadFile(dest + "/read me.txt"), "hi");
  }
}

// evil.zip holds one plain entry and one that climbs out of the target with ../. The plain entry
// is still written, the sentinel outside keeps "original", and the status is 1. A file that is not
// a valid archive, a missing archive and a target below a regular file each give 1 as well.
TEST(Ditto, FailsUnlessEveryEntryWasWritten) {
  TempFolder t;
  TempFolder::WriteFile(t / "sentinel", "original");
  WriteZip(t / "evil.zip", {{"fine", "ok", false, 0}, {"../sentinel", "owned", false, 0}});
  TempFolder::WriteFile(t / "broken.zip", "PK\x03\x04 not really");
  EXPECT_EQ(RunTool(NX_DITTO, {"-x", "-k", t / "evil.zip", t / "out"}), 1);
  EXPECT_EQ(TempFolder::ReadFile(t / "sentinel"), "original");
  EXPECT_EQ(TempFolder::ReadFile(t / "out/fine"), "ok");
  EXPECT_EQ(RunTool(NX_DITTO, {"-x", "-k", t / "broken.zip", t / "out2"}), 1);
  EXPECT_EQ(RunTool(NX_DITTO, {"-x", "-k", t / "missing.zip", t / "out3"}), 1);
  TempFolder::WriteFile(t / "file", "x");
  EXPECT_EQ(RunTool(NX_DITTO, {"-x", "-k", t / "evil.zip", t / "file/sub"}), 1);
}

// Each command line breaks one rule: -x without -k, an unknown short option, one or three
// operands, or an unknown long option. All of them give 2, and none creates the folder o.
TEST(Ditto, RefusesCommandLinesItDoesNotUnderstand) {
  TempFolder t;
  WriteZip(t / "a.zip", {{"f", "x", false, 0}});
  const std::vector<std::vector<std::string>> bad = {
      {"-x", t / "a.zip", t / "o"},        // not a zip expansion
      {"-c", "-k", t / "a.zip", t / "o"},  // creating archives is not offered
      {"-x", "-k", t / "a.zip"},
      {"-x", "-k", t / "a.zip", t / "o", t / "p"},
      {"-x", "-k", "--bogus", t / "a.zip", t / "o"},
  };
  for (const auto& args : bad) EXPECT_EQ(RunTool(NX_DITTO, args), 2) << args[0];
  EXPECT_FALSE(TempFolder::Exists(t / "o"));
}

// The fake eject writes its argument count, so "0" shows it ran with no arguments. A failing tool,
// an empty setting and a path to no file all still give 0. Only a wrong verb or a drive other than
// internal gives 2.
TEST(Drutil, EjectsWithTheSystemToolWhenThereIsOneAndAlwaysSucceeds) {
  TempFolder t;
  TempFolder::WriteFile(t / "eject", "#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/ejected\"\n");
  TempFolder::WriteFile(t / "failing-eject", "#!/bin/sh\nexit 1\n");
  ::chmod((t / "eject").c_str(), 0755);
  ::chmod((t / "failing-eject").c_str(), 0755);

  ::setenv("NERETHIX_EJECT_TOOL", (t / "eject").c_str(), 1);
  EXPECT_EQ(RunTool(NX_DRUTIL, {"tray", "eject", "-drive", "internal"}), 0);
  EXPECT_EQ(TempFolder::ReadFile(t / "ejected"), "0\n");

  ::setenv("NERETHIX_EJECT_TOOL", (t / "failing-eject").c_str(), 1);
  EXPECT_EQ(RunTool(NX_DRUTIL, {"tray", "eject", "-drive", "internal"}), 0);
  ::setenv("NERETHIX_EJECT_TOOL", "", 1);
  EXPECT_EQ(RunTool(NX_DRUTIL, {"tray", "eject", "-drive", "internal"}), 0);
  ::setenv("NERETHIX_EJECT_TOOL", (t / "missing").c_str(), 1);
  EXPECT_EQ(RunTool(NX_DRUTIL, {"tray", "eject"}), 0);

  EXPECT_EQ(RunTool(NX_DRUTIL, {"tray", "open"}), 2);
  EXPECT_EQ(RunTool(NX_DRUTIL, {"tray", "eject", "-drive", "external"}), 2);
  ::unsetenv("NERETHIX_EJECT_TOOL");
}

// The installer names the disc tool by its macOS path; from a bundle that line reaches the helper.
TEST(Drutil, TheInstallersEjectLineReachesTheHelper) {
  // With the helper bundle in place, the installer's literal /usr/bin/drutil line must reach the
  // helper, which then runs the fake eject named in the environment. The shell's output is printed
  // on failure.
  HelperBundle bundle;
  TempFolder t;
  TempFolder::WriteFile(t / "eject", "#!/bin/sh\ntouch \"$(dirname \"$0\")/ejected\"\n");
  ::chmod((t / "eject").c_str(), 0755);
  ::setenv("NERETHIX_EJECT_TOOL", (t / "eject").c_str(), 1);
  Shell sh;
  sh.Execute("/usr/bin/drutil tray eject -drive internal");
  ::unsetenv("NERETHIX_EJECT_TOOL");
  EXPECT_EQ(sh.ErrorCode(), 0) << sh.Result();
  EXPECT_TRUE(TempFolder::Exists(t / "ejected"));
}
