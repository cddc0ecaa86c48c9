// Whole installations from the Install button: a bundle written by the test-support builder,
// installed into a sandbox root, answered through the modal driver as a user would; the windows in
// their order and the files on disk afterwards.
#include "App.h"
#include "BundleBuilder.h"
#include "Clipboard.h"
#include "DesktopOpener.h"
#include "EngineTestSupport.h"
#include "FolderDialogAnswers.h"
#include "Launcher.h"
#include "Quit.h"
#include "QuitRecorder.h"
#include "Random.h"
#include "RandomBytes.h"
#include "TestHttpServer.h"
#include "TolvStubWindow.h"
#include "ViewConstGlobals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The disc question of a split installer; the tests answer it Yes to go on to the next disc, or No
// to stop the run.
constexpr const char* kNextDisc = "Insert next CD.  When you see the CD icon, click YES to continue or NO to quit.";

// Each test builds one bundle on the disc folder and runs it through the stub window, with the
// modal driver answering the windows in order. Opening a URL and launching an item are both
// overridden, so they only record into opened and launched.
class InstallRoad : public ::testing::Test {
protected:
  // The bundle is built from disc, so disc must be declared before bundle; sandbox comes first of
  // all because disc and chosen are both derived from its temporary folder.
  InstallRoad() : bundle(disc) {
    chosen = sandbox.Tmp() / "Users/u/Apps";
    fs::create_directories(chosen);
    bundle.SetTargetFolder("MyApp").SetApplicationFolder(false);
    bundle.SetPayload({{"MyApp/readme.txt", "main payload"}, {"MyApp/bin/tool", "#!/bin/sh\n", false, 0755}});
    bundle.SetPreInstallNotes("<HTML><body>Before you start</body></HTML>", BundleBuilder::TextForm::Html);
    bundle.SetAgreement("You agree.");
    bundle.AddArchive("Basic.zip", {{"edition.txt", "basic"}});
    bundle.AddArchive("Pro.zip", {{"edition.txt", "pro"}});
    bundle.AddArchive("Full.zip", {{"edition.txt", "full"}});
    // Entries are separated by "|", each as button, archive, folder; the full test presses Pro and
    // then finds Pro.zip's edition.txt under MyApp/Edition.
    bundle.SetInstallChoices("Basic,Basic.zip,Edition,|Pro,Pro.zip,Edition,|Full,Full.zip,Edition,");
    bundle.AddArchive("Docs.zip", {{"manual.txt", "manual"}});
    bundle.AddArchive("Samples.zip", {{"sample.txt", "sample"}});
    bundle.SetInstallOptions("Docs,Docs.zip,Docs,|Samples,Samples.zip,Samples,");
    // Copies the installed readme.txt into the sandbox home after installation; several tests
    // check for copied.txt to tell whether an installation got that far.
    bundle.SetPostCopy("readme.txt=" + sandbox.Home() + "/copied.txt");
    bundle.SetPostInstallNotes("Version 2 is installed.");
    // Reaches the tests only through the opener override, as the one entry in opened.
    bundle.SetCompletionURL("www.example.invalid/thanks");
  }

  // Writes the bundle (then runs media, which changes what the disc holds), starts from it and
  // presses Install.
  void PressInstall(const std::function<void()>& media = {}) {
    // Order matters: media edits the disc only after Write has laid it out, and MakeRunning comes
    // after both, so the run starts from the changed disc.
    bundle.Write();
    if (media) media();
    auto running = bundle.MakeRunning();
    ASSERT_TRUE(win.ReadData());
    // The quit code is read back from the fixture's quit recorder.
    QuitGuard::Run([&] { win.InstallBtn_Action(); });
  }
  std::string Read(const std::string& path) const { return TempFolder::ReadFile(path); }

  // A split installer on the first of two discs: the first installer relaunches itself from the
  // temporary folder; the copy asks for the next disc once "Data#2" is read, and the test then swaps
  // the disc's content for the second disc's pieces. Without "Data#End" on the second disc the copy
  // asks once more and the user answers No. Returns the copy's exit code.
  std::optional<int> RunSplitRoadAcrossTwoDiscs(bool secondDiscComplete) {
    // A fixed seed, so each run draws the same values.
    ViewConst::gRandom = std::make_unique<Random>(7);
    bundle.SetApplicationFolder(true);
    // Three piece locations, all on the one disc folder; the builder yields four pieces, and the
    // test later handles pieces[2] as Data#3 and pieces[3] as Data#End.
    bundle.SetSplitPayload({{"MyApp/readme.txt", "main payload"}, {"MyApp/big.bin", RandomBytes(40000, 3)}},
                           {disc, disc, disc});
    const auto pieces = bundle.PayloadPieces();
    EXPECT_EQ(pieces.size(), 4u);
    // Before the first run, Data#3 and Data#End are taken off the disc, so the first disc holds
    // only the pieces before them.
    auto firstDisc = [this] {
      fs::remove(disc + "/Data#3");
      fs::remove(disc + "/Data#End");
    };
    // pieces is captured by value, so the second disc can still be written when the question
    // comes, after this function's setup has finished.
    auto insertSecondDisc = [this, pieces, secondDiscComplete] {
      fs::remove_all(disc);
      TempFolder::WriteFile(disc + "/Data#3", pieces[2]);
      if (secondDiscComplete) TempFolder::WriteFile(disc + "/Data#End", pieces[3]);
    };

    auto& d = shown.driver;
    // The first installer, started from the disc.
    d.Expect("TPreActivationMessageHTMLDlg").Press("ContinueBtn");
    d.Expect("LicenseAgreementWindow").Title("License Agreement").Press("OKBtn");
    d.Expect("TChoiceDlg").Press("ContinueBtn");
    d.Expect("TOptionsDlg").Press("ContinueBtn");
    // Its copy, which asks for the choice and options again and then for the discs.
    d.Expect("TChoiceDlg").Do([](QWidget* w) {
      ModalDriver::PressButton(w, "Full");
      ModalDriver::PressButton(w, "ContinueBtn");
    });
    d.Expect("TOptionsDlg").Press("ContinueBtn");
    // The Yes answer runs insertSecondDisc before the copy reads on, so the copy finds Data#3 (and
    // Data#End when complete) where the first pieces were.
    shown.ExpectQuestion(kNextDisc, true, insertSecondDisc);
    if (secondDiscComplete)
      d.Expect("LicenseAgreementWindow").Title("Release Notes").Press("OKBtn");
    else
      shown.ExpectQuestion(kNextDisc, false);

    PressInstall(firstDisc);
    EXPECT_EQ(quit.Code(), std::optional<int>(0));
    // The first installer installs nothing itself; it quits with 0 after launching exactly one
    // item, its copy.
    EXPECT_FALSE(fs::exists(sandbox.Root() + "/Applications/MyApp"));
    if (launched.size() != 1u) {
      ADD_FAILURE() << "the first installer launched " << launched.size() << " items";
      return std::nullopt;
    }
    // The folder of the first installer is handed over on the clipboard.
    EXPECT_EQ(Clipboard().Text(), disc + "/");

    // The copy's quit goes to its own recorder, kept apart from the fixture's quit, which already
    // holds the first installer's code.
    QuitRecorder copyQuit;
    ScopedExecutable copy(launched[0] + "/Contents/MacOS/Setup");
    auto run = StartApplication();
    // The copy starts with its window hidden, driven only by the expectations queued above.
    EXPECT_TRUE(run && run->window && !run->window->isVisible());
    return copyQuit.Code();
  }

  EngineSandbox sandbox;
  ShownMessages shown;
  QuitRecorder quit;
  std::string disc = sandbox.Tmp() / "Disc";
  BundleBuilder bundle;
  TolvStubWindow win;
  std::string chosen;
  std::vector<std::string> opened, launched;
  DesktopOpener::ScopedOverride opener{[this](const std::string& url) {
    opened.push_back(url);
    return true;
  }};
  Launcher::ScopedOverride launches{[this](const Launcher::LaunchRequest& r) {
    launched.push_back(r.item);
    return true;
  }};
};

}  // namespace

TEST_F(InstallRoad, FullInstallationFromNotesToCompletionPage) {
  // An option fetched from the publisher's server; an answer under 10000 bytes would count as failed.
  TestHttpServer server;
  TestHttpServer::Answer web;
  // 12000 random bytes hardly compress, which keeps the zip above the 10000-byte limit.
  web.body = MakeZip({{"extra.txt", "from the web"}, {"padding.bin", RandomBytes(12000, 1)}});
  server.SetAnswer("/dl/Extras.zip", web);
  bundle.SetInstallOptions("Docs,Docs.zip,Docs,|Samples,Samples.zip,Samples,|Extras," + server.Url("/dl/Extras.zip") +
                           ",Extras,");
  // An earlier installation, replaced after the question; its settings saved before it goes.
  const std::string app = chosen + "/MyApp";
  TempFolder::WriteFile(app + "/old.txt", "from version 1");
  TempFolder::WriteFile(app + "/settings.cfg", "user settings");
  bundle.SetPromptToReplace(true);
  const std::string home = sandbox.Home();
  TempFolder::WriteFile(home + "/Library/stale.cache", "stale");
  // Commands are separated by "|". The two preinstall ones run before the folder choice, as the
  // check at the folder dialog shows; the "UserAccount/" prefix ends up in the sandbox home, where
  // copied.txt and Docs/MyApp are checked below.
  bundle.SetPostCopy("preinstalldelete=" + home + "/Library/stale.cache|preinstallcopy=" + app + "/settings.cfg;" +
                     home + "/settings-backup.cfg|readme.txt=UserAccount/copied.txt|createfolder=UserAccount/Docs/MyApp");
  // The tests find this resource launched twice.
  bundle.SetExecuteAfterName("Welcome.rtf").AddResource("Welcome.rtf", "welcome");

  auto& d = shown.driver;
  // Progress windows from the download are not counted as steps of the expected order.
  d.Ignore("THttpProgress");
  d.Expect("TPreActivationMessageHTMLDlg").Title("Pre-Installation Notes").Text("ContinueBtn", "I Agree").Press("ContinueBtn");
  d.Expect("LicenseAgreementWindow").Title("License Agreement").Text("AgreementEdit", "You agree.").Press("OKBtn");
  d.Expect("TChoiceDlg").Title("Pick One Choice").Do([](QWidget* w) {
    ModalDriver::PressButton(w, "Pro");
    ModalDriver::PressButton(w, "ContinueBtn");
  });
  d.Expect("TOptionsDlg").Title("Select Options").Do([](QWidget* w) {
    ModalDriver::PressButton(w, "Samples");
    ModalDriver::PressButton(w, "Extras");
    ModalDriver::PressButton(w, "ContinueBtn");
  });
  d.Expect("SelectFolderDialog")
      .Check([&](QWidget*) {
        // The pre-install commands ran before the folder was chosen.
        EXPECT_FALSE(fs::exists(home + "/Library/stale.cache"));
        EXPECT_EQ(Read(home + "/settings-backup.cfg"), "user settings");
      })
      .Do(PickFolder(chosen));
  // The old installation is still untouched when the question comes, so nothing is removed before
  // the user answers.
  d.Expect("YesNoDialog")
      .Title("Confirmation")
      .Text("ConfirmLabel1", "Destination folder already exists.")
      .Text("ConfirmLabel3", app)
      .Check([&](QWidget*) { EXPECT_EQ(Read(app + "/old.txt"), "from version 1"); })
      .Press("OKBtn");
  d.Expect("LicenseAgreementWindow")
      .Title("Release Notes")
      .Text("AgreementEdit", "Version 2 is installed.")
      .Check([&](QWidget* w) {
        // PressButton returns false when the window has no such button.
        EXPECT_FALSE(ModalDriver::PressButton(w, "QuitBtn")) << "no Quit button on the release notes";
        // Everything is in place before the notes, the completion page only after them.
        EXPECT_EQ(Read(app + "/Extras/extra.txt"), "from the web");
        EXPECT_TRUE(opened.empty());
      })
      .Press("OKBtn");
  PressInstall();
  d.Finish();

  EXPECT_EQ(quit.Code(), std::optional<int>(0));
  EXPECT_EQ(win.fTargetFolder, app);
  // The old installation is gone, the new one complete.
  EXPECT_FALSE(fs::exists(app + "/old.txt"));
  // settings.cfg is gone with the old installation, but its copy in settings-backup.cfg was taken
  // before the folder choice.
  EXPECT_FALSE(fs::exists(app + "/settings.cfg"));
  EXPECT_EQ(Read(app + "/readme.txt"), "main payload");
  EXPECT_EQ(fs::status(app + "/bin/tool").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(Read(app + "/Edition/edition.txt"), "pro");
  EXPECT_EQ(Read(app + "/Samples/sample.txt"), "sample");
  // Docs was not pressed in the options window, so its archive is not installed.
  EXPECT_FALSE(fs::exists(app + "/Docs"));
  EXPECT_EQ(Read(app + "/Extras/extra.txt"), "from the web");
  // Both the downloaded archive and the joined MyApp.zip are removed once their contents are in
  // place.
  EXPECT_FALSE(fs::exists(app + "/Extras.zip"));
  EXPECT_FALSE(fs::exists(chosen + "/MyApp.zip"));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/dl/Extras.zip");
  // The copy commands after the installation.
  EXPECT_EQ(Read(home + "/copied.txt"), "main payload");
  EXPECT_TRUE(fs::is_directory(home + "/Docs/MyApp"));
  // The after-install item is opened before the archive goes and once more at the end.
  const std::string welcome = bundle.ResourcesPath() + "/Welcome.rtf";
  EXPECT_EQ(launched, (std::vector<std::string>{welcome, welcome}));
  EXPECT_EQ(opened, std::vector<std::string>{"www.example.invalid/thanks"});
  // The main window still shows "Please Wait" after the run.
  EXPECT_EQ(win.MessageLabel->Text(), "Please Wait");
}

// Cancelling at the folder choice still quits with 0, writes nothing into chosen and opens no
// completion page.
TEST_F(InstallRoad, CancelledFolderChoiceInstallsNothingAndEndsQuietly) {
  auto& d = shown.driver;
  d.Expect("TPreActivationMessageHTMLDlg").Press("ContinueBtn");
  d.Expect("LicenseAgreementWindow").Press("OKBtn");
  d.Expect("TChoiceDlg").Press("ContinueBtn");
  d.Expect("TOptionsDlg").Press("ContinueBtn");
  d.Expect("SelectFolderDialog").Do(CancelFolderDialog());
  PressInstall();
  d.Finish();  // no release notes, no message
  ASSERT_TRUE(quit.Code());
  EXPECT_EQ(*quit.Code(), 0);
  EXPECT_TRUE(fs::is_empty(chosen));
  EXPECT_TRUE(opened.empty());
}

// With a split payload the first instance only relaunches; its target folder stays the bare
// relative name "MyApp", so both a relative MyApp and the sandbox's Applications/MyApp are checked
// for absence.
TEST_F(InstallRoad, FirstInstanceOfARelaunchedSplitInstallerLeavesTheRestToTheCopy) {
  ViewConst::gRandom = std::make_unique<Random>(7);
  bundle.SetApplicationFolder(true);
  bundle.SetSplitPayload({{"MyApp/readme.txt", "main payload"}}, {sandbox.Tmp() / "Disc"});
  auto& d = shown.driver;
  d.Expect("TPreActivationMessageHTMLDlg").Press("ContinueBtn");
  d.Expect("LicenseAgreementWindow").Press("OKBtn");
  d.Expect("TChoiceDlg").Press("ContinueBtn");
  d.Expect("TOptionsDlg").Press("ContinueBtn");
  PressInstall();
  d.Finish();  // no release notes: this instance installed nothing
  ASSERT_TRUE(quit.Code());
  EXPECT_EQ(*quit.Code(), 0);
  EXPECT_EQ(win.fTargetFolder, "MyApp");
  EXPECT_FALSE(fs::exists("MyApp"));
  EXPECT_FALSE(fs::exists(sandbox.Root() + "/Applications/MyApp"));
  EXPECT_TRUE(opened.empty());
  // The copy of the bundle was launched from a numbered folder of the temporary folder.
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_NE(launched[0].find("/Setup.app"), std::string::npos);
}

// The second disc carries Data#End, so the copy reads every piece and installs; big.bin must match
// the 40000 bytes drawn with seed 3.
TEST_F(InstallRoad, SplitPayloadIsReadAcrossTwoDiscsAndInstalledByTheCopy) {
  EXPECT_EQ(RunSplitRoadAcrossTwoDiscs(true), std::optional<int>(0));
  shown.driver.Finish();

  const std::string app = sandbox.Root() + "/Applications/MyApp";
  EXPECT_EQ(Read(app + "/readme.txt"), "main payload");
  EXPECT_TRUE(Read(app + "/big.bin") == RandomBytes(40000, 3));
  EXPECT_EQ(Read(app + "/Edition/edition.txt"), "full");
  EXPECT_FALSE(fs::exists(sandbox.Root() + "/Applications/MyApp.zip"));
  EXPECT_EQ(Read(sandbox.Home() + "/copied.txt"), "main payload");
  EXPECT_EQ(opened, std::vector<std::string>{"www.example.invalid/thanks"});
}

// Without Data#End the copy asks again, gets No, and still quits with 0; neither MyApp nor a
// partly joined MyApp.zip is left in Applications.
TEST_F(InstallRoad, NoToALaterDiscQuestionEndsTheRunWithNothingInstalled) {
  EXPECT_EQ(RunSplitRoadAcrossTwoDiscs(false), std::optional<int>(0));
  shown.driver.Finish();  // no release notes

  const std::string apps = sandbox.Root() + "/Applications";
  EXPECT_FALSE(fs::exists(apps + "/MyApp"));
  EXPECT_FALSE(fs::exists(apps + "/MyApp.zip")) << "no half-joined archive";
  EXPECT_TRUE(fs::is_empty(apps));
  EXPECT_FALSE(fs::exists(sandbox.Home() + "/copied.txt"));
  EXPECT_TRUE(opened.empty());
}

// The patch's payload sits under MyAppPatch and is merged into MyApp. A "*Delete*" name removes
// the matching file (Lib/Old.txt) and a "*delete*" name ending in "/" removes the whole folder
// (Cache); both spellings work here.
TEST_F(InstallRoad, PatchUpdatesTheInstalledFolderAndRemovesItself) {
  const std::string apps = sandbox.Root() + "/Applications";
  const std::string app = apps + "/MyApp";
  TempFolder::WriteFile(app + "/readme.txt", "version 1");
  TempFolder::WriteFile(app + "/keep.txt", "untouched");
  TempFolder::WriteFile(app + "/Lib/Old.txt", "old");
  TempFolder::WriteFile(app + "/Lib/Current.txt", "current");
  TempFolder::WriteFile(app + "/Cache/a.bin", "a");
  TempFolder::WriteFile(app + "/Cache/Deep/b.bin", "b");
  bundle.SetApplicationFolder(true).SetInstallationPatch(true).SetPromptToReplace(true);
  // A patch carries no notes, choices or copy commands of its own here.
  bundle.SetPreInstallNotes("").SetAgreement("").SetInstallChoices("").SetInstallOptions("").SetPostCopy("");
  bundle.SetPostInstallNotes("Patch 2.1 applied.");
  bundle.SetPayload({{"MyAppPatch/readme.txt", "version 2.1"},
                     {"MyAppPatch/Plugins/Extra/new.plugin", "added"},
                     {"MyAppPatch/Lib/*Delete*Old.txt", ""},
                     {"MyAppPatch/*delete*Cache/", ""}});
  // An earlier patch left behind goes first.
  TempFolder::WriteFile(apps + "/MyAppPatch/stray.txt", "left over");

  shown.driver.Expect("LicenseAgreementWindow").Title("Release Notes").Text("AgreementEdit", "Patch 2.1 applied.").Press("OKBtn");
  PressInstall();
  shown.driver.Finish();  // no replace question: the patch folder is not the installation

  EXPECT_EQ(quit.Code(), std::optional<int>(0));
  EXPECT_EQ(Read(app + "/readme.txt"), "version 2.1");
  EXPECT_EQ(Read(app + "/keep.txt"), "untouched");
  EXPECT_EQ(Read(app + "/Plugins/Extra/new.plugin"), "added");
  EXPECT_FALSE(fs::exists(app + "/Lib/Old.txt"));
  EXPECT_EQ(Read(app + "/Lib/Current.txt"), "current");
  EXPECT_FALSE(fs::exists(app + "/Cache"));
  EXPECT_FALSE(fs::exists(apps + "/MyAppPatch"));
  EXPECT_FALSE(fs::exists(app + "/stray.txt"));
  EXPECT_FALSE(fs::exists(apps + "/MyApp.zip"));
  // For a patch the target folder is the patch folder, MyApp plus "Patch".
  EXPECT_EQ(win.fTargetFolder, app + "Patch");
  EXPECT_EQ(opened, std::vector<std::string>{"www.example.invalid/thanks"});
}

TEST_F(InstallRoad, InstallationThatStopsShortAddsNothingAndAnnouncesNothing) {
  struct Case {
    const char* name;
    std::function<void(BundleBuilder&, const std::string& app)> prepare;
    std::function<void(ShownMessages&)> expect;  // the windows after the folder choice
  };
  // Each case stops at or right after the folder choice; expect queues only the windows that come
  // after the folder dialog.
  const Case cases[] = {
      {"replace declined",
       [](BundleBuilder& b, const std::string& app) {
         TempFolder::WriteFile(app + "/old.txt", "from version 1");
         b.SetPromptToReplace(true);
       },
       [](ShownMessages& s) { s.driver.Expect("YesNoDialog").Press("CancelBtn"); }},
      {"patch without an installation",
       [](BundleBuilder& b, const std::string&) { b.SetInstallationPatch(true); },
       [](ShownMessages& s) { s.ExpectMessage("Patch Failed.  No installation folder exists."); }},
      {"no payload",
       [](BundleBuilder& b, const std::string&) { b.ClearPayload(); },
       [](ShownMessages& s) { s.ExpectMessage("Installation Failed"); }},
  };
  // The bundle and chosen are shared across cases, so each pass empties chosen, clears opened and
  // sets the replace prompt, patch flag and payload back to their defaults before prepare; without
  // this the no-payload case's ClearPayload or an earlier case's old.txt would carry into later
  // cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string app = chosen + "/MyApp";
    fs::remove_all(chosen);
    fs::create_directories(chosen);
    opened.clear();
    bundle.SetPromptToReplace(false).SetInstallationPatch(false).SetPayload({{"MyApp/readme.txt", "main payload"}});
    c.prepare(bundle, app);
    // A recorder of its own per case, so one case's quit code is never read as another's.
    QuitRecorder runQuit;
    ShownMessages& s = shown;
    s.driver.Expect("TPreActivationMessageHTMLDlg").Press("ContinueBtn");
    s.driver.Expect("LicenseAgreementWindow").Press("OKBtn");
    s.driver.Expect("TChoiceDlg").Do([](QWidget* w) {
      ModalDriver::PressButton(w, "Pro");
      ModalDriver::PressButton(w, "ContinueBtn");
    });
    s.driver.Expect("TOptionsDlg").Do([](QWidget* w) {
      ModalDriver::PressButton(w, "Docs");
      ModalDriver::PressButton(w, "ContinueBtn");
    });
    s.driver.Expect("SelectFolderDialog").Do(PickFolder(chosen));
    c.expect(s);
    // Each case runs on its own window rather than the fixture's win, repeating PressInstall's
    // steps by hand.
    TolvStubWindow w;
    bundle.Write();
    auto running = bundle.MakeRunning();
    ASSERT_TRUE(w.ReadData());
    QuitGuard::Run([&] { w.InstallBtn_Action(); });
    s.driver.Finish();  // no release notes
    EXPECT_EQ(runQuit.Code(), std::optional<int>(0));
    EXPECT_TRUE(opened.empty()) << "no completion page";
    EXPECT_FALSE(fs::exists(app + "/Edition"));
    EXPECT_FALSE(fs::exists(app + "/Docs"));
    EXPECT_FALSE(fs::exists(sandbox.Home() + "/copied.txt"));
    // Only a declined replace leaves anything in chosen: the earlier installation, unchanged.
    if (std::string(c.name) == "replace declined")
      EXPECT_EQ(Read(app + "/old.txt"), "from version 1");
    else
      EXPECT_TRUE(fs::is_empty(chosen));
  }
}
