// Settling on real disk images (loop devices; exFAT through FUSE, ext4 with 128-byte inodes or with
// birth times) where what stands is not what the run left: another disk at the base folder's path
// while the run's is away, and a placed file the user rewrote in place. Each skips, saying why, where
// the machine cannot mount an image.
#include "StagedInstall.h"

#include "DiskImage.h"
#include "StagedShapes.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>

namespace fs = std::filesystem;

using namespace StagedShapes;

namespace {

bool Killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

// Where a process is killed: at the first step that begins with `at` ("": any) once the step `after`
// has been taken ("": from the first step).
struct KillPoint {
  const char* after;
  const char* at;
};

std::function<void(const std::string&)> KillAt(const KillPoint& k) {
  auto seen = std::make_shared<std::atomic<bool>>(*k.after == '\0');
  return [k, seen](const std::string& step) {
    if (*seen && step.rfind(k.at, 0) == 0) ::raise(SIGKILL);
    if (step == k.after) *seen = true;
  };
}

// Every item of folder removed but lost+found: the folder may be a disk's root.
void Empty(const std::string& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename() != "lost+found") fs::remove_all(e.path());
}

// --- Another disk at the path while the run's is away ---

// A run that replaced the earlier "MyApp" (several top-level items) killed at a point of its own,
// and a start's undo of it killed too where the case says; then another disk, empty but for the base
// folder (or wholly empty where the base folder is the disk's root), at the path.
struct AwayCase {
  std::string name;
  DiskImage::Kind kind;
  bool atTheRoot;  // the base folder is the disk's root: on ext4 inode 2, generation 0, on every disk
  KillPoint run;
  std::optional<KillPoint> undo;
  bool finished;  // once settled, the new installation stands (else the earlier one)
};

void PrintTo(const AwayCase& c, std::ostream* os) { *os << c.name; }

class AnotherDiskAtThePath : public Fixture, public ::testing::WithParamInterface<AwayCase> {
protected:
  // The base folder laid out as shape's earlier state.
  void Lay(const Shape& shape) {
    Empty(base);
    shape.earlier(base);
  }
};

const Shape& Replacing() { return kShapes[1]; }

// Its decision to finish recorded, the earlier items not yet removed, or one partly removed.
constexpr KillPoint kAfterTheDecision{"record durable", ""};
constexpr KillPoint kInsideTheRemoval{"record durable", "unlink"};
// Part way through its placing, undecided: a start undoes it.
constexpr KillPoint kPartWay{"", "rename MyApp Readme.txt"};
// That undo cut short: once it is recorded, or once the run's items are away and restoring is.
constexpr KillPoint kUndoRecorded{"record undoing", ""};
constexpr KillPoint kRestoringRecorded{"record restoring", ""};

std::vector<AwayCase> AwayCases() {
  std::vector<AwayCase> cases;
  const struct {
    const char* name;
    DiskImage::Kind kind;
    bool atTheRoot;
  } disks[] = {{"Exfat", DiskImage::Kind::ExfatFuse, false},
               {"Ext4", DiskImage::Kind::Ext4, false},
               {"Ext4AtTheRoot", DiskImage::Kind::Ext4, true}};
  for (const auto& d : disks) {
    const std::string disk = d.name;
    cases.push_back({disk + "_KilledAfterItsDecision", d.kind, d.atTheRoot, kAfterTheDecision, std::nullopt, true});
    cases.push_back({disk + "_KilledInsideTheRemovalOfTheEarlierItems", d.kind, d.atTheRoot, kInsideTheRemoval,
                     std::nullopt, true});
    cases.push_back({disk + "_AnUndoKilledOnceRecorded", d.kind, d.atTheRoot, kPartWay, kUndoRecorded, false});
    cases.push_back(
        {disk + "_AnUndoKilledOnceRestoringWasRecorded", d.kind, d.atTheRoot, kPartWay, kRestoringRecorded, false});
  }
  cases.push_back({"Ext4AtTheRoot_KilledUndecided", DiskImage::Kind::Ext4, true, kPartWay, std::nullopt, false});
  return cases;
}

}  // namespace

// The next start, with the other disk at the path, settles nothing: the other disk stays as it was,
// and the journal is kept, even where the base folder is a disk's root and the other disk's root has
// its number (no number tells two disks apart); so does a new installation begun and dropped there.
// With the run's disk back, the next start settles it whole: the earlier installation back or the
// new one finished, no name of ours left, no journal.
TEST_P(AnotherDiskAtThePath, SettlesNothingThereAndTheRunsDiskIsSettledOnceBack) {
  const AwayCase& c = GetParam();
  const std::string at = root / "disk";
  const std::string folder = c.atTheRoot ? at : at + "/Applications";
  std::vector<std::string> others;
  {
    DiskImage other(c.kind, root / "other.img", at);
    if (!other.Usable()) GTEST_SKIP() << other.Why();
    fs::create_directories(folder);
    others = Listing(at);
  }
  DiskImage disk(c.kind, root / "run.img", at);
  if (!disk.Usable()) GTEST_SKIP() << disk.Why();
  base = folder;
  fs::create_directories(base);
  Lay(Replacing());
  const std::vector<std::string> earlier = Listing(base);
  ASSERT_EQ(InChild([&] { return Install(base, Replacing()); }), 0);
  const std::vector<std::string> installed = Listing(base);
  ASSERT_NE(installed, earlier);
  Lay(Replacing());

  const int run = InChild([&] {
    StagedInstall::ScopedTrace trace(KillAt(c.run));
    return Install(base, Replacing());
  });
  ASSERT_TRUE(Killed(run)) << "the run was to be killed; it ended with " << run;
  if (c.undo) {
    const int start = InChild([&] {
      StagedInstall::ScopedTrace trace(KillAt(*c.undo));
      StagedInstall::RecoverEnded();
      return 0;
    });
    ASSERT_TRUE(Killed(start)) << "the start's undo was to be killed; it ended with " << start;
  }
  const std::vector<std::string> left = Listing(base);
  ASSERT_TRUE(AnyHidden(base)) << "a name of the run's stands";
  ASSERT_EQ(Journals().size(), 1u);

  const std::string device = disk.Device();
  ASSERT_TRUE(disk.SwapImage(root / "other.img")) << disk.Why();
  RecordProperty("other disk mounted from the run's loop device", disk.Device() == device ? "yes" : "no, it was taken");
  ASSERT_EQ(Listing(at), others);
  std::vector<std::string> notes;
  EXPECT_EQ(StagedInstall::RecoverEnded(&notes), 0) << ::testing::PrintToString(notes);
  EXPECT_EQ(Journals().size(), 1u) << ::testing::PrintToString(notes);
  {
    StagedInstall another(base);
    EXPECT_TRUE(another.Ready());
  }
  EXPECT_EQ(StagedInstall::RecoverEnded(), 0);
  EXPECT_EQ(Listing(at), others);
  EXPECT_EQ(Journals().size(), 1u);

  ASSERT_TRUE(disk.SwapImage(root / "run.img")) << disk.Why();
  ASSERT_EQ(Listing(base), left);
  notes.clear();
  EXPECT_EQ(StagedInstall::RecoverEnded(&notes), 1) << ::testing::PrintToString(notes);
  EXPECT_EQ(Listing(base), c.finished ? installed : earlier);
  EXPECT_FALSE(AnyHidden(base));
  EXPECT_TRUE(Journals().empty());
}

INSTANTIATE_TEST_SUITE_P(Disks, AnotherDiskAtThePath, ::testing::ValuesIn(AwayCases()),
                         [](const auto& info) { return info.param.name; });

// --- A placed file the user rewrote in place ---

namespace {

// An application's settings: the run places its own over the earlier ones, and the user saves them
// in place, the same size, other bytes, before the run is undone.
const std::string kNewSettings = "colour=blue\nsize=12\n";
const std::string kUsersSettings = "colour=red!\nsize=14\n";

// Where the settings are: the top-level item that holds them (the file itself, or the folder of the
// installation that replaced the earlier one), and the shape that places them, "Zeta.txt" last.
struct Placed {
  const char* name;
  const char* item;
  const char* settings;  // the path of the settings in the base folder
  Shape shape;
};

const Placed kAFile = {
    "AFile", "Settings.cfg", "Settings.cfg",
    {"Settings",
     [](const std::string& b) { TempFolder::WriteFile(b + "/Settings.cfg", "the earlier settings"); },
     [](const std::string& s) {
       TempFolder::WriteFile(s + "/Settings.cfg", kNewSettings);
       TempFolder::WriteFile(s + "/Zeta.txt", "new zeta");
     },
     false}};

const Placed kInAPlacedFolder = {
    "InAPlacedFolder", "MyApp", "MyApp/Settings.cfg",
    {"SettingsInMyApp",
     [](const std::string& b) {
       TempFolder::WriteFile(b + "/MyApp/Settings.cfg", "the earlier settings");
       TempFolder::WriteFile(b + "/MyApp/tool", "old tool");
     },
     [](const std::string& s) {
       TempFolder::WriteFile(s + "/MyApp/Settings.cfg", kNewSettings);
       TempFolder::WriteFile(s + "/MyApp/tool", "new tool");
       TempFolder::WriteFile(s + "/Zeta.txt", "new zeta");
     },
     true}};

// Writes bytes over the file at path where it stands, its size and inode unchanged, as an
// application saves its settings a second after they were written.
void RewriteInPlace(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  struct stat before {};
  ASSERT_EQ(::fstat(fd, &before), 0);
  ASSERT_EQ(before.st_size, static_cast<off_t>(bytes.size())) << "the same size";
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  times[1].tv_sec += 1;
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

struct Disk {
  const char* name;
  DiskImage::Kind kind;
  bool birthTimes;  // the file system gives them
};

struct Undo {
  const char* name;
  bool runKilled;  // else the run's own undo, its placing failed
};

void PrintTo(const Disk& d, std::ostream* os) { *os << d.name; }
void PrintTo(const Placed& p, std::ostream* os) { *os << p.name; }
void PrintTo(const Undo& u, std::ostream* os) { *os << u.name; }

class AFileRewrittenInPlace : public Fixture, public ::testing::WithParamInterface<std::tuple<Disk, Placed, Undo>> {};

}  // namespace

// The settings placed over earlier ones, "Zeta.txt" still to place; the user saves the settings in
// place. Either a file of the user's turns up at "Zeta.txt" and the run's placing fails and is undone
// at once, or the run is killed and the next start undoes it. The placed file's number (and birth
// time) are the run's, its bytes the user's: the undo keeps it, and the earlier item comes back
// beside the one that holds it as "<name> (earlier)", whole; the run's other files go.
TEST_P(AFileRewrittenInPlace, IsKeptAndTheEarlierItemComesBackBesideIt) {
  const auto& [d, placed, undo] = GetParam();
  DiskImage disk(d.kind, root / "disk.img", root / "disk");
  if (!disk.Usable()) GTEST_SKIP() << disk.Why();
  base = disk.MountPoint() + "/Applications";
  Reset(placed.shape);
  const std::string item = base + "/" + placed.item, settings = base + "/" + placed.settings;
  const std::vector<std::string> earlier = Listing(base);
  ASSERT_EQ(IdOf(settings).birth != 0, d.birthTimes) << "the disk is not of the kind the case needs";
  ASSERT_EQ(kNewSettings.size(), kUsersSettings.size());
  std::vector<std::string> names{placed.item, placed.item + std::string(" (earlier)")};

  const auto rewrite = [&] {
    ASSERT_EQ(TempFolder::ReadFile(settings), kNewSettings) << "the new settings are placed by now";
    const InstallJournal::Identity id = IdOf(settings);
    RewriteInPlace(settings, kUsersSettings);
    ASSERT_EQ(IdOf(settings), id);
  };
  if (undo.runKilled) {
    const int run = InChild([&] {
      StagedInstall::ScopedTrace trace(KillAt({"", "rename Zeta.txt"}));
      return Install(base, placed.shape);
    });
    ASSERT_TRUE(Killed(run)) << run;
    rewrite();
    if (HasFatalFailure()) return;
    std::vector<std::string> notes;
    EXPECT_EQ(StagedInstall::RecoverEnded(&notes), 1) << ::testing::PrintToString(notes);
  } else {
    StagedInstall stage(base);
    ASSERT_TRUE(stage.Ready());
    ASSERT_TRUE(!placed.shape.replace || stage.SetAside("MyApp"));
    placed.shape.payload(stage.StagingPath());
    {
      StagedInstall::ScopedTrace trace([&](const std::string& step) {
        if (step != "rename Zeta.txt") return;
        rewrite();
        TempFolder::WriteFile(base + "/Zeta.txt", "the user's zeta");
      });
      EXPECT_FALSE(stage.Commit());
    }
    if (HasFatalFailure()) return;
    names.push_back("Zeta.txt");
  }
  EXPECT_EQ(TempFolder::ReadFile(settings), kUsersSettings);
  if (fs::is_directory(item)) {
    EXPECT_EQ(TempFolder::Names(item), std::vector<std::string>{"Settings.cfg"});
  }
  // The earlier item whole under its new name.
  const std::string kept = placed.item + std::string(" (earlier)");
  std::vector<std::string> back, now;
  for (const std::string& entry : earlier) back.push_back(kept + entry.substr(std::strlen(placed.item)));
  for (const std::string& entry : Listing(base))
    if (entry.rfind(kept, 0) == 0) now.push_back(entry);
  EXPECT_EQ(now, back);
  if (!undo.runKilled) {
    EXPECT_EQ(TempFolder::ReadFile(base + "/Zeta.txt"), "the user's zeta");
  }
  EXPECT_EQ(TempFolder::Names(base), names);
  EXPECT_FALSE(AnyHidden(base));
  EXPECT_TRUE(Journals().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Disks, AFileRewrittenInPlace,
    ::testing::Combine(::testing::Values(Disk{"Ext4", DiskImage::Kind::Ext4, false},
                                         Disk{"Ext4WithBirthTimes", DiskImage::Kind::Ext4WithBirthTimes, true}),
                       ::testing::Values(kAFile, kInAPlacedFolder),
                       ::testing::Values(Undo{"TheRunsOwnUndo", false}, Undo{"AStartsUndoAfterAKill", true})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name + "_" +
             std::get<2>(info.param).name;
    });
