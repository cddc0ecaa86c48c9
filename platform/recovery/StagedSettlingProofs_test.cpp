// What a settling may take for the run's own, where the run's names, identities and signs can mislead
// it: an undo killed inside its removals, a user's file at a placed name on a disk that keeps no
// numbers, another disk at the base folder's path, a plan at the journal's limit, and two
// installations into one folder at once.
#include "StagedInstall.h"

#include "Deadline.h"
#include "RunRegistry.h"
#include "StagedShapes.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>

namespace fs = std::filesystem;

using namespace StagedShapes;

namespace {

class Proofs : public Fixture {
protected:
  // A child ended by the kill seam, or by returning 0.
  static bool Killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
};

// The disk mounted afresh (every number handed out anew) for the scope of work, when asked.
std::function<int()> Mounted(bool remount, std::function<int()> work) {
  return [remount, work] {
    std::optional<StagedInstall::ScopedRemount> fresh;
    if (remount) fresh.emplace();
    return work();
  };
}

// A run replacing MyApp with a folder of two files (a/f1, a/f2) and a file Zeta.txt, killed with the
// folder placed and the file not; the child's wait status.
int KilledWithTheFolderPlaced(const std::string& base, bool remount) {
  return InChild(Mounted(remount, [&] {
    StagedInstall stage(base);
    if (!stage.SetAside("MyApp")) return 2;
    TempFolder::WriteFile(stage.StagingPath() + "/MyApp/a/f1", "one");
    TempFolder::WriteFile(stage.StagingPath() + "/MyApp/a/f2", "two");
    TempFolder::WriteFile(stage.StagingPath() + "/Zeta.txt", "zeta");
    StagedInstall::ScopedTrace trace([](const std::string& step) {
      if (step == "rename Zeta.txt") ::raise(SIGKILL);
    });
    stage.Commit();
    return 3;
  }));
}

// A byte through a pipe, waited for with a deadline.
bool Await(int fd, const std::string& what) {
  char byte = 0;
  return Deadline::Readable(fd, what) && ::read(fd, &byte, 1) == 1;
}

}  // namespace

// A run that ends without a commit undoes itself: its placed items back, its earlier ones back, its
// staging folder removed item by item. Killed at any step of that, each item of a removal one step,
// and the start after it killed at any of its own, on a disk mounted afresh in between or not: the
// base folder is exactly the earlier installation, the user's files in it, nothing hidden. Each shape,
// mounted afresh or not, a case.
class EveryUndoKill : public Proofs, public ::testing::WithParamInterface<std::tuple<size_t, bool>> {};

TEST_P(EveryUndoKill, AnUndoKilledInsideItsRemovalsLeavesTheEarlierInstallation) {
  const auto [index, remount] = GetParam();
  const Shape& shape = kShapes[index];
  Reset(shape);
  const std::vector<std::string> earlier = Listing(base);
  int undosKilled = 0;
  for (long n = 1;; ++n) {
    bool undoFinished = false;
    for (long m = 1;; ++m) {
      SCOPED_TRACE("undo killed at step " + std::to_string(n) + ", its settling at step " + std::to_string(m));
      Reset(shape);
      const int run = InChild(Mounted(remount, [&] {
        StagedInstall stage(base);
        if (!stage.Ready() || (shape.replace && !stage.SetAside("MyApp"))) return 2;
        shape.payload(stage.StagingPath());
        StagedInstall::KillAtStep(n);
        return 0;  // no commit: the undo runs as the object ends
      }));
      if (!Killed(run)) {
        EXPECT_EQ(WEXITSTATUS(run), 0);
        undoFinished = true;
      }
      const int settling = undoFinished ? 0 : InChild(Mounted(remount, [&] {
        StagedInstall::KillAtStep(m);
        StagedInstall::RecoverEnded();
        return 0;
      }));
      Mounted(remount, [] { return StagedInstall::RecoverEnded(); })();
      EXPECT_EQ(Listing(base), earlier);
      EXPECT_FALSE(AnyHidden(base));
      EXPECT_TRUE(Journals().empty());
      if (undoFinished || !Killed(settling)) break;
      ASSERT_LT(m, 100);
    }
    if (undoFinished) break;
    ++undosKilled;
    ASSERT_LT(n, 100);
  }
  EXPECT_GT(undosKilled, 5) << "the undo's removal is cut inside";
}

INSTANTIATE_TEST_SUITE_P(Proofs, EveryUndoKill,
                         ::testing::Combine(::testing::Range<size_t>(0, kShapes.size()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(kShapes[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) ? "_MountedAfresh" : "");
                         });

// On a disk that keeps no numbers, a file the user saved at a placed name after a kill is told from
// the placed one by its size and the sum of its bytes: it stays, the earlier item comes back beside it, and
// the user's own file in a merged folder is never taken for the run's.
TEST_F(Proofs, AUsersFileAtAPlacedNameStaysOnADiskWithoutNumbers) {
  TempFolder::WriteFile(base + "/Common/mine.txt", "the user's own");
  TempFolder::WriteFile(base + "/Common/shared.ttf", "earlier font");
  const int run = InChild(Mounted(true, [&] {
    StagedInstall stage(base);
    TempFolder::WriteFile(stage.StagingPath() + "/Common/shared.ttf", "new font!");
    TempFolder::WriteFile(stage.StagingPath() + "/Common/added.txt", "added");
    StagedInstall::ScopedTrace trace([](const std::string& step) {
      if (step == "sync") ::raise(SIGKILL);  // every item placed, nothing decided
    });
    if (!stage.Commit()) return 3;
    StagedInstall::WaitForFinishing();
    return 0;
  }));
  ASSERT_TRUE(Killed(run));
  ASSERT_EQ(TempFolder::ReadFile(base + "/Common/shared.ttf"), "new font!");
  // The user replaces the placed font with a file of their own, of another size.
  fs::remove(base + "/Common/shared.ttf");
  TempFolder::WriteFile(base + "/Common/shared.ttf", "the user's font");
  std::vector<std::string> notes;
  EXPECT_EQ(Mounted(true, [&] { return StagedInstall::RecoverEnded(&notes); })(), 1) << ::testing::PrintToString(notes);
  EXPECT_EQ(TempFolder::ReadFile(base + "/Common/shared.ttf"), "the user's font");
  EXPECT_EQ(TempFolder::ReadFile(base + "/Common/shared.ttf (earlier)"), "earlier font");
  EXPECT_EQ(TempFolder::ReadFile(base + "/Common/mine.txt"), "the user's own");
  EXPECT_EQ(TempFolder::Names(base + "/Common"), (std::vector<std::string>{"mine.txt", "shared.ttf", "shared.ttf (earlier)"}));
  EXPECT_FALSE(AnyHidden(base));
  EXPECT_TRUE(Journals().empty());
}

// Another disk at the base folder's path (many share a label), whatever it is called: without a name
// of the run in it, the journal stays and nothing there is touched, on a disk that keeps numbers or
// one mounted afresh; once the run's disk is back, it is settled.
TEST_F(Proofs, AnotherDiskAtTheBasePathKeepsTheJournalUntilTheRunsDiskIsBack) {
  TempFolder::WriteFile(base + "/MyApp/user.cfg", "the user's settings");
  const int run = InChild([&] {
    StagedInstall stage(base);
    if (!stage.SetAside("MyApp")) return 2;
    TempFolder::WriteFile(stage.StagingPath() + "/MyApp/f", "new");
    ::raise(SIGKILL);
    return 0;
  });
  ASSERT_TRUE(Killed(run));
  const std::vector<std::string> left = Listing(base);
  fs::rename(base, base + ".away");
  for (const bool remount : {false, true}) {
    SCOPED_TRACE(remount ? "mounted afresh" : "numbers kept");
    fs::create_directory(base);
    TempFolder::WriteFile(base + "/MyApp/other.cfg", "another disk's");
    std::vector<std::string> notes;
    EXPECT_EQ(Mounted(remount, [&] { return StagedInstall::RecoverEnded(&notes); })(), 0);
    EXPECT_NE(::testing::PrintToString(notes).find("kept for later"), std::string::npos) << ::testing::PrintToString(notes);
    EXPECT_EQ(Listing(base), (std::vector<std::string>{"MyApp 493", "MyApp/other.cfg=another disk's 420"}));
    EXPECT_EQ(Journals().size(), 1u);
    fs::remove_all(base);
  }
  fs::rename(base + ".away", base);
  EXPECT_EQ(Listing(base), left);
  EXPECT_EQ(Mounted(true, [] { return StagedInstall::RecoverEnded(); })(), 1);
  EXPECT_EQ(Listing(base), (std::vector<std::string>{"MyApp 493", "MyApp/user.cfg=the user's settings 420"}));
  EXPECT_TRUE(Journals().empty());
}

// A plan that ends near the journal's limit: for every limit around the edge, the run either is
// refused before its first change (the earlier installation as it was) or installs whole with its
// decision on the disk, so that no later start finds it undecided.
TEST_F(Proofs, APlanAtTheJournalsLimitIsRefusedOrInstalledWhole) {
  const Shape& shape = kShapes[0];
  const auto [earlier, installed] = EndsOf(shape);
  // The journal's size with its plan, seen at the sync before its decision.
  size_t planned = 0;
  Reset(shape);
  {
    StagedInstall::ScopedTrace trace([&](const std::string& step) {
      if (step == "sync" && !planned) planned = fs::file_size(RunRegistry::Folder()->Path() + "/" + Journals().front());
    });
    ASSERT_EQ(Install(base, shape), 0);
  }
  ASSERT_GT(planned, 0u);
  int refused = 0, whole = 0;
  const size_t edge = planned + InstallJournal::kTail;
  for (size_t limit = edge - 120; limit <= edge + 120; limit += 3) {
    SCOPED_TRACE("limit " + std::to_string(limit) + ", the plan ending at " + std::to_string(planned));
    Reset(shape);
    const int run = InChild([&] {
      InstallJournal::ScopedLimit small(limit);
      return Install(base, shape);
    });
    ASSERT_TRUE(WIFEXITED(run));
    const std::vector<std::string> after = Listing(base);
    if (WEXITSTATUS(run) == 0) {
      EXPECT_EQ(after, installed);
      ++whole;
    } else {
      EXPECT_EQ(after, earlier);
      ++refused;
    }
    EXPECT_FALSE(AnyHidden(base));
    EXPECT_TRUE(Journals().empty());
    EXPECT_EQ(StagedInstall::RecoverEnded(), 0);
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(whole, 0);
}

// Two installations into one folder at once: the second waits from its first look at the folder
// until the first has ended, whether it is killed at a step of its placing and finishing or runs
// to its end, and then settles it before it looks. The folder holds the second's installation over
// the earlier one, or the two whole one after the other, never a mix.
TEST_F(Proofs, TwoInstallationsAtOnceNeverInterleave) {
  const Shape& shape = kShapes[2];  // a merge into the user's folder, where a mix would show
  const auto payload = [](const std::string& who) {
    return [who](const std::string& s) {
      TempFolder::WriteFile(s + "/Common/Fonts/shared.ttf", "font of " + who);
      TempFolder::WriteFile(s + "/Common/added-" + who + ".txt", who);
    };
  };
  // The ends allowed: B's installation over the earlier one (A undone), or both whole, one after
  // the other (A killed once its installation was decided).
  const auto inTurn = [&](const std::vector<std::string>& runs) {
    Reset(shape);
    for (const std::string& who : runs) {
      Shape one = shape;
      one.payload = payload(who);
      EXPECT_EQ(InChild([&] { return Install(base, one); }), 0);
    }
    return Listing(base);
  };
  const std::vector<std::vector<std::string>> ends = {inTurn({"B"}), inTurn({"A", "B"})};
  int killed = 0, undone = 0;
  for (long k = 1;; ++k) {
    SCOPED_TRACE("A killed at step " + std::to_string(k));
    Reset(shape);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const char byte = 1;
    const auto installer = [&](const std::string& who, long killAt) {
      return [&, who, killAt] {
        // Says once that it waits; then looks again every millisecond, as a window's events would run.
        StagedInstall stage(base, [&, told = false]() mutable {
          if (!told && ::write(ready[1], &byte, 1) == 1) told = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        if (!stage.Ready()) return 2;
        pollfd p{go[0], POLLIN, 0};
        if (who == "A" && (::write(ready[1], &byte, 1) != 1 || ::poll(&p, 1, 60000) != 1)) return 4;
        payload(who)(stage.StagingPath());
        StagedInstall::KillAtStep(killAt);
        if (!stage.Commit()) return 3;
        StagedInstall::WaitForFinishing();
        return 0;
      };
    };
    pid_t a = ::fork();
    if (a == 0) ::_exit(installer("A", k)());
    ASSERT_TRUE(Await(ready[0], "the first installer holds the folder"));
    pid_t b = ::fork();
    if (b == 0) ::_exit(installer("B", 0)());
    ASSERT_TRUE(Await(ready[0], "the second installer waits for the folder"));
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    int statusA = 0, statusB = 0;
    Deadline::ChildEnds(a, &statusA, "installer A ends");
    Deadline::ChildEnds(b, &statusB, "installer B ends");
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    ASSERT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0) << statusB;
    EXPECT_EQ(StagedInstall::RecoverEnded(), 0) << "B settled A before it looked";
    const std::vector<std::string> after = Listing(base);
    EXPECT_NE(std::find(ends.begin(), ends.end(), after), ends.end()) << ::testing::PrintToString(after);
    EXPECT_FALSE(AnyHidden(base));
    EXPECT_TRUE(Journals().empty());
    if (!Killed(statusA)) {
      ASSERT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0) << statusA;
      break;
    }
    ++killed;
    undone += after == ends[0];
    ASSERT_LT(k, 100);
  }
  EXPECT_GT(killed, 3);
  EXPECT_GT(undone, 0);
}

// A run that died a moment ago holds its journal's lock a little longer than its lock on the folder.
// The next installation into the folder, though it names the folder another way (through a link),
// waits for that run to be wholly gone and settles it before it looks: the earlier installation is
// back, not left hidden for a later start to bring back beside a new one.
TEST_F(Proofs, AnInstallationWaitsForARunOfItsFolderThatDiedAMomentAgo) {
  TempFolder::WriteFile(base + "/MyApp/user.cfg", "the user's settings");
  const std::string link = base + ".link";
  fs::create_directory_symlink(base, link);
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t dying = ::fork();
  if (dying == 0) {
    // A run between its lock on the folder and its journal's: the folder's is gone already.
    InstallJournal journal(link + "/", IdOf(base));
    const std::string hidden = NameOf(journal, InstallJournal::kAsidePrefix, 1);
    if (!journal.Append({{InstallJournal::Op::kAside, "", "MyApp", hidden, IdOf(base + "/MyApp")},
                         {InstallJournal::Op::kPlanned, "", "", "", {}}}, true) ||
        ::rename((base + "/MyApp").c_str(), (base + "/" + hidden).c_str()) != 0)
      ::_exit(2);
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
    pollfd p{go[0], POLLIN, 0};
    ::poll(&p, 1, 60000);
    ::raise(SIGKILL);
  }
  ASSERT_TRUE(Await(ready[0], "the dying run has set MyApp aside"));
  bool waited = false;
  {
    StagedInstall stage(base, [&] {
      if (!waited && ::write(go[1], "g", 1) == 1) waited = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(stage.Ready());
    EXPECT_TRUE(waited) << "the run of the folder still held its journal";
    EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp/user.cfg"), "the user's settings");
  }
  int status = 0;
  Deadline::ChildEnds(dying, &status, "the dying run ends");
  EXPECT_TRUE(Killed(status)) << status;
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  EXPECT_EQ(Listing(base), (std::vector<std::string>{"MyApp 493", "MyApp/user.cfg=the user's settings 420"}));
  EXPECT_TRUE(Journals().empty());
  fs::remove(link);
}

// A file of the run's that the user removed from the placed folder after a kill: all that is left
// in it is the run's, so the folder goes back whole and the earlier one comes back at its name, on
// a disk that keeps numbers or one mounted afresh.
TEST_F(Proofs, APlacedFolderMissingAnItemOfTheRunsStillGoesBackWhole) {
  for (const bool remount : {false, true}) {
    SCOPED_TRACE(remount ? "mounted afresh" : "numbers kept");
    fs::remove_all(base);
    TempFolder::WriteFile(base + "/MyApp/user.cfg", "the user's settings");
    const std::vector<std::string> earlier = Listing(base);
    ASSERT_TRUE(Killed(KilledWithTheFolderPlaced(base, remount)));
    ASSERT_EQ(TempFolder::ReadFile(base + "/MyApp/a/f1"), "one");
    fs::remove(base + "/MyApp/a/f2");
    EXPECT_EQ(Mounted(remount, [] { return StagedInstall::RecoverEnded(); })(), 1);
    EXPECT_EQ(Listing(base), earlier);
    EXPECT_TRUE(Journals().empty());
  }
}

// A file the user saves into a placed folder in the moment between the undo's count of it and its
// move: the undo moves the folder, looks again, brings it back and removes only the run's items, so
// the file stays at its place; should the folder's name be taken in the moment before it comes back,
// it stays whole and in sight beside that. On a disk that keeps numbers or one mounted afresh.
TEST_F(Proofs, AFileSavedIntoAPlacedFolderAsTheUndoMovesItStays) {
  for (const bool taken : {false, true})
    for (const bool remount : {false, true}) {
      SCOPED_TRACE(std::string(taken ? "its name taken before it comes back" : "its name free") +
                   (remount ? ", mounted afresh" : ", numbers kept"));
      fs::remove_all(base);
      TempFolder::WriteFile(base + "/MyApp/user.cfg", "the user's settings");
      ASSERT_TRUE(Killed(KilledWithTheFolderPlaced(base, remount)));
      int moves = 0;
      std::vector<std::string> notes;
      {
        StagedInstall::ScopedTrace trace([&](const std::string& step) {
          if (step != "rename MyApp") return;
          if (++moves == 1) TempFolder::WriteFile(base + "/MyApp/a/saved.txt", "saved as it moved");
          if (moves == 2 && taken) TempFolder::WriteFile(base + "/MyApp/theirs.txt", "another's");
        });
        EXPECT_EQ(Mounted(remount, [&] { return StagedInstall::RecoverEnded(&notes); })(), 1) << ::testing::PrintToString(notes);
      }
      EXPECT_GE(moves, 2) << "moved into the staging folder and back";
      std::vector<std::string> expected =
          taken ? std::vector<std::string>{"MyApp 493", "MyApp (earlier) 493", "MyApp (earlier)/a 493",
                                           "MyApp (earlier)/a/f1=one 420", "MyApp (earlier)/a/f2=two 420", "MyApp (earlier)/a/saved.txt=saved as it moved 420",
                                           "MyApp (earlier 2) 493", "MyApp (earlier 2)/user.cfg=the user's settings 420",
                                           "MyApp/theirs.txt=another's 420"}
                : std::vector<std::string>{"MyApp 493", "MyApp (earlier) 493", "MyApp (earlier)/user.cfg=the user's settings 420",
                                           "MyApp/a 493", "MyApp/a/saved.txt=saved as it moved 420"};
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Listing(base), expected);
      EXPECT_FALSE(AnyHidden(base));
      EXPECT_TRUE(Journals().empty());
    }
}
