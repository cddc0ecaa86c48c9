#include "EngineTestSupport.h"
#include "FileTree.h"
#include "LinkSwap.h"
#include "PendingFile.h"
#include "FolderItem.h"
#include "GlobalsNyPaths.h"
#include "TolvStubWindow.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

class Patch : public ::testing::Test {
protected:
  Patch() {
    installed = sandbox.Tmp() / "Apps/MyApp";
    patch = installed + "Patch";
    win.fTargetFolder = patch;
    I("Readme.txt", "old readme");
    I("Lib/Old.txt", "old");
    I("Lib/Old2.txt", "old2");
    I("Lib/Cache/c.bin", "c");
    I("Cache/d.bin", "d");
    I("ab*Delete*c", "double marker");
    I(".hidden-config", "kept");
  }
  void I(const std::string& rel, const std::string& bytes) { TempFolder::WriteFile(installed + "/" + rel, bytes); }
  void P(const std::string& rel, const std::string& bytes) { TempFolder::WriteFile(patch + "/" + rel, bytes); }
  std::string Installed(const std::string& rel) const { return TempFolder::ReadFile(installed + "/" + rel); }
  bool Has(const std::string& rel) const { return fs::exists(fs::symlink_status(installed + "/" + rel)); }

  EngineSandbox sandbox;
  ShownMessages shown;
  TolvStubWindow win;
  std::string installed, patch;
};

TEST_F(Patch, FilesReplaceOrAddAndMarkedItemsAreDeleted) {
  P("Readme.txt", "new readme");
  P("New/deep/added.txt", "added");
  P("Lib/*Delete*Old.txt", "");
  P("Lib/Old2*DELETE*.txt", "");
  P("Lib/*delete*Cache/ignored.txt", "contents of a marked folder are not looked at");
  P("*Delete*Cache/x", "");
  P("a*Delete*b*Delete*c", "");
  fs::create_directories(patch + "/Empty/Deeper");
  win.ApplyInstallationPatch();

  EXPECT_EQ(Installed("Readme.txt"), "new readme");
  EXPECT_EQ(Installed("New/deep/added.txt"), "added");
  EXPECT_FALSE(Has("Lib/Old.txt"));
  EXPECT_FALSE(Has("Lib/Old2.txt"));
  EXPECT_FALSE(Has("Lib/Cache"));
  EXPECT_FALSE(Has("Lib/ignored.txt"));
  EXPECT_FALSE(Has("Cache"));
  EXPECT_FALSE(Has("ab*Delete*c")) << "only the first marker is taken out of the name";
  EXPECT_FALSE(Has("Empty")) << "a folder of the patch without files creates nothing";
  EXPECT_FALSE(fs::exists(patch));
  EXPECT_EQ(win.fTargetFolder, patch);
  EXPECT_FALSE(fs::exists(sandbox.Tmp() / "Apps/.hidden")) << "hiding the patch folder leaves no trace";
}

TEST_F(Patch, DotAndInvisibleFilesAreSkippedMarkedOrNot) {
  P(".DS_Store", "finder");
  P("*Delete*.hidden-config", "");
  P("Lib/secret.txt", "invisible");
  P("Lib/.hidden", "secret.txt\n");  // what makes secret.txt invisible on this platform
  P("Lib/shown.txt", "visible");
  win.ApplyInstallationPatch();
  EXPECT_FALSE(Has(".DS_Store"));
  EXPECT_EQ(Installed(".hidden-config"), "kept");
  EXPECT_FALSE(Has("Lib/secret.txt"));
  EXPECT_FALSE(Has("Lib/.hidden"));
  EXPECT_EQ(Installed("Lib/shown.txt"), "visible");
}

TEST_F(Patch, MarkedNamesThatMatchNothingDoNothing) {
  P("*Delete*Readme.txt/inside", "a marked folder where the installation has a file");
  P("Lib/*Delete*Missing.txt", "");
  win.ApplyInstallationPatch();
  EXPECT_EQ(Installed("Readme.txt"), "old readme");
}

TEST_F(Patch, FailedCopyIsReportedAndTheWalkGoesOn) {
  I("Blocker", "a file where the patch wants a folder");
  P("Blocker/x.txt", "x");
  P("Zed.txt", "after the failure");
  shown.ExpectMessage("Patch Failed: " + installed + "/Blocker/x.txt");
  win.ApplyInstallationPatch();
  EXPECT_EQ(Installed("Zed.txt"), "after the failure");
  EXPECT_FALSE(fs::exists(patch));
}

TEST_F(Patch, MissingPatchFolderIsReportedOnceAndNothingChanges) {
  shown.ExpectMessage("Patch Not Found\n\nPatch folder not created at specified location.");
  win.ApplyInstallationPatch();
  EXPECT_EQ(Installed("Lib/Old.txt"), "old");
}

TEST_F(Patch, LinkInThePatchIsCopiedAsALinkNotWalked) {
  P("Lib/real.txt", "r");
  fs::create_directory_symlink("..", patch + "/Lib/up");
  win.ApplyInstallationPatch();
  EXPECT_TRUE(fs::is_symlink(installed + "/Lib/up"));
  EXPECT_EQ(Installed("Lib/real.txt"), "r");
}

// Links inside the installation: one leading outside is never written or deleted through, one
// leading to a folder inside the installation is followed as before.
TEST_F(Patch, LinksInTheInstallationNeverLeadThePatchOutside) {
  const std::string outside = sandbox.Tmp() / "Users/u/Documents";
  TempFolder::WriteFile(outside + "/Old.txt", "mine");
  TempFolder::WriteFile(outside + "/Cache/keep", "mine too");
  fs::create_directory_symlink(outside, installed + "/Docs");
  fs::create_directories(installed + "/Versions/A");
  fs::create_directory_symlink("A", installed + "/Versions/Current");
  P("Docs/new.txt", "would land outside");
  P("Docs/*Delete*Old.txt", "");
  P("Docs/*Delete*Cache/x", "");
  P("Versions/Current/inside.txt", "inside");
  shown.ExpectMessage("Patch Failed: " + installed + "/Docs/new.txt");
  win.ApplyInstallationPatch();
  EXPECT_FALSE(fs::exists(outside + "/new.txt"));
  EXPECT_EQ(TempFolder::ReadFile(outside + "/Old.txt"), "mine");
  EXPECT_EQ(TempFolder::ReadFile(outside + "/Cache/keep"), "mine too");
  EXPECT_EQ(Installed("Versions/A/inside.txt"), "inside");
  EXPECT_FALSE(fs::exists(patch));
}

TEST_F(Patch, PatchFolderThatCannotBeRemovedIsGivenUpOnAfterABoundedNumberOfTries) {
  P("Readme.txt", "new readme");
  P("Stuck/file", "s");
  if (std::system(("chattr +i '" + patch + "/Stuck/file' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no immutable files here";
  const int64_t before = sandbox.Clock().Now();
  win.ApplyInstallationPatch();
  std::system(("chattr -i '" + patch + "/Stuck/file'").c_str());
  EXPECT_EQ(Installed("Readme.txt"), "new readme");
  EXPECT_TRUE(fs::exists(patch));
  // Five tries, two seconds apart.
  EXPECT_GE(sandbox.Clock().Now() - before, 5 * 120);
  EXPECT_LT(sandbox.Clock().Now() - before, 8 * 120);
}

// Another user's folder and a private one of the user's, both holding what must stay where it is.
struct Outsiders {
  explicit Outsiders(const std::string& home) : outside(home + "/Documents"), privy(home + "/Private") {
    TempFolder::WriteFile(outside + "/Readme.txt", "OUTSIDE readme");
    TempFolder::WriteFile(outside + "/Lib/Old.txt", "OUTSIDE old");
    TempFolder::WriteFile(outside + "/Cache/keep", "OUTSIDE cache");
    TempFolder::WriteFile(privy + "/secret.txt", "SECRET bytes");
    TempFolder::WriteFile(privy + "/Lib/secret.txt", "SECRET bytes too");
    ::chmod(privy.c_str(), 0700);
    before = LinkSwap::Snapshot(outside);
    beforePrivate = LinkSwap::Snapshot(privy);
  }
  // Nothing outside changed, and no byte of it came into the installation (wherever it now stands).
  void ExpectUntouched(const std::string& installed) const {
    EXPECT_EQ(LinkSwap::Snapshot(outside), before);
    EXPECT_EQ(LinkSwap::Snapshot(privy), beforePrivate);
    for (const std::string& at : {installed, installed + ".swapped"}) {
      EXPECT_FALSE(LinkSwap::AnyFileHolds(at, "OUTSIDE")) << at;
      EXPECT_FALSE(LinkSwap::AnyFileHolds(at, "SECRET")) << at;
    }
  }
  std::string outside, privy;
  std::map<std::string, std::string> before, beforePrivate;
};

// Each folder the walk opens, swapped for a link (to another folder, to a private one) between the
// look and the use: nothing outside changes, nothing from outside comes in, and the walk says what
// it could not apply.
TEST_F(Patch, AFolderSwappedForALinkBeforeItIsOpenedLeadsNowhere) {
  struct Case {
    std::string seam;     // the name being opened when the swap happens
    std::string swapped;  // the folder swapped, relative to Apps
    bool toPrivate;
    std::string refused;  // the item the failure names, relative to Apps
  } cases[] = {
      {"MyApp", "MyApp", false, "MyApp"},           {"MyApp", "MyApp", true, "MyApp"},
      {"MyAppPatch", "MyAppPatch", false, "MyApp"}, {"MyAppPatch", "MyAppPatch", true, "MyApp"},
      {"Lib", "MyAppPatch/Lib", false, "MyApp/Lib"}, {"Lib", "MyAppPatch/Lib", true, "MyApp/Lib"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swapped + (c.toPrivate ? " -> private" : " -> outside"));
    shown.ExpectMessage("Patch Failed: " + sandbox.Tmp() / ("Apps/" + c.refused));
    fs::remove_all(sandbox.Tmp() / "Apps");
    fs::remove_all(sandbox.Home());
    I("Readme.txt", "old readme");
    I("Lib/Old.txt", "old");
    I("Cache/d.bin", "d");
    P("Readme.txt", "new readme");
    P("secret.txt", "patched");
    P("Lib/added.txt", "added");
    P("Lib/*Delete*Old.txt", "");
    P("*Delete*Cache/x", "");
    Outsiders out(sandbox.Home());
    const std::string victim = sandbox.Tmp() / ("Apps/" + c.swapped);
    bool swapped = false;
    FileTree::ScopedObserver seam([&](FileTree::Step step, const std::string& rel) {
      if (step == FileTree::Step::kOpening && rel == c.seam && !swapped)
        swapped = LinkSwap::SwapForLink(victim, c.toPrivate ? out.privy : out.outside);
    });
    win.ApplyInstallationPatch();
    EXPECT_TRUE(swapped);
    out.ExpectUntouched(installed);
  }
}

// A thread swaps the installation, the patch folder and a folder of the patch for links, again and
// again, while the patch is applied: nothing outside changes and nothing from outside comes in. A
// swap that meets the walk as it opens one of those folders makes the walk refuse it and say so
// ("Patch Failed: <the installation or an item in it>"), a sound end that the race may or may not
// bring, as is a folder of the patch taken for the link that stood in its place; swaps that begin
// once the walk holds the folders open change nothing of the patch, which is applied whole.
TEST_F(Patch, ASwappingThreadNeverLeadsThePatchOutside) {
  constexpr int kFiles = 300;
  const auto writePatch = [this] {
    for (int i = 0; i < kFiles; ++i) {
      P("Lib/file" + std::to_string(i) + ".txt", "patched " + std::to_string(i));
      P("file" + std::to_string(i) + ".txt", "patched " + std::to_string(i));
      P("Lib/*Delete*Old" + std::to_string(i) + ".txt", "");
    }
  };
  const auto patchedWhole = [this] {
    for (int i = 0; i < kFiles; ++i) {
      const std::string bytes = "patched " + std::to_string(i);
      if (Installed("Lib/file" + std::to_string(i) + ".txt") != bytes || Installed("file" + std::to_string(i) + ".txt") != bytes)
        return false;
    }
    return true;
  };
  Outsiders out(sandbox.Home());
  for (int i = 0; i < kFiles; ++i) TempFolder::WriteFile(out.outside + "/Lib/Old" + std::to_string(i) + ".txt", "OUTSIDE");
  out.before = LinkSwap::Snapshot(out.outside);
  shown.driver.AnswerAlways("MsgBox", "OK");

  struct Round {
    const char* name;
    bool fromTheStart;
  } rounds[] = {{"swaps from the start", true}, {"swaps from the start", true}, {"swaps from the start", true},
                {"swaps once the folders are open", false}};
  int whole = 0;
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.name);
    fs::remove_all(installed);
    fs::remove_all(patch);
    I("Readme.txt", "old readme");
    for (int i = 0; i < kFiles; i += 10) I("Lib/Old" + std::to_string(i) + ".txt", "old");
    writePatch();
    const size_t seenBefore = shown.driver.SeenWindows().size();
    bool begun = false;
    {
      LinkSwap::SwappingThread swapper({{installed, out.outside}, {patch, out.privy}, {patch + "/Lib", out.privy}},
                                       LinkSwap::SwappingThread::Begin::kHeld);
      // The swaps begin at a step of the walk, which waits for the first of them: they meet the
      // patch on any machine, however fast. From the start: as the walk opens its first folder.
      // Once the folders are open: as it makes its first copy of a top-level file, the folder Lib
      // (first in byte order) done.
      const auto begin = [&] {
        begun = true;
        swapper.Start();
        swapper.WaitForASwap();
      };
      FileTree::ScopedObserver opening([&](FileTree::Step step, const std::string&) {
        if (round.fromTheStart && !begun && step == FileTree::Step::kOpening) begin();
      });
      int copies = 0;
      PendingFile::ScopedWatch copying([&](bool made, const std::string&) {
        if (!round.fromTheStart && made && ++copies == kFiles + 1) begin();
      });
      win.ApplyInstallationPatch();
    }  // every folder back under its name
    EXPECT_TRUE(begun);
    const auto& seen = shown.driver.SeenWindows();
    for (size_t i = seenBefore; i < seen.size(); ++i)
      EXPECT_TRUE(seen[i].text == "Patch Failed: " + installed || seen[i].text.rfind("Patch Failed: " + installed + "/", 0) == 0)
          << seen[i].window << ": " << seen[i].text;
    const bool failed = seen.size() > seenBefore;
    if (!round.fromTheStart) {
      EXPECT_FALSE(failed);
    }
    // The patch's Lib looked at while a link stood in its place is what the patch held then: laid
    // over the installation as a link, never walked.
    const bool libWasALink = fs::is_symlink(installed + "/Lib");
    if (libWasALink) {
      EXPECT_TRUE(round.fromTheStart);
      EXPECT_EQ(fs::read_symlink(installed + "/Lib"), out.privy);
    }
    if (!failed && !libWasALink) {
      EXPECT_TRUE(patchedWhole());
      EXPECT_FALSE(Has("Lib/Old0.txt"));
      ++whole;
    }
    out.ExpectUntouched(installed);
  }
  EXPECT_GE(whole, 1) << "a swap stopped every patch";
}

}  // namespace
