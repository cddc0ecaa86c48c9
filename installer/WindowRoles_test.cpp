// What assistive technology is told of each installer window: the main window is a window (a frame
// to the screen reader), every other window a dialog, each named by its title.
#include "LicenseAgreementWindow.h"
#include "MessageModal.h"
#include "ModalDriver.h"
#include "MsgBox.h"
#include "SelectFolderDialog.h"
#include "TChoiceDlg.h"
#include "TOptionsDlg.h"
#include "TPreActivationMessageHTMLDlg.h"
#include "TolvStubWindow.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

struct Announced {
  QAccessible::Role role = QAccessible::NoRole;
  std::string name;
};

Announced AnnouncedAs(QWidget* window) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(window);
  if (!a) return {};
  return {a->role(), a->text(QAccessible::Name).toStdString()};
}

TEST(WindowRoles, MainWindowIsAWindowAndEveryOtherInstallerWindowADialogNamedByItsTitle) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<QWidget>()> make;
    QAccessible::Role role;
    const char* name;
  };
  const Case cases[] = {
      {"main window", [] { return std::make_unique<TolvStubWindow>(); }, QAccessible::Window, "Install"},
      {"message box", [] { return std::make_unique<MessageModal>(); }, QAccessible::Dialog, "Error Message"},
      {"licence dialog", [] { return std::make_unique<LicenseAgreementWindow>(); }, QAccessible::Dialog,
       "License Agreement"},
      {"text dialog",
       [] {
         auto w = std::make_unique<TPreActivationMessageHTMLDlg>();
         w->SetTitle("Read Me");
         return w;
       },
       QAccessible::Dialog, "Read Me"},
      {"choice dialog", [] { return std::make_unique<TChoiceDlg>(); }, QAccessible::Dialog, "Pick One Choice"},
      {"options dialog", [] { return std::make_unique<TOptionsDlg>(); }, QAccessible::Dialog, "Select Options"},
      {"folder dialog",
       [] {
         auto w = std::make_unique<SelectFolderDialog>();
         w->SetTitle("Select a Folder");
         return w;
       },
       QAccessible::Dialog, "Select a Folder"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<QWidget> window = c.make();
    window->show();
    const Announced a = AnnouncedAs(window.get());
    EXPECT_EQ(a.role, c.role) << c.what;
    EXPECT_EQ(a.name, c.name) << c.what;
    window->hide();
  }
}

// The main window's title as the settings set it is what a screen reader names it.
TEST(WindowRoles, MainWindowIsNamedByTheTitleItIsGiven) {
  TolvStubWindow w;
  w.SetTitle("Demo Setup");
  EXPECT_EQ(AnnouncedAs(&w).name, "Demo Setup");
  EXPECT_EQ(AnnouncedAs(&w).role, QAccessible::Window);
}

// The platform's plain message box is Qt's own, which says it is an alert and reads out its text.
TEST(WindowRoles, PlainMessageBoxIsAnAlert) {
  ModalDriver driver;
  Announced seen;
  driver.Expect("MsgBox").Check([&](QWidget* box) { seen = AnnouncedAs(box); }).Press("OK");
  MsgBox("The disk is full.");
  driver.Finish();
  EXPECT_EQ(seen.role, QAccessible::AlertMessage);
}

}  // namespace
