// The main window's form, its filling from the settings, the Quit button and the web link.
#include "Captions.h"
#include "MsgBox.h"
#include "Quit.h"
#include "TolvStubWindow.h"
#include "ViewConstPixels.h"
#include "ViewConstText.h"

// The size 396 x 238 and the title are given here; Layout then sets the title again before
// CreateControls places every control inside that area.
TolvStubWindow::TolvStubWindow() : Window("TolvStubWindow", 396, 238, "Install") {
  Layout();
  CreateControls();
}

void TolvStubWindow::Layout() {
  SetTitle("Install");
  SetFrame(FrameType::Document);
  // The form test checks that no close-button hint is set on the window.
  SetCloseBox(false);
  SetClosingQuits(true);
  SetResizable(false);
  SetBackgroundColor(0xFFFFFF);
}

void TolvStubWindow::CreateControls() {
  // Positions are left, top, width, height in pixels, the values FormAsDesigned checks; only the
  // two buttons and MessageLabel start visible, and FillWindow shows the rest only for settings
  // that are present.
  QuitBtn = new PushButton(this, "QuitBtn", 204, 198, 80, 20, "Quit");
  InstallBtn = new PushButton(this, "InstallBtn", 296, 198, 80, 20, "Install");
  InstallBtn->SetDefault(true);
  MessageLabel = new Label(this, "MessageLabel", 96, 14, 204, 77, "", true);
  ProgressBar1 = new ProgressBar(this, "ProgressBar1", 37, 198, 155, 20);
  ProgressBar1->SetMaximum(100);
  ProgressBar1->SetValue(0);
  ProgressBar1->SetVisible(false);
  // The text "URL" is a placeholder that FillWindow replaces before showing the label; alignment 1
  // is the same value FillWindow gives a centred message.
  URLLabel = new Label(this, "URLLabel", 20, 104, 356, 20, "URL", false);
  URLLabel->SetTextAlign(1);
  URLLabel->SetTextColor(0x0000FF);
  URLLabel->SetUnderline(true);
  URLLabel->SetVisible(false);
  PictureCanvas = new Canvas(this, "PictureCanvas", 20, 12, 64, 64);
  PictureCanvas->SetVisible(false);
  LogoCanvas = new Canvas(this, "LogoCanvas", 312, 12, 64, 64);
  LogoCanvas->SetVisible(false);
  CopyrightLabel = new Label(this, "CopyrightLabel", 20, 226, 356, 12, "", false);
  CopyrightLabel->SetTextSize(9);
  CopyrightLabel->SetVisible(false);
  InfoBtn = new PushButton(this, "InfoBtn", 20, 198, 80, 20, "Info");
  InfoBtn->SetVisible(false);
  // Tab moves from Quit to Install to Info.
  setTabOrder(QuitBtn, InstallBtn);
  setTabOrder(InstallBtn, InfoBtn);

  QuitBtn->Action = [this] { QuitBtn_Action(); };
  // The label's mouse-down result is whatever URLLabel_MouseDown returns, which is false in every
  // case.
  URLLabel->MouseDown = [this](int64_t x, int64_t y) { return URLLabel_MouseDown(x, y); };
  InstallBtn->Action = [this] { InstallBtn_Action(); };
  InfoBtn->Action = [this] { InfoBtn_Action(); };
}

void TolvStubWindow::FillWindow() {
  // CustomLabel keeps the current title when fWindowTitle is empty and otherwise takes it as is,
  // so even a single blank replaces "Install".
  SetTitle(CustomLabel(Title(), fWindowTitle));
  // Caption reads an entry of fLabels and falls back to the current caption when that entry is
  // missing or empty, so {"", "Beenden", "Installieren"} makes Quit "Beenden" and Install
  // "Installieren"; Info is only looked up when there is info text, so entry 6 alone leaves
  // "Info".
  if (!fInfo.empty()) InfoBtn->SetCaption(Caption(Captions::kInfo, InfoBtn->Caption()));
  QuitBtn->SetCaption(Caption(Captions::kQuit, QuitBtn->Caption()));
  InstallBtn->SetCaption(Caption(Captions::kInstall, InstallBtn->Caption()));
  if (!fCopyright.empty()) {
    CopyrightLabel->SetText(fCopyright);
    CopyrightLabel->SetVisible(true);
  }
  MessageLabel->SetText(fMessage);
  // Only true changes the alignment; otherwise the label keeps the alignment it was created with.
  if (fCenterMessage) MessageLabel->SetTextAlign(1);

  // Pictures: one that cannot be built has shown its message; its place stays empty.
  const auto showOn = [](Canvas* canvas, std::shared_ptr<Picture> picture) {
    if (!picture) return;
    // Canvas pictures are made transparent while the window's own backdrop is not, so the tests
    // find 1 on the canvas picture and 0 on the backdrop.
    picture->SetTransparent(1);
    canvas->SetBackdrop(std::move(picture));
    canvas->SetVisible(true);
  };
  // Pixel strings hold six hex digits per pixel, row by row, and may use runs: "E[12]" at width 2
  // and height 1 gives two pixels of EEEEEE.
  if (!fPicturePixelStr.empty())
    showOn(PictureCanvas, ViewConst::PixelStringToPicture(fPictureWidth, fPictureHeight, fPicturePixelStr));
  if (!fLogoPixelStr.empty())
    showOn(LogoCanvas, ViewConst::PixelStringToPicture(fLogoWidth, fLogoHeight, fLogoPixelStr));
  if (!fBackgroundPixelStr.empty())
    SetBackdrop(ViewConst::PixelStringToPicture(fBackgroundWidth, fBackgroundHeight, fBackgroundPixelStr));

  if (!fURLActual.empty() || !fURLDisplayed.empty()) {
    // The displayed text is written back into fURLDisplayed while fURLActual stays unchanged; a
    // displayed text without an address is still shown, but a click then opens nothing.
    if (fURLDisplayed.empty()) fURLDisplayed = fURLActual;
    URLLabel->SetVisible(true);
    URLLabel->SetText(fURLDisplayed);
  }
  if (!fInfo.empty()) {
    InfoBtn->SetVisible(true);
    Refresh();
  }
}

// Exit code 0, the same code the File menu's Quit gives in the tests.
void TolvStubWindow::QuitBtn_Action() { Quit(0); }

bool TolvStubWindow::URLLabel_MouseDown(int64_t, int64_t) {
  if (fURLActual.empty()) return false;
  std::string address = fURLActual;
  if (ViewConst::Pos("http", address) == 0) address = "http://" + address;
  ShowURL(address);
  return false;
}

namespace {
// Gives nullptr when no menu bar is current, otherwise whatever Find returns for that name.
MenuItem* MenuItemNamed(const char* name) {
  MenuBar* bar = MenuBar::Current();
  return bar ? bar->Find(name) : nullptr;
}
}  // namespace

// Each accessor looks its item up again on every call instead of keeping a pointer, so it follows
// whichever menu bar is current at that moment.
MenuItem* TolvStubWindow::EditMenu() const { return MenuItemNamed("EditMenu"); }
MenuItem* TolvStubWindow::EditSelectAll() const { return MenuItemNamed("EditSelectAll"); }
MenuItem* TolvStubWindow::UntitledMenu0() const { return MenuItemNamed("UntitledMenu0"); }
MenuItem* TolvStubWindow::EditClear() const { return MenuItemNamed("EditClear"); }
MenuItem* TolvStubWindow::EditPaste() const { return MenuItemNamed("EditPaste"); }
MenuItem* TolvStubWindow::EditCopy() const { return MenuItemNamed("EditCopy"); }
MenuItem* TolvStubWindow::EditCut() const { return MenuItemNamed("EditCut"); }
MenuItem* TolvStubWindow::UntitledMenu1() const { return MenuItemNamed("UntitledMenu1"); }
MenuItem* TolvStubWindow::EditUndo() const { return MenuItemNamed("EditUndo"); }
MenuItem* TolvStubWindow::FileMenu() const { return MenuItemNamed("FileMenu"); }
MenuItem* TolvStubWindow::FileQuit() const { return MenuItemNamed("FileQuit"); }
