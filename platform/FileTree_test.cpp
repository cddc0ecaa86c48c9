#include "FileTree.h"

#include "Deadline.h"
#include "LinkSwap.h"
#include "PosixFile.h"
#include "SmallDisk.h"
#include "TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using LinkSwap::Snapshot;

// A sentinel folder outside the tree: 100 files of its own modes.
void MakeSentinel(const std::string& path) {
  for (int i = 0; i < 100; ++i) {
    const std::string f = path + "/keep" + std::to_string(i);
    TempFolder::WriteFile(f, "sentinel " + std::to_string(i));
    ::chmod(f.c_str(), i % 2 ? 0600 : 0640);
  }
  ::chmod(path.c_str(), 0700);
}

// Items that carry a right for group or others (links aside, whose mode means nothing).
std::vector<std::string> OpenToOthers(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink() && (TempFolder::Mode(it->path().string()) & 077)) out.push_back(it->path().string());
  }
  return out;
}

int OpenDescriptors() {
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

}  // namespace

TEST(FileTree, RemovesDeepestAndLastNamedFirst) {
  TempFolder t;
  const std::string top = t / "My App.app";
  TempFolder::WriteFile(top + "/Contents/Info.plist", "p");
  TempFolder::WriteFile(top + "/Contents/MacOS/run", "r");
  TempFolder::WriteFile(top + "/Read Me", "m");
  std::vector<std::string> removed;
  FileTree::ScopedObserver watch([&](FileTree::Step step, const std::string& rel) {
    if (step == FileTree::Step::kRemoved) removed.push_back(rel);
  });
  EXPECT_TRUE(FileTree::RemoveTree(top + "/"));
  EXPECT_FALSE(TempFolder::Exists(top));
  EXPECT_EQ(removed, (std::vector<std::string>{"Read Me", "Contents/MacOS/run", "Contents/MacOS",
                                               "Contents/Info.plist", "Contents", ""}));

  TempFolder::WriteFile(t / "single", "s");
  EXPECT_TRUE(FileTree::RemoveTree(t / "single"));
  EXPECT_FALSE(TempFolder::Exists(t / "single"));
  EXPECT_TRUE(FileTree::RemoveTree(t / "missing"));
  EXPECT_TRUE(FileTree::RemoveTree(t / "missing/below"));
  for (const std::string bad : {"", "/", "relative/x", "x"}) EXPECT_FALSE(FileTree::RemoveTree(bad)) << bad;
  // A last name of ".." names the folder above: nothing is removed.
  TempFolder::WriteFile(t / "kept/a/file", "f");
  EXPECT_FALSE(FileTree::RemoveTree(t / "kept/a/.."));
  EXPECT_EQ(TempFolder::ReadFile(t / "kept/a/file"), "f");
}

// Links at every level: to a folder, to a file, dangling, to the parent of the top; each goes as a
// link and what it points to stays exactly as it was.
TEST(FileTree, LinksAreRemovedAsLinksAtEveryLevel) {
  TempFolder t;
  MakeSentinel(t / "outside");
  TempFolder::WriteFile(t / "outside.txt", "o");
  ::chmod((t / "outside.txt").c_str(), 0600);
  const auto before = Snapshot(t / "outside");
  std::string level = t / "app";
  for (int depth = 0; depth < 4; ++depth) {
    TempFolder::WriteFile(level + "/file", "f");
    fs::create_symlink(t / "outside", level + "/to folder");
    fs::create_symlink(t / "outside.txt", level + "/to file");
    fs::create_symlink(t / "nowhere", level + "/dangling");
    fs::create_symlink(t.Path(), level + "/to parent of top");
    fs::create_symlink("..", level + "/up");
    level += "/sub";
  }
  EXPECT_TRUE(FileTree::RemoveTree(t / "app"));
  EXPECT_FALSE(TempFolder::Exists(t / "app"));
  EXPECT_EQ(Snapshot(t / "outside"), before);
  EXPECT_EQ(TempFolder::ReadFile(t / "outside.txt"), "o");
  EXPECT_EQ(TempFolder::Mode(t / "outside.txt"), 0600u);

  // A link at the top goes as a link, with or without a trailing "/".
  fs::create_symlink(t / "outside", t / "toplink");
  EXPECT_TRUE(FileTree::RemoveTree(t / "toplink/"));
  EXPECT_FALSE(TempFolder::Exists(t / "toplink"));
  EXPECT_EQ(Snapshot(t / "outside"), before);
}

TEST(FileTree, AHardLinkToAFileOutsideKeepsItsMode) {
  TempFolder t;
  TempFolder::WriteFile(t / "outside", "shared");
  ::chmod((t / "outside").c_str(), 0600);
  TempFolder::WriteFile(t / "app/sub/x", "x");
  ASSERT_EQ(::link((t / "outside").c_str(), (t / "app/sub/hard").c_str()), 0);
  ASSERT_EQ(::link((t / "outside").c_str(), (t / "tophard").c_str()), 0);
  EXPECT_TRUE(FileTree::RemoveTree(t / "app"));
  EXPECT_TRUE(FileTree::RemoveTree(t / "tophard"));
  EXPECT_FALSE(TempFolder::Exists(t / "app"));
  EXPECT_FALSE(TempFolder::Exists(t / "tophard"));
  EXPECT_EQ(TempFolder::ReadFile(t / "outside"), "shared");
  EXPECT_EQ(TempFolder::Mode(t / "outside"), 0600u);
}

// The seam between the look and the open: the folder looked at is renamed away and a link to the
// sentinel put in its place. The link is never entered.
TEST(FileTree, AFolderSwappedForALinkAfterTheLookIsNotEntered) {
  TempFolder t;
  MakeSentinel(t / "sentinel");
  const auto before = Snapshot(t / "sentinel");
  for (const std::string victim : {"a", "a/b", "a/b/c"}) {
    TempFolder::WriteFile(t / "app/a/b/c/file", "f");
    TempFolder::WriteFile(t / "app/a/b/file", "f");
    int swaps = 0;
    FileTree::ScopedObserver swap([&](FileTree::Step step, const std::string& rel) {
      if (step != FileTree::Step::kLooked || rel != victim) return;
      const std::string p = t / ("app/" + rel);
      ASSERT_EQ(::rename(p.c_str(), (t / "moved").c_str()), 0);
      ASSERT_EQ(::symlink((t / "sentinel").c_str(), p.c_str()), 0);
      ++swaps;
    });
    FileTree::RemoveTree(t / "app");
    EXPECT_EQ(swaps, 1) << victim;
    EXPECT_EQ(Snapshot(t / "sentinel"), before) << victim;
    // The link put in its place went as a link; the folder moved aside was not ours to follow.
    EXPECT_FALSE(TempFolder::Exists(t / ("app/" + victim))) << victim;
    fs::remove_all(t / "moved");
    fs::remove_all(t / "app");
  }
}

// The race without a seam: a thread keeps swapping folders of the tree for links to the sentinel
// while the tree is removed, over and over.
TEST(FileTree, ASwappingThreadNeverReachesTheSentinel) {
  TempFolder t;
  MakeSentinel(t / "sentinel");
  const auto before = Snapshot(t / "sentinel");
  for (int round = 0; round < 40; ++round) {
    for (int d = 0; d < 20; ++d)
      for (int f = 0; f < 10; ++f) TempFolder::WriteFile(t / ("app/d" + std::to_string(d) + "/f" + std::to_string(f)), "x");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      unsigned n = 0;
      while (!stop.load()) {
        const std::string p = t / ("app/d" + std::to_string(n % 20));
        const std::string aside = t / ("aside" + std::to_string(n));
        if (::rename(p.c_str(), aside.c_str()) == 0) ::symlink((t / "sentinel").c_str(), p.c_str());
        ++n;
      }
    });
    FileTree::RemoveTree(t / "app");
    stop.store(true);
    swapper.join();
    ASSERT_EQ(Snapshot(t / "sentinel"), before) << "round " << round;
    for (auto& e : fs::directory_iterator(t.Path()))
      if (e.path().filename() != "sentinel") fs::remove_all(e.path());
  }
}

// Far past the path limit: the walk needs neither long paths nor one descriptor per level.
TEST(FileTree, RemovesA5000LevelTreeWithFewDescriptors) {
  // In memory where we may mount one: a deep tree takes ext4 seconds to remove, by any tool.
  SmallDisk disk(64 << 20);
  TempFolder folder;
  const std::string base = disk.Mounted() ? disk.Path() : folder.Path();
  {
    Posix::UniqueFd dir = Posix::Open(base, O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::mkdirat(dir.Get(), "deep", 0755), 0);
    dir = Posix::OpenAt(dir.Get(), "deep", O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 5000; ++i) {
      Posix::UniqueFd file = Posix::OpenAt(dir.Get(), "file", O_WRONLY | O_CREAT, 0644);
      ASSERT_TRUE(file);
      ASSERT_EQ(::mkdirat(dir.Get(), "level", 0755), 0);
      dir = Posix::OpenAt(dir.Get(), "level", O_RDONLY | O_DIRECTORY);
      ASSERT_TRUE(dir) << i;
    }
  }
  const int open = OpenDescriptors();
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit few = saved;
  few.rlim_cur = static_cast<rlim_t>(open + 48);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  const bool removed = FileTree::RemoveTree(base + "/deep");
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(removed);
  EXPECT_FALSE(TempFolder::Exists(base + "/deep"));
  EXPECT_EQ(OpenDescriptors(), open);
}

// An item that cannot be removed (another file system mounted inside, or a folder from elsewhere
// bound there, which has the same device number): everything else goes, the mount and its content
// stay, and no folder gained a right for group or others.
TEST(FileTree, AMountInsideStaysAndEverythingElseGoes) {
  for (const bool bind : {false, true}) {
    SCOPED_TRACE(bind ? "bind mount of an outside folder" : "tmpfs");
    TempFolder t;
    TempFolder::WriteFile(t / "app/a/file", "a");
    TempFolder::WriteFile(t / "app/z/file", "z");
    fs::create_directories(t / "app/m/mnt");
    for (const char* p : {"app", "app/a", "app/z", "app/m", "app/m/mnt"}) ::chmod((t / p).c_str(), 0700);
    for (const char* name : {"one", "two", "three"}) {
      TempFolder::WriteFile(t / "outside/" + name, name);
      ::chmod((t / "outside/" + name).c_str(), 0600);
    }
    ::chmod((t / "outside").c_str(), 0700);
    const auto outside = Snapshot(t / "outside");
    const int mounted = bind ? ::mount((t / "outside").c_str(), (t / "app/m/mnt").c_str(), nullptr, MS_BIND, nullptr)
                             : ::mount("nxfiletree", (t / "app/m/mnt").c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                       "size=1m,mode=0700");
    if (mounted != 0) GTEST_SKIP() << "no right to mount here";
    TempFolder::WriteFile(t / "app/m/mnt/inside", "held");
    ::chmod((t / "app/m/mnt/inside").c_str(), 0600);
    EXPECT_FALSE(FileTree::RemoveTree(t / "app"));
    EXPECT_EQ(TempFolder::ReadFile(t / "app/m/mnt/inside"), "held");
    EXPECT_FALSE(TempFolder::Exists(t / "app/a"));
    EXPECT_FALSE(TempFolder::Exists(t / "app/z"));
    EXPECT_EQ(OpenToOthers(t / "app"), std::vector<std::string>{});
    EXPECT_EQ(TempFolder::Mode(t / "app"), 0700u);
    EXPECT_EQ(TempFolder::Mode(t / "app/m"), 0700u);
    ::umount2((t / "app/m/mnt").c_str(), MNT_DETACH);
    if (bind) {
      ::unlink((t / "outside/inside").c_str());
      EXPECT_EQ(Snapshot(t / "outside"), outside);
    }
  }
}

// As an ordinary user: read-only and unreadable folders of ours get the owner's bits they need and
// nothing more; a folder that cannot be emptied (someone else's) keeps every item's old mode.
TEST(FileTree, ReadOnlyFoldersOfOursGoAndAFailureRestoresEveryMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to act as another user";
  TempFolder t;
  const uid_t user = 65534;
  ::chmod(t.Path().c_str(), 0711);  // the user passes through, nothing more
  const std::string home = t / "home";
  fs::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), user, user), 0);
  // The child acts as the user; it never returns into the test, whatever happens in it.
  const auto asTheUser = [user](const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(10);
    try {
      ::_exit(body());
    } catch (...) {
      ::_exit(13);
    }
  };
  int status = 0;
  const pid_t probe = asTheUser([&] { return ::access(home.c_str(), W_OK | X_OK) == 0 ? 0 : 1; });
  ASSERT_TRUE(Deadline::ChildEnds(probe, &status, "the child trying the home folder as the other user"));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    GTEST_SKIP() << "another user cannot pass through the temporary folder " << fs::temp_directory_path();
  // Someone else's folder inside the tree, with a file the user cannot remove.
  const std::string foreign = home + "/app/b/foreign";
  // Builds both trees, then removes them.
  const pid_t child = asTheUser([&] {
    ::umask(022);
    TempFolder::WriteFile(home + "/ro/a/file", "a");
    TempFolder::WriteFile(home + "/ro/b/file", "b");
    ::chmod((home + "/ro/a").c_str(), 0555);
    ::chmod((home + "/ro/b").c_str(), 0300);  // not even readable
    ::chmod((home + "/ro").c_str(), 0500);
    return !FileTree::RemoveTree(home + "/ro") || TempFolder::Exists(home + "/ro") ? 11 : 0;
  });
  ASSERT_GE(child, 0);
  ASSERT_TRUE(Deadline::ChildEnds(child, &status, "the child removing a read-only tree as the other user"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a read-only tree of ours was not removed";

  TempFolder::WriteFile(home + "/app/a/file", "a");
  TempFolder::WriteFile(home + "/app/b/file", "b");
  TempFolder::WriteFile(foreign + "/held", "h");
  for (const char* p : {"/app", "/app/a", "/app/a/file", "/app/b", "/app/b/file"}) {
    ASSERT_EQ(::chown((home + p).c_str(), user, user), 0);
  }
  ::chmod((home + "/app").c_str(), 0500);
  ::chmod((home + "/app/b").c_str(), 0500);
  ::chmod((home + "/app/a").c_str(), 0500);
  ::chmod(foreign.c_str(), 0755);
  const pid_t second = asTheUser([&] { return FileTree::RemoveTree(home + "/app") ? 12 : 0; });
  ASSERT_GE(second, 0);
  ASSERT_TRUE(Deadline::ChildEnds(second, &status, "the child removing a tree with someone else's folder"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a tree holding someone else's folder was reported removed";
  EXPECT_FALSE(TempFolder::Exists(home + "/app/a"));
  EXPECT_FALSE(TempFolder::Exists(home + "/app/b/file"));
  EXPECT_EQ(TempFolder::ReadFile(foreign + "/held"), "h");
  EXPECT_EQ(TempFolder::Mode(home + "/app"), 0500u);
  EXPECT_EQ(TempFolder::Mode(home + "/app/b"), 0500u);
  EXPECT_EQ(TempFolder::Mode(foreign), 0755u);
}

TEST(FileTree, AddOwnerAccessChangesTheItemAloneAndNeverThroughALink) {
  TempFolder t;
  TempFolder::WriteFile(t / "dir/inner", "i");
  ::chmod((t / "dir/inner").c_str(), 0400);
  ::chmod((t / "dir").c_str(), 0500);
  TempFolder::WriteFile(t / "archive.zip", "z");
  ::chmod((t / "archive.zip").c_str(), 0444);
  TempFolder::WriteFile(t / "outside", "o");
  ::chmod((t / "outside").c_str(), 0400);
  fs::create_symlink(t / "outside", t / "link");

  EXPECT_TRUE(FileTree::AddOwnerAccess(t / "dir"));
  EXPECT_EQ(TempFolder::Mode(t / "dir"), 0700u);
  EXPECT_EQ(TempFolder::Mode(t / "dir/inner"), 0400u);
  EXPECT_TRUE(FileTree::AddOwnerAccess(t / "archive.zip"));
  EXPECT_EQ(TempFolder::Mode(t / "archive.zip"), 0644u);
  EXPECT_FALSE(FileTree::AddOwnerAccess(t / "link"));
  EXPECT_EQ(TempFolder::Mode(t / "outside"), 0400u);
  EXPECT_FALSE(FileTree::AddOwnerAccess(t / "missing"));
  EXPECT_FALSE(FileTree::AddOwnerAccess(""));
}

// Writing into a tree: a link inside the target leads the copy out of it only if it points inside.
TEST(FileTree, CopyNeverWritesThroughALinkLeadingOutOfTheTarget) {
  TempFolder t;
  MakeSentinel(t / "sentinel");
  TempFolder::WriteFile(t / "sentinel.txt", "outside");
  ::chmod((t / "sentinel.txt").c_str(), 0600);
  const auto before = Snapshot(t / "sentinel");
  TempFolder::WriteFile(t / "src/lib/keep0", "from the copy");
  TempFolder::WriteFile(t / "src/Versions/Current/new", "n");
  TempFolder::WriteFile(t / "src/note.txt", "copied");
  fs::create_directories(t / "dst/Versions/A");
  fs::create_symlink(t / "sentinel", t / "dst/lib");
  fs::create_symlink("A", t / "dst/Versions/Current");
  fs::create_symlink(t / "sentinel.txt", t / "dst/note.txt");

  EXPECT_FALSE(FileTree::CopyFolderContents(t / "src", t / "dst"));
  EXPECT_EQ(Snapshot(t / "sentinel"), before);
  EXPECT_EQ(TempFolder::ReadFile(t / "sentinel.txt"), "outside");
  EXPECT_EQ(TempFolder::Mode(t / "sentinel.txt"), 0600u);
  // The link to a file was replaced, not written through; the inner link was followed.
  EXPECT_FALSE(fs::is_symlink(t / "dst/note.txt"));
  EXPECT_EQ(TempFolder::ReadFile(t / "dst/note.txt"), "copied");
  EXPECT_EQ(TempFolder::ReadFile(t / "dst/Versions/A/new"), "n");
}

TEST(FileTree, CopyDoesNotFollowAFolderSwappedForALinkWhileItRuns) {
  TempFolder t;
  MakeSentinel(t / "sentinel");
  const auto before = Snapshot(t / "sentinel");
  TempFolder::WriteFile(t / "src/a/keep1", "from the copy");
  TempFolder::WriteFile(t / "src/z", "z");
  fs::create_directories(t / "dst/a");
  int swaps = 0;
  // The last name goes first; after it, the target's folder "a" is swapped for a link outside.
  EXPECT_FALSE(FileTree::CopyFolderContents(t / "src", t / "dst", [&] {
    if (swaps++ == 0) {
      fs::rename(t / "dst/a", t / "aside");
      fs::create_symlink(t / "sentinel", t / "dst/a");
    }
  }));
  EXPECT_GE(swaps, 1);
  EXPECT_EQ(Snapshot(t / "sentinel"), before);
  EXPECT_EQ(TempFolder::ReadFile(t / "dst/z"), "z");
}

TEST(FileTree, CopyFolderContentsMergesAndKeepsModesAndLinks) {
  TempFolder t;
  TempFolder::WriteFile(t / "src/bin/tool", "#!/bin/sh\n");
  ::chmod((t / "src/bin/tool").c_str(), 0755);
  fs::create_symlink("bin/tool", t / "src/run");
  TempFolder::WriteFile(t / "dst/bin/old", "o");
  EXPECT_TRUE(FileTree::CopyFolderContents(t / "src", t / "dst"));
  EXPECT_EQ(TempFolder::Mode(t / "dst/bin/tool"), 0755u);
  EXPECT_EQ(TempFolder::ReadFile(t / "dst/bin/old"), "o");
  EXPECT_EQ(fs::read_symlink(t / "dst/run"), "bin/tool");
  EXPECT_TRUE(FileTree::CopyFolderContents(t / "nothing", t / "fresh"));
  EXPECT_TRUE(fs::is_directory(t / "fresh"));
  for (const auto& e : fs::directory_iterator(t / "dst/bin"))
    EXPECT_EQ(e.path().filename().string().rfind(".nxpart", 0), std::string::npos) << "a temporary name stayed";
}
