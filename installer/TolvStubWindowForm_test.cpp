// The main window: its form, the filling from the settings, the Quit button, the web link and the
// menu bar, on real widgets.
#include "BundleBuilder.h"
#include "Captions.h"
#include "DesktopOpener.h"
#include "GlobalsNyMessages.h"
#include "MenuBar1.h"
#include "ModalDriver.h"
#include "QuitRecorder.h"
#include "RenderPng.h"
#include "TempFolder.h"
#include "TolvStubWindow.h"
#include "ViewConstGlobals.h"

#include <QApplication>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// The text the error modal must carry when a picture string cannot be turned into a picture.
const char* kMessage39 = "INSUFFICIENT RAM.\n\nUnable to process picture due to RAM shortage.";

// Records what the desktop's opener is asked to open.
class OpenerRecorder {
public:
  // Every target in the order it was asked for; empty when nothing was opened.
  std::vector<std::string> opened;

private:
  // While this member lives, opening goes to the lambda, which records the target and reports
  // success without opening anything.
  DesktopOpener::ScopedOverride fOpener{[this](const std::string& target) {
    opened.push_back(target);
    return true;
  }};
};

class MainWindow : public ::testing::Test {
protected:
  // The tests run with a single newline as the line break; TearDown resets both globals so later
  // tests start from empty defaults.
  void SetUp() override { ViewConst::gLineBreak.assign(1, '\n'); }
  void TearDown() override {
    ViewConst::gLineBreak = "";
    GlobalsNy::gConflictType = 0;
  }
};

// A w x h picture in pixel text, colour chosen per pixel.
template <class F>
std::string PixelText(int w, int h, F colourAt) {
  std::string s;
  char buf[8];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Each pixel becomes six upper-case hex digits with the colour masked to 24 bits, so
      // 0x2060C0 gives "2060C0" and a 64 x 64 picture gives 24576 characters; buf holds the six
      // digits and the terminating zero.
      std::snprintf(buf, sizeof buf, "%06X", colourAt(x, y) & 0xFFFFFFu);
      s += buf;
    }
  return s;
}

TEST_F(MainWindow, FormAsDesigned) {
  TolvStubWindow w;
  EXPECT_EQ(w.objectName(), "TolvStubWindow");
  EXPECT_EQ(w.Title(), "Install");
  EXPECT_EQ(std::make_pair(w.Width(), w.Height()), std::make_pair(int64_t{396}, int64_t{238}));
  EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
  struct Control {
    RectControl* control;
    const char* name;
    int64_t left, top, width, height;
    bool visible;
  } controls[] = {
      {w.QuitBtn, "QuitBtn", 204, 198, 80, 20, true},
      {w.InstallBtn, "InstallBtn", 296, 198, 80, 20, true},
      {w.MessageLabel, "MessageLabel", 96, 14, 204, 77, true},
      {w.ProgressBar1, "ProgressBar1", 37, 198, 155, 20, false},
      {w.URLLabel, "URLLabel", 20, 104, 356, 20, false},
      {w.PictureCanvas, "PictureCanvas", 20, 12, 64, 64, false},
      {w.LogoCanvas, "LogoCanvas", 312, 12, 64, 64, false},
      {w.CopyrightLabel, "CopyrightLabel", 20, 226, 356, 12, false},
      {w.InfoBtn, "InfoBtn", 20, 198, 80, 20, false},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.control->Name(), c.name);
    EXPECT_EQ(c.control->Left(), c.left);
    EXPECT_EQ(c.control->Top(), c.top);
    EXPECT_EQ(c.control->Width(), c.width);
    EXPECT_EQ(c.control->Height(), c.height);
    EXPECT_EQ(c.control->Visible(), c.visible);
  }
  // Install is the default button, and no cancel button is set.
  EXPECT_EQ(w.DefaultButton(), w.InstallBtn);
  EXPECT_EQ(w.CancelButton(), nullptr);
  EXPECT_EQ(w.ProgressBar1->Maximum(), 100);
  EXPECT_EQ(w.URLLabel->TextAlign(), 1);
}

TEST_F(MainWindow, EmptySettingsLeaveTheFormAsItIs) {
  TolvStubWindow w;
  // The driver expects no window, so filling a fresh window must raise no message.
  ModalDriver driver;
  w.FillWindow();
  EXPECT_EQ(w.Title(), "Install");
  EXPECT_EQ(w.QuitBtn->Caption(), "Quit");
  EXPECT_EQ(w.InstallBtn->Caption(), "Install");
  EXPECT_EQ(w.MessageLabel->Text(), "");
  EXPECT_EQ(w.MessageLabel->TextAlign(), 0);
  // Each optional control stays hidden when its setting is empty.
  for (RectControl* hidden : std::initializer_list<RectControl*>{w.PictureCanvas, w.LogoCanvas, w.URLLabel, w.CopyrightLabel, w.InfoBtn})
    EXPECT_FALSE(hidden->Visible()) << hidden->Name();
  EXPECT_EQ(w.Backdrop(), nullptr);
}

TEST_F(MainWindow, TitleCaptionsAndInfoButton) {
  struct Case {
    const char* why;
    std::string title;
    std::vector<std::string> labels;
    std::string info;
    std::string windowTitle, quit, install, infoCaption;
    bool infoVisible;
  } cases[] = {
      {"publisher's texts", "Setup", {"", "Beenden", "Installieren", "", "", "", "Mehr"}, "Some info",
       "Setup", "Beenden", "Installieren", "Mehr", true},
      {"caption 6 without info", "", {"", "", "", "", "", "", "Mehr"}, "", "Install", "Quit", "Install", "Info", false},
      {"two bars then Weiter", "", {"", "", "Weiter"}, "", "Install", "Quit", "Weiter", "Info", false},
      {"a blank is a caption", "", {"", " "}, "", "Install", " ", "Install", "Info", false},
  };
  // Labels count from 0, with entry 1 for Quit, 2 for Install and 6 for Info; the second case
  // ignores entry 6 because there is no info text, and the last shows that only an empty entry
  // falls back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TolvStubWindow w;
    w.fWindowTitle = c.title;
    w.fLabels = c.labels;
    w.fInfo = c.info;
    w.FillWindow();
    EXPECT_EQ(w.Title(), c.windowTitle);
    EXPECT_EQ(w.QuitBtn->Caption(), c.quit);
    EXPECT_EQ(w.InstallBtn->Caption(), c.install);
    EXPECT_EQ(w.InfoBtn->Caption(), c.infoCaption);
    EXPECT_EQ(w.InfoBtn->Visible(), c.infoVisible);
  }
}

TEST_F(MainWindow, MessageCopyrightAndCentring) {
  TolvStubWindow w;
  w.fMessage = "Welcome to the\nsample installer.";
  w.fCopyright = "(c) 2026 Sample Maker";
  w.fCenterMessage = true;
  w.FillWindow();
  EXPECT_EQ(w.MessageLabel->Text(), "Welcome to the\nsample installer.");
  EXPECT_EQ(w.MessageLabel->TextAlign(), 1);
  EXPECT_TRUE(w.CopyrightLabel->Visible());
  EXPECT_EQ(w.CopyrightLabel->Text(), "(c) 2026 Sample Maker");
}

TEST_F(MainWindow, WebLinkShowsTheDisplayedTextAndOpensTheAddress) {
  struct Case {
    std::string actual, displayed;
    std::string shown;
    std::vector<std::string> opened;  // after one click
  } cases[] = {
      {"", "Visit us", "Visit us", {}},                                        // nothing to open
      {"www.example.com", "", "www.example.com", {"http://www.example.com"}},
      {"HTTPS://example.com/a", "Site", "Site", {"HTTPS://example.com/a"}},    // any letter case
      {"ftp.example.com/http-docs", "", "ftp.example.com/http-docs", {"ftp.example.com/http-docs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actual + " / " + c.displayed);
    TolvStubWindow w;
    w.fURLActual = c.actual;
    w.fURLDisplayed = c.displayed;
    w.FillWindow();
    EXPECT_TRUE(w.URLLabel->Visible());
    EXPECT_EQ(w.URLLabel->Text(), c.shown);
    EXPECT_EQ(w.fURLDisplayed, c.shown);
    EXPECT_EQ(w.fURLActual, c.actual) << "the setting itself is not changed";
    // The recorder is made after FillWindow and before the click, so only the click's request is
    // recorded.
    OpenerRecorder opener;
    w.Show();
    QTest::mouseClick(w.URLLabel, Qt::LeftButton);
    w.Hide();
    EXPECT_EQ(opener.opened, c.opened);
  }
}

TEST_F(MainWindow, MalformedLogoShowsMessage39OnceAndTheRestIsFilled) {
  TolvStubWindow w;
  // The picture is one valid pixel, the logo lacks its closing bracket, and the background run
  // "E[12]" gives two EEEEEE pixels for its 2 x 1 size.
  w.fPicturePixelStr = "0000FF";
  w.fPictureWidth = 1;
  w.fPictureHeight = 1;
  w.fLogoPixelStr = "F[6";  // no "]"
  w.fLogoWidth = 1;
  w.fLogoHeight = 1;
  w.fBackgroundPixelStr = "E[12]";
  w.fBackgroundWidth = 2;
  w.fBackgroundHeight = 1;
  w.fURLActual = "example.com";
  w.fInfo = "info";
  ModalDriver driver;
  // Exactly one error message is expected, dismissed with Btn3; the broken logo must not stop the
  // rest of FillWindow.
  driver.Expect("MessageModal").Title("Error Message").Text("MessageText", kMessage39).Press("Btn3");
  w.FillWindow();
  driver.Finish();
  EXPECT_EQ(driver.SeenWindows().size(), 1u);
  EXPECT_TRUE(w.PictureCanvas->Visible());
  EXPECT_EQ(w.PictureCanvas->Backdrop()->Transparent(), 1);
  // Only the logo canvas stays hidden; the picture, backdrop, link and Info button are still
  // filled.
  EXPECT_FALSE(w.LogoCanvas->Visible());
  ASSERT_NE(w.Backdrop(), nullptr);
  EXPECT_EQ(w.Backdrop()->Transparent(), 0);
  EXPECT_TRUE(w.URLLabel->Visible());
  EXPECT_TRUE(w.InfoBtn->Visible());
}

TEST_F(MainWindow, QuitButtonAndFileQuitEndWithCodeZero) {
  {
    QuitRecorder quit;
    TolvStubWindow w;
    // Push runs QuitBtn_Action as a click would, and QuitRecorder captures the exit code instead
    // of ending the test.
    w.QuitBtn->Push();
    ASSERT_TRUE(quit.Code());
    EXPECT_EQ(*quit.Code(), 0);
  }
  {
    QuitRecorder quit;
    MenuBar1 bar;
    // With the bar installed and the window active, Ctrl+Q reaches FileQuit, and the window's
    // accessor returns the same item the bar finds.
    bar.Install();
    TolvStubWindow w;
    w.Show();
    QApplication::setActiveWindow(&w);
    QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
    w.Hide();
    ASSERT_TRUE(quit.Code());
    EXPECT_EQ(*quit.Code(), 0);
    EXPECT_EQ(w.FileQuit(), bar.Find("FileQuit"));
  }
}

TEST_F(MainWindow, MenuBarHoldsFileAndEditWithTheirShortcuts) {
  MenuBar1 bar;
  // Two top-level menus, File then Edit; "&" marks the access key and "-" entries are separators.
  ASSERT_EQ(bar.Count(), 2);
  EXPECT_EQ(bar.Item(0)->Name(), "FileMenu");
  EXPECT_EQ(bar.Item(0)->Text(), "&File");
  EXPECT_EQ(bar.Item(1)->Name(), "EditMenu");
  EXPECT_EQ(bar.Item(1)->Text(), "&Edit");
  struct Item {
    const char* name;
    const char* text;
    const char* shortcut;
  } edit[] = {
      {"EditUndo", "&Undo", "Cmd+Z"}, {"UntitledMenu1", "-", ""},    {"EditCut", "Cu&t", "Cmd+X"},
      {"EditCopy", "&Copy", "Cmd+C"}, {"EditPaste", "&Paste", "Cmd+V"}, {"EditClear", "&Delete", ""},
      {"UntitledMenu0", "-", ""},     {"EditSelectAll", "Select &All", "Cmd+A"},
  };
  MenuItem* editMenu = bar.Item(1);
  ASSERT_EQ(editMenu->Count(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(editMenu->Item(i)->Name(), edit[i].name);
    EXPECT_EQ(editMenu->Item(i)->Text(), edit[i].text);
    EXPECT_EQ(editMenu->Item(i)->Shortcut(), edit[i].shortcut);
  }
  ASSERT_EQ(bar.Item(0)->Count(), 1);
  // The single File item is a QuitMenuItem with Cmd+Q.
  EXPECT_NE(dynamic_cast<QuitMenuItem*>(bar.Item(0)->Item(0)), nullptr);
  EXPECT_EQ(bar.Item(0)->Item(0)->Shortcut(), "Cmd+Q");
}

TEST(CustomCaptions, PublisherTextWinsWhenNotEmpty) {
  TolvStubWindow w;
  // An empty custom text keeps the built-in one; any other, a blank included, replaces it.
  EXPECT_EQ(w.CustomLabel("Install", ""), "Install");
  EXPECT_EQ(w.CustomLabel("Install", "Setup"), "Setup");
  EXPECT_EQ(w.CustomLabel("Install", " "), " ");
  // A new window has no captions: every lookup gives the built-in text.
  EXPECT_EQ(w.Caption(Captions::kInstallationFailed), "Installation Failed");
  // With three entries, entry 1 replaces Quit, and Cancel, having no entry 3, falls back to its
  // built-in text.
  w.fLabels = {"", "Beenden", "Weiter"};  // three entries
  EXPECT_EQ(w.Caption(Captions::kQuit, "Quit"), "Beenden");
  EXPECT_EQ(w.Caption(Captions::kCancel, "Cancel"), "Cancel");  // no entry 3
  EXPECT_EQ(w.Caption(Captions::kNextDisc),
            "Insert next CD.  When you see the CD icon, click YES to continue or NO to quit.");
  EXPECT_EQ(w.Caption(Captions::kPatchFailed), "Patch Failed.  No installation folder exists.");
  // Thirty entries show that only indices 0 to 26 are read; -1 and 27 give empty text.
  w.fLabels.assign(30, "x");
  EXPECT_EQ(w.CaptionEntry(26), "x");
  EXPECT_EQ(w.CaptionEntry(27), "") << "entries after 26 are ignored";
  EXPECT_EQ(w.CaptionEntry(-1), "");
  // Captions 9, 17 and 20 have no built-in text.
  for (int unused : {9, 17, 20}) EXPECT_EQ(Captions::BuiltIn(unused), "");
}

// The filled window of a sample bundle, read by ReadData, rendered for people to look at.
TEST_F(MainWindow, SampleBundleFillsTheWindow) {
  TempFolder tmp;
  BundleBuilder b(tmp.Path());
  // A disc of radius 28 around the centre, a lighter ring out to 31, and white outside it.
  const std::string picture = PixelText(64, 64, [](int x, int y) {
    const double d = std::hypot(x - 31.5, y - 31.5);
    return d < 28 ? 0x2060C0 : d < 31 ? 0x90B0E0 : 0xFFFFFF;  // white shows through
  });
  const std::string logo = PixelText(64, 64, [](int x, int y) {
    // Alternate 16-pixel squares are orange; the others are yellow where x and y lie between 9 and
    // 55 and white elsewhere.
    return (x / 16 + y / 16) % 2 ? 0xF08020 : (x > 8 && x < 56 && y > 8 && y < 56 ? 0xFFD040 : 0xFFFFFF);
  });
  // A striped background written with runs, as a builder shortens it.
  std::string background;
  // A 396-pixel row needs 2376 digits, hence the runs; rows switch every 17, so row 0 is EEEEEE
  // and row 17 is FFFFFF, as checked below.
  for (int y = 0; y < 238; ++y) background += (y / 17) % 2 ? "F[2376]" : "E[2376]";
  b.SetTargetFolder("Sample")
      .SetPicture(picture, 64, 64)
      .SetLogo(logo, 64, 64)
      .SetBackground(background, 396, 238)
      .SetMessage("Welcome to the Sample installer. Click Install to put Sample into your Applications folder.")
      .SetURLActual("www.example.com/sample")
      .SetURLDisplayed("Visit the Sample web site")
      .SetCopyright("Copyright 2026 Sample Maker. All rights reserved.")
      .SetWindowTitle("Sample Setup")
      .SetInfo("About this version|of Sample");
  b.Write();
  auto running = b.MakeRunning();
  TolvStubWindow w;
  // ReadData gives false when no Data file is found, so true here shows that the files just
  // written were read.
  ASSERT_TRUE(w.ReadData());
  ModalDriver driver;  // nothing may pop up
  w.FillWindow();
  EXPECT_EQ(w.Title(), "Sample Setup");
  EXPECT_TRUE(w.PictureCanvas->Visible());
  EXPECT_TRUE(w.LogoCanvas->Visible());
  ASSERT_NE(w.Backdrop(), nullptr);
  EXPECT_EQ(w.Backdrop()->Pixel(0, 0), 0xEEEEEEu);
  EXPECT_EQ(w.Backdrop()->Pixel(0, 17), 0xFFFFFFu);
  // The displayed text is shown instead of the address.
  EXPECT_EQ(w.URLLabel->Text(), "Visit the Sample web site");
  EXPECT_TRUE(w.CopyrightLabel->Visible());
  EXPECT_TRUE(w.InfoBtn->Visible());
  w.Show();
  RenderToPng(w, "main_window");
  w.Hide();
}

}  // namespace
