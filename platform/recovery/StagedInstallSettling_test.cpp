// Settling installations that ended part-way: a settling cut short at any of its steps is finished by
// the next start, also on a disk mounted afresh in between; the states a power cut leaves on the
// disk; the order in which a settling makes its work durable and forgets it; a base folder whose
// device number changed; journals damaged on the disk or written by someone else; a user's file on
// an inode number used again; a record cut short before a decision.
#include "StagedInstall.h"

#include "LinkSwap.h"
#include "RunRegistry.h"
#include "StagedShapes.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

namespace fs = std::filesystem;

using namespace StagedShapes;
using Op = InstallJournal::Op;
using Record = InstallJournal::Record;

namespace {

class Settling : public Fixture {
protected:
  std::string JournalPath(const std::string& name) { return RunRegistry::Folder()->Path() + "/" + name; }
};

// An installation of "MyApp" (a folder) and "Readme" over earlier ones, laid on the disk and in a
// journal of this process's directly, step by step, as a run leaves them at any instant, including
// states only a power cut leaves (the journal on one disk has a record whose step the base folder's
// disk lost). The journal closes when the object ends: its lock is free, as after a kill.
class Laid {
public:
  explicit Laid(const std::string& base) : fBase(base) {
    TempFolder::WriteFile(base + "/MyApp/user.cfg", "the user's settings");
    TempFolder::WriteFile(base + "/Readme", "old readme");
    fJournal = InstallJournal(base + "/", IdOf(base));
    fStage = NameOf(fJournal, InstallJournal::kStagePrefix, 1);
    TempFolder::WriteFile(base + "/" + fStage + "/MyApp/f", "new");
    TempFolder::WriteFile(base + "/" + fStage + "/Readme", "new readme");
    fJournal.Append({{Op::kStage, "", fStage, "", IdOf(base + "/" + fStage)}});
    for (const char* name : {"MyApp", "Readme"}) {
      const std::string hidden = NameOf(fJournal, InstallJournal::kAsidePrefix, 2 + static_cast<int>(fPlan.size()));
      fPlan.push_back({Op::kAside, "", name, hidden, IdOf(base + "/" + name)});
      const bool folder = std::string(name) == "MyApp";
      const std::string staged = base + "/" + fStage + "/" + name;
      fPlan.push_back({Op::kPlace, "", name, "", IdOf(staged), SignOf(staged)});
      if (folder) fPlan.push_back({Op::kHeld, "MyApp", "f", "", IdOf(staged + "/f"), SignOf(staged + "/f")});
    }
    fPlan.push_back({Op::kPlanned, "", "", "", {}});
    fJournal.Append(fPlan, true);
  }
  // The first n renames of the plan (set aside, placed, set aside, placed).
  void Rename(int n) {
    for (size_t i = 0; n > 0; ++i) {
      const Record& r = fPlan[i];
      if (r.op == Op::kHeld) continue;
      --n;
      if (r.op == Op::kAside) fs::rename(fBase + "/" + r.name, fBase + "/" + r.hidden);
      else fs::rename(fBase + "/" + fStage + "/" + r.name, fBase + "/" + r.name);
    }
  }
  void Decide(Op op) { fJournal.Append({{op, "", "", "", {}}}, true); }
  const std::string& Hidden(int item) const { return fPlan[item == 0 ? 0 : 3].hidden; }
  const std::string& Stage() const { return fStage; }
  // The goes-name of the item of the journal's record at index.
  std::string Gone(int index) const { return NameOf(fJournal, ".nxgone-", index); }
  void Close() { fJournal = InstallJournal(); }

  static std::vector<std::string> Earlier() {
    return {"MyApp 493", "MyApp/user.cfg=the user's settings 420", "Readme=old readme 420"};
  }
  static std::vector<std::string> New() { return {"MyApp 493", "MyApp/f=new 420", "Readme=new readme 420"}; }

private:
  std::string fBase;
  InstallJournal fJournal;
  std::string fStage;
  std::vector<Record> fPlan;
};

}  // namespace

// A run killed at its n-th step, the start that settles it killed at its m-th, then another start:
// for every n and m, the base folder is exactly the earlier or the new installation, nothing
// hidden, no journal left. The same again with the disk mounted afresh before each of the three
// (the way FUSE, FAT and exFAT disks come back): every inode number changes and small ones go to other
// items, so only the run's names can tell what is its own. Each shape, mounted afresh or not, a case.
class EverySettlingKill : public Settling, public ::testing::WithParamInterface<std::tuple<size_t, bool>> {};

TEST_P(EverySettlingKill, ASettlingKilledAtAnyStepIsFinishedByTheNextStart) {
  const auto [index, remount] = GetParam();
  const Shape& shape = kShapes[index];
  const auto mounted = [remount = remount](const std::function<int()>& work) {
    return [remount, work] {
      std::optional<StagedInstall::ScopedRemount> fresh;
      if (remount) fresh.emplace();
      return work();
    };
  };
  const auto [earlier, installed] = EndsOf(shape);
  int settlingsKilled = 0, earlierSeen = 0, newSeen = 0;
  for (long n = 1;; ++n) {
    bool runFinished = false;
    for (long m = 1;; ++m) {
      SCOPED_TRACE("run killed at step " + std::to_string(n) + ", its settling at step " + std::to_string(m));
      Reset(shape);
      const int run = InChild(mounted([&] {
        StagedInstall::KillAtStep(n);
        return Install(base, shape);
      }));
      if (WIFEXITED(run)) {
        runFinished = true;
        break;
      }
      const int settling = InChild(mounted([&] {
        StagedInstall::KillAtStep(m);
        StagedInstall::RecoverEnded();
        return 0;
      }));
      mounted([] { return StagedInstall::RecoverEnded(); })();
      const std::vector<std::string> after = Listing(base);
      EXPECT_FALSE(AnyHidden(base));
      EXPECT_TRUE(after == earlier || after == installed) << ::testing::PrintToString(after);
      EXPECT_TRUE(Journals().empty());
      earlierSeen += after == earlier;
      newSeen += after == installed;
      if (WIFEXITED(settling)) break;
      ++settlingsKilled;
      ASSERT_LT(m, 100);
    }
    if (runFinished) break;
    ASSERT_LT(n, 100);
  }
  EXPECT_GT(settlingsKilled, 10);
  EXPECT_GT(earlierSeen, 0);
  EXPECT_GT(newSeen, 0);
}

INSTANTIATE_TEST_SUITE_P(Settling, EverySettlingKill,
                         ::testing::Combine(::testing::Range<size_t>(0, kShapes.size()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(kShapes[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) ? "_MountedAfresh" : "");
                         });

// What the disk holds after a power cut at any point: the journal decides nothing alone. A plan
// recorded whole whose renames the base folder's disk lost, or half made, is undone; every new
// item standing is finished; a decision once recorded is followed, whatever the disk shows.
TEST_F(Settling, StatesAPowerCutLeavesEndInTheEarlierOrTheNew) {
  struct State {
    const char* name;
    std::function<void(Laid&)> lay;
    bool finished;
  };
  const State states[] = {
      {"plan recorded, no rename reached the disk", [](Laid&) {}, false},
      {"earlier items set aside, the new ones still staged (placing lost)",
       [&](Laid& l) {
         l.Rename(1);
         fs::rename(base + "/Readme", base + "/" + l.Hidden(1));
       },
       false},
      {"one item placed, the other not", [](Laid& l) { l.Rename(2); }, false},
      {"every item placed, not yet recorded as durable", [](Laid& l) { l.Rename(4); }, true},
      {"finishing cut short: one earlier item removed",
       [&](Laid& l) {
         l.Rename(4);
         l.Decide(Op::kDurable);
         fs::remove_all(base + "/" + l.Hidden(0));
       },
       true},
      {"undoing cut short: one new item back in the staging folder",
       [&](Laid& l) {
         l.Rename(4);
         l.Decide(Op::kUndoing);
         fs::rename(base + "/MyApp", base + "/" + l.Stage() + "/MyApp");
       },
       false},
      {"undoing cut short: the new items back in the staging folder, one earlier item back",
       [&](Laid& l) {
         l.Rename(4);
         l.Decide(Op::kUndoing);
         fs::rename(base + "/MyApp", base + "/" + l.Stage() + "/MyApp");
         fs::rename(base + "/Readme", base + "/" + l.Stage() + "/Readme");
         l.Decide(Op::kRestoring);
         fs::rename(base + "/" + l.Hidden(0), base + "/MyApp");
       },
       false},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    fs::remove_all(base);
    fs::create_directories(base);
    {
      Laid laid(base);
      state.lay(laid);
    }
    EXPECT_EQ(StagedInstall::RecoverEnded(), 1);
    EXPECT_EQ(Listing(base), state.finished ? Laid::New() : Laid::Earlier());
    EXPECT_FALSE(AnyHidden(base));
    EXPECT_TRUE(Journals().empty());
  }
}

// A power cut kept the staging folder, with part of the payload in it, and lost every record after
// the journal's first: the folder is the ended run's by its name, and goes.
TEST_F(Settling, AStagingFolderWhoseRecordNeverReachedTheDiskGoesByItsName) {
  TempFolder::WriteFile(base + "/MyApp/user.cfg", "the user's settings");
  std::string stage;
  {
    InstallJournal journal(base + "/", IdOf(base));
    stage = NameOf(journal, InstallJournal::kStagePrefix, 1);
  }
  TempFolder::WriteFile(base + "/" + stage + "/MyApp/f", "new");
  EXPECT_EQ(StagedInstall::RecoverEnded(), 1);
  EXPECT_EQ(TempFolder::Names(base), std::vector<std::string>{"MyApp"});
  EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp/user.cfg"), "the user's settings");
  EXPECT_TRUE(Journals().empty());
}

// A settling records its decision before its first change and removes its journal only after a
// sync that follows its last change: in the run's own finish and undo, and in a later start's
// settling either way.
TEST_F(Settling, AJournalGoesOnlyAfterTheSyncThatFollowsTheLastChange) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* decision;
  };
  const Case cases[] = {
      {"the run's own finish",
       [&] {
         kShapes[0].earlier(base);
         ASSERT_EQ(Install(base, kShapes[0]), 0);
       },
       "record durable"},
      {"the run's own undo",
       [&] {
         kShapes[0].earlier(base);
         StagedInstall stage(base);
         ASSERT_TRUE(stage.SetAside("MyApp"));
         kShapes[0].payload(stage.StagingPath());
       },
       "record undoing"},
      {"a later start finishing",
       [&] {
         { Laid(base).Rename(4); }
         StagedInstall::RecoverEnded();
       },
       "record durable"},
      {"a later start undoing",
       [&] {
         { Laid(base).Rename(2); }
         StagedInstall::RecoverEnded();
       },
       "record undoing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base);
    fs::create_directories(base);
    std::vector<std::string> steps;
    {
      StagedInstall::ScopedTrace trace([&](const std::string& step) { steps.push_back(step); });
      c.run();
      StagedInstall::WaitForFinishing();
    }
    SCOPED_TRACE(::testing::PrintToString(steps));
    EXPECT_TRUE(Journals().empty());
    const auto at = [&](const std::string& step) { return std::find(steps.begin(), steps.end(), step) - steps.begin(); };
    const long decision = at(c.decision), unlink = at("unlink journal");
    ASSERT_LT(unlink, static_cast<long>(steps.size()));
    EXPECT_EQ(unlink, static_cast<long>(steps.size()) - 1);
    ASSERT_LT(decision, unlink);
    long lastChange = -1, lastSync = -1;
    for (long i = 0; i < unlink; ++i) {
      const bool change = steps[i].rfind("rename ", 0) == 0 || steps[i].rfind("remove ", 0) == 0;
      if (change && i > decision) lastChange = i;
      if (steps[i] == "sync") lastSync = i;
      if (steps[i].rfind("remove ", 0) == 0) {
        EXPECT_GT(i, decision) << steps[i] << " before the decision";
      }
    }
    EXPECT_GT(lastChange, decision) << "the settling changed something";
    EXPECT_GT(lastSync, lastChange) << "synced after the last change";
  }
}

// A base folder whose device number changed (a disk plugged in elsewhere) is found again by the
// run's own names in it, and its items by their inodes; another folder at the path, without them,
// is not the records' folder and stays untouched, its journal kept for later.
TEST_F(Settling, ABaseFolderWhoseDeviceNumberChangedIsFoundByTheRunsNames) {
  const InstallJournal::Identity real = IdOf(base);
  const uint64_t then = real.dev ^ 0x5a5a;
  TempFolder::WriteFile(base + "/MyApp/user.cfg", "the user's settings");
  std::string hidden;
  {
    InstallJournal journal(base + "/", {then, real.ino});
    hidden = NameOf(journal, InstallJournal::kAsidePrefix, 1);
    ASSERT_TRUE(journal.Append({{Op::kAside, "", "MyApp", hidden, {then, IdOf(base + "/MyApp").ino}}}, true));
  }
  fs::rename(base + "/MyApp", base + "/" + hidden);
  EXPECT_EQ(StagedInstall::RecoverEnded(), 1);
  EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp/user.cfg"), "the user's settings");
  EXPECT_FALSE(AnyHidden(base));
  EXPECT_TRUE(Journals().empty());

  {
    InstallJournal journal(base + "/", {then, real.ino});
    ASSERT_TRUE(journal.Append({{Op::kPlace, "", "MyApp", "", {then, IdOf(base + "/MyApp").ino}}}, true));
  }
  std::vector<std::string> notes;
  EXPECT_EQ(StagedInstall::RecoverEnded(&notes), 0);
  EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp/user.cfg"), "the user's settings");
  EXPECT_EQ(Journals().size(), 1u);
  EXPECT_NE(::testing::PrintToString(notes).find("kept for later"), std::string::npos) << ::testing::PrintToString(notes);
}

// A journal with a record damaged on the disk, or one this program never writes (a name that leads
// out of the base folder, a hidden or staging name not of the run's), is not acted on at all:
// nothing of the user's inside or outside the base folder is lost or moved, the journal stays, and
// the debug log says why.
TEST_F(Settling, ADamagedJournalTouchesNothing) {
  const std::string outside = root / "Outside";
  struct Case {
    const char* name;
    std::function<std::vector<Record>()> records;
    std::function<void(std::string& bytes)> damage;
  };
  const auto id = [](const std::string& path) { return IdOf(path); };
  const auto hidden = [] { return RunRegistry::UniqueName(InstallJournal::kAsidePrefix); };
  const Case cases[] = {
      {"an own file named with a way out", [&] { return std::vector<Record>{{Op::kOwnFile, "", "../Outside/x", "", id(outside + "/x")}}; }, {}},
      {"an own file named by its absolute path", [&] { return std::vector<Record>{{Op::kOwnFile, "", outside + "/x", "", id(outside + "/x")}}; }, {}},
      {"a hidden name that leads out",
       [&] { return std::vector<Record>{{Op::kAside, "", "MyApp", "../Outside/keep", id(outside + "/keep")}}; }, {}},
      {"an absolute hidden name",
       [&] { return std::vector<Record>{{Op::kAside, "", "MyApp", outside + "/keep", id(outside + "/keep")}}; }, {}},
      {"a folder that leads out",
       [&] { return std::vector<Record>{{Op::kAside, "../Outside", "keep", hidden(), id(outside + "/keep")}}; }, {}},
      {"a staging folder outside and a placement",
       [&] {
         return std::vector<Record>{{Op::kStage, "", "../Outside", "", id(outside)},
                                    {Op::kPlace, "", "Other App", "", id(base + "/Other App")},
                                    {Op::kPlanned, "", "", "", {}}};
       },
       {}},
      {"a hidden name of another run's",
       [&] { return std::vector<Record>{{Op::kAside, "", "Other App", ".nxaside-0123456789abcdef-1", id(base + "/Other App")}}; },
       {}},
      {"a checksum that does not match",
       [&] { return std::vector<Record>{{Op::kPlace, "", "Other App", "", id(base + "/Other App")}}; },
       [](std::string& bytes) { bytes[bytes.find("Other")] = 'X'; }},
      {"a record with a field too few", [] { return std::vector<Record>{}; }, [](std::string& bytes) { bytes += "u   0:0\n"; }},
      {"a record before the base folder's",
       [] { return std::vector<Record>{{Op::kPlanned, "", "", "", {}}}; },
       [](std::string& bytes) { bytes = bytes.substr(bytes.find('\n') + 1) + bytes.substr(0, bytes.find('\n') + 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base);
    fs::remove_all(outside);
    TempFolder::WriteFile(base + "/MyApp/user.cfg", "the user's settings");
    TempFolder::WriteFile(base + "/Other App/data", "the user's other application");
    TempFolder::WriteFile(outside + "/x", "the user's file outside");
    TempFolder::WriteFile(outside + "/keep/data", "the user's folder outside");
    const auto before = LinkSwap::Snapshot(base), beforeOutside = LinkSwap::Snapshot(outside);
    std::string name;
    {
      InstallJournal journal(base + "/", IdOf(base));
      ASSERT_TRUE(journal.Append(c.records(), true));
      name = Journals().front();
    }
    if (c.damage) {
      std::string bytes = TempFolder::ReadFile(JournalPath(name));
      c.damage(bytes);
      TempFolder::WriteFile(JournalPath(name), bytes);
    }
    std::vector<std::string> notes;
    EXPECT_EQ(StagedInstall::RecoverEnded(&notes), 0);
    EXPECT_EQ(LinkSwap::Snapshot(base), before);
    EXPECT_EQ(LinkSwap::Snapshot(outside), beforeOutside);
    EXPECT_EQ(Journals(), std::vector<std::string>{name});
    EXPECT_NE(::testing::PrintToString(notes).find("damaged or not one of ours"), std::string::npos)
        << ::testing::PrintToString(notes);
    fs::remove(JournalPath(name));
  }
}

// A run killed after placing "a.txt"; the user deletes it and saves a file of their own under the
// name, which the file system may give the placed file's inode number again. The next start tells
// it from the placed one by its birth time: the user's file stays, the earlier "a.txt" comes back
// beside it, nothing of the run's is left. First the state such a number leaves, laid (the record
// names the user's file's number with the placed file's birth time); then the real thing, where
// the file system hands the number out again at once.
TEST_F(Settling, AUsersFileOnAnInodeNumberUsedAgainIsNotTakenForThePlacedOne) {
  const auto expectTheUsersFileKept = [&] {
    std::vector<std::string> notes;
    EXPECT_EQ(StagedInstall::RecoverEnded(&notes), 1) << ::testing::PrintToString(notes);
    EXPECT_EQ(TempFolder::ReadFile(base + "/a.txt"), "the user's own a");
    EXPECT_EQ(TempFolder::ReadFile(base + "/a.txt (earlier)"), "earlier a");
    EXPECT_EQ(TempFolder::Names(base), (std::vector<std::string>{"a.txt", "a.txt (earlier)"}));
    EXPECT_TRUE(Journals().empty());
  };
  {
    SCOPED_TRACE("laid");
    TempFolder::WriteFile(base + "/a.txt", "earlier a");
    InstallJournal journal(base + "/", IdOf(base));
    const std::string stage = NameOf(journal, InstallJournal::kStagePrefix, 1);
    const std::string hidden = NameOf(journal, InstallJournal::kAsidePrefix, 2);
    TempFolder::WriteFile(base + "/" + stage + "/b.txt", "new b");
    const InstallJournal::Identity earlier = IdOf(base + "/a.txt");
    fs::rename(base + "/a.txt", base + "/" + hidden);
    TempFolder::WriteFile(base + "/a.txt", "the user's own a");
    InstallJournal::Identity placed = IdOf(base + "/a.txt");
    ASSERT_NE(placed.birth, 0u) << "this file system keeps no birth times";
    placed.birth -= 1;
    ASSERT_TRUE(journal.Append({{Op::kStage, "", stage, "", {}},
                                {Op::kAside, "", "a.txt", hidden, earlier},
                                {Op::kPlace, "", "a.txt", "", placed},
                                {Op::kPlace, "", "b.txt", "", IdOf(base + "/" + stage + "/b.txt")},
                                {Op::kPlanned, "", "", "", {}}},
                               true));
    journal = InstallJournal();
    expectTheUsersFileKept();
  }
  SCOPED_TRACE("an inode number the file system used again");
  fs::remove_all(base);
  fs::create_directories(base);
  TempFolder::WriteFile(base + "/a.txt", "earlier a");
  const int run = InChild([&] {
    StagedInstall stage(base);
    TempFolder::WriteFile(stage.StagingPath() + "/a.txt", "new a");
    TempFolder::WriteFile(stage.StagingPath() + "/b.txt", "new b");
    StagedInstall::ScopedTrace trace([](const std::string& step) {
      if (step == "rename b.txt") ::raise(SIGKILL);
    });
    return stage.Commit() ? 0 : 3;
  });
  ASSERT_TRUE(WIFSIGNALED(run));
  ASSERT_EQ(TempFolder::ReadFile(base + "/a.txt"), "new a");
  const uint64_t placed = IdOf(base + "/a.txt").ino;
  fs::remove(base + "/a.txt");
  TempFolder::WriteFile(base + "/a.txt", "the user's own a");
  // ext4, for one, hands a number out again at once only before its journal commits the deletion.
  if (IdOf(base + "/a.txt").ino != placed) GTEST_SKIP() << "this file system gave the user's file a new number";
  expectTheUsersFileKept();
}

// A power cut kept part of the journal's last record. The start that settles appends its decision
// after the whole records, not after that fragment, so when that start is itself killed at any of
// its steps the next one still reads the journal whole and finishes the undo.
TEST_F(Settling, ADecisionAfterARecordCutShortIsReadByTheNextStart) {
  const std::pair<const char*, std::function<std::string(const std::string& whole)>> fragments[] = {
      {"half a record", [](const std::string& whole) { return whole.substr(whole.rfind('\n', whole.size() - 2) + 1, 20); }},
      {"one byte", [](const std::string&) { return std::string("p"); }},
  };
  for (const auto& [what, fragment] : fragments) {
    SCOPED_TRACE(what);
    for (long m = 1;; ++m) {
      SCOPED_TRACE("its settling killed at step " + std::to_string(m));
      fs::remove_all(base);
      fs::create_directories(base);
      { Laid(base).Rename(2); }
      const std::string journal = JournalPath(Journals().front());
      const std::string whole = TempFolder::ReadFile(journal);
      TempFolder::WriteFile(journal, whole + fragment(whole));
      const int settling = InChild([m] {
        StagedInstall::KillAtStep(m);
        StagedInstall::RecoverEnded();
        return 0;
      });
      std::vector<std::string> notes;
      StagedInstall::RecoverEnded(&notes);
      EXPECT_EQ(::testing::PrintToString(notes).find("damaged"), std::string::npos) << ::testing::PrintToString(notes);
      EXPECT_EQ(Listing(base), Laid::Earlier());
      EXPECT_FALSE(AnyHidden(base));
      EXPECT_TRUE(Journals().empty());
      if (WIFEXITED(settling)) break;
      ASSERT_LT(m, 50);
    }
  }
}

// A settling cut short while it removed an earlier item it had given the name that means it goes,
// and that item holds a disk mounted inside, so it cannot go whole: the next start keeps it in sight
// as "<name> (earlier)", never hidden, and forgets the journal.
TEST_F(Settling, AnEarlierItemThatCannotGoWholeFromItsGoesNameStaysInSight) {
  std::string gone;
  {
    Laid laid(base);
    laid.Rename(4);
    laid.Decide(Op::kDurable);
    // The earlier "MyApp" is the journal's third record (after the base and the staging folder).
    gone = base + "/" + laid.Gone(2);
    fs::rename(base + "/" + laid.Hidden(0), gone);
  }
  fs::create_directories(gone + "/mnt");
  if (::mount("nxsettling", (gone + "/mnt").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0)
    GTEST_SKIP() << "no right to mount here";
  TempFolder::WriteFile(gone + "/mnt/held", "on the disk inside");
  std::vector<std::string> notes;
  EXPECT_EQ(StagedInstall::RecoverEnded(&notes), 1) << ::testing::PrintToString(notes);
  const std::string kept = base + "/MyApp (earlier)";
  EXPECT_EQ(TempFolder::ReadFile(kept + "/mnt/held"), "on the disk inside");
  EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp/f"), "new");
  EXPECT_FALSE(AnyHidden(base));
  EXPECT_TRUE(Journals().empty());
  // Wherever the mount ended up, it does not outlive the test.
  for (const std::string& at : {kept + "/mnt", gone + "/mnt"}) ::umount2(at.c_str(), MNT_DETACH);
}
