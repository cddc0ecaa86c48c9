#include "InstallJournal.h"

#include "LinkSwap.h"
#include "RunRegistry.h"
#include "StagedInstall.h"
#include "StagedShapes.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <isa-l/crc.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

using namespace StagedShapes;
using Op = InstallJournal::Op;
using Record = InstallJournal::Record;

namespace {

// The run of the journals written here as bytes: their names in the base folder carry it.
const std::string kRun = "0123456789abcdef";
const std::string kName = "journal-" + kRun + "-1";
const std::string kHidden = ".nxaside-" + kRun + "-2";

// A whole line of the journal: the fields as given, then their checksum.
std::string Line(const std::string& fields) {
  char sum[9];
  std::snprintf(sum, sizeof sum, "%08x", crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(fields.data()), fields.size()));
  return fields + " " + sum + "\n";
}

std::string Show(const Record& r) {
  std::ostringstream out;
  out << static_cast<char>(r.op) << " [" << r.folder << "] [" << r.name << "] [" << r.hidden << "] " << r.id.dev << ':'
      << r.id.ino << ':' << r.id.birth << ':' << r.id.handle << ' ' << int{r.sign.kind} << ':' << r.sign.size << ':'
      << r.sign.mtime;
  if (r.sign.sum) out << ':' << r.sign.sum;
  return out.str();
}

std::vector<std::string> Shown(const InstallJournal::List& list) {
  std::vector<std::string> shown;
  for (const Record& r : list) shown.push_back(Show(r));
  return shown;
}

class Journal : public Fixture {
protected:
  std::string PathOf(const std::string& name) { return RunRegistry::Folder()->Path() + "/" + name; }
  InstallJournal Take(const std::string& name) { return InstallJournal::TakeEnded(RunRegistry::Folder()->Fd(), name); }
  // The journal of an ended run of kRun holding bytes, as a start reads it.
  InstallJournal Read(const std::string& bytes) {
    TempFolder::WriteFile(PathOf(kName), bytes);
    return Take(kName);
  }
};

}  // namespace

// A record a kill cut short, at any byte, counts as never written and the journal stays sound; a
// whole record with one byte changed makes it damaged. Names holding spaces, line feeds and "%"
// come back as they were.
TEST_F(Journal, ARecordCutShortIsUnwrittenAndAChangedOneIsDamage) {
  const std::string odd = "My App\n100% \x01";
  std::string hidden, name;
  {
    InstallJournal journal(base + "/", IdOf(base));
    hidden = NameOf(journal, InstallJournal::kAsidePrefix, 1);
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
  {
    InstallJournal journal(base + "/", IdOf(base));
    ASSERT_TRUE(journal.Valid());
    const std::string hidden = NameOf(journal, InstallJournal::kAsidePrefix, 1);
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
  std::vector<InstallJournal::Record> plan;
  {
    InstallJournal journal(base + "/", IdOf(base));
    const std::string stage = NameOf(journal, InstallJournal::kStagePrefix, 1);
    TempFolder::WriteFile(base + "/" + stage + "/" + folderOf(0) + "/item-0.dat", "new item");
    plan.reserve(2 * kItems + 2);
    plan.push_back({Op::kStage, "", stage, "", {}});
    for (int i = 0; i < kItems; ++i) {
      const std::string item = "item-" + std::to_string(i) + ".dat";
      const InstallJournal::Identity id{7, 1000000u + i, 1700000000000000000u + i};
      plan.push_back({Op::kAside, folderOf(i), item, NameOf(journal, InstallJournal::kAsidePrefix, 2 + i), id});
      plan.push_back({Op::kPlace, folderOf(i), item, "", id});
    }
    plan.push_back({Op::kPlanned, "", "", "", {}});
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

// Every field a run records comes back as it was, to the run itself and to a start: file handles,
// signs with times before 1970 and sums of bytes, numbers at their largest. Lines of earlier
// versions (two or three numbers) still read, the fields they lack unknown.
TEST_F(Journal, EveryFieldComesBackAndEarlierVersionsLinesStillRead) {
  InstallJournal journal(base + "/", IdOf(base));
  const std::string hidden = NameOf(journal, InstallJournal::kAsidePrefix, 1);
  const std::vector<Record> written = {
      {Op::kAside, "Common/Fonts", "a b%\n", hidden, {7, 42, 1700000000123456789u, 0xfedcba9876543210u}, {1, 12345, -86400}},
      {Op::kPlace, "", "MyApp", "", {UINT64_MAX, 1, 0, 0}, {2, 0, INT64_MIN}},
      {Op::kHeld, "MyApp/Contents", "f", "", {7, 44, 1, 0}, {1, 3, 0, UINT64_MAX}},
      {Op::kOwnFile, "", "MyApp.part", "", {7, 43, 1, 2}, {4, UINT64_MAX, INT64_MAX}},
      {Op::kPlanned, "", "", "", {}},
      {Op::kUndoing, "", "", "", {}},
      {Op::kRestoring, "", "", "", {}},
  };
  std::vector<std::string> expected{Show({Op::kBase, "", base + "/", "", IdOf(base)})};
  for (const Record& r : written) expected.push_back(Show(r));
  ASSERT_TRUE(journal.Append(written));
  EXPECT_EQ(Shown(journal.Records()), expected) << "as the run holds them";
  const std::string name = journal.Name();
  journal = InstallJournal();
  InstallJournal read = Take(name);
  EXPECT_EQ(read.Damaged(), "");
  EXPECT_EQ(Shown(read.Records()), expected) << "as a start reads them";
  ASSERT_EQ(read.Records().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Show(read.Records()[i]).front(), static_cast<char>(read.Records().OpAt(i)));

  const InstallJournal earlier = Read(Line("b  /Applications/  2049:7") + Line("a  MyApp " + kHidden + " 2049:42") +
                                      Line("p  MyApp  2049:43:1700000000000000000") + Line("l    0:0"));
  EXPECT_EQ(earlier.Damaged(), "");
  EXPECT_EQ(Shown(earlier.Records()),
            (std::vector<std::string>{"b [] [/Applications/] [] 2049:7:0:0 0:0:0", "a [] [MyApp] [" + kHidden + "] 2049:42:0:0 0:0:0",
                                      "p [] [MyApp] [] 2049:43:1700000000000000000:0 0:0:0", "l [] [] [] 0:0:0:0 0:0:0"}));
}

// Records no run writes, whole and with their checksums right: the journal is damaged at the first
// of them, and what a start holds of it ends before it. The sound cases beside them show that it is
// the place or the field that counts.
TEST_F(Journal, RecordsNoRunWritesAreDamage) {
  const std::string B = Line("b  /Applications/  2049:7"), S = Line("s  .nxstage-" + kRun + "-1  0:0"),
                    A = Line("a  MyApp " + kHidden + " 2049:42"), P = Line("p  MyApp  2049:43"), L = Line("l    0:0"),
                    C = Line("c    0:0"), U = Line("u    0:0"), F = Line("f  MyApp.part  2049:44:0:0:0:0:0"),
                    R = Line("r    0:0"), H = Line("h MyApp/Contents f  2049:45:0:0:1:3:0:77"), Z = Line("z    0:0"),
                    G = Line("h MyApp/Contents g  2049:46:0:0:1:3:0:99");
  const std::string disk200(200, 'u');
  const struct {
    const char* why;
    std::vector<std::string> lines;
    size_t damagedAt;  // 0: sound
    bool repeated = false;  // the damage is an item recorded twice: every record is read
  } cases[] = {
      {"a finish settled, its own file before", {B, S, A, P, L, F, C, Z}, 0},
      {"an undo settled", {B, S, A, P, L, U, R, Z}, 0},
      {"settled without a decision", {B, S, Z}, 3},
      {"a record after settled", {B, L, C, Z, F}, 5},
      {"settled twice", {B, U, Z, Z}, 4},
      {"an item placed twice", {B, S, P, P, L}, 4, true},
      {"an item held twice, out of order", {B, S, P, H, G, H, L}, 6, true},
      {"one name held in two folders", {B, S, P, H, Line("h MyApp f  2049:47:0:0:1:3:0:5"), L}, 0},
      {"a whole run, its own files after the plan and the decision", {B, S, A, P, L, F, C, F}, 0},
      {"an undo before any plan", {B, S, A, U}, 0},
      {"the base folder's disk (earlier versions)", {Line("b  /Applications/ uuid:1234-ABCD 2049:7:0:0:0:0:0"), L}, 0},
      {"an undo restoring", {B, S, A, P, L, U, R}, 0},
      {"items held inside a placed folder, with sums", {B, S, P, H, G, L}, 0},
      {"restoring without an undo", {B, L, R}, 3},
      {"restoring after finishing", {B, L, C, R}, 4},
      {"restoring twice", {B, U, R, R}, 4},
      {"an item held after the plan", {B, S, P, L, H}, 5},
      {"an item held at the base folder's top", {B, Line("h  f  2049:45:0:0:1:3:0")}, 2},
      {"an item held without its sign", {B, Line("h MyApp f  2049:45")}, 2},
      {"a sum of 0", {B, Line("h MyApp f  2049:45:0:0:1:3:0:0")}, 2},
      {"a disk name of 200 bytes", {Line("b  /Applications/ " + disk200 + " 2049:7")}, 0},
      {"the base not first", {P, B}, 1},
      {"a second base", {B, S, B}, 3},
      {"a second end of the plan", {B, S, P, L, L}, 5},
      {"a set-aside after the plan", {B, L, A}, 3},
      {"a placement after the plan", {B, S, P, L, P}, 5},
      {"a staging folder after the plan", {B, L, S}, 3},
      {"two decisions", {B, L, C, U}, 4},
      {"the same decision twice", {B, U, U}, 3},
      {"the plan's end naming an item", {B, Line("l  MyApp  0:0")}, 2},
      {"a decision with an identity", {B, Line("c    2049:42")}, 2},
      {"a decision with a sign", {B, Line("c    0:0:0:0:1:0:0")}, 2},
      {"a kind of item no run records", {B, Line("p  MyApp  2049:43:0:0:5:0:0")}, 2},
      {"one number", {B, Line("p  MyApp  43")}, 2},
      {"four numbers", {B, Line("p  MyApp  2049:43:0:0")}, 2},
      {"nine numbers", {B, Line("p  MyApp  2049:43:0:0:1:0:0:1:1")}, 2},
      {"a disk name with a slash", {Line("b  /Applications/ uuid/1234 2049:7")}, 1},
      {"a disk name of 201 bytes", {Line("b  /Applications/ " + disk200 + "u 2049:7")}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string bytes;
    for (const std::string& line : c.lines) bytes += line;
    const InstallJournal read = Read(bytes);
    ASSERT_TRUE(read.Valid());
    if (c.damagedAt == 0) {
      EXPECT_EQ(read.Damaged(), "");
      EXPECT_EQ(read.Records().size(), c.lines.size());
    } else if (c.repeated) {
      EXPECT_EQ(read.Damaged(), "record " + std::to_string(c.damagedAt) + " is damaged: its item is recorded before it");
    } else {
      EXPECT_EQ(read.Damaged(), "record " + std::to_string(c.damagedAt) + " is damaged or not one of ours");
      EXPECT_EQ(read.Records().size(), c.damagedAt - 1);
    }
  }
}

// The run refuses to append what a start would read as damage, and writes none of the records given
// with it; what may still follow goes in.
TEST_F(Journal, AppendRefusesRecordsNoStartWouldRead) {
  const Record planned{Op::kPlanned, "", "", "", {}}, durable{Op::kDurable, "", "", "", {}}, undoing{Op::kUndoing, "", "", "", {}};
  const Record own{Op::kOwnFile, "", "MyApp.part", "", {7, 44}};
  InstallJournal journal(base + "/", IdOf(base));
  ASSERT_TRUE(journal.Append({{Op::kPlace, "", "MyApp", "", {7, 42}}, planned}));
  const std::string path = PathOf(Journals().front()), before = TempFolder::ReadFile(path);
  const struct {
    const char* why;
    std::vector<Record> records;
  } refused[] = {
      {"a second end of the plan", {planned}},
      {"a set-aside after the plan", {own, {Op::kAside, "", "MyApp", NameOf(journal, InstallJournal::kAsidePrefix, 1), {7, 42}}}},
      {"a second base", {{Op::kBase, "", base + "/", "", IdOf(base)}}},
      {"two decisions", {durable, undoing}},
      {"a sign of no kind known", {{Op::kOwnFile, "", "MyApp.part", "", {7, 45}, {5, 0, 0}}}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.why);
    errno = 0;
    EXPECT_FALSE(journal.Append(c.records, true));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(TempFolder::ReadFile(path), before);
    EXPECT_EQ(journal.Records().size(), 3u);
  }
  ASSERT_TRUE(journal.Append({undoing, own}, true));
  EXPECT_FALSE(journal.Append({durable}, true)) << "a second decision";
  EXPECT_EQ(journal.Records().size(), 5u);
}

// A plan appended with kTail in reserve goes in only where what may follow it fits too: one byte
// short of that it is refused with nothing written; at the exact edge it goes in, and then the
// decision and sixteen of the run's own files, their names as long as a name goes and every byte
// escaped, still do. A start reads a journal at the limit, and calls it too large one byte under.
TEST_F(Journal, APlanKeepsRoomForWhatMayFollowIt) {
  const std::vector<Record> plan{{Op::kPlace, "", "MyApp", "", {7, 42}}, {Op::kPlanned, "", "", "", {}}};
  uintmax_t baseSize = 0, planSize = 0;
  {
    InstallJournal probe(base + "/", IdOf(base));
    const std::string path = PathOf(Journals().front());
    baseSize = fs::file_size(path);
    ASSERT_TRUE(probe.Append(plan));
    planSize = fs::file_size(path) - baseSize;
    probe.Remove();
  }
  std::string name;
  {
    InstallJournal::ScopedLimit limit(baseSize + planSize + InstallJournal::kTail);
    InstallJournal journal(base + "/", IdOf(base));
    name = Journals().front();
    errno = 0;
    EXPECT_FALSE(journal.Append(plan, true, InstallJournal::kTail + 1));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(fs::file_size(PathOf(name)), baseSize);
    EXPECT_EQ(journal.Records().size(), 1u);
    ASSERT_TRUE(journal.Append(plan, true, InstallJournal::kTail));
    ASSERT_TRUE(journal.Append({{Op::kDurable, "", "", "", {}}}, true));
    const Record longest{Op::kOwnFile, "", std::string(NAME_MAX, '\x01'), "", {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX}, {4, UINT64_MAX, -1}};
    EXPECT_TRUE(journal.Append(std::vector<Record>(16, longest), true)) << "what follows a plan outgrew kTail";
  }
  const uintmax_t size = fs::file_size(PathOf(name));
  {
    InstallJournal::ScopedLimit under(size - 1);
    EXPECT_NE(Take(name).Damaged().find("larger"), std::string::npos);
  }
  InstallJournal::ScopedLimit at(size);
  const InstallJournal read = Take(name);
  EXPECT_EQ(read.Damaged(), "");
  EXPECT_EQ(read.Records().size(), 20u);
}

#if defined(__SANITIZE_ADDRESS__)
#define NX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NX_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// A "VmHWM:"-like line of /proc/self/status, in bytes; 0 when it is not there.
[[maybe_unused]] uint64_t StatusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  return 0;
}

}  // namespace

// A start reads a quarter-gigabyte journal of about the shortest records it reads (an earlier
// version's placements of four-byte names, each once, in order: the most records for the bytes) in
// little more memory than the journal's size, and a whole start that finds no name of the run's
// keeps it in little more memory too; with less memory than that free, it calls the journal damaged
// and keeps it rather than abort. Each in a process of its own, whose peak resident size is the
// reader's.
TEST_F(Journal, AStartReadsAQuarterGigabyteJournalInLittleMoreMemoryThanItsSize) {
#ifdef NX_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine make the resident size no measure of the reader";
#else
  // Names in byte order: "0000", "0001", ... "zzzz".
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const auto nameOf = [](size_t n) {
    std::string name(4, '0');
    for (size_t at = 4; at-- > 0; n /= 62) name[at] = kDigits[n % 62];
    return name;
  };
  ASSERT_EQ(Line("p  " + nameOf(0) + "  7:1").size(), 22u);
  constexpr size_t kBlocks = 200, kPerBlock = 55000;
  std::vector<std::string> blocks(kBlocks);
  for (size_t b = 0; b < kBlocks; ++b)
    for (size_t i = 0; i < kPerBlock; ++i) blocks[b] += Line("p  " + nameOf(b * kPerBlock + i) + "  7:1");
  // Its base folder is there (the whole start) or not (the reading alone: the journal is kept).
  const auto write = [&](const std::string& head) {
    Posix::UniqueFd out = Posix::Open(PathOf(kName), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_TRUE(Posix::WriteAll(out.Get(), head.data(), head.size()));
    for (const std::string& block : blocks) ASSERT_TRUE(Posix::WriteAll(out.Get(), block.data(), block.size()));
  };
  const uint64_t records = kBlocks * kPerBlock + 1;
  const std::string report = root / "report";
  const auto runs = RunRegistry::Folder();
  // Peak resident growth, seconds and what came of it, measured in a child running work.
  const auto measure = [&](const std::function<std::string()>& work, uint64_t& growth, double& seconds, std::string& outcome) {
    const int measured = InChild([&] {
      // Free memory kept from earlier tests would hide what the reader takes, and the peak a fork
      // inherits says nothing of it: both go, and the peak starts again from what is resident now.
      ::malloc_trim(0);
      if (!(std::ofstream("/proc/self/clear_refs") << "5")) return 2;
      const uint64_t before = StatusBytes("VmRSS:");
      const auto start = std::chrono::steady_clock::now();
      const std::string what = work();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      std::ofstream(report) << StatusBytes("VmHWM:") - before << ' ' << took.count() << ' ' << what;
      return 0;
    });
    ASSERT_TRUE(WIFEXITED(measured) && WEXITSTATUS(measured) != 2) << "the peak resident size cannot be reset here";
    ASSERT_TRUE(WIFEXITED(measured) && WEXITSTATUS(measured) == 0) << "wait status " << measured;
    std::ifstream in(report);
    in >> growth >> seconds;
    std::getline(in >> std::ws, outcome);
  };

  write(Line("b  /Applications/  2049:7"));
  const uint64_t size = fs::file_size(PathOf(kName));
  uint64_t growth = 0;
  double seconds = 0;
  std::string outcome;
  measure([&] {
    const InstallJournal journal = InstallJournal::TakeEnded(runs->Fd(), kName);
    return std::to_string(journal.Records().size()) + " " + journal.Damaged();
  }, growth, seconds, outcome);
  std::cout << "[ journal  ] " << size / (1 << 20) << " MiB, " << outcome << " records read in " << seconds << " s, peak "
            << growth / (1 << 20) << " MiB more\n";
  EXPECT_EQ(outcome, std::to_string(records) + " ");
  EXPECT_LT(growth, size * 14 / 10 + (16u << 20));

  {
    SCOPED_TRACE("a whole start");
    const InstallJournal::Identity id = IdOf(base);
    // Its base folder is there, but no name of the run's stands in it: its disk may be away, and the
    // start keeps it.
    write(Line("b  " + base + "/  " + std::to_string(id.dev) + ":" + std::to_string(id.ino) + ":" + std::to_string(id.birth)));
    measure([&] { return std::to_string(StagedInstall::RecoverEnded()); }, growth, seconds, outcome);
    std::cout << "[ journal  ] a start looked at it in " << seconds << " s, peak " << growth / (1 << 20) << " MiB more\n";
    EXPECT_EQ(outcome, "0");
    EXPECT_TRUE(fs::exists(PathOf(kName)));
    EXPECT_LT(growth, size * 14 / 10 + (16u << 20));
    write(Line("b  /Applications/  2049:7"));
  }

  // Room for half the journal beyond what the process has mapped already.
  const int starved = InChild([&] {
    const rlimit room{StatusBytes("VmSize:") + size / 2, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &room) != 0) return 2;
    const InstallJournal journal = InstallJournal::TakeEnded(runs->Fd(), kName);
    return journal.Valid() && journal.Damaged().find("memory") != std::string::npos ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(starved) && WEXITSTATUS(starved) == 0) << "wait status " << starved;
  EXPECT_EQ(fs::file_size(PathOf(kName)), size) << "kept as it was";
#endif
}
