#include "InstallJournal.h"

#include "RunRegistry.h"
#include "StagedInstall.h"
#include "StagedShapes.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace StagedShapes;
using Op = InstallJournal::Op;

namespace {

class Journal : public Fixture {
protected:
  std::string PathOf(const std::string& name) { return RunRegistry::Folder()->Path() + "/" + name; }
};

}  // namespace

// A record a kill cut short, at any byte, counts as never written and the journal stays sound; a
// whole record with one byte changed makes it damaged. Names holding spaces, line feeds and "%"
// come back as they were.
TEST_F(Journal, ARecordCutShortIsUnwrittenAndAChangedOneIsDamage) {
  const std::string odd = "My App\n100% \x01";
  const std::string hidden = RunRegistry::UniqueName(InstallJournal::kAsidePrefix);
  std::string name;
  {
    InstallJournal journal(base + "/", IdOf(base));
    ASSERT_TRUE(journal.Append({{Op::kAside, "a b/c%d", odd, hidden, {7, 42}}}));
    name = Journals().front();
  }
  const std::string whole = TempFolder::ReadFile(PathOf(name));
  const size_t firstEnd = whole.find('\n') + 1;
  for (size_t size = firstEnd; size <= whole.size(); ++size) {
    SCOPED_TRACE("cut at byte " + std::to_string(size));
    TempFolder::WriteFile(PathOf(name), whole.substr(0, size));
    InstallJournal read = InstallJournal::TakeEnded(RunRegistry::Folder()->Fd(), name);
    ASSERT_TRUE(read.Valid());
    EXPECT_EQ(read.Damaged(), "");
    ASSERT_EQ(read.Records().size(), size == whole.size() ? 2u : 1u);
    if (size == whole.size()) {
      const InstallJournal::Record& r = read.Records()[1];
      EXPECT_EQ(r.folder, "a b/c%d");
      EXPECT_EQ(r.name, odd);
      EXPECT_EQ(r.hidden, hidden);
      EXPECT_EQ(r.id, (InstallJournal::Identity{7, 42}));
    }
  }
  for (size_t at = 0; at + 1 < whole.size(); at += 7) {
    if (whole[at] == '\n') continue;
    SCOPED_TRACE("byte " + std::to_string(at) + " changed");
    std::string changed = whole;
    changed[at] = changed[at] == 'q' ? 'r' : 'q';
    TempFolder::WriteFile(PathOf(name), changed);
    EXPECT_NE(InstallJournal::TakeEnded(RunRegistry::Folder()->Fd(), name).Damaged(), "");
  }
}

// Where the runs folder has no O_TMPFILE, a journal stands unlocked for a moment after it is made,
// and a start settling ended runs may take it then and remove it as a run that did nothing. The
// installation then journals under another name, held locked from the moment it is handed out, so a
// kill after that leaves a journal the next start finds.
TEST_F(Journal, AJournalTakenInTheMomentBeforeItsLockIsMadeAgain) {
  int taken = 0, gaps = 0;
  RunRegistry::ScopedGap gap([&](int, const std::string& made) {
    if (made.rfind("journal-", 0) != 0) return;
    if (gaps++ == 0) taken = StagedInstall::RecoverEnded() + static_cast<int>(Journals().empty());
  });
  TempFolder::WriteFile(base + "/MyApp/user.cfg", "the user's settings");
  const std::string hidden = RunRegistry::UniqueName(InstallJournal::kAsidePrefix);
  {
    InstallJournal journal(base + "/", IdOf(base));
    ASSERT_TRUE(journal.Valid());
    EXPECT_EQ(taken, 1) << "the first journal was taken and removed in its moment";
    EXPECT_EQ(gaps, 2);
    const std::vector<std::string> names = Journals();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_FALSE(InstallJournal::TakeEnded(RunRegistry::Folder()->Fd(), names[0]).Valid()) << "held by its run";
    ASSERT_TRUE(journal.Append({{Op::kAside, "", "MyApp", hidden, IdOf(base + "/MyApp")}}, true));
    ::rename((base + "/MyApp").c_str(), (base + "/" + hidden).c_str());
  }  // the run ends here, as if killed
  EXPECT_EQ(StagedInstall::RecoverEnded(), 1);
  EXPECT_EQ(TempFolder::ReadFile(base + "/MyApp/user.cfg"), "the user's settings");
}
