#include "InstallJournal.h"

#include "LinkSwap.h"
#include "RunRegistry.h"
#include "StagedInstall.h"
#include "StagedShapes.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <isa-l/crc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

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

// Numbers no 64 bits hold, as a damaged disk may give them: with the record's checksum made right
// and without it. A start reads them as damage: it does not abort, touches nothing, keeps the
// journal and says why.
TEST_F(Journal, ANumberOverSixtyFourBitsIsDamageNotAnAbort) {
  const struct {
    const char* name;
    std::string number;
    bool checksum;
  } cases[] = {
      {"20 digits over 2^64, checksum right", "18446744073709551616", true},
      {"25 digits, checksum right", "1234567890123456789012345", true},
      {"25 digits, checksum as it was", "1234567890123456789012345", false},
  };
  TempFolder::WriteFile(base + "/MyApp/user.cfg", "the user's settings");
  const auto before = LinkSwap::Snapshot(base);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name;
    {
      InstallJournal journal(base + "/", IdOf(base));
      ASSERT_TRUE(journal.Append({{Op::kPlace, "", "MyApp", "", IdOf(base + "/MyApp")}}, true));
      name = Journals().front();
    }
    std::string bytes = TempFolder::ReadFile(PathOf(name));
    const size_t line = bytes.find('\n') + 1, end = bytes.find('\n', line);
    const size_t colon = bytes.find(':', line), inoEnd = bytes.find(':', colon + 1);
    bytes.replace(colon + 1, inoEnd - colon - 1, c.number);
    if (c.checksum) {
      const size_t sumAt = bytes.find('\n', line) - 8;
      char sum[9];
      std::snprintf(sum, sizeof sum, "%08x", crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(bytes.data() + line), sumAt - 1 - line));
      bytes.replace(sumAt, 8, sum);
    }
    (void)end;
    TempFolder::WriteFile(PathOf(name), bytes);
    const int start = InChild([] {
      std::vector<std::string> notes;
      StagedInstall::RecoverEnded(&notes);
      return ::testing::PrintToString(notes).find("record 2 is damaged") != std::string::npos ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(start) && WEXITSTATUS(start) == 0) << "wait status " << start;
    EXPECT_EQ(LinkSwap::Snapshot(base), before);
    EXPECT_EQ(Journals(), std::vector<std::string>{name});
    fs::remove(PathOf(name));
  }
}

// The plan of a merge of 300,000 items into deep folders of the user's (well over 64 MiB of journal):
// the start reads it whole and settles it, here bringing back the one item the run had set aside.
TEST_F(Journal, TheJournalOfAThreeHundredThousandItemMergeIsSettled) {
  constexpr int kItems = 300000;
  const std::string deep = "Common/Resources/Shared Libraries/Localized Resources/Language Packs/Regional Variants/Glyphs";
  const auto folderOf = [&](int i) { return deep + "/Set " + std::to_string(i / 1000); };
  const std::string first = base + "/" + folderOf(0) + "/item-0.dat";
  TempFolder::WriteFile(first, "the user's item");
  const std::string stage = RunRegistry::UniqueName(InstallJournal::kStagePrefix);
  TempFolder::WriteFile(base + "/" + stage + "/" + folderOf(0) + "/item-0.dat", "new item");
  std::vector<InstallJournal::Record> plan{{Op::kStage, "", stage, "", {}}};
  plan.reserve(2 * kItems + 2);
  for (int i = 0; i < kItems; ++i) {
    const std::string item = "item-" + std::to_string(i) + ".dat";
    const InstallJournal::Identity id{7, 1000000u + i, 1700000000000000000u + i};
    plan.push_back({Op::kAside, folderOf(i), item, RunRegistry::UniqueName(InstallJournal::kAsidePrefix), id});
    plan.push_back({Op::kPlace, folderOf(i), item, "", id});
  }
  plan.push_back({Op::kPlanned, "", "", "", {}});
  {
    InstallJournal journal(base + "/", IdOf(base));
    ASSERT_TRUE(journal.Append(plan, true));
  }
  fs::rename(first, base + "/" + folderOf(0) + "/" + plan[1].hidden);
  const std::string name = Journals().front();
  std::cout << "[ journal  ] " << fs::file_size(PathOf(name)) / (1 << 20) << " MiB\n";
  EXPECT_GT(fs::file_size(PathOf(name)), 64u << 20);

  std::vector<std::string> notes;
  EXPECT_EQ(StagedInstall::RecoverEnded(&notes), 1) << ::testing::PrintToString(notes);
  EXPECT_EQ(TempFolder::ReadFile(first), "the user's item");
  EXPECT_FALSE(AnyHidden(base));
  EXPECT_TRUE(Journals().empty());
}
