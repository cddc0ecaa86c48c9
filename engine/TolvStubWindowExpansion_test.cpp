/*
 * Drives ExpandFolder end to end against a sandboxed bundle, then checks the files on disk, the
 * messages and dialogs shown, and the items launched. The Expansion fixture builds a bundle whose
 * payload unpacks into MyApp, with the Applications folder as the base. Each test adjusts the
 * builder, queues the dialogs and messages it expects through the shown-messages driver, and calls
 * Run. Launch requests are recorded through a scoped override. A few tests call ZipFileWaitTicks,
 * CopyPayloadUnscrambled or ZipFileDelete directly, without a bundle.
 */
#include "BundleBuilder.h"
#include "StagedInstall.h"
#include "Clipboard.h"
#include "EngineTestSupport.h"
#include "FileTree.h"
#include "FolderDialogAnswers.h"
#include "Launcher.h"
#include "PlatformSettings.h"
#include "Quit.h"
#include "QuitRecorder.h"
#include "TolvStubWindow.h"
#include "Random.h"
#include "SpecialFolder.h"
#include "ViewConstGlobals.h"
#include "ViewConstScrambler.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

// The built-in failure caption: what MsgBox(Caption(kInstallationFailed)) shows when the bundle
// sets no label of its own.
const std::string kFailed = "Installation Failed";
// What ShowInstallinProgress leaves in the message label; runs that stop before PrepareTarget
// succeeds must not show it.
const std::string kInProgress = "Install in Progress...";

class Expansion : public ::testing::Test {
protected:
  // The bundle sits in Tmp/Disc, which is where the folder dialog is expected to open. apps is the
  // base ChooseBaseFolder yields here because the application-folder setting is on.
  Expansion() : bundle(sandbox.Tmp() / "Disc") {
    apps = sandbox.Root() + "/Applications";
    bundle.SetTargetFolder("MyApp").SetApplicationFolder(true);
    // The tool entry carries mode 0755 so the first test can check that the owner's execute bit
    // survives the expansion.
    bundle.SetPayload({{"MyApp/readme.txt", "new readme"}, {"MyApp/bin/tool", "#!/bin/sh\n", false, 0755}});
  }

  // Writes the bundle, makes it the running one, reads its settings and runs the expansion.
  void Run() { Run(win); }
  // Takes the window as a parameter so a loop can give each case a fresh TolvStubWindow. An ASSERT
  // failure here leaves only this helper, not the calling test.
  void Run(TolvStubWindow& w) {
    bundle.Write();
    // Kept in a local for the whole expansion; the bundle is only guaranteed to be the running one
    // while it lives.
    auto running = bundle.MakeRunning();
    ASSERT_TRUE(w.ReadData());
    w.ExpandFolder();
    // Waited on before any check, since several tests assert that no staged or set-aside folder is
    // left in Applications.
    StagedInstall::WaitForFinishing();
  }
  std::string Read(const std::string& path) const { return TempFolder::ReadFile(path); }

  EngineSandbox sandbox;
  ShownMessages shown;
  BundleBuilder bundle;
  TolvStubWindow win;
  std::string apps;
  std::vector<std::string> launched;
  // Every request's item is appended and reported as launched, so a test can count launches; an
  // item opened twice appears twice.
  Launcher::ScopedOverride launches{[this](const Launcher::LaunchRequest& r) {
    launched.push_back(r.item);
    return true;
  }};
};

TEST_F(Expansion, InstallsIntoTheApplicationsFolder) {
  Run();
  // ChooseBaseFolder adds the trailing slash, and ExpandFolder appends the name to it.
  EXPECT_EQ(win.fTargetFolder, apps + "/MyApp");
  EXPECT_EQ(Read(apps + "/MyApp/readme.txt"), "new readme");
  EXPECT_EQ(fs::status(apps + "/MyApp/bin/tool").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The run wrote MyApp.zip itself, so ZipFileDelete removed it after the commit.
  EXPECT_FALSE(fs::exists(apps + "/MyApp.zip"));
  EXPECT_FALSE(win.InfoBtn->Visible());
  EXPECT_TRUE(win.ProgressBar1->Visible());
  // ZipFileProcess sets the bar to its maximum only when the expansion succeeded.
  EXPECT_EQ(win.ProgressBar1->Value(), win.ProgressBar1->Maximum());
  // 30 is ZipFileWaitTicks for an archive under 3000000 bytes on a system whose minor version is
  // not 13, as the size table below shows.
  EXPECT_EQ(win.ProgressBar1->Maximum(), 30);
  EXPECT_EQ(win.MessageLabel->Text(), kInProgress);
  EXPECT_TRUE(launched.empty()) << "nothing to open without an after-install item";
}

TEST_F(Expansion, InstallsIntoTheChosenFolder) {
  bundle.SetApplicationFolder(false);
  const std::string chosen = sandbox.Tmp() / "Users/u/Apps";
  fs::create_directories(chosen);
  // SelectTargetFolder is given the installer's path, so the dialog starts in Disc.
  shown.driver.Expect("SelectFolderDialog")
      .Check([&](QWidget* w) {
        // It opens in the folder that holds the installer.
        EXPECT_EQ(static_cast<QFileDialog*>(w)->directory().absolutePath().toStdString(), sandbox.Tmp() / "Disc");
      })
      .Do(PickFolder(chosen));
  Run();
  EXPECT_EQ(win.fTargetFolder, chosen + "/MyApp");
  EXPECT_EQ(Read(chosen + "/MyApp/readme.txt"), "new readme");
  EXPECT_FALSE(fs::exists(chosen + "/MyApp.zip"));
}

// The user clicks or types a folder whose name holds quotes, shell syntax, a newline or a leading
// "-": the installation lands in that folder, and nothing of the name runs as a command.
TEST_F(Expansion, InstallsIntoAChosenFolderWhateverItsNameHolds) {
  bundle.SetApplicationFolder(false);
  struct Case {
    std::string name;
    bool typed;
  } cases[] = {
      {"a\"b$(x)\"c", false}, {"a\"b$(x)\"c", true},   {"$(touch ran)`touch ran`", true},
      {"-rf \"x\" $HOME", true}, {"new\nline \"$(touch ran)\"", false},
  };
  // Any name run by a shell would create this file through touch, either here or in some other
  // folder the scan below covers.
  const std::string ran = fs::current_path() / "ran";
  for (const Case& c : cases) {
    SCOPED_TRACE((c.typed ? "typed '" : "clicked '") + c.name + "'");
    const std::string chosen = sandbox.Tmp() / ("Users/" + c.name);
    fs::create_directories(chosen);
    shown.driver.Expect("SelectFolderDialog").Do(c.typed ? TypeFolder(chosen) : ClickFolder(chosen));
    // A fresh window per case: Run leaves fTargetFolder and the other settings of the previous
    // case behind.
    TolvStubWindow w;
    Run(w);
    EXPECT_EQ(w.fTargetFolder, chosen + "/MyApp");
    EXPECT_EQ(Read(chosen + "/MyApp/readme.txt"), "new readme");
    EXPECT_FALSE(fs::exists(chosen + "/MyApp.zip"));
    // Covers the whole temporary tree, since a command could have run in any folder the installer
    // changed into.
    for (const auto& item : fs::recursive_directory_iterator(sandbox.Tmp().Path()))
      EXPECT_NE(item.path().filename(), "ran") << item.path();
    EXPECT_FALSE(fs::exists(ran));
  }
  // Nothing beside the chosen folders: no folder named after a piece of a name.
  std::set<std::string> names, made;
  for (const Case& c : cases) names.insert(c.name);
  for (const auto& item : fs::directory_iterator(sandbox.Tmp() / "Users")) made.insert(item.path().filename());
  // Only the five chosen folders exist under Users, so no name was split at a quote, a space or a
  // newline into extra folders.
  EXPECT_EQ(made, names);
}

// PreInstallCopy runs before the folder is chosen, so the pre-install delete takes effect. The
// post-install createfolder never runs, because ChooseBaseFolder returned "" and ExpandFolder
// ended there.
TEST_F(Expansion, CancelledFolderChoiceEndsAfterThePreInstallCommands) {
  bundle.SetApplicationFolder(false);
  TempFolder::WriteFile(sandbox.Tmp() / "old.txt", "o");
  bundle.SetPostCopy("preinstalldelete=" + sandbox.Tmp() / "old.txt" + "|createfolder=" + sandbox.Tmp() / "post");
  shown.driver.Expect("SelectFolderDialog").Do(CancelFolderDialog());
  Run();
  EXPECT_EQ(win.fTargetFolder, "");
  EXPECT_FALSE(fs::exists(sandbox.Tmp() / "old.txt"));
  EXPECT_FALSE(fs::exists(sandbox.Tmp() / "post"));
  // ShowInstallinProgress comes only after PrepareTarget, which a cancelled choice never reaches.
  EXPECT_NE(win.MessageLabel->Text(), kInProgress);
}

TEST_F(Expansion, RelaunchedInstallerReturnsWithTheBareName) {
  // Pieces in Disc make RelocateInstaller start a copy from the temporary folder and return true;
  // this run then ends with the target untouched.
  bundle.SetSplitPayload({{"MyApp/readme.txt", "new readme"}}, {sandbox.Tmp() / "Disc"});
  // A seeded generator is installed just for this run and removed right after it, so no other test
  // shares it.
  ViewConst::gRandom = std::make_unique<Random>(7);
  Run();
  ViewConst::gRandom.reset();
  // The bare name read from the bundle: the base folder is added only after RelocateInstaller
  // declines.
  EXPECT_EQ(win.fTargetFolder, "MyApp");
  EXPECT_FALSE(fs::exists(apps + "/MyApp"));
  ASSERT_EQ(launched.size(), 1u);  // the copy in the temporary folder
  EXPECT_EQ(fs::path(launched[0]).filename(), "Setup.app");
}

// A file at the archive's name that is not this run's (the user's, or one no start could prove a
// killed run's) stays as it is; the installation goes on without the copy.
TEST_F(Expansion, ExistingFolderIsReplacedWithoutAQuestionWhenThePromptIsOff) {
  TempFolder::WriteFile(apps + "/MyApp/stale.txt", "from the old version");
  // The archive name is not free, so ExpandPayload starts no copy and expands straight from Data2.
  // taken stays true, so the skipped copy only writes a debug line, and ourArchive stays "".
  TempFolder::WriteFile(apps + "/MyApp.zip", "a file at the archive's name");
  Run();
  EXPECT_FALSE(fs::exists(apps + "/MyApp/stale.txt"));
  EXPECT_EQ(Read(apps + "/MyApp/readme.txt"), "new readme");
  // ZipFileDelete only gets this run's archive, which is "" here, so the user's file stays byte
  // for byte.
  EXPECT_EQ(Read(apps + "/MyApp.zip"), "a file at the archive's name");
}

TEST_F(Expansion, ReplacePromptShowsTheCustomCaptionsAndCancelTouchesNothing) {
  TempFolder::WriteFile(apps + "/MyApp/stale.txt", "from the old version");
  bundle.SetPromptToReplace(true);
  // Labels 10, 11 and 12 are expected as the dialog's title and first two lines, and 3 and 4 on
  // Cancel and OK.
  bundle.SetLabel(10, "Ersetzen").SetLabel(11, "Ordner existiert.").SetLabel(12, "Löschen?");
  bundle.SetLabel(3, "Abbrechen").SetLabel(4, "Weiter");
  shown.driver.Expect("YesNoDialog")
      .Title("Ersetzen")
      .Text("ConfirmLabel1", "Ordner existiert.")
      .Text("ConfirmLabel2", "Löschen?")
      .Text("ConfirmLabel3", apps + "/MyApp")
      .Text("CancelBtn", "Abbrechen")
      .Text("OKBtn", "Weiter")
      .Press("CancelBtn");
  // Cancel makes PrepareTarget return false before SetAside, and ExpandFolder returns without a
  // message.
  Run();
  EXPECT_EQ(Read(apps + "/MyApp/stale.txt"), "from the old version");
  EXPECT_FALSE(fs::exists(apps + "/MyApp/readme.txt"));
  EXPECT_FALSE(fs::exists(apps + "/MyApp.zip"));
  // fTargetFolder was set to base plus name before PrepareTarget, and the cancel branch does not
  // clear it.
  EXPECT_EQ(win.fTargetFolder, apps + "/MyApp");
}

TEST_F(Expansion, ReplacePromptWithBuiltInTextsAndOKReplaces) {
  TempFolder::WriteFile(apps + "/MyApp/stale.txt", "from the old version");
  bundle.SetPromptToReplace(true);
  // Without labels, Caption falls back to the texts the dialog already holds, which are expected
  // here.
  shown.driver.Expect("YesNoDialog")
      .Title("Confirmation")
      .Text("ConfirmLabel1", "Destination folder already exists.")
      .Text("ConfirmLabel2", "Delete folder to continue?")
      .Text("CancelBtn", "Cancel")
      .Text("OKBtn", "OK")
      .Press("OKBtn");
  Run();
  EXPECT_FALSE(fs::exists(apps + "/MyApp/stale.txt"));
  EXPECT_EQ(Read(apps + "/MyApp/readme.txt"), "new readme");
}

// An immutable folder can be neither moved aside nor emptied.
TEST_F(Expansion, OldFolderThatCanBeNeitherSetAsideNorDeletedAbortsAfterBothWaits) {
  TempFolder::WriteFile(apps + "/MyApp/stuck", "s");
  // chattr needs a file system and rights that allow it, so the test skips rather than fails where
  // the flag cannot be set.
  if (std::system(("chattr +i '" + apps + "/MyApp' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no immutable files here";
  shown.ExpectMessage(
      "Install Aborted\n\nUnable to delete existing installed folder.  Reboot the computer and try again or "
      "manually delete the previously installed application folder.");
  // The sandbox clock counts 60 per second, as the test's own messages state for both waits.
  const int64_t before = sandbox.Clock().Now();
  Run();
  // The flag is cleared right after the run so the file can be read and the sandbox removed.
  std::system(("chattr -i '" + apps + "/MyApp'").c_str());
  EXPECT_EQ(Read(apps + "/MyApp/stuck"), "s");
  // The immutable MyApp is the only entry: the staging folder did not outlive the aborted run.
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1) << "no staging left";
  EXPECT_GE(sandbox.Clock().Now() - before, 4 * 60) << "one second, then three more";
  EXPECT_FALSE(fs::exists(apps + "/MyApp.zip"));
}

// The old installation holds an item that cannot go (another file system mounted inside) under a
// name of 240 bytes: it is set aside like any other, the new installation lands, and what cannot be
// removed of the earlier one stays in sight beside it; nothing left behind gained a right.
TEST_F(Expansion, OldFolderHoldingAMountIsReplacedAndWhatCannotGoStaysInSight) {
  // " (earlier)" adds 10 bytes, giving a 250-byte name for the set-aside folder.
  const std::string name(240, 'A');
  const std::string app = apps + "/" + name;
  bundle.SetTargetFolder(name).SetPayload({{name + "/readme.txt", "new readme"}});
  TempFolder::WriteFile(app + "/a/old.txt", "a");
  TempFolder::WriteFile(app + "/z/old.txt", "z");
  fs::create_directories(app + "/m/mnt");
  // Exact starting modes, so the checks afterwards show that no right was added on the way out.
  for (const std::string& p : {app, app + "/m"}) fs::permissions(p, fs::perms::owner_all);
  // Mounting needs privileges, and the test is skipped without them. Mode 0700 matches owner_all,
  // which is checked on the mount point afterwards.
  if (::mount("nxexpansion", (app + "/m/mnt").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0)
    GTEST_SKIP() << "no right to mount here";
  TempFolder::WriteFile(app + "/m/mnt/held", "h");
  Run();
  const std::string kept = app + " (earlier)";
  EXPECT_EQ(Read(app + "/readme.txt"), "new readme");
  EXPECT_EQ(Read(kept + "/m/mnt/held"), "h");
  // Everything that can be removed from the earlier installation is removed; only the mounted part
  // stays.
  EXPECT_FALSE(fs::exists(kept + "/a"));
  EXPECT_FALSE(fs::exists(kept + "/z"));
  EXPECT_EQ(TempFolder::Names(apps), (std::vector<std::string>{name, name + " (earlier)"}));
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(kept + "/m").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(kept + "/m/mnt").permissions(), fs::perms::owner_all);
  ::umount2((kept + "/m/mnt").c_str(), MNT_DETACH);
}

// The swap of the attack: right after the deletion looked at a folder of the old installation,
// someone renames it away and puts a link to their victim's folder in its place.
TEST_F(Expansion, AFolderSwappedForALinkDuringTheReplaceIsNeverEntered) {
  const std::string victim = sandbox.Tmp() / "Users/u/Documents";
  for (int i = 0; i < 100; ++i) TempFolder::WriteFile(victim + "/file" + std::to_string(i), "mine");
  fs::permissions(victim, fs::perms::owner_all);
  for (int i = 0; i < 20; ++i) TempFolder::WriteFile(apps + "/MyApp/Resources/r" + std::to_string(i), "old");
  bundle.SetPromptToReplace(true);
  shown.driver.Expect("YesNoDialog").Press("OKBtn");
  int swaps = 0;
  // The earlier installation is removed under the name that means it goes, which it takes from the
  // hidden name it was set aside to.
  FileTree::ScopedObserver swap([&](FileTree::Step step, const std::string& rel) {
    if (step != FileTree::Step::kLooked || rel != "Resources") return;
    for (const auto& e : fs::directory_iterator(apps)) {
      // rfind at position 0 is a prefix test: only hidden set-aside folders are swapped.
      if (e.path().filename().string().rfind(".nxgone-", 0) != 0) continue;
      fs::rename(e.path() / "Resources", sandbox.Tmp() / "aside");
      fs::create_directory_symlink(victim, e.path() / "Resources");
      ++swaps;
    }
  });
  Run();
  // Exactly one swap proves the observer fired at the moment under test and not for another
  // folder.
  EXPECT_EQ(swaps, 1);
  int left = 0;
  // Counts files that still hold their content: all 100 must be untouched, so the link was never
  // followed into the folder.
  for (const auto& e : fs::directory_iterator(victim)) left += TempFolder::ReadFile(e.path().string()) == "mine";
  EXPECT_EQ(left, 100);
  EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_all);
  EXPECT_EQ(Read(apps + "/MyApp/readme.txt"), "new readme");
  // The link was removed as a link, and the new payload has no Resources folder of its own.
  EXPECT_FALSE(fs::exists(apps + "/MyApp/Resources"));
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1) << "nothing set aside is left";
}

// Links inside the old installation go as links: the folder and file they point to stay exactly.
TEST_F(Expansion, ReplacingNeverFollowsALinkInTheOldFolder) {
  const std::string outside = sandbox.Tmp() / "Users/u/Documents";
  TempFolder::WriteFile(outside + "/letter.txt", "mine");
  // Exact modes, so the checks after the run can show that removing the links changed no right on
  // their targets.
  fs::permissions(outside + "/letter.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(outside, fs::perms::owner_all);
  TempFolder::WriteFile(apps + "/MyApp/stale.txt", "s");
  fs::create_directories(apps + "/MyApp/lib");
  fs::create_directory_symlink(outside, apps + "/MyApp/lib/docs");
  fs::create_symlink(outside + "/letter.txt", apps + "/MyApp/letter");
  Run();
  EXPECT_EQ(Read(apps + "/MyApp/readme.txt"), "new readme");
  // The whole lib folder is gone, the directory link inside it included, while its target keeps
  // its letter and modes.
  EXPECT_FALSE(fs::exists(apps + "/MyApp/lib"));
  EXPECT_EQ(Read(outside + "/letter.txt"), "mine");
  EXPECT_EQ(fs::status(outside + "/letter.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(outside).permissions(), fs::perms::owner_all);
}

TEST_F(Expansion, PatchModeExpandsBesideTheInstallationAndAppliesThePatch) {
  bundle.SetInstallationPatch(true);
  // The payload unpacks into MyAppPatch. The *Delete*old.txt entry is expected to remove old.txt
  // from the installation.
  bundle.SetPayload({{"MyAppPatch/readme.txt", "patched"}, {"MyAppPatch/*Delete*old.txt", ""}});
  TempFolder::WriteFile(apps + "/MyApp/readme.txt", "installed");
  TempFolder::WriteFile(apps + "/MyApp/old.txt", "old");
  // A patch folder left by an earlier run is deleted in PrepareTarget before expanding, so its
  // file never reaches MyApp.
  TempFolder::WriteFile(apps + "/MyAppPatch/leftover.txt", "from an earlier patch");
  Run();
  // PrepareTarget appends "Patch" to the target once it has found the installation it patches.
  EXPECT_EQ(win.fTargetFolder, apps + "/MyAppPatch");
  EXPECT_EQ(Read(apps + "/MyApp/readme.txt"), "patched");
  EXPECT_FALSE(fs::exists(apps + "/MyApp/old.txt"));
  EXPECT_FALSE(fs::exists(apps + "/MyApp/leftover.txt"));
  // ApplyInstallationPatch moves the patch into MyApp, leaving neither the patch folder nor an
  // archive behind.
  EXPECT_FALSE(fs::exists(apps + "/MyAppPatch"));
  EXPECT_FALSE(fs::exists(apps + "/MyApp.zip"));
}

TEST_F(Expansion, PatchModeWithoutAnInstallationShowsTheCustomMessage) {
  // Label 18 is expected in place of the patch-failure caption.
  bundle.SetInstallationPatch(true).SetLabel(18, "Nichts zu flicken");
  shown.ExpectMessage("Nichts zu flicken");
  Run();
  // PrepareTarget fails before it appends "Patch", so the target keeps the base-plus-name form.
  EXPECT_EQ(win.fTargetFolder, apps + "/MyApp");
  // StagedInstall was built with creation off for a patch, so nothing was made in Applications.
  EXPECT_TRUE(fs::is_empty(apps));
}

TEST_F(Expansion, PiecesArePreferredOverData2) {
  // Pieces are joined by the relaunched copy, which runs from a numbered temporary folder.
  bundle = BundleBuilder(SpecialFolder::Temporary()->NativePath() + "/4821");
  bundle.SetTargetFolder("MyApp").SetApplicationFolder(true);
  fs::create_directories(sandbox.Tmp() / "Disc2");
  bundle.SetSplitPayload({{"MyApp/readme.txt", "from the pieces"}}, {sandbox.Tmp() / "Disc2"});
  // Data2 is present too, but ExpandPayload looks for the first piece before it ever opens Data2.
  bundle.AddResource("Data2", ScrambleBytes(MakeZip({{"MyApp/readme.txt", "from Data2"}})));
  // The hand-over is the folder holding the later pieces, with a trailing slash.
  Clipboard().SetText(sandbox.Tmp() / "Disc2/");
  Run();
  EXPECT_EQ(Read(apps + "/MyApp/readme.txt"), "from the pieces");
  EXPECT_FALSE(fs::exists(apps + "/MyApp.zip"));
}

// The relaunched copy without a usable hand-over says so before anything is changed: no pre-install
// command, no folder deleted, no question for a disc it could never find.
TEST_F(Expansion, RelaunchedCopyWithoutAUsableHandOverFailsBeforeTouchingAnything) {
  // An empty hand-over, a relative folder and a folder that does not exist must each count as
  // unusable.
  for (const std::string& handOver : std::vector<std::string>{"", "Disc2/", sandbox.Tmp() / "gone/"}) {
    SCOPED_TRACE("hand-over \"" + handOver + "\"");
    // Rebuilt each pass so every case starts from the same bundle in the numbered temporary
    // folder.
    bundle = BundleBuilder(SpecialFolder::Temporary()->NativePath() + "/4821");
    bundle.SetTargetFolder("MyApp").SetApplicationFolder(true);
    bundle.SetSplitPayload({{"MyApp/readme.txt", "from the pieces"}}, {sandbox.Tmp() / "Disc2"});
    bundle.SetPostCopy("preinstalldelete=" + sandbox.Tmp() / "pre.txt");
    TempFolder::WriteFile(sandbox.Tmp() / "pre.txt", "p");
    TempFolder::WriteFile(apps + "/MyApp/old.txt", "old installation");
    ASSERT_TRUE(Clipboard().SetText(handOver));
    shown.ExpectMessage(kFailed);
    Run();
    EXPECT_FALSE(win.fPayloadInstalled);
    EXPECT_EQ(Read(sandbox.Tmp() / "pre.txt"), "p");
    EXPECT_EQ(Read(apps + "/MyApp/old.txt"), "old installation");
    EXPECT_FALSE(fs::exists(apps + "/MyApp.zip"));
    EXPECT_TRUE(launched.empty());
  }
}

TEST_F(Expansion, MissingPayloadFailsAfterThePreInstallCommandsAndRunsNothingElse) {
  // Without Data2 or pieces, ExpandPayload returns false, and the commit, the post-install
  // commands and the launches are all skipped.
  bundle.ClearPayload().SetExecuteAfterName("after.sh").AddResource("after.sh", "#!/bin/sh\n", true);
  bundle.SetPostCopy("preinstalldelete=" + sandbox.Tmp() / "pre.txt" + "|createfolder=" + sandbox.Tmp() / "post");
  TempFolder::WriteFile(sandbox.Tmp() / "pre.txt", "p");
  shown.ExpectMessage(kFailed);
  Run();
  // Pre-install commands run before anything checks the payload, so pre.txt is already gone when
  // the failure shows.
  EXPECT_FALSE(fs::exists(sandbox.Tmp() / "pre.txt"));
  EXPECT_FALSE(fs::exists(sandbox.Tmp() / "post"));
  EXPECT_TRUE(launched.empty());
  EXPECT_FALSE(fs::exists(apps + "/MyApp.zip"));
}

TEST_F(Expansion, QuitDuringTheExpansionStopsItAndLeavesNoArchiveNorHalfFiles) {
  ZipEntries entries;
  std::mt19937 gen(5);
  for (int i = 0; i < 600; ++i) {
    // 600 entries of 40000 random bytes each do not compress well, so the expansion lasts long
    // enough for the quit to arrive midway.
    std::string content(40000, '\0');
    for (auto& c : content) c = static_cast<char>(gen());
    entries.push_back({"MyApp/f" + std::to_string(i), content});
  }
  bundle.SetPayload(entries).SetPostCopy("createfolder=" + sandbox.Tmp() / "post");
  QuitRecorder quit;
  // The user quits as soon as the wait lets events in.
  QTimer::singleShot(0, [] { QuitGuard::Run([] { Quit(0); }); });
  QuitGuard::Run([&] { Run(); });
  EXPECT_EQ(quit.Code(), std::optional<int>(0));
  EXPECT_FALSE(fs::exists(apps + "/MyApp.zip"));
  EXPECT_FALSE(fs::exists(sandbox.Tmp() / "post"));
  // Whatever stands under its final name is whole; nothing is left under a temporary one.
  size_t whole = 0;
  std::error_code ec;
  for (const auto& item : fs::recursive_directory_iterator(apps, ec)) {
    const std::string name = item.path().filename().string();
    // No file under a temporary .nxpart name is left behind by the stopped expansion.
    EXPECT_EQ(name.find(".nxpart"), std::string::npos) << name;
    // Only payload files, named f followed by their index, are compared with what was written into
    // the zip.
    if (!item.is_regular_file() || name[0] != 'f') continue;
    const size_t index = std::stoul(name.substr(1));
    EXPECT_EQ(Read(item.path()), entries[index].content) << name;
    ++whole;
  }
  // Fewer than all files arrived, so the quit really cut the expansion short.
  EXPECT_LT(whole, entries.size());
}

TEST_F(Expansion, DamagedArchiveFailsWithCaption13AndRunsNothingAfterIt) {
  std::string zip = MakeZip({{"MyApp/a.bin", std::string(200000, 'x')}, {"MyApp/b.txt", "b"}});
  // Cutting 40 bytes off the end damages the archive, so the expansion reports failure and Commit
  // is never reached.
  bundle.SetPayloadZip(zip.substr(0, zip.size() - 40));
  bundle.SetLabel(13, "Fehlgeschlagen").SetExecuteAfterName("after.sh").AddResource("after.sh", "#!/bin/sh\n", true);
  bundle.SetPostCopy("createfolder=" + sandbox.Tmp() / "post");
  shown.ExpectMessage("Fehlgeschlagen");
  Run();
  EXPECT_FALSE(fs::exists(apps + "/MyApp.zip"));
  EXPECT_FALSE(fs::exists(sandbox.Tmp() / "post"));
  EXPECT_TRUE(launched.empty());
}

TEST_F(Expansion, ArchiveThatTriesToLeaveTheFolderFails) {
  // The entry's path climbs out of the folder it is expanded into, so the expansion must fail as a
  // whole.
  bundle.SetPayload({{"MyApp/ok.txt", "ok"}, {"../escaped.txt", "owned"}});
  shown.ExpectMessage(kFailed);
  Run();
  // Looked for at the sandbox root, one level above the Applications folder.
  EXPECT_FALSE(fs::exists(sandbox.Root() + "/escaped.txt"));
  EXPECT_FALSE(fs::exists(apps + "/MyApp.zip"));
}

struct BadName {
  // Only used as the suffix of the generated test name.
  const char* name;
  std::string folder;
};

class UnsafeFolderNames : public Expansion, public ::testing::WithParamInterface<BadName> {};

// SafeFolderName runs before PreInstallCopy, so a refused name leaves pre.txt and every other
// application untouched.
TEST_P(UnsafeFolderNames, AreRefusedBeforeAnythingIsDeletedOrCopied) {
  bundle.SetTargetFolder(GetParam().folder);
  bundle.SetPostCopy("preinstalldelete=" + sandbox.Tmp() / "pre.txt");
  TempFolder::WriteFile(sandbox.Tmp() / "pre.txt", "p");
  TempFolder::WriteFile(apps + "/Other/keep.txt", "another application");
  shown.ExpectMessage(kFailed);
  Run();
  EXPECT_EQ(win.fTargetFolder, "");
  EXPECT_EQ(Read(apps + "/Other/keep.txt"), "another application");
  EXPECT_TRUE(fs::exists(sandbox.Tmp() / "pre.txt"));
  EXPECT_NE(win.MessageLabel->Text(), kInProgress);
}

INSTANTIATE_TEST_SUITE_P(Names, UnsafeFolderNames,
                         ::testing::Values(BadName{"Empty", ""}, BadName{"Dot", "."}, BadName{"DotDot", ".."},
                                           BadName{"Slash", "Other/.."}, BadName{"Up", "../Library"}),
                         [](const auto& info) { return std::string(info.param.name); });

// PayloadPathsOfBundle resolves after.sh among the resources. ZipFileDelete opens it once, and
// FinishInstallation opens it again because SpecialPath does not replace it.
TEST_F(Expansion, PlainAfterInstallItemIsOpenedTwice) {
  bundle.SetExecuteAfterName("after.sh").AddResource("after.sh", "#!/bin/sh\n", true);
  Run();
  const std::string item = bundle.ResourcesPath() + "/after.sh";
  EXPECT_EQ(launched, (std::vector<std::string>{item, item}));
}

// The InstallFolder prefix makes SpecialPath rewrite fExecuteAfterName to a path inside the
// installation. Only that item is launched, and only once.
TEST_F(Expansion, PrefixedAfterInstallItemIsOpenedOnceResolved) {
  bundle.SetExecuteAfterName("InstallFolder/bin/tool");
  Run();
  EXPECT_EQ(win.fExecuteAfterName, apps + "/MyApp/bin/tool");
  EXPECT_EQ(launched, std::vector<std::string>{apps + "/MyApp/bin/tool"});
}

TEST_F(Expansion, PostInstallCommandsSeeTheInstalledFolder) {
  // The source name is relative and is expected to be read from the installed MyApp folder.
  bundle.SetPostCopy("readme.txt=" + sandbox.Home() + "/copied.txt");
  Run();
  EXPECT_EQ(Read(sandbox.Home() + "/copied.txt"), "new readme");
}

TEST(ZipFileWait, TicksFollowTheSizeTable) {
  struct Row {
    int64_t length;
    bool minor13;
    int64_t ticks;
  };
  // Worked rows: minor version 13 doubles the result (0 bytes gives 30 or 60). One byte over
  // 30000000 or 300000000 drops the value to about half (330 to 165, 1515 to 757).
  for (const Row& r : std::vector<Row>{{0, false, 30},
                                       {0, true, 60},
                                       {2999999, false, 30},
                                       {3000000, false, 60},
                                       {30000000, false, 330},
                                       {30000001, false, 165},
                                       {300000000, false, 1515},
                                       {300000001, false, 757},
                                       {300000001, true, 1515},
                                       {1000000000, false, 2505}}) {
    EXPECT_EQ(TolvStubWindow::ZipFileWaitTicks(r.length, r.minor13), r.ticks) << r.length << " " << r.minor13;
  }
}

TEST_F(Expansion, ProgressBarScaleDoublesOnMinorVersion13) {
  // Gestalt then reports 13 for sys2, so ZipFileProcess scales the bar with the minor13 row.
  PlatformSettings::SetSystemVersion(10, 13);
  Run();
  EXPECT_EQ(win.ProgressBar1->Maximum(), 60);
}

TEST_F(Expansion, CopyUnscramblesTheWholePayloadAcrossBufferBoundaries) {
  std::mt19937 rng(11);
  // 3145735 bytes, seven past 3 MiB, so the pass ends on a partial block after many full ones.
  std::string plain((3 << 20) + 7, '\0');
  for (auto& c : plain) c = static_cast<char>(rng());
  TempFolder::WriteFile(sandbox.Tmp() / "Data2", ViewConst::Encrypt(plain));
  ASSERT_TRUE(TolvStubWindow::CopyPayloadUnscrambled(sandbox.Tmp() / "Data2", sandbox.Tmp() / "out.zip"));
  EXPECT_TRUE(Read(sandbox.Tmp() / "out.zip") == plain);
  // A missing source fails, and so does a target in a folder that does not exist; no partial
  // target is left behind.
  EXPECT_FALSE(TolvStubWindow::CopyPayloadUnscrambled(sandbox.Tmp() / "missing", sandbox.Tmp() / "x.zip"));
  EXPECT_FALSE(TolvStubWindow::CopyPayloadUnscrambled(sandbox.Tmp() / "Data2", sandbox.Tmp() / "no/such/x.zip"));
  EXPECT_FALSE(fs::exists(sandbox.Tmp() / "x.zip"));
}

TEST_F(Expansion, ArchiveThatCannotBeDeletedIsGivenUpOnAfterTenTries) {
  TempFolder::WriteFile(apps + "/MyApp.zip", "stuck");
  if (std::system(("chattr +i '" + apps + "/MyApp.zip' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no immutable files here";
  const int64_t before = sandbox.Clock().Now();
  // Called directly with no item to open, so only the delete loop runs.
  win.ZipFileDelete(apps + "/MyApp.zip", std::nullopt);
  std::system(("chattr -i '" + apps + "/MyApp.zip'").c_str());
  EXPECT_TRUE(fs::exists(apps + "/MyApp.zip"));
  // Ten tries with a one-second sleep after each give at least 600 ticks; the upper bound shows it
  // stopped there.
  EXPECT_GE(sandbox.Clock().Now() - before, 10 * 60);
  EXPECT_LT(sandbox.Clock().Now() - before, 20 * 60);
}

}  // namespace
