/*
 * Tests the two joins of a split payload. The fixture puts piece 1 in the installer's Resources
 * folder, the later pieces in a Disc folder, and that folder with a trailing slash on the
 * clipboard, where the join looks for them. ShownMessages answers the next-disc questions in the
 * order the tests queue them. A quit shows up as a thrown QuitRequest, and each test reads back
 * the archive file or checks that it is absent.
 */
#include "Clipboard.h"
#include "EngineTestSupport.h"
#include "HelperBundle.h"
#include "Media.h"
#include "MouseCursor.h"
#include "Quit.h"
#include "QuitRecorder.h"
#include "TolvStubWindow.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

class SplitPayload : public ::testing::Test {
protected:
  SplitPayload() {
    first = sandbox.Tmp() / "Setup.app/Contents/Resources/Data#1";
    base = sandbox.Tmp() / "Disc";
    archive = sandbox.Tmp() / "Apps/MyApp.zip";
    fs::create_directories(base);
    fs::create_directories(sandbox.Tmp() / "Apps");
    TempFolder::WriteFile(first, "<1>");
    // The trailing slash matters: UsableHandOver turns down a folder without it, and piece names
    // are appended to this text directly.
    Clipboard().SetText(base + "/");
  }
  void Piece(const std::string& name, const std::string& bytes) { TempFolder::WriteFile(base + "/" + name, bytes); }
  std::string Joined() const { return TempFolder::ReadFile(archive); }

  EngineSandbox sandbox;
  ShownMessages shown;
  TolvStubWindow win;
  std::string first, base, archive;
};

// This is the default next-disc question, expected whenever no custom label is set.
const std::string kQuestion = "Insert next CD.  When you see the CD icon, click YES to continue or NO to quit.";

struct Layout {
  const char* name;
  std::vector<std::string> pieces;  // written as "<name>" into the base folder
  std::string joined;
};

class SplitLayouts : public SplitPayload, public ::testing::WithParamInterface<Layout> {};

TEST_P(SplitLayouts, JoinsThePiecesInOrderWithoutAsking) {
  for (const auto& p : GetParam().pieces) Piece(p, "<" + p + ">");
  // The join deletes whatever is at the archive's name before writing, so the result holds only
  // the pieces.
  TempFolder::WriteFile(archive, "an old archive that must not be appended to");
  win.CombineSplitSetup(first, archive);
  EXPECT_EQ(Joined(), GetParam().joined);
  EXPECT_FALSE(MouseCursor::IsWait());
}

// In GapStopsTheNumbers, Data#3 is missing, so NextPiece falls back to Data#End and the join ends
// there; Data#4 is never read. ElevenAndEnd reaches two-digit numbers.
INSTANTIATE_TEST_SUITE_P(
    Pieces, SplitLayouts,
    ::testing::Values(
        Layout{"TwoAndEnd", {"Data#2", "Data#End"}, "<1><Data#2><Data#End>"},
        Layout{"GapStopsTheNumbers", {"Data#2", "Data#4", "Data#End"}, "<1><Data#2><Data#End>"},
        Layout{"OnlyEnd", {"Data#End"}, "<1><Data#End>"},
        Layout{"ElevenAndEnd",
               {"Data#2", "Data#3", "Data#4", "Data#5", "Data#6", "Data#7", "Data#8", "Data#9", "Data#10", "Data#11",
                "Data#End"},
               "<1><Data#2><Data#3><Data#4><Data#5><Data#6><Data#7><Data#8><Data#9><Data#10><Data#11><Data#End>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SplitPayload, LargePiecesComeOutByteForByte) {
  std::mt19937 rng(7);
  auto randomBytes = [&](size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  };
  // With the 1 MiB join buffer, a fills three blocks and leaves a 17-byte tail, b fills exactly
  // one block and c a partial one, so block edges inside and between pieces are covered.
  const std::string a = randomBytes(3 * 1048576 + 17), b = randomBytes(1048576), c = randomBytes(5);
  TempFolder::WriteFile(first, a);
  Piece("Data#2", b);
  Piece("Data#End", c);
  win.CombineSplitSetup(first, archive);
  EXPECT_TRUE(Joined() == a + b + c);
}

TEST_F(SplitPayload, AsksForTheNextDiscUntilThePieceAppears) {
  Piece("Data#2", "<2>");
  // The first Yes comes with no new piece, so the join looks for Data#3 and Data#End again, finds
  // neither and asks a second time.
  shown.ExpectQuestion(kQuestion, true, [] {
    EXPECT_TRUE(MouseCursor::IsWait()) << "the wait cursor stays while the question is shown";
  });
  // The user inserts the last disc before answering the second time.
  shown.ExpectQuestion(kQuestion, true, [&] { Piece("Data#End", "<End>"); });
  win.CombineSplitSetup(first, archive);
  EXPECT_EQ(Joined(), "<1><2><End>");
}

TEST_F(SplitPayload, NoQuitsAndLeavesNoHalfArchive) {
  Piece("Data#2", "<2>");
  // The No answer makes the join call Quit(0), which throws out of CombineSplitSetup before the
  // output is committed.
  shown.ExpectQuestion(kQuestion, false);
  try {
    win.CombineSplitSetup(first, archive);
    ADD_FAILURE() << "No must quit";
  } catch (const QuitRequest& q) {
    EXPECT_EQ(q.code, 0);
  }
  // The unfinished output goes with the unwinding, so nothing appears at the archive's name.
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(MouseCursor::IsWait());
}

// A quit from elsewhere while the disc question is up (a window's handler, a timer) unwinds through
// the join: the half archive goes with it.
TEST_F(SplitPayload, AQuitWhileTheQuestionIsUpLeavesNoHalfArchive) {
  QuitRecorder recorder;
  // Quits arrive the way a handler's do: through the guard, which ends the question's loop.
  shown.ExpectQuestion(kQuestion, true, [] { QuitGuard::Run([] { Quit(3); }); });
  try {
    win.CombineSplitSetup(first, archive);
    ADD_FAILURE() << "the quit must reach the caller";
  } catch (const QuitRequest& q) {
    EXPECT_EQ(q.code, 3);
  }
  EXPECT_EQ(recorder.Code(), 3);
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(SplitPayload, AMissingPieceIsAskedForWithTheCustomQuestion) {
  // The test expects label 16 as the question. With neither Data#2 nor Data#End present, the join
  // asks at once.
  win.fLabels = std::vector<std::string>(17);
  win.fLabels[16] = "Nächste Disc?";
  shown.ExpectQuestion("Nächste Disc?", false);
  EXPECT_THROW(win.CombineSplitSetup(first, archive), QuitRequest);
}

// Without the first installer's folder on the clipboard no piece can ever be found: the join asks
// for no disc and leaves no archive (an old one at its path is removed as always), which the
// expansion then reports as a failed installation.
TEST_F(SplitPayload, AnUnusableHandOverJoinsNothingAndAsksNothing) {
  Piece("Data#End", "<End>");
  TempFolder::WriteFile(sandbox.Tmp() / "a-file", "x");
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"relative", "Disc/"},
      {"no such folder", sandbox.Tmp() / "NoDisc/"},
      {"a file", sandbox.Tmp() / "a-file/"},
      {"text copied over it", "some text the user copied"},
      {"folder without its trailing slash", base},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Clipboard().SetText(text));
    // The old archive is removed before the hand-over is checked, so every case ends with nothing
    // at its path.
    TempFolder::WriteFile(archive, "an old archive");
    win.CombineSplitSetup(first, archive);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(MouseCursor::IsWait());
  }
  // With the hand-over restored, the same files join normally, which shows each case failed on the
  // clipboard text alone.
  ASSERT_TRUE(Clipboard().SetText(base + "/"));
  win.CombineSplitSetup(first, archive);
  EXPECT_EQ(Joined(), "<1><End>");
}

TEST_F(SplitPayload, UnreadablePieceLeavesNoArchive) {
  fs::create_directories(base + "/Data#2");  // a folder where a piece should be: it cannot be read
  Piece("Data#End", "<End>");
  // The folder is found as piece 2 but cannot be read, so the join stops before the output is
  // committed.
  win.CombineSplitSetup(first, archive);
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(SplitPayload, OutputThatCannotBeCreatedJoinsNothing) {
  // The archive's folder cannot be opened, so the join stops before writing and creates no folder
  // along the way.
  win.CombineSplitSetup(first, sandbox.Tmp() / "no/such/folder/MyApp.zip");
  EXPECT_FALSE(fs::exists(sandbox.Tmp() / "no"));
  EXPECT_FALSE(MouseCursor::IsWait());
}

TEST_F(SplitPayload, DiscIsEjectedAfterEachPieceOnlyFromADisc) {
  HelperBundle helpers;
  const std::string log = sandbox.Tmp() / "ejects.log";
  const std::string tool = sandbox.Tmp() / "eject";
  TempFolder::WriteFile(tool, "#!/bin/sh\necho eject >> '" + log + "'\n");
  ::chmod(tool.c_str(), 0755);
  ::setenv("NERETHIX_EJECT_TOOL", tool.c_str(), 1);
  Piece("Data#2", "<2>");
  Piece("Data#End", "<End>");

  // Without a disc override, the Disc folder is no optical disc, so no eject runs.
  win.CombineSplitSetup(first, archive);
  EXPECT_EQ(TempFolder::ReadFile(log), "") << "a folder on a hard disk is no disc";

  std::vector<std::string> asked;
  Media::ScopedOverride disc([&](const std::string& path) {
    asked.push_back(path);
    return true;
  });
  win.CombineSplitSetup(first, archive);
  ::unsetenv("NERETHIX_EJECT_TOOL");
  // With every folder taken for a disc, one eject follows each of the three pieces, and the disc
  // check is asked about the clipboard's folder.
  EXPECT_EQ(TempFolder::ReadFile(log), "eject\neject\neject\n");
  EXPECT_EQ(asked.front(), base + "/");
  EXPECT_EQ(Joined(), "<1><2><End>");
}

TEST_F(SplitPayload, InMemoryVariantWritesOnlyAfterTheLastPiece) {
  Piece("Data#2", "<2>");
  Piece("Data#End", "<End>");
  TempFolder::WriteFile(archive, "old");
  // CombineSplitSetupX reads every piece into memory and replaces the archive only when the last
  // piece read is Data#End.
  win.CombineSplitSetupX(first, archive);
  EXPECT_EQ(Joined(), "<1><2><End>");

  fs::remove(base + "/Data#End");
  // Without Data#End, the question is answered No, and Quit throws before the archive is touched.
  shown.ExpectQuestion(kQuestion, false);
  EXPECT_THROW(win.CombineSplitSetupX(first, archive), QuitRequest);
  EXPECT_EQ(Joined(), "<1><2><End>") << "untouched until the end";
}

TEST_F(SplitPayload, SourceFolderIsCDFollowsTheFileSystem) {
  EXPECT_FALSE(win.SourceFolderIsCD(base + "/"));
  EXPECT_FALSE(win.SourceFolderIsCD(base + "/missing/"));
  EXPECT_FALSE(win.SourceFolderIsCD(""));
}

}  // namespace
