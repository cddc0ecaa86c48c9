#include "BundleBuilder.h"
#include "DesktopOpener.h"
#include "FileTree.h"
#include "LinkSwap.h"
#include "ModalDriver.h"
#include "TempFolder.h"
#include "TestHttpServer.h"
#include "TolvStubWindow.h"

#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// An archive of more than 10000 bytes, so a download of it is accepted.
std::string BigZip(const ZipEntries& entries) {
  ZipEntries all = entries;
  std::string noise;
  uint32_t x = 99;
  for (int i = 0; i < 16000; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(char(x >> 24));
  }
  all.push_back({"padding.bin", noise});
  return MakeZip(all);
}

// A running bundle with the installer's helpers and some archives, a target folder that already
// holds an installation, and a main window whose settings the test fills.
struct ChoiceOptions : ::testing::Test {
  TempFolder tmp;
  BundleBuilder bundle{tmp / "Media"};
  std::optional<ScopedExecutable> running;
  std::string target = tmp / "Apps/MyApp";
  TolvStubWindow w;
  ModalDriver driver;
  std::vector<std::string> opened;
  DesktopOpener::ScopedOverride opener{[this](const std::string& url) {
    opened.push_back(url);
    return true;
  }};

  ChoiceOptions() {
    driver.Ignore("THttpProgress");
    bundle.SetExecutable(BundleBuilder::Executable::Installer);
    TempFolder::WriteFile(target + "/app.txt", "main payload");
    TempFolder::WriteFile(target + "/Sub/keep.txt", "kept");
    TempFolder::WriteFile(target + "/Sub/same.txt", "old");
    w.fTargetFolder = target;
  }

  void Archive(const std::string& name, const ZipEntries& entries) { bundle.AddArchive(name, entries); }
  void Run(const std::string& choice, const std::string& options) {
    bundle.Write();
    running.emplace(bundle.ExecutablePath());
    w.ExpandChoiceAndOptions(choice, options);
    driver.Finish();
  }
  std::string Read(const std::string& rel) { return TempFolder::ReadFile(tmp / rel); }
  bool Exists(const std::string& rel) { return TempFolder::Exists(tmp / rel); }
};

// True when an item at or below root (links not followed) is an expansion folder.
bool AnyExpansionFolder(const std::string& root) {
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name.find("_Choice") != std::string::npos || name.find("_Option") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Every row of the destination rule, for the choice and for an option.
TEST_F(ChoiceOptions, DestinationRule) {
  struct Case {
    std::string folder;
    std::string file;       // where the archive's "same.txt" ends up, below tmp
    std::string leftOver;   // the expansion folder that must be gone ("" when none is made)
  } cases[] = {
      {"mYaPp", "Apps/MyApp/same.txt", "Apps/MyApp_S"},   // the target's own name, any letter case
      {"Sub", "Apps/MyApp/Sub/same.txt", "Apps/MyApp/Sub_S"},  // an existing folder: merged, file replaced
      {"", "Apps/MyApp/same.txt", "Apps/MyApp/_S"},       // empty: the target folder itself
      {"New/Deep", "Apps/MyApp/New/Deep/same.txt", ""},   // a new folder: expanded straight into it
  };
  for (const std::string suffix : {"_Choice", "_Option"}) {
    for (auto& c : cases) {
      SCOPED_TRACE(suffix + " into '" + c.folder + "'");
      fs::remove_all(tmp / "Apps");
      TempFolder::WriteFile(target + "/app.txt", "main payload");
      TempFolder::WriteFile(target + "/Sub/same.txt", "old");
      TempFolder::WriteFile(target + "/Sub/keep.txt", "kept");
      Archive("Pack.zip", {{"same.txt", "new"}});
      std::string item = "Pack,Pack.zip," + c.folder + ",tip";
      bool choice = suffix == "_Choice";
      w.fInstallChoices = choice ? item : "";
      w.fInstallOptions = choice ? "" : item;
      Run(choice ? "pack" : "", choice ? "" : "Pack");
      EXPECT_EQ(Read(c.file), "new");
      EXPECT_EQ(Read("Apps/MyApp/Sub/keep.txt"), "kept");
      EXPECT_EQ(Read("Apps/MyApp/app.txt"), "main payload");
      if (!c.leftOver.empty()) {
        std::string left = c.leftOver.substr(0, c.leftOver.size() - 2) + suffix;
        EXPECT_FALSE(Exists(left)) << left;
      }
      EXPECT_EQ(w.MessageLabel->Text(), "Please Wait");
    }
  }
}

TEST_F(ChoiceOptions, LastMatchingChoiceWinsOptionsGoInListOrder) {
  Archive("A.zip", {{"choice.txt", "A"}});
  Archive("B.zip", {{"choice.txt", "B"}});
  Archive("One.zip", {{"opt.txt", "one"}, {"one.txt", "1"}});
  Archive("Two.zip", {{"opt.txt", "two"}, {"two.txt", "2"}});
  Archive("Three.zip", {{"three.txt", "3"}});
  // A choice source that looks like a web address names the Resources file of its last component.
  w.fInstallChoices = "Full,A.zip,Out,x|Full,http://example.invalid/files/B.zip,Out,y|Lite,A.zip,Lite,z";
  w.fInstallOptions = "Extra,One.zip,Opt,|Skipped,Three.zip,Three,|Extra,Two.zip,Opt,";
  Run("FULL", "Extra");
  EXPECT_EQ(Read("Apps/MyApp/Out/choice.txt"), "B");
  EXPECT_FALSE(Exists("Apps/MyApp/Lite"));
  // Both items called "Extra", in list order: the second one's file replaces the first one's.
  EXPECT_EQ(Read("Apps/MyApp/Opt/opt.txt"), "two");
  EXPECT_EQ(Read("Apps/MyApp/Opt/one.txt"), "1");
  EXPECT_EQ(Read("Apps/MyApp/Opt/two.txt"), "2");
  EXPECT_FALSE(Exists("Apps/MyApp/Three"));
}

// An archive's folder that already exists in the final folder with content is merged item by item,
// so nothing of either side is lost.
TEST_F(ChoiceOptions, FolderOfTheSameNameIsMergedItemByItem) {
  TempFolder::WriteFile(target + "/Plugins/old.plugin", "old");
  TempFolder::WriteFile(target + "/Plugins/shared.cfg", "old cfg");
  Archive("Plugins.zip", {{"Plugins/new.plugin", "new"}, {"Plugins/shared.cfg", "new cfg"}, {"top.txt", "t"}});
  w.fInstallOptions = "Plugins,Plugins.zip,MyApp,";
  Run("", "Plugins");
  EXPECT_EQ(Read("Apps/MyApp/Plugins/old.plugin"), "old");
  EXPECT_EQ(Read("Apps/MyApp/Plugins/new.plugin"), "new");
  EXPECT_EQ(Read("Apps/MyApp/Plugins/shared.cfg"), "new cfg");
  EXPECT_EQ(Read("Apps/MyApp/top.txt"), "t");
  EXPECT_FALSE(Exists("Apps/MyApp_Option"));
}

// A link in the installation that leads outside it is never merged through: as a folder of the
// archive's it is replaced like a file, and as the final folder itself the item is refused.
TEST_F(ChoiceOptions, LinksLeadingOutOfTheInstallationAreNeverMergedThrough) {
  TempFolder::WriteFile(tmp / "Outside/old.plugin", "mine");
  TempFolder::WriteFile(tmp / "Outside/shared.cfg", "my cfg");
  fs::create_directory_symlink(tmp / "Outside", target + "/Plugins");
  fs::create_directory_symlink(tmp / "Outside", target + "/Docs");
  Archive("Plugins.zip", {{"Plugins/new.plugin", "new"}, {"Plugins/shared.cfg", "new cfg"}});
  Archive("Docs.zip", {{"manual.txt", "m"}});
  w.fInstallOptions = "Plugins,Plugins.zip,MyApp,|Docs,Docs.zip,Docs,";
  driver.Expect("MsgBox").Text("", "Install failed for option Docs").Press("OK");
  Run("", "Plugins,Docs");
  EXPECT_EQ(Read("Outside/old.plugin"), "mine");
  EXPECT_EQ(Read("Outside/shared.cfg"), "my cfg");
  EXPECT_FALSE(Exists("Outside/new.plugin"));
  EXPECT_FALSE(Exists("Outside/manual.txt"));
  EXPECT_FALSE(fs::is_symlink(target + "/Plugins"));
  EXPECT_EQ(Read("Apps/MyApp/Plugins/new.plugin"), "new");
  EXPECT_FALSE(Exists("Apps/MyApp_Option"));
  EXPECT_FALSE(Exists("Apps/MyApp/Docs_Option"));
}

TEST_F(ChoiceOptions, DownloadedOptionShowsItsCaptionWhileItLoads) {
  TestHttpServer server;
  TestHttpServer::Answer zip;
  zip.body = BigZip({{"web.txt", "from the web"}});
  // The server holds the rest of the archive until the caption has been read.
  zip.mode = TestHttpServer::Mode::HoldAfter;
  zip.bytes = 100;
  server.SetAnswer("/dl/Web.zip", zip);
  w.fLabels = std::vector<std::string>(27);
  w.fLabels[22] = "Fetching";
  // Capital letters still make a web source.
  std::string url = server.Url("/dl/Web.zip");
  w.fInstallOptions = "Web Extra,HTTP" + url.substr(4) + ",Sub,";
  std::string during;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (server.BodyBytesSent() < zip.bytes) return;
    look.stop();
    during = w.MessageLabel->Text();
    server.Release();
  });
  look.start(5);
  Run("", "Web Extra");
  EXPECT_EQ(during, "Fetching Web Extra");
  EXPECT_EQ(w.MessageLabel->Text(), "Please Wait");
  EXPECT_EQ(Read("Apps/MyApp/Sub/web.txt"), "from the web");
  EXPECT_EQ(Read("Apps/MyApp/Sub/keep.txt"), "kept");
  EXPECT_FALSE(Exists("Apps/MyApp/Sub_Option"));
  EXPECT_FALSE(Exists("Apps/MyApp/Web.zip"));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/dl/Web.zip");
}

TEST_F(ChoiceOptions, FailuresAreReportedAndTheRestGoesOn) {
  TestHttpServer server;
  TestHttpServer::Answer shortAnswer;
  shortAnswer.body = "too short";
  server.SetAnswer("/Short.zip", shortAnswer);
  Archive("Good.zip", {{"good.txt", "g"}});
  w.fInstallChoices = "Full,Missing.zip,Out,";
  w.fInstallOptions = "Broken,Missing.zip,B,|Web,"+ server.Url("/Short.zip") + ",W,|Good,Good.zip,G,";
  w.fCompletionURL = "http://example.invalid/done?x=1";
  driver.Expect("MsgBox").Text("", "Install failed for selected choice").Press("OK");
  driver.Expect("MsgBox").Text("", "Install failed for option Broken").Press("OK");
  driver.Expect("MsgBox").Text("", "Setup file download failed.").Press("OK");
  driver.Expect("MsgBox").Text("", "Install failed for option Web").Press("OK");
  Run("Full", "Broken,Web,Good");
  EXPECT_EQ(Read("Apps/MyApp/G/good.txt"), "g");
  EXPECT_EQ(opened, std::vector<std::string>{"http://example.invalid/done?x=1"});
}

// A choice no item carries is reported like a failed one instead of expanding nothing somewhere.
TEST_F(ChoiceOptions, ChoiceWithoutItemIsReported) {
  Archive("A.zip", {{"a.txt", "a"}});
  w.fInstallChoices = "Full,A.zip,Out,";
  driver.Expect("MsgBox").Text("", "Install failed for selected choice").Press("OK");
  Run("Unknown", "");
  EXPECT_FALSE(Exists("Apps/MyApp/Out"));
}

TEST_F(ChoiceOptions, ReleaseNotesInTheRightDialogThenTheCompletionPage) {
  struct Case {
    std::string notes;
    std::vector<std::string> labels;
    std::string window, button, title, caption;
  } cases[] = {
      {"Version 2\nFixed things.", {}, "LicenseAgreementWindow", "OKBtn", "Release Notes", "OK"},
      {"<html><body>New</body></html>", {}, "TPreActivationMessageHTMLDlg", "ContinueBtn", "Release Notes", "OK"},
      {"Plain", std::vector<std::string>(27), "LicenseAgreementWindow", "OKBtn", "Notes!", "Fine"},
  };
  cases[2].labels[26] = "Notes!";
  cases[2].labels[4] = "Fine";
  for (auto& c : cases) {
    SCOPED_TRACE(c.window + " " + c.title);
    opened.clear();
    w.fPostInstallNotes = c.notes;
    w.fLabels = c.labels;
    w.fCompletionURL = "www.example.invalid/thanks";
    driver.Expect(c.window)
        .Title(c.title)
        .Check([&](QWidget* win) {
          auto* quit = win->findChild<QPushButton*>("QuitBtn");
          auto* accept = win->findChild<QPushButton*>(QString::fromStdString(c.button));
          ASSERT_TRUE(quit && accept);
          EXPECT_TRUE(quit->isHidden());
          EXPECT_EQ(accept->text().toStdString(), c.caption);
          if (c.window == "LicenseAgreementWindow") {
            EXPECT_EQ(ModalDriver::TextOf(win, "AgreementEdit"), c.notes);
          }
        })
        .Press(c.button);
    Run("", "");
    EXPECT_EQ(w.MessageLabel->Text(), "") << "no waiting text without a choice or options";
    EXPECT_EQ(opened, std::vector<std::string>{"www.example.invalid/thanks"});
  }
}

// No absolute target folder: the folder choice was cancelled, or this is the first instance of a
// relaunched split installer. Nothing happens at all.
TEST_F(ChoiceOptions, NothingHappensWithoutAnAbsoluteTarget) {
  Archive("A.zip", {{"a.txt", "a"}});
  w.fInstallChoices = "Full,A.zip,Out,";
  w.fInstallOptions = "Opt,A.zip,Opt,";
  w.fPostInstallNotes = "notes";
  w.fCompletionURL = "http://example.invalid/";
  for (std::string t : {"", "MyApp"}) {
    w.fTargetFolder = t;
    Run("Full", "Opt");
    EXPECT_EQ(w.MessageLabel->Text(), "");
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(driver.SeenWindows().empty());
  }
  EXPECT_FALSE(Exists("Apps/MyApp/Out"));
}

// Each folder the merge opens (the expansion folder, the target, the final folder), swapped for a
// link to a folder elsewhere or to a private folder of the user's between the look and the use:
// nothing of those folders moves, nothing is written into them.
TEST_F(ChoiceOptions, AFolderSwappedForALinkBeforeTheMergeOpensItLeadsNowhere) {
  struct Case {
    std::string folder;   // the item's folder field
    std::string seam;     // the name being opened when the swap happens
    std::string swapped;  // below Apps
    bool toPrivate;
    std::vector<std::string> failed;  // "Failed to create " messages, below the target
    bool reached;         // the expansion folder was reached: no "Install failed for option"
  } cases[] = {
      {"Sub", "Sub_Option", "MyApp/Sub_Option", true, {}, false},
      {"Sub", "Sub_Option", "MyApp/Sub_Option", false, {}, false},
      {"Sub", "MyApp", "MyApp", false, {}, false},
      {"MyApp", "MyApp_Option", "MyApp_Option", true, {}, false},
      {"MyApp", "MyApp", "MyApp", false, {"/Readme.txt", "/Lib"}, true},
      {"Sub", "Sub_Option", "MyApp/Sub", false, {"/Sub/Readme.txt", "/Sub/Lib"}, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.swapped + (c.toPrivate ? " -> private" : " -> outside") + " at " + c.seam);
    fs::remove_all(tmp / "Apps");
    fs::remove_all(tmp / "home");
    TempFolder::WriteFile(target + "/Sub/keep.txt", "kept");
    const std::string outside = tmp / "home/Documents", privy = tmp / "home/Private";
    TempFolder::WriteFile(outside + "/Readme.txt", "OUTSIDE readme");
    TempFolder::WriteFile(outside + "/Lib/old.txt", "OUTSIDE lib");
    TempFolder::WriteFile(privy + "/secret.txt", "SECRET bytes");
    ::chmod(privy.c_str(), 0700);
    const auto before = LinkSwap::Snapshot(outside), beforePrivate = LinkSwap::Snapshot(privy);
    Archive("Pack.zip", {{"Readme.txt", "from the archive"}, {"Lib/new.txt", "new"}});
    w.fInstallOptions = "Pack,Pack.zip," + c.folder + ",";
    for (const std::string& f : c.failed) driver.Expect("MsgBox").Text("", "Failed to create " + target + f).Press("OK");
    if (!c.reached) driver.Expect("MsgBox").Text("", "Install failed for option Pack").Press("OK");
    const std::string victim = tmp / ("Apps/" + c.swapped);
    bool swapped = false;
    FileTree::ScopedObserver seam([&](FileTree::Step step, const std::string& rel) {
      if (step == FileTree::Step::kOpening && rel == c.seam && !swapped)
        swapped = LinkSwap::SwapForLink(victim, c.toPrivate ? privy : outside);
    });
    Run("", "Pack");
    EXPECT_TRUE(swapped);
    EXPECT_EQ(LinkSwap::Snapshot(outside), before);
    EXPECT_EQ(LinkSwap::Snapshot(privy), beforePrivate);
    for (const std::string& at : {target, target + ".swapped"}) {
      EXPECT_FALSE(LinkSwap::AnyFileHolds(at, "OUTSIDE")) << at;
      EXPECT_FALSE(LinkSwap::AnyFileHolds(at, "SECRET")) << at;
    }
  }
}

// A folder field that leads through a link inside the installation (a framework's current version)
// to an existing folder: the archive expands beside it and merges into the folder the link leads
// to, the earlier file replaced, and no expansion folder stays.
TEST_F(ChoiceOptions, AFolderFieldThroughALinkInsideTheInstallationMergesThere) {
  TempFolder::WriteFile(target + "/Lib/A/Sub/same.txt", "old");
  TempFolder::WriteFile(target + "/Lib/A/Sub/mine.txt", "kept");
  fs::create_directory_symlink("A", target + "/Lib/Current");
  for (const bool choice : {true, false}) {
    SCOPED_TRACE(choice ? "choice" : "option");
    const std::string content = choice ? "from the choice" : "from the option";
    Archive(choice ? "PackC.zip" : "PackO.zip", {{"same.txt", content}, {"Docs/new.txt", content}});
    const std::string item = choice ? "Pack,PackC.zip,Lib/Current/Sub," : "Pack,PackO.zip,Lib/Current/Sub,";
    w.fInstallChoices = choice ? item : "";
    w.fInstallOptions = choice ? "" : item;
    Run(choice ? "Pack" : "", choice ? "" : "Pack");
    EXPECT_EQ(Read("Apps/MyApp/Lib/A/Sub/same.txt"), content);
    EXPECT_EQ(Read("Apps/MyApp/Lib/A/Sub/Docs/new.txt"), content);
    EXPECT_EQ(Read("Apps/MyApp/Lib/A/Sub/mine.txt"), "kept");
    EXPECT_TRUE(fs::is_symlink(target + "/Lib/Current"));
    EXPECT_EQ(TempFolder::Names(target + "/Lib/A"), std::vector<std::string>{"Sub"}) << "no expansion folder stays";
  }
}

// A folder field that would lead out of the installation, through a link in it to a folder outside
// (there or not yet) or climbing with "..": nothing is expanded out there nor merged through; the
// step says it failed and leaves nothing. A leading "/" still names a folder inside.
TEST_F(ChoiceOptions, AFolderFieldLeadingOutIsReportedAndLeavesNothing) {
  struct Case {
    std::string folder;
    std::string inside;  // where the archive lands below the target; "" when the step is refused
  } cases[] = {
      {"Ext/Sub", ""},              // a link out, to a folder there
      {"Ext/New", ""},              // a link out, to a folder not there yet
      {"Ext/New/Deep", ""},
      {"../../Escaped", ""},        // climbing out of the installation
      {"Sub/../../../Escaped", ""},
      {"New/../Sub", ""},           // a ".." is refused even where it would stay inside
      {"/Sub", "Sub"},              // a leading "/": the folder inside, merged
      {"/New/Deep", "New/Deep"},    // the same, for folders not there yet
  };
  for (auto& c : cases) {
    for (const bool choice : {true, false}) {
      SCOPED_TRACE(c.folder + (choice ? " choice" : " option"));
      fs::remove_all(tmp / "Apps");
      fs::remove_all(tmp / "Outside");
      fs::remove_all(tmp / "Escaped");
      TempFolder::WriteFile(target + "/Sub/keep.txt", "kept");
      TempFolder::WriteFile(tmp / "Outside/Sub/mine.txt", "the user's");
      fs::create_directory_symlink(tmp / "Outside", target + "/Ext");
      Archive("Pack.zip", {{"mine.txt", "from the archive"}, {"Docs/new.txt", "new"}});
      bundle.Write();
      const auto before = LinkSwap::Snapshot(tmp / "Apps");
      const auto outside = LinkSwap::Snapshot(tmp / "Outside");
      const std::string item = "Pack,Pack.zip," + c.folder + ",";
      w.fInstallChoices = choice ? item : "";
      w.fInstallOptions = choice ? "" : item;
      if (c.inside.empty()) {
        driver.Expect("MsgBox")
            .Text("", choice ? "Install failed for selected choice" : "Install failed for option Pack")
            .Press("OK");
      }
      Run(choice ? "Pack" : "", choice ? "" : "Pack");
      EXPECT_EQ(LinkSwap::Snapshot(tmp / "Outside"), outside);
      EXPECT_FALSE(Exists("Escaped"));
      EXPECT_FALSE(AnyExpansionFolder(tmp.Path())) << "no _Choice or _Option folder anywhere";
      if (c.inside.empty()) {
        EXPECT_EQ(LinkSwap::Snapshot(tmp / "Apps"), before);
      } else {
        EXPECT_EQ(Read("Apps/MyApp/" + c.inside + "/mine.txt"), "from the archive");
        EXPECT_EQ(Read("Apps/MyApp/" + c.inside + "/Docs/new.txt"), "new");
        EXPECT_EQ(Read("Apps/MyApp/Sub/keep.txt"), "kept");
      }
    }
  }
}

// A choice or option whose archive fails part way (its second entry is damaged) leaves nothing of
// its own: no expansion folder, no staging, the existing folders as they were.
TEST_F(ChoiceOptions, FailedExpansionLeavesNothingOfItsOwn) {
  std::string zip = BigZip({{"a.txt", "written first"}});  // then padding.bin, 16000 bytes of noise
  const size_t padding = zip.find("padding.bin") + 11;      // its local header's name; the data follow
  for (size_t i = padding + 1000; i < padding + 1200; ++i) zip[i] = char(zip[i] ^ 0x5a);
  bundle.AddResource("Bad.zip", zip);
  struct Case {
    std::string folder;
    bool choice;
  } cases[] = {{"New/Deep", true}, {"Sub", true}, {"MyApp", false}, {"New/Deep", false}, {"Sub", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.folder + (c.choice ? " choice" : " option"));
    const auto before = LinkSwap::Snapshot(tmp / "Apps");
    const std::string item = "Bad,Bad.zip," + c.folder + ",";
    w.fInstallChoices = c.choice ? item : "";
    w.fInstallOptions = c.choice ? "" : item;
    driver.Expect("MsgBox").Text("", c.choice ? "Install failed for selected choice" : "Install failed for option Bad")
        .Press("OK");
    Run(c.choice ? "Bad" : "", c.choice ? "" : "Bad");
    EXPECT_EQ(LinkSwap::Snapshot(tmp / "Apps"), before);
  }
}

// A thread swaps the expansion folder for a link to a private folder of the user's while option
// after option is merged: nothing of that folder moves into the installation.
TEST_F(ChoiceOptions, ASwappingThreadNeverMergesAPrivateFolderIn) {
  const std::string privy = tmp / "home/Private";
  TempFolder::WriteFile(privy + "/secret.txt", "SECRET bytes");
  TempFolder::WriteFile(privy + "/Lib/secret.txt", "SECRET too");
  ::chmod(privy.c_str(), 0700);
  const auto beforePrivate = LinkSwap::Snapshot(privy);
  Archive("Pack.zip", {{"Readme.txt", "from the archive"}, {"Lib/new.txt", "new"}});
  std::string items, ticked;
  for (int i = 0; i < 40; ++i) {
    items += (i ? "|Opt" : "Opt") + std::to_string(i) + ",Pack.zip,Sub,";
    ticked += (i ? ",Opt" : "Opt") + std::to_string(i);
  }
  w.fInstallOptions = items;
  // An expansion that meets the link at its folder's name fails, as it should; how often is the race's.
  driver.AnswerAlways("MsgBox", "OK");
  {
    LinkSwap::SwappingThread swapper({{target + "/Sub_Option", privy}});
    // The first merge that opens the expansion folder waits there for a swap, so the swaps meet the
    // merges on any machine.
    bool waited = false;
    FileTree::ScopedObserver opening([&](FileTree::Step step, const std::string& rel) {
      if (waited || step != FileTree::Step::kOpening || rel != "Sub_Option") return;
      waited = true;
      swapper.WaitForASwap();
    });
    Run("", ticked);
    EXPECT_TRUE(waited);
  }
  EXPECT_EQ(LinkSwap::Snapshot(privy), beforePrivate);
  EXPECT_FALSE(LinkSwap::AnyFileHolds(target, "SECRET"));
  EXPECT_EQ(Read("Apps/MyApp/Sub/keep.txt"), "kept");
}
