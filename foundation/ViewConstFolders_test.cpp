/*
 * Tests ForceDirectories through the FD markers it writes to the debug log and through the shared
 * error box, which a ModalDriver answers. MarkerLog points the desktop at a temporary folder and
 * turns logging on for its lifetime, then reads back only the lines starting with FD. Most tests
 * first set gConflictType to 42, so they can tell whether a call reached the reset that follows
 * the early returns.
 */
#include "GlobalsNyMessages.h"
#include "ModalDriver.h"
#include "TempFolder.h"
#include "ViewConstFiles.h"
#include "ViewConstGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

using namespace ViewConst;
namespace fs = std::filesystem;

namespace {

// Turns the debug log on, onto a desktop inside a temporary folder, for the life of the object.
class MarkerLog {
public:
  // Saves any existing XDG_DESKTOP_DIR so the destructor can restore it, or unset it when there
  // was none.
  MarkerLog() {
    if (const char* d = std::getenv("XDG_DESKTOP_DIR")) fSaved = d;
    ::setenv("XDG_DESKTOP_DIR", fDesktop.Path().c_str(), 1);
    gDebugConsole = true;
  }
  ~MarkerLog() {
    gDebugConsole = false;
    if (fSaved)
      ::setenv("XDG_DESKTOP_DIR", fSaved->c_str(), 1);
    else
      ::unsetenv("XDG_DESKTOP_DIR");
  }
  // A copy's destructor would restore the environment and turn logging off a second time.
  MarkerLog(const MarkerLog&) = delete;
  MarkerLog& operator=(const MarkerLog&) = delete;

  // The folder-creation markers logged so far, in order (those of the path routines left out).
  std::vector<std::string> Markers() const {
    std::vector<std::string> out;
    std::istringstream in(TempFolder::ReadFile(fDesktop / "nerethixrt.log"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("FD", 0) == 0) out.push_back(line);
    return out;
  }

private:
  TempFolder fDesktop;
  std::optional<std::string> fSaved;
};

// Answers the shared error box, remembering what it said.
void ExpectErrorBox(ModalDriver& driver, std::string& shown) {
  // Expects one box titled "Error Message", stores its MessageText and hides it so the call can go
  // on.
  driver.Expect("MessageModal").Title("Error Message").Check([&](QWidget* w) {
    shown = ModalDriver::TextOf(w, "MessageText");
  }).Do([](QWidget* w) { w->hide(); });
}

}  // namespace

TEST(ViewConstFolders, ForceDirectoriesOnAnExistingFolderTouchesNothing) {
  TempFolder t;
  MarkerLog log;
  GlobalsNy::gConflictType = 42;
  // A trailing slash on an existing folder still returns after FD1, so 42 survives.
  ForceDirectories(t.Path() + "/", true);
  EXPECT_EQ(log.Markers(), (std::vector<std::string>{"FD0", "FD1"}));
  EXPECT_EQ(GlobalsNy::gConflictType, 42);
}

TEST(ViewConstFolders, ForceDirectoriesCreatesEachMissingLevelShallowestFirst) {
  TempFolder t;
  MarkerLog log;
  GlobalsNy::gConflictType = 42;
  ForceDirectories(t / "a/b/", true);
  EXPECT_TRUE(fs::is_directory(t / "a/b"));
  EXPECT_EQ(GlobalsNy::gConflictType, 0);

  // One iteration per level of the path: the existing ones (FD5), then the two created (FD6).
  std::vector<std::string> expected = {"FD0", "FD1", "FD2", "FD3"};
  // Each slash in the temp path counts one existing level logging FD5, and the new levels a and b
  // log FD6; for "/tmp/x" that is 2 FD5 passes, 2 FD6 passes, then one last pass with an empty
  // prefix logging FD4, FD4.1 and FD7.
  const auto levels = static_cast<size_t>(std::count(t.Path().begin(), t.Path().end(), '/'));
  for (size_t i = 0; i < levels + 2; ++i) {
    for (const char* m : {"FD4", "FD4.1", "FD4.2", "FD4.3"}) expected.push_back(m);
    expected.push_back(i < levels ? "FD5" : "FD6");
  }
  for (const char* m : {"FD4", "FD4.1", "FD7"}) expected.push_back(m);
  EXPECT_EQ(log.Markers(), expected);
}

TEST(ViewConstFolders, ForceDirectoriesWithARelativeOrEmptyPathDoesNothing) {
  TempFolder t;
  fs::path old = fs::current_path();
  fs::current_path(t.Path());
  MarkerLog log;
  GlobalsNy::gConflictType = 42;
  ForceDirectories("rel/sub", true);
  ForceDirectories("", true);
  // "/" logs the same two markers as the empty and relative paths.
  ForceDirectories("/", true);
  fs::current_path(old);
  EXPECT_FALSE(TempFolder::Exists(t / "rel"));
  EXPECT_EQ(GlobalsNy::gConflictType, 42);
  EXPECT_EQ(log.Markers(), (std::vector<std::string>{"FD0", "FD1", "FD0", "FD1", "FD0", "FD1"}));
}

// The tests below show the shared error box.

TEST(ViewConstFolders, ForceDirectoriesStopsAtAFileWithOneMessage) {
  TempFolder t;
  TempFolder::WriteFile(t / "f", "file");
  {
    ModalDriver driver;
    std::string shown;
    ExpectErrorBox(driver, shown);
    ForceDirectories(t / "f/x/y", true);
    driver.Finish();
    EXPECT_NE(shown.find(t / "f"), std::string::npos) << shown;
  }
  // With showErrors the failing level sets 999, and message 36 is followed by the path of the
  // file.
  EXPECT_EQ(GlobalsNy::gConflictType, 999);
  EXPECT_EQ(GlobalsNy::gErrorString, GlobalsNy::MyGetString(36) + (t / "f"));
  EXPECT_EQ(TempFolder::ReadFile(t / "f"), "file");

  ModalDriver silent;  // no window may open
  ForceDirectories(t / "f/x/y", false);
  silent.Finish();
  // Without showErrors the reset to 0 stays, since 999 is set only when reporting.
  EXPECT_EQ(GlobalsNy::gConflictType, 0);
  EXPECT_EQ(TempFolder::ReadFile(t / "f"), "file");
}

TEST(ViewConstFolders, ForceDirectoriesReportsALevelItCannotCreate) {
  TempFolder t;
  // A 300-character name is longer than common file systems allow for one folder, so
  // CreateAsFolder leaves nothing and message 34 is shown.
  const std::string tooLong = t / std::string(300, 'n');
  {
    ModalDriver driver;
    std::string shown;
    ExpectErrorBox(driver, shown);
    ForceDirectories(tooLong + "/below", true);
    driver.Finish();
    EXPECT_NE(shown.find(tooLong), std::string::npos) << shown;
  }
  EXPECT_EQ(GlobalsNy::gConflictType, 999);
  EXPECT_EQ(GlobalsNy::gErrorString, GlobalsNy::MyGetString(34) + tooLong);
  // Nothing at all was made, not even part of the path.
  EXPECT_TRUE(fs::is_empty(t.Path()));
}
