/*
 * Mounts a tmpfs sandbox root per test, lays out a shape's earlier state in the base folder, runs
 * a StagedInstall of its payload in a forked child, and reduces folders to sorted text listings
 * for comparison. IdOf, SignOf and NameOf rebuild the identity, sign and drawn names an
 * InstallJournal records, so tests can match what a run wrote.
 */
#include "StagedShapes.h"

#include "Deadline.h"
#include "PlatformSettings.h"
#include "RunRegistry.h"
#include "StagedInstall.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace StagedShapes {

const std::vector<Shape> kShapes = {
    {"OneFolder",
     [](const std::string& b) {
       TempFolder::WriteFile(b + "/MyApp/user.cfg", "the user's settings");
       TempFolder::WriteFile(b + "/MyApp/bin/tool", "old tool");
       fs::create_symlink("bin/tool", b + "/MyApp/link");
     },
     [](const std::string& s) {
       for (int i = 0; i < 5; ++i) TempFolder::WriteFile(s + "/MyApp/f" + std::to_string(i), "new " + std::to_string(i));
     },
     true},
    {"SeveralTopLevelItems",
     [](const std::string& b) {
       TempFolder::WriteFile(b + "/MyApp/user.cfg", "the user's settings");
       TempFolder::WriteFile(b + "/MyApp Readme.txt", "old readme");
       TempFolder::WriteFile(b + "/Tool", "old tool");
     },
     [](const std::string& s) {
       TempFolder::WriteFile(s + "/MyApp/f", "new");
       TempFolder::WriteFile(s + "/MyApp Readme.txt", "new readme");
       TempFolder::WriteFile(s + "/Tool/inside", "a folder now");
       TempFolder::WriteFile(s + "/Extra.txt", "new extra");
     },
     true},
    {"MergeIntoTheUsersFolder",
     [](const std::string& b) {
       TempFolder::WriteFile(b + "/Common/mine.txt", "the user's own");
       TempFolder::WriteFile(b + "/Common/Fonts/shared.ttf", "old font");
       TempFolder::WriteFile(b + "/Common/Fonts/keep.ttf", "the user's font");
       ::chmod((b + "/Common/mine.txt").c_str(), 0640);
     },
     [](const std::string& s) {
       TempFolder::WriteFile(s + "/Common/Fonts/shared.ttf", "new font");
       TempFolder::WriteFile(s + "/Common/Fonts/added.ttf", "added font");
       TempFolder::WriteFile(s + "/Common/added.txt", "added");
       TempFolder::WriteFile(s + "/Common/mine.txt/now-a-folder", "x");
     },
     false},
};

int Install(const std::string& base, const Shape& shape) {
  StagedInstall stage(base);
  // Returns 2 when staging cannot start or, for a replacing shape, when the earlier MyApp cannot
  // be set aside; the payload is written only after both succeed.
  if (!stage.Ready() || (shape.replace && !stage.SetAside("MyApp"))) return 2;
  shape.payload(stage.StagingPath());
  if (!stage.Commit()) return 3;
  StagedInstall::WaitForFinishing();
  return 0;
}

int InChild(const std::function<int()>& work) {
  const pid_t child = ::fork();
  // _exit ends the child with work's result, without running the parent's atexit handlers or
  // flushing its copied stdio buffers.
  if (child == 0) ::_exit(work());
  int status = 0;
  Deadline::ChildEnds(child, &status, "the forked child");
  return status;
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> items;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string item = fs::relative(e.path(), folder).string();
    if (e.is_symlink()) item += "->" + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) item += "=" + TempFolder::ReadFile(e.path().string());
    // A link carries its target instead of a mode; files and folders carry their permission bits
    // in decimal, e.g. 0644 as 420.
    if (!e.is_symlink()) item += " " + std::to_string(TempFolder::Mode(e.path().string()));
    items.push_back(item);
  }
  std::sort(items.begin(), items.end());
  return items;
}

bool AnyHidden(const std::string& folder) {
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().filename().string().rfind(".nx", 0) == 0) return true;
  return false;
}

InstallJournal::Identity IdOf(const std::string& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0) return {};
  // Birth time in nanoseconds, e.g. 2 s and 5 ns give 2000000005; it is 0 when the file system
  // does not report one.
  const uint64_t birth = (st.stx_mask & STATX_BTIME) ? static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec : 0;
  return {makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, birth};
}

InstallJournal::Sign SignOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return {2, 0, 0};
  if (S_ISREG(st.st_mode)) return {1, static_cast<uint64_t>(st.st_size), st.st_mtime};
  // Kinds: 1 file, 2 folder, 3 link with its target's length as size, 4 anything else.
  return {S_ISLNK(st.st_mode) ? uint8_t{3} : uint8_t{4}, S_ISLNK(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0u, 0};
}

std::string NameOf(const InstallJournal& journal, const std::string& prefix, int n) {
  return prefix + journal.RunId() + "-" + std::to_string(n);
}

void Fixture::SetUp() {
  // Without the right to mount, ownDisk stays false, the root stays on the real disk, and TearDown
  // leaves it alone.
  ownDisk = ::mount("nxshapes", root.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2g,mode=0700") == 0;
  PlatformSettings::SetRoot(root.Path());
  fs::create_directories(base);
}

void Fixture::TearDown() {
  PlatformSettings::Reset();
  // Settings go back before the root is unmounted.
  if (ownDisk) ::umount2(root.Path().c_str(), MNT_DETACH);
}

void Fixture::Reset(const Shape& shape) {
  fs::remove_all(base);
  fs::create_directories(base);
  shape.earlier(base);
}

Fixture::Ends Fixture::EndsOf(const Shape& shape) {
  Ends ends;
  Reset(shape);
  ends.earlier = Listing(base);
  // The install runs in a child so this process keeps its own state; a nonzero status, or an
  // installed listing equal to the earlier one, fails the test.
  EXPECT_EQ(InChild([&] { return Install(base, shape); }), 0);
  ends.installed = Listing(base);
  EXPECT_NE(ends.installed, ends.earlier);
  return ends;
}

std::vector<std::string> Fixture::Journals() { return InstallJournal::Names(RunRegistry::Folder()->Fd()); }

}  // namespace StagedShapes
