/*
 * Tests the ViewConst file routines against real files in temporary folders: existence checks,
 * deletion, renaming, copying, reading and hiding, plus Sleep against a fake tick clock. Each test
 * builds its own TempFolder, so every path is absolute and goes away with the test. HelperBundle
 * keeps a ChmodCalls list, so the deletion tests can require that no shell chmod happened, and
 * FileTree::ScopedObserver reports each removal step so its order can be checked. The last test
 * runs SetInvisible in a forked child, which bounds its run time with a poll timeout and measures
 * its peak memory apart from the test process.
 */
#include "FakeClock.h"
#include "FileTree.h"
#include "FolderItem.h"
#include "HelperBundle.h"
#include "TempFolder.h"
#include "ViewConstFiles.h"
#include "ViewConstGlobals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ViewConst;
namespace fs = std::filesystem;

namespace {
// Returns the text stored in the link rather than the path it resolves to, so relative targets
// such as "A" or ".." compare as written; on error the error_code is set and an empty string comes
// back.
std::string LinkTarget(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}
}  // namespace

// Each row gives the expected results of both routines: a trailing slash is accepted only on a
// folder, a link to a folder counts as one, empty and relative paths name nothing, and "/" exists
// yet is not reported as a directory.
TEST(ViewConstFiles, ExistenceTests) {
  TempFolder t;
  TempFolder::WriteFile(t / "dir/file", "x");
  ::symlink((t / "dir").c_str(), (t / "dirlink").c_str());
  // directory is the expected DirectoryExists result and exists the expected FileExists one.
  struct Case {
    std::string path;
    bool directory, exists;
  };
  const Case cases[] = {
      {"", false, false},
      {t / "dir", true, true},
      {t / "dir/", true, true},
      {t / "dir/file", false, true},
      {t / "dir/file/", false, false},
      {t / "dirlink", true, true},
      {t / "missing", false, false},
      {"dir", false, false},
      {"relative/path", false, false},
      {"/", false, true},
  };
  // The path is streamed into each failure message, so a failing row names itself.
  for (const auto& c : cases) {
    EXPECT_EQ(DirectoryExists(c.path), c.directory) << c.path;
    EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
  }
}

// DeleteFile removes only what one delete can: a folder that still holds items survives with its
// content, while missing and empty paths are ignored without error.
TEST(ViewConstFiles, DeleteFileRemovesFilesAndEmptyFoldersOnly) {
  TempFolder t;
  TempFolder::WriteFile(t / "full/inside", "i");
  TempFolder::WriteFile(t / "file", "f");
  fs::create_directory(t / "empty");
  DeleteFile(t / "full");
  DeleteFile(t / "file");
  DeleteFile(t / "empty");
  DeleteFile(t / "missing");
  DeleteFile("");
  EXPECT_EQ(TempFolder::ReadFile(t / "full/inside"), "i");
  EXPECT_FALSE(TempFolder::Exists(t / "file"));
  EXPECT_FALSE(TempFolder::Exists(t / "empty"));
}

TEST(ViewConstFiles, SleepCountsTicks) {
  FakeClock clock(1);
  Sleep(0);
  // Sleep(0) reads the clock twice, once for start and once for the loop test, which fails at once
  // because start + 0 is never above a clock that does not run back.
  EXPECT_EQ(clock.Reads(), 2);
  // A negative count puts the target before start, so the loop body never runs.
  Sleep(-3);
  const int64_t start = clock.Now();
  Sleep(2);
  // Sleep multiplies seconds by 60, so 2 seconds is a target of 120 ticks; the loop stops at the
  // first read at or past it, and the bound of 125 leaves a small margin beyond that.
  EXPECT_GE(clock.Now() - start, 120);
  EXPECT_LE(clock.Now() - start, 125);
}

TEST(ViewConstFiles, RenameFile) {
  TempFolder t;
  TempFolder::WriteFile(t / "Read Me", "source");
  // Names that differ only in letter case are refused before anything is touched, because the
  // target is deleted before the move and on a volume that ignores case both names could be the
  // same item.
  EXPECT_FALSE(RenameFile(t / "Read Me", t / "read me"));
  EXPECT_EQ(TempFolder::ReadFile(t / "Read Me"), "source");

  TempFolder::WriteFile(t / "old", "replaced");
  EXPECT_TRUE(RenameFile(t / "Read Me", t / "old"));
  EXPECT_EQ(TempFolder::ReadFile(t / "old"), "source");
  EXPECT_FALSE(TempFolder::Exists(t / "Read Me"));

  // A missing source returns before DeleteFile(target) runs, so the existing target keeps its
  // content.
  EXPECT_FALSE(RenameFile(t / "missing", t / "old"));
  EXPECT_EQ(TempFolder::ReadFile(t / "old"), "source");
  // A relative target or an empty source gets no file item from MyGetFolderItem, so the call
  // returns False.
  EXPECT_FALSE(RenameFile(t / "old", "relative"));
  EXPECT_FALSE(RenameFile("", t / "x"));

  // A folder that still holds items stays in the way: the move did not happen and says so.
  TempFolder::WriteFile(t / "busy/item", "i");
  EXPECT_FALSE(RenameFile(t / "old", t / "busy"));
  EXPECT_EQ(TempFolder::ReadFile(t / "old"), "source");
  EXPECT_EQ(TempFolder::ReadFile(t / "busy/item"), "i");

  TempFolder::WriteFile(t / "tree/a/b", "b");
  fs::create_directory(t / "emptyfolder");
  // An empty folder in the way is removed by DeleteFile first, so a whole folder tree can take its
  // name.
  EXPECT_TRUE(RenameFile(t / "tree", t / "emptyfolder"));
  EXPECT_EQ(TempFolder::ReadFile(t / "emptyfolder/a/b"), "b");
}

// Builds an app bundle whose Contents folder has no write permission and checks that
// DeleteFolderOrApp removes all of it with no shell chmod, recording each removed item relative to
// the bundle root.
TEST(ViewConstFiles, DeleteFolderOrAppGoesDeepestAndLastFirstOpeningNothing) {
  HelperBundle shell;
  TempFolder t;
  const std::string app = t / "My App.app";
  TempFolder::WriteFile(app + "/Contents/Info.plist", "p");
  TempFolder::WriteFile(app + "/Contents/MacOS/run", "r");
  TempFolder::WriteFile(app + "/Read Me", "m");
  std::vector<std::string> removed;
  // Only removal steps are kept; the empty relative name stands for the bundle root, which is
  // expected last.
  FileTree::ScopedObserver watch([&](FileTree::Step step, const std::string& rel) {
    if (step == FileTree::Step::kRemoved) removed.push_back(rel);
  });
  ::chmod((app + "/Contents").c_str(), 0500);
  DeleteFolderOrApp(app);
  EXPECT_FALSE(TempFolder::Exists(app));
  // Each folder goes after everything in it, and siblings go in the order shown: "Read Me" before
  // Contents, and MacOS with its file before Info.plist.
  EXPECT_EQ(removed, (std::vector<std::string>{"Read Me", "Contents/MacOS/run", "Contents/MacOS",
                                               "Contents/Info.plist", "Contents", ""}));
  EXPECT_TRUE(shell.ChmodCalls().empty());

  // Missing, empty and relative paths return without work and still cause no chmod.
  DeleteFolderOrApp(t / "missing");
  DeleteFolderOrApp("");
  DeleteFolderOrApp("relative/x");
  EXPECT_TRUE(shell.ChmodCalls().empty());

  // A plain file is removed too, not only folders.
  TempFolder::WriteFile(t / "single", "s");
  DeleteFolderOrApp(t / "single");
  EXPECT_FALSE(TempFolder::Exists(t / "single"));
}

// Symbolic and hard links, inside the tree or given directly, must go as links: what they reach
// keeps its content and its mode.
TEST(ViewConstFiles, DeleteFolderOrAppLeavesWhatALinkPointsToAlone) {
  HelperBundle shell;
  TempFolder t;
  TempFolder::WriteFile(t / "precious/data", "keep");
  ::chmod((t / "precious").c_str(), 0700);
  ::chmod((t / "precious/data").c_str(), 0600);
  TempFolder::WriteFile(t / "app/file", "f");
  ASSERT_EQ(::symlink((t / "precious").c_str(), (t / "app/link").c_str()), 0);
  ASSERT_EQ(::symlink((t / "precious/data").c_str(), (t / "app/filelink").c_str()), 0);
  ASSERT_EQ(::symlink((t / "precious").c_str(), (t / "toplink").c_str()), 0);
  // A hard link shares the file's permissions: opening it to all users would open the file outside.
  TempFolder::WriteFile(t / "precious/shared", "shared");
  ::chmod((t / "precious/shared").c_str(), 0600);
  fs::create_directory(t / "app/sub");
  ASSERT_EQ(::link((t / "precious/shared").c_str(), (t / "app/sub/hard").c_str()), 0);
  ASSERT_EQ(::link((t / "precious/shared").c_str(), (t / "tophard").c_str()), 0);

  DeleteFolderOrApp(t / "app");
  EXPECT_FALSE(TempFolder::Exists(t / "app"));
  // The trailing slash must not make the call follow toplink into precious; only the link itself
  // is removed.
  DeleteFolderOrApp(t / "toplink/");
  EXPECT_FALSE(TempFolder::Exists(t / "toplink"));
  DeleteFolderOrApp(t / "tophard");
  EXPECT_FALSE(TempFolder::Exists(t / "tophard"));

  EXPECT_EQ(TempFolder::ReadFile(t / "precious/data"), "keep");
  // Modes 0700 and 0600 surviving show that no permission was widened through any of the links.
  EXPECT_EQ(TempFolder::Mode(t / "precious"), 0700u);
  EXPECT_EQ(TempFolder::Mode(t / "precious/data"), 0600u);
  EXPECT_EQ(TempFolder::ReadFile(t / "precious/shared"), "shared");
  EXPECT_EQ(TempFolder::Mode(t / "precious/shared"), 0600u);
  EXPECT_TRUE(shell.ChmodCalls().empty());
}

// CopyFolder merges: a source file replaces one of the same name, items only in the target stay,
// and subfolders merge the same way.
TEST(ViewConstFiles, CopyFolderMergesIntoTheTarget) {
  TempFolder t;
  TempFolder::WriteFile(t / "src/a", "new a");
  TempFolder::WriteFile(t / "src/sub/b", "b");
  TempFolder::WriteFile(t / "dst/a", "old a");
  TempFolder::WriteFile(t / "dst/keep", "k");
  TempFolder::WriteFile(t / "dst/sub/c", "c");
  EXPECT_TRUE(CopyFolder(t / "src", t / "dst"));
  EXPECT_EQ(TempFolder::ReadFile(t / "dst/a"), "new a");
  EXPECT_EQ(TempFolder::ReadFile(t / "dst/keep"), "k");
  EXPECT_EQ(TempFolder::ReadFile(t / "dst/sub/b"), "b");
  EXPECT_EQ(TempFolder::ReadFile(t / "dst/sub/c"), "c");

  // A missing source still gives True and leaves a newly made, empty target folder.
  EXPECT_TRUE(CopyFolder(t / "nothing", t / "fresh"));
  EXPECT_TRUE(fs::is_directory(t / "fresh"));
  EXPECT_TRUE(fs::is_empty(t / "fresh"));

  // Empty or relative paths on either side give False, and no folder appears for x1 or x2.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"", t / "x1"}, {"src", t / "x2"}, {t / "src", ""}, {t / "src", "x3"}}) {
    EXPECT_FALSE(CopyFolder(from, to)) << from << " -> " << to;
  }
  EXPECT_FALSE(TempFolder::Exists(t / "x1"));
  EXPECT_FALSE(TempFolder::Exists(t / "x2"));
}

// Links are copied with their stored text unchanged, whether relative or absolute and pointing
// back at src or outside it, so the self link cannot make the copy descend into itself without
// end.
TEST(ViewConstFiles, CopyFolderCopiesLinksAsLinksSoACycleEnds) {
  TempFolder t;
  TempFolder::WriteFile(t / "src/Versions/A/lib", "l");
  TempFolder::WriteFile(t / "outside", "o");
  ASSERT_EQ(::symlink("A", (t / "src/Versions/Current").c_str()), 0);
  ASSERT_EQ(::symlink("..", (t / "src/Versions/up").c_str()), 0);
  ASSERT_EQ(::symlink((t / "src").c_str(), (t / "src/self").c_str()), 0);
  ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "src/out").c_str()), 0);
  EXPECT_TRUE(CopyFolder(t / "src", t / "dst"));
  EXPECT_EQ(TempFolder::ReadFile(t / "dst/Versions/A/lib"), "l");
  EXPECT_EQ(LinkTarget(t / "dst/Versions/Current"), "A");
  EXPECT_EQ(LinkTarget(t / "dst/Versions/up"), "..");
  EXPECT_EQ(LinkTarget(t / "dst/self"), t / "src");
  EXPECT_EQ(LinkTarget(t / "dst/out"), t / "outside");
}

// A folder dst/a blocks the file a, so the result is False, yet b is still copied.
TEST(ViewConstFiles, CopyFolderReportsItemsItCouldNotCopy) {
  TempFolder t;
  TempFolder::WriteFile(t / "src/a", "a");
  TempFolder::WriteFile(t / "src/b", "b");
  TempFolder::WriteFile(t / "dst/a/in-the-way", "x");
  EXPECT_FALSE(CopyFolder(t / "src", t / "dst"));
  EXPECT_EQ(TempFolder::ReadFile(t / "dst/b"), "b");

  // Onto a file: nothing may land beside it under joined names.
  TempFolder::WriteFile(t / "plain", "p");
  EXPECT_FALSE(CopyFolder(t / "src", t / "plain"));
  EXPECT_FALSE(TempFolder::Exists(t / "plaina"));
  EXPECT_EQ(TempFolder::ReadFile(t / "plain"), "p");
}

// CopyFile keeps every byte including NUL, and replacing a longer file leaves none of its old
// tail.
TEST(ViewConstFiles, CopyFile) {
  TempFolder t;
  TempFolder::WriteFile(t / "src.bin", std::string("a\0b", 3));
  EXPECT_TRUE(CopyFile(t / "src.bin", t / "new.bin"));
  EXPECT_EQ(TempFolder::ReadFile(t / "new.bin"), std::string("a\0b", 3));
  TempFolder::WriteFile(t / "old.bin", "something longer");
  EXPECT_TRUE(CopyFile(t / "src.bin", t / "old.bin"));
  EXPECT_EQ(TempFolder::ReadFile(t / "old.bin"), std::string("a\0b", 3));

  // A whole bundle, as the installer copies itself.
  TempFolder::WriteFile(t / "Setup.app/Contents/MacOS/Setup", "exe");
  TempFolder::WriteFile(t / "Setup.app/Contents/Resources/Data#1", "piece");
  // A target whose parent folders are missing fails.
  EXPECT_FALSE(CopyFile(t / "Setup.app", t / "nowhere/deeper/Setup.app"));
  fs::create_directory(t / "copy");
  // With the parent present, CopyFile copies the item and then runs CopyFolder on the same pair,
  // which fills in the bundle's contents.
  EXPECT_TRUE(CopyFile(t / "Setup.app", t / "copy/Setup.app"));
  EXPECT_EQ(TempFolder::ReadFile(t / "copy/Setup.app/Contents/Resources/Data#1"), "piece");

  // The copy reports an error (a folder with items stays in the way), but the target has the
  // source's length (0 for folders): it counts as done and the folders merge.
  TempFolder::WriteFile(t / "merge/old", "o");
  EXPECT_TRUE(CopyFile(t / "Setup.app", t / "merge"));
  EXPECT_EQ(TempFolder::ReadFile(t / "merge/old"), "o");
  EXPECT_EQ(TempFolder::ReadFile(t / "merge/Contents/MacOS/Setup"), "exe");
  // A file onto such a folder: lengths differ, so it failed.
  EXPECT_FALSE(CopyFile(t / "src.bin", t / "merge"));

  // A missing source fails and creates nothing at the target; an empty source or a relative target
  // fails as well.
  EXPECT_FALSE(CopyFile(t / "missing", t / "x"));
  EXPECT_FALSE(TempFolder::Exists(t / "x"));
  EXPECT_FALSE(CopyFile("", t / "x"));
  EXPECT_FALSE(CopyFile(t / "src.bin", "x"));
}

// CopyFileB deletes the target first, falling back to DeleteFolderOrApp when a plain delete leaves
// a folder with items, so no old item survives the copy.
TEST(ViewConstFiles, CopyFileBRemovesWhateverIsThereFirst) {
  HelperBundle shell;
  TempFolder t;
  TempFolder::WriteFile(t / "src/new", "n");
  TempFolder::WriteFile(t / "dst/old/deep", "o");
  EXPECT_TRUE(CopyFileB(t / "src", t / "dst"));
  EXPECT_FALSE(TempFolder::Exists(t / "dst/old"));
  EXPECT_EQ(TempFolder::ReadFile(t / "dst/new"), "n");

  TempFolder::WriteFile(t / "file", "f");
  // A file can also replace the folder made by the previous copy.
  EXPECT_TRUE(CopyFileB(t / "file", t / "dst"));
  EXPECT_EQ(TempFolder::ReadFile(t / "dst"), "f");
  EXPECT_FALSE(CopyFileB(t / "missing", t / "y"));
  // Any error from the platform copy is final here, so a missing source or a missing parent folder
  // gives False.
  EXPECT_FALSE(CopyFileB(t / "file", t / "no/folder/y"));
}

// DataFileRead hands back every byte unchanged, NUL and line endings included, and clears stale
// text when the item is missing or is a folder.
TEST(ViewConstFiles, DataFileReadAndSetInvisible) {
  TempFolder t;
  const std::string bytes("\x00\xff\r\n\xc3\xa9", 6);
  TempFolder::WriteFile(t / "data", bytes);
  std::string text = "stale";
  DataFileRead(t / "data", text);
  EXPECT_EQ(text, bytes);
  DataFileRead(t / "missing", text);
  EXPECT_EQ(text, "");
  text = "stale";
  DataFileRead(t.Path(), text);
  EXPECT_EQ(text, "");

  TempFolder::WriteFile(t / "Patch/x", "");
  // SetInvisible hides the folder but leaves its contents in place; missing and empty paths are
  // ignored and other items keep their visibility.
  SetInvisible(t / "Patch");
  EXPECT_FALSE(FolderItem(t / "Patch").Visible());
  EXPECT_TRUE(TempFolder::Exists(t / "Patch/x"));
  SetInvisible(t / "missing");
  SetInvisible("");
  EXPECT_TRUE(FolderItem(t / "data").Visible());
}

namespace {

// The process's peak resident memory in KiB (VmHWM), after the peak was reset to what is resident
// now where the kernel allows it, so that a call's own peak shows.
void ResetPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}
// Parses the number after the "VmHWM:" label, stol skipping the blanks before it; -1 when no such
// line is found.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

struct HideOutcome {
  bool finished = false;  // false: still running after the time limit, killed
  // Growth of the child's peak resident memory across the call, in KiB; stays -1 unless a report
  // was parsed.
  long peakGrowthKiB = -1;
  bool visible = false;
  // The rest of the child's report after the two numbers: the debug text logged during the call.
  std::string debugLine;
};

// SetInvisible(path) in a child process, so that a call that hangs is stopped and reported and its
// memory is measured on its own.
HideOutcome HideInChild(const std::string& path) {
  // The child writes one report, growth then visibility then debug text, to the pipe and exits;
  // the parent reads until end of file, giving up after 20 seconds without data.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  // Only the child runs this: the peak is reset just before the call so growth covers SetInvisible
  // alone, and gDebugStr is cleared so only its own log text is reported.
  if (child == 0) {
    ::close(fds[0]);
    ResetPeak();
    const long before = PeakKiB();
    gDebugStr.clear();
    SetInvisible(path);
    const long growth = PeakKiB() - before;
    const std::string report = std::to_string(growth) + " " + (FolderItem(path).Visible() ? "1" : "0") + " " + gDebugStr;
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  HideOutcome out;
  pollfd p{fds[0], POLLIN, 0};
  std::string report;
  char buf[4096];
  bool ended = false;  // the child closed its end: returned, or died
  // poll returns 0 on timeout, leaving ended false; a read of 0 bytes means the child's write end
  // is closed.
  while (::poll(&p, 1, 20000) > 0) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) {
      ended = true;
      break;
    }
    report.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // A child still running is killed before waitpid, so a hung call can never hold up the test.
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A killed child leaves finished false and every other field at its default.
  if (!ended) return out;
  std::istringstream in(report);
  int visible = 0;
  in >> out.peakGrowthKiB >> visible;
  // std::ws skips the separator so the debug line starts at its first character, and getline takes
  // the rest, spaces included.
  std::getline(in >> std::ws, out.debugLine);
  out.visible = visible != 0;
  // An empty report means the child never reported, so even a clean exit does not count as
  // finished.
  out.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !report.empty();
  return out;
}

}  // namespace

// A hidden list that someone else put in the folder, or that is no list at all, is never read or
// written through: no hang, no memory in proportion to its size, the item stays visible and where
// it was, the list as it was, and the debug log says why. A list of the user's just under the size
// limit is still used.
TEST(ViewConstFiles, SetInvisibleUsesOnlyASmallHiddenListOfTheUsersOwn) {
  enum class List { kPipe, kLink, kSparse256MiB, kOtherUsers, kOwnAtLimit };
  struct Case {
    const char* name;
    List list;
    bool hidden;
  };
  // Only the last case expects the item hidden; each other kind of list must be left exactly as it
  // was.
  const Case cases[] = {
      {"a named pipe", List::kPipe, false},
      {"a link to a list of the user's", List::kLink, false},
      {"a 256 MiB sparse file", List::kSparse256MiB, false},
      {"another user's file", List::kOtherUsers, false},
      {"the user's own list just under 1 MiB", List::kOwnAtLimit, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    TempFolder::WriteFile(t / "Patch/x", "kept");
    const std::string list = t / ".hidden";
    TempFolder::WriteFile(t / "victim", "other\n");
    switch (c.list) {
      case List::kPipe:
        ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
        break;
      case List::kLink:
        ASSERT_EQ(::symlink((t / "victim").c_str(), list.c_str()), 0);
        break;
      case List::kSparse256MiB:
        TempFolder::WriteFile(list, "other\n");
        // truncate extends the file to 256 MiB without writing data, so only a reader that loads
        // the whole list would need that much memory.
        ASSERT_EQ(::truncate(list.c_str(), off_t(256) << 20), 0);
        break;
      case List::kOtherUsers:
        TempFolder::WriteFile(list, "other\n");
        // Giving the file to another user id needs privilege; without it this case is skipped
        // rather than failed.
        if (::chown(list.c_str(), 65534, 65534) != 0) continue;  // needs the right to give files away
        break;
      case List::kOwnAtLimit:
        // Room for the name to be added: a list beyond the limit is refused when read again.
        TempFolder::WriteFile(list, std::string((1 << 20) - 12, 'o') + "\nsome\n");
        break;
    }
    // lstat describes the list itself rather than any link target, so inode, mode and size before
    // and after show whether it was replaced or written through.
    struct stat before {};
    ASSERT_EQ(::lstat(list.c_str(), &before), 0);

    const HideOutcome got = HideInChild(t / "Patch");
    if (!got.finished) {
      ADD_FAILURE() << "SetInvisible did not return";
      continue;
    }
    // Growth under 16 MiB shows the sparse list was never read whole.
    EXPECT_LT(got.peakGrowthKiB, 16 * 1024);
    EXPECT_EQ(got.visible, !c.hidden);
    EXPECT_EQ(TempFolder::ReadFile(t / "Patch/x"), "kept");
    EXPECT_EQ(TempFolder::ReadFile(t / "victim"), "other\n");
    // No leftover file with ".nxpart" in its name may remain in the folder.
    for (const auto& e : fs::directory_iterator(t.Path()))
      EXPECT_EQ(e.path().filename().string().find(".nxpart"), std::string::npos) << e.path();
    struct stat after {};
    ASSERT_EQ(::lstat(list.c_str(), &after), 0);
    // An accepted list logs nothing and grows by just the new entry.
    if (c.hidden) {
      EXPECT_EQ(got.debugLine, "");
      EXPECT_EQ(after.st_size, before.st_size + 6);  // "Patch\n" added
    } else {
      // A refused list must be named in the log by the item's path and keep its inode, mode and
      // size.
      EXPECT_NE(got.debugLine.find(t / "Patch"), std::string::npos) << got.debugLine;
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_size, before.st_size);
    }
  }
}
