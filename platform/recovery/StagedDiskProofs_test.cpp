// What a settling takes for the run's own on real disk images (loop devices; exFAT through FUSE,
// which numbers its items afresh at each mount, and ext4): the run's names decide, not what the disk
// is called from outside, and only the run's own bytes are deleted. Each test skips, saying why,
// where the machine cannot mount an image or set a flag.
#include "StagedInstall.h"

#include "DiskImage.h"
#include "StagedShapes.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <tuple>

namespace fs = std::filesystem;

using namespace StagedShapes;

namespace {

bool Killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

// What a user sees in folder: every item but those under a name of ours.
std::vector<std::string> Visible(const std::string& folder) {
  std::vector<std::string> items;
  for (const std::string& item : Listing(folder))
    if (item.rfind(".nx", 0) != 0 && item.find("/.nx") == std::string::npos) items.push_back(item);
  return items;
}

// What folder holds (Listing), or a line that says nothing is there.
std::vector<std::string> Held(const std::string& folder) {
  return TempFolder::Exists(folder) ? Listing(folder) : std::vector<std::string>{"nothing at " + folder};
}

// The file system's UUID as its superblock gives it, "" when it cannot be read.
std::string Ext4Uuid(const std::string& image) {
  std::string output;
  if (!DiskImage::Run("tune2fs", {"-l", image}, &output)) return "";
  const size_t at = output.find("Filesystem UUID:");
  return at == std::string::npos ? "" : output.substr(at, output.find('\n', at) - at);
}

// Gives the unmounted ext4 image at image a new random UUID, as a user would with tune2fs: false, with
// what the tools said in said, when that failed. The UUID enters every metadata checksum, and tune2fs
// rewrites them only on a file system checked since its last mount: a mount in a later second than
// the mkfs (a busy machine) would make it refuse. So the image is checked first, as tune2fs asks.
bool GiveNewUuid(const std::string& image, std::string& said) {
  std::string output, errors;
  const bool checked = DiskImage::Run("e2fsck", {"-f", "-p", image}, &output, &errors);
  said = "e2fsck -f -p: " + output + errors;
  if (!checked) return false;
  const bool given = DiskImage::Run("tune2fs", {"-U", "random", image}, &output, &errors);
  said += "; tune2fs -U random: " + output + errors;
  return given;
}

// Sets or clears the immutable flag of the folder at path: nothing may then be added to it, taken
// from it, or renamed in it, and it cannot be renamed or removed itself.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// The staging folder the run left in base, "" when none stands.
std::string StagingIn(const std::string& base) {
  for (const std::string& name : TempFolder::Names(base))
    if (name.rfind(".nxstage-", 0) == 0) return base + "/" + name;
  return "";
}

class DiskProofs : public Fixture {
protected:
  // Runs an installation of shape in a child, killed just before the step named killAt: false, with
  // a test failure, when it ended otherwise.
  bool KilledAt(const Shape& shape, const std::string& killAt) {
    const int run = InChild([&] {
      StagedInstall::ScopedTrace trace([&killAt](const std::string& step) {
        if (step == killAt) ::raise(SIGKILL);
      });
      return Install(base, shape);
    });
    EXPECT_TRUE(Killed(run)) << "the run was to be killed at \"" << killAt << "\"; it ended with " << run;
    return Killed(run);
  }
};

// A run of several top-level items killed once it has placed some of them, the earlier "MyApp" set
// aside and the earlier readme about to be: no decision is recorded, and its settling brings the
// earlier installation back.
const Shape& PartWay() { return kShapes[1]; }
const char* const kPartWayStep = "rename MyApp Readme.txt";

}  // namespace

// Another disk at the base folder's path: a copy of the run's own disk made before the run (the
// same serial, label and contents, its folders numbered alike on each mount), mounted from the same
// loop device while the run's disk is away. A start, and a new installation begun and dropped there,
// touch nothing on it and keep the journal: no name of the run's stands there. With the run's disk
// back, the next start brings the earlier installation back whole and forgets the journal.
TEST_F(DiskProofs, ACopyOfTheRunsDiskAtItsPathIsLeftAloneUntilTheRunsDiskIsBack) {
  const std::string at = root / "disk";
  DiskImage disk(DiskImage::Kind::ExfatFuse, root / "run.img", at);
  if (!disk.Usable()) GTEST_SKIP() << disk.Why();
  base = at + "/Applications";
  Reset(PartWay());
  const std::vector<std::string> earlier = Listing(base);
  ASSERT_TRUE(disk.Unmount());
  fs::copy_file(root / "run.img", root / "copy.img");
  ASSERT_TRUE(disk.Mount()) << disk.Why();

  ASSERT_TRUE(KilledAt(PartWay(), kPartWayStep));
  const std::vector<std::string> left = Listing(base);
  ASSERT_TRUE(AnyHidden(base));
  ASSERT_NE(Visible(base), earlier);

  const std::string device = disk.Device();
  ASSERT_TRUE(disk.SwapImage(root / "copy.img")) << disk.Why();
  RecordProperty("copy mounted from the run's loop device", disk.Device() == device ? "yes" : "no, it was taken");
  const std::vector<std::string> copy = Listing(at);
  ASSERT_EQ(Listing(base), earlier);
  EXPECT_EQ(StagedInstall::RecoverEnded(), 0);
  {
    StagedInstall another(base);
    EXPECT_TRUE(another.Ready());
  }
  EXPECT_EQ(StagedInstall::RecoverEnded(), 0);
  EXPECT_EQ(Listing(at), copy);
  EXPECT_EQ(Journals().size(), 1u);

  ASSERT_TRUE(disk.SwapImage(root / "run.img")) << disk.Why();
  ASSERT_EQ(Listing(base), left);
  EXPECT_EQ(StagedInstall::RecoverEnded(), 1);
  EXPECT_EQ(Listing(base), earlier);
  EXPECT_FALSE(AnyHidden(base));
  EXPECT_TRUE(Journals().empty());
}

// The run's own disk with a new file system UUID (tune2fs -U random while it was away), plugged back
// into another port: its names stand there, and the start settles it, the earlier installation
// whole, no journal.
TEST_F(DiskProofs, TheRunsDiskWithANewUuidIsSettledByTheRunsNames) {
  DiskImage disk(DiskImage::Kind::Ext4, root / "run.img", root / "disk");
  if (!disk.Usable()) GTEST_SKIP() << disk.Why();
  base = disk.MountPoint() + "/Applications";
  Reset(PartWay());
  const std::vector<std::string> earlier = Listing(base);
  ASSERT_TRUE(KilledAt(PartWay(), kPartWayStep));
  const std::vector<std::string> left = Listing(base);
  ASSERT_TRUE(AnyHidden(base));

  ASSERT_TRUE(disk.Unmount());
  const std::string uuid = Ext4Uuid(root / "run.img");
  std::string said;
  ASSERT_TRUE(GiveNewUuid(root / "run.img", said)) << said;
  ASSERT_NE(Ext4Uuid(root / "run.img"), uuid);
  ASSERT_TRUE(disk.Replug()) << disk.Why();
  ASSERT_EQ(Listing(base), left);

  EXPECT_EQ(StagedInstall::RecoverEnded(), 1);
  EXPECT_EQ(Listing(base), earlier);
  EXPECT_FALSE(AnyHidden(base));
  EXPECT_TRUE(Journals().empty());
}

namespace {

// A run that replaced "MyApp" killed once the new one is placed, before its decision; then the user
// changes what stands in the placed folder and the disk is mounted again. The run is killed with
// every item placed (the start decides from the disk), or with "Zeta.txt" still to place (the start
// undoes it whatever it finds).
struct UsersChange {
  const char* name;
  DiskImage::Kind kind;
  std::function<void(const std::string& app)> change;
  // What of the placed folder's contents, once changed, the start must leave there (paths in it).
  std::vector<std::string> stays;
  // The run's installation still stands whole beside what the user added: a start that decides
  // from the disk finishes it, the user's file kept in it.
  bool stillWhole = false;
};

void PrintTo(const UsersChange& c, std::ostream* os) { *os << c.name; }

struct KillPoint {
  const char* name;
  const char* step;
};

void PrintTo(const KillPoint& k, std::ostream* os) { *os << k.name; }

class AUsersChangeInThePlacedFolder : public DiskProofs,
                                      public ::testing::WithParamInterface<std::tuple<UsersChange, KillPoint>> {};

const Shape kReplaced = {
    "ReplacedFolder",
    [](const std::string& b) {
      TempFolder::WriteFile(b + "/MyApp/app.bin", "earlier app");
      TempFolder::WriteFile(b + "/MyApp/Docs/guide.txt", "earlier guide");
    },
    [](const std::string& s) {
      TempFolder::WriteFile(s + "/MyApp/app.bin", "new app");
      TempFolder::WriteFile(s + "/MyApp/Docs/guide.txt", "new guide");
      // Two files of one size: the bytes alone tell them apart.
      TempFolder::WriteFile(s + "/MyApp/data/a.dat", std::string(64, 'a'));
      TempFolder::WriteFile(s + "/MyApp/data/b.dat", std::string(64, 'b'));
      TempFolder::WriteFile(s + "/Zeta.txt", "new zeta");
    },
    true};

// The listing entries of folder's items whose paths are in paths.
std::vector<std::string> Only(const std::vector<std::string>& listing, const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const std::string& item : listing)
    for (const std::string& path : paths)
      if (item.rfind(path, 0) == 0 && (item.size() == path.size() || item[path.size()] == '=' || item[path.size()] == ' '))
        kept.push_back(item);
  return kept;
}

}  // namespace

// The start keeps whatever the user put in or at the placed folder. Undoing, it removes the run's
// own files from it and brings the earlier "MyApp" back beside it as "MyApp (earlier)"; it finishes
// only where every item of the run's still stands proven, the user's file kept. On exFAT no number
// lasts and the bytes decide; on ext4 the numbers do.
TEST_P(AUsersChangeInThePlacedFolder, StaysAndTheEarlierFolderComesBackBesideIt) {
  const auto& [c, kill] = GetParam();
  DiskImage disk(c.kind, root / "disk.img", root / "disk");
  if (!disk.Usable()) GTEST_SKIP() << disk.Why();
  base = disk.MountPoint() + "/Applications";
  const std::string app = base + "/MyApp";
  Reset(kReplaced);
  const std::vector<std::string> earlier = Listing(app);
  ASSERT_TRUE(KilledAt(kReplaced, kill.step));
  ASSERT_EQ(TempFolder::ReadFile(app + "/data/a.dat"), std::string(64, 'a'));

  c.change(app);
  if (HasFatalFailure()) return;
  const std::vector<std::string> users = Only(Listing(app), c.stays);
  ASSERT_EQ(users.size(), c.stays.size());
  ASSERT_TRUE(disk.Remount()) << disk.Why();

  std::vector<std::string> notes;
  EXPECT_EQ(StagedInstall::RecoverEnded(&notes), 1) << ::testing::PrintToString(notes);
  if (c.stillWhole && std::string(kill.name) == "EveryItemPlaced") {
    EXPECT_EQ(TempFolder::Names(base), (std::vector<std::string>{"MyApp", "Zeta.txt"}));
    EXPECT_EQ(Only(Listing(app), c.stays), users);
    EXPECT_EQ(TempFolder::ReadFile(app + "/app.bin"), "new app");
    EXPECT_EQ(TempFolder::ReadFile(app + "/data/a.dat"), std::string(64, 'a'));
  } else {
    EXPECT_EQ(TempFolder::Names(base), (std::vector<std::string>{"MyApp", "MyApp (earlier)"}));
    EXPECT_EQ(Held(app), users);
    EXPECT_EQ(Held(base + "/MyApp (earlier)"), earlier);
  }
  EXPECT_FALSE(AnyHidden(base));
  EXPECT_TRUE(Journals().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Disks, AUsersChangeInThePlacedFolder,
    ::testing::Combine(::testing::Values(
        UsersChange{"Exfat_TheUsersOwnFolderInItsPlace", DiskImage::Kind::ExfatFuse,
                    [](const std::string& app) {
                      fs::remove_all(app);
                      TempFolder::WriteFile(app + "/thesis.odt", "my thesis");
                    },
                    {"thesis.odt"}},
        UsersChange{"Exfat_AFileSavedInside", DiskImage::Kind::ExfatFuse,
                    [](const std::string& app) { TempFolder::WriteFile(app + "/Docs/notes/today.txt", "my notes"); },
                    {"Docs", "Docs/notes", "Docs/notes/today.txt"}, true},
        // As cp -p of the other payload file over it: the size, and the placed file's time.
        UsersChange{"Exfat_OtherBytesOfTheSameSizeAndTimeAtAPlacedName", DiskImage::Kind::ExfatFuse,
                    [](const std::string& app) {
                      const std::string a = app + "/data/a.dat";
                      struct stat placed {};
                      ASSERT_EQ(::stat(a.c_str(), &placed), 0);
                      fs::remove(a);
                      fs::copy_file(app + "/data/b.dat", a);
                      const struct timespec times[2] = {placed.st_atim, placed.st_mtim};
                      ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
                      struct stat now {};
                      ASSERT_EQ(::stat(a.c_str(), &now), 0);
                      ASSERT_EQ(now.st_size, placed.st_size);
                      ASSERT_EQ(now.st_mtim.tv_sec, placed.st_mtim.tv_sec);
                    },
                    {"data", "data/a.dat"}},
        UsersChange{"Ext4_AFileSavedInside", DiskImage::Kind::Ext4,
                    [](const std::string& app) { TempFolder::WriteFile(app + "/Docs/notes/today.txt", "my notes"); },
                    {"Docs", "Docs/notes", "Docs/notes/today.txt"}, true}),
                       ::testing::Values(KillPoint{"EveryItemPlaced", "record durable"},
                                         KillPoint{"OneItemLeftToPlace", "rename Zeta.txt"})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

namespace {

// An installation whose staging folder turns immutable (as root may set it on ext4) as its last
// item is about to leave it: that placing fails, and no placed item can go back into the staging
// folder, nor the folder go. Either the run's own undo is cut after each of its steps, or the run
// is killed there and the start that undoes it is; on the disk as it is, where numbers prove what
// is the run's, or read as mounted afresh, where none does.
struct StuckUndo {
  const char* name;
  bool runKilled;
  bool afresh;
};

void PrintTo(const StuckUndo& c, std::ostream* os) { *os << c.name; }

class AnUndoWhoseMoveBackFails : public DiskProofs, public ::testing::WithParamInterface<StuckUndo> {};

const Shape kStuck = {
    "StuckStaging",
    [](const std::string& b) {
      TempFolder::WriteFile(b + "/MyApp/user.cfg", "the user's settings");
      TempFolder::WriteFile(b + "/MyApp/bin/tool", "old tool");
      TempFolder::WriteFile(b + "/Readme", "old readme");
    },
    [](const std::string& s) {
      TempFolder::WriteFile(s + "/MyApp/f", "new app");
      TempFolder::WriteFile(s + "/Readme", "new readme");
      TempFolder::WriteFile(s + "/Zeta.txt", "new zeta");
    },
    true};

// work, with identities read as on a disk mounted afresh through FUSE while it runs, when afresh.
int MountedAfreshIf(bool afresh, const std::function<int()>& work) {
  std::optional<StagedInstall::ScopedRemount> fresh;
  if (afresh) fresh.emplace();
  return work();
}

}  // namespace

// Cut at any step, the undo is followed by starts while the flag stands: none deletes or hides the
// restored earlier installation, and the journal stays while the staging folder does. Once the flag
// is cleared a start removes the staging folder and the journal, and the folder holds exactly the
// earlier installation.
TEST_P(AnUndoWhoseMoveBackFails, NoStartTakesTheRestoredEarlierInstallation) {
  const StuckUndo& c = GetParam();
  DiskImage disk(DiskImage::Kind::Ext4, root / "disk.img", root / "disk");
  if (!disk.Usable()) GTEST_SKIP() << disk.Why();
  fs::create_directories(disk.MountPoint() + "/probe");
  if (!SetImmutable(disk.MountPoint() + "/probe", true))
    GTEST_SKIP() << "the immutable flag cannot be set here: " << std::strerror(errno);
  ASSERT_TRUE(SetImmutable(disk.MountPoint() + "/probe", false));
  base = disk.MountPoint() + "/Applications";
  Reset(kStuck);
  const std::vector<std::string> earlier = Listing(base);
  const auto start = [&] { return MountedAfreshIf(c.afresh, [] { return StagedInstall::RecoverEnded(); }); };

  int cuts = 0;
  for (long k = 1;; ++k) {
    SCOPED_TRACE("the undo cut at its step " + std::to_string(k));
    Reset(kStuck);
    // The staging folder made immutable as "Zeta.txt" is about to leave it; the run's undo counted
    // from there, or the run killed there.
    const int run = InChild([&] {
      return MountedAfreshIf(c.afresh, [&] {
        StagedInstall stage(base);
        if (!stage.Ready() || !stage.SetAside("MyApp")) return 2;
        kStuck.payload(stage.StagingPath());
        const std::string staging = stage.StagingPath();
        StagedInstall::ScopedTrace trace([&](const std::string& step) {
          if (step != "rename Zeta.txt") return;
          if (!SetImmutable(staging, true)) ::_exit(4);
          if (c.runKilled) ::raise(SIGKILL);
          StagedInstall::KillAtStep(k);
        });
        return stage.Commit() ? 3 : 0;
      });
    });
    bool cut = Killed(run);
    if (c.runKilled) {
      ASSERT_TRUE(cut) << run;
      const int cutStart = InChild([&] {
        StagedInstall::KillAtStep(k);
        start();
        return 0;
      });
      cut = Killed(cutStart);
      ASSERT_TRUE(cut || (WIFEXITED(cutStart) && WEXITSTATUS(cutStart) == 0)) << cutStart;
    } else {
      ASSERT_TRUE(cut || (WIFEXITED(run) && WEXITSTATUS(run) == 0)) << run;
    }
    const std::string staging = StagingIn(base);
    ASSERT_FALSE(staging.empty()) << "the immutable staging folder stands";
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE("start " + std::to_string(n) + " with the flag set");
      start();
      EXPECT_EQ(Visible(base), earlier);
      EXPECT_EQ(StagingIn(base), staging);
      EXPECT_EQ(Journals().size(), 1u);
    }
    ASSERT_TRUE(SetImmutable(staging, false));
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(Listing(base), earlier);
    EXPECT_FALSE(AnyHidden(base));
    EXPECT_TRUE(Journals().empty());
    if (!cut) break;
    ++cuts;
    ASSERT_LT(k, 100);
  }
  EXPECT_GT(cuts, 3) << "the undo is cut at several steps";
}

INSTANTIATE_TEST_SUITE_P(Disks, AnUndoWhoseMoveBackFails,
                         ::testing::Values(StuckUndo{"TheRunsOwnUndo", false, false},
                                           StuckUndo{"TheRunsOwnUndo_MountedAfresh", false, true},
                                           StuckUndo{"AStartsUndoAfterAKill", true, false},
                                           StuckUndo{"AStartsUndoAfterAKill_MountedAfresh", true, true}),
                         [](const ::testing::TestParamInfo<StuckUndo>& info) { return std::string(info.param.name); });
