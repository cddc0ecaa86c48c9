/*
 * Tests TolvStubWindow's two start-up checks: the minimum system and memory check, and the
 * administrator-account check. RunCheck fakes the system version and memory through
 * PlatformSettings and queues one expected message box per expected message on a ModalDriver. It
 * then runs CheckMinOSorRAM, finishes the driver and resets PlatformSettings, so no case sees the
 * settings of the one before. A case passes when the check returns true exactly when it expects no
 * message. The admin tests root PlatformSettings in a fresh TempFolder and look at what the probe
 * of its Applications folder leaves behind.
 */
#include "ModalDriver.h"
#include "PlatformSettings.h"
#include "TempFolder.h"
#include "TolvStubWindow.h"
#include "ViewConstGlobals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

// One faked machine. A std::nullopt field is handed on as unsupplied, and the last test shows the
// check then counts it as zero.
struct Machine {
  std::optional<int64_t> major, minor, ram;
};

// One check run: the two publisher codes, the machine to fake, and the exact messages the check
// must show.
struct CheckCase {
  const char* minOS;
  const char* minRAM;
  Machine machine;
  std::vector<std::string> messages;  // in the order shown
};

// The faked values are set before the window is built and checked, and reset only after Finish, so
// the fakes hold for the whole run.
bool RunCheck(const CheckCase& c) {
  PlatformSettings::SetSystemVersion(c.machine.major, c.machine.minor);
  PlatformSettings::SetMemoryMegabytes(c.machine.ram);
  ModalDriver driver;
  // Each message becomes one expected MsgBox with that text, answered with OK, in list order. A
  // missing, extra or out-of-order box is therefore caught by the driver, not by the return value.
  for (const auto& m : c.messages) driver.Expect("MsgBox").Text("", m).Press("OK");
  TolvStubWindow w;
  w.fMinOS = c.minOS;
  w.fMinRAM = c.minRAM;
  bool ok = w.CheckMinOSorRAM();
  driver.Finish();
  PlatformSettings::Reset();
  return ok;
}

// Builds the system message, e.g. "10.14" gives "Mac OS X 10.14 or later is required."
std::string OsMessage(const char* version) {
  return std::string("Mac OS X ").append(version).append(" or later is required.");
}

}  // namespace

// For each system code, the newest failing system must show exactly that code's message and return
// false. The oldest system that meets it, and 12.0, must pass silently.
TEST(CheckMinOSorRAM, EverySystemCodeAgainstTheSystemsAroundIt) {
  struct Code {
    const char* code;
    Machine lastFailing;   // the newest system that fails the code
    Machine firstMeeting;  // the oldest system that meets it
    const char* message;
  };
  // The MacOS11.0 row fails on 10.99 so that no 10.x minor, however large, reaches 11.0.
  const Code codes[] = {
      {"MacOS10.10", {10, 9, 8000}, {10, 10, 8000}, "Mac OS X 10.10 or later is required."},
      {"MacOS10.11", {10, 10, 8000}, {10, 11, 8000}, "Mac OS X 10.11 or later is required."},
      {"MacOS10.12", {10, 11, 8000}, {10, 12, 8000}, "Mac OS X 10.12 or later is required."},
      {"MacOS10.13", {10, 12, 8000}, {10, 13, 8000}, "Mac OS X 10.13 or later is required."},
      {"MacOS10.14", {10, 13, 8000}, {10, 14, 8000}, "Mac OS X 10.14 or later is required."},
      {"MacOS10.15", {10, 14, 8000}, {10, 15, 8000}, "Mac OS X 10.15 or later is required."},
      {"MacOS11.0", {10, 99, 8000}, {11, 0, 8000}, "Mac OS X 11.0 or later is required."},
      {"MacOS11.1", {11, 0, 8000}, {11, 1, 8000}, "Mac OS X 11.1 or later is required."},
      {"MacOS11.2", {11, 1, 8000}, {11, 2, 8000}, "Mac OS X 11.2 or later is required."},
      {"MacOS11.3", {11, 2, 8000}, {11, 3, 8000}, "Mac OS X 11.3 or later is required."},
  };
  for (const auto& c : codes) {
    SCOPED_TRACE(c.code);
    EXPECT_FALSE(RunCheck({c.code, "", c.lastFailing, {c.message}}));
    EXPECT_TRUE(RunCheck({c.code, "", c.firstMeeting, {}}));
    EXPECT_TRUE(RunCheck({c.code, "", {12, 0, 8000}, {}}));
  }
  // Only a 10.x system is asked for its minor version by the "MacOS10." codes.
  EXPECT_TRUE(RunCheck({"MacOS10.15", "", {9, 0, 8000}, {}}));
  // 11.0 meets MacOS10.15 because its major is above 10, and its minor 0 is never compared with
  // 15.
  EXPECT_TRUE(RunCheck({"MacOS10.15", "", {11, 0, 8000}, {}}));
  // A lower major fails whatever the minor: 10.15 is short of 11.1.
  EXPECT_FALSE(RunCheck({"MacOS11.1", "", {10, 15, 8000}, {"Mac OS X 11.1 or later is required."}}));
}

// Only exact codes, matched without regard to letter case, impose a minimum. Anything else,
// including an empty code, requires nothing, even of a machine with 0 MB. "1gb" on 999 MB fails
// because a gigabyte counts as 1000 MB.
TEST(CheckMinOSorRAM, CodesAreWholeTextsWithLetterCaseIgnored) {
  const CheckCase cases[] = {
      {"macos10.14", "", {10, 13, 8000}, {OsMessage("10.14")}},
      {"MACOS11.3", "", {11, 2, 8000}, {OsMessage("11.3")}},
      {"MacOS10.15", "", {11, 4, 8000}, {}},
      {"MacOS10.15", "", {12, 1, 8000}, {}},
      {"", "", {10, 0, 0}, {}},
      {"10.14", "", {10, 0, 8000}, {}},          // no "MacOS" prefix
      {"MacOS10.9", "", {10, 0, 8000}, {}},      // earlier than the table
      {"MacOS12.0", "", {11, 0, 8000}, {}},      // later than the table
      {"MacOS10.14 ", "", {10, 0, 8000}, {}},    // trailing blank
      {"", "1gb", {14, 0, 999}, {"1 GB RAM is required."}},
      {"", "1 GB", {14, 0, 10}, {}},
      {"", "3GB", {14, 0, 10}, {}},
      {"", "16GB ", {14, 0, 10}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.minOS) + "|" + c.minRAM);
    // The return value must be true exactly when no box is expected. The driver checks the boxes
    // themselves.
    EXPECT_EQ(RunCheck(c), c.messages.empty());
  }
}

TEST(CheckMinOSorRAM, EveryMemoryCodeCountsAGigabyteAsAThousandMegabytes) {
  struct Code {
    const char* code;
    int64_t mb;
    const char* message;
  };
  const Code codes[] = {{"250MB", 250, "250 MB RAM is required."}, {"500MB", 500, "500 MB RAM is required."},
                        {"1GB", 1000, "1 GB RAM is required."},    {"2GB", 2000, "2 GB RAM is required."},
                        {"4GB", 4000, "4 GB RAM is required."},    {"8GB", 8000, "8 GB RAM is required."},
                        {"16GB", 16000, "16 GB RAM is required."}, {"32GB", 32000, "32 GB RAM is required."}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c.code);
    // One megabyte under the bar fails with the code's message, and the bar itself passes; for
    // "1GB" that is 999 and 1000.
    EXPECT_FALSE(RunCheck({"", c.code, {14, 0, c.mb - 1}, {c.message}}));
    EXPECT_TRUE(RunCheck({"", c.code, {14, 0, c.mb}, {}}));
  }
  // 4096 MB is above the 4000 MB bar, so it passes.
  EXPECT_TRUE(RunCheck({"", "4GB", {14, 0, 4096}, {}}));
}

TEST(CheckMinOSorRAM, UnsuppliedValuesCountAsZeroAndBothMessagesComeSystemFirst) {
  // No major version: the minor version is not asked for, and 0 meets every "MacOS10." code.
  EXPECT_TRUE(RunCheck({"MacOS10.15", "", {std::nullopt, 3, 8000}, {}}));
  // A missing major counts as 0, which is below 11 and so fails MacOS11.0.
  EXPECT_FALSE(RunCheck({"MacOS11.0", "", {std::nullopt, 3, 8000}, {OsMessage("11.0")}}));
  // A missing memory size counts as 0 MB, under the 250 MB bar.
  EXPECT_FALSE(RunCheck({"", "250MB", {14, 0, std::nullopt}, {"250 MB RAM is required."}}));
  // When both fall short, two boxes follow each other, the system message first.
  EXPECT_FALSE(RunCheck({"MacOS11.2", "8GB", {11, 1, 4000}, {OsMessage("11.2"), "8 GB RAM is required."}}));
}

// Roots the platform paths in a temporary folder, so the Applications folder the check probes lies
// under it.
class CheckAdminAccountTest : public ::testing::Test {
protected:
  TempFolder t;
  void SetUp() override {
    PlatformSettings::SetRoot(t.Path());
    // A single "\n" line break makes the box text match the "\n\n" that joins title and message
    // below.
    ViewConst::gLineBreak.assign(1, '\n');
  }
  void TearDown() override { PlatformSettings::Reset(); }
  // Counts only the entries directly inside folder, since directory_iterator does not recurse.
  static size_t CountItems(const std::string& folder) {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
  }
};

// An existing, writable Applications folder with one user file: the check must pass without any
// box.
TEST_F(CheckAdminAccountTest, PassesOnAWritableFolderAndLeavesTheUsersFilesAlone) {
  TempFolder::WriteFile(t / "Applications/X.txt", "the user's own notes");
  TolvStubWindow w;
  ModalDriver driver;
  EXPECT_TRUE(w.CheckAdminAccount());
  driver.Finish();
  EXPECT_EQ(TempFolder::ReadFile(t / "Applications/X.txt"), "the user's own notes");
  // Still exactly one entry, so whatever the probe wrote was removed again.
  EXPECT_EQ(CountItems(t / "Applications"), 1u);  // the test file is gone again
}

TEST_F(CheckAdminAccountTest, AnUnwritableApplicationsFolderGivesCannotInstall) {
  // The tests may run as root, which writes anywhere; a missing folder refuses everyone.
  TolvStubWindow w;
  ModalDriver driver;
  // The title and message arrive in one text, separated by two gLineBreak values.
  driver.Expect("MsgBox")
      .Text("", "Cannot Install\n\nAn Administrator account is required to run this installer.")
      .Press("OK");
  EXPECT_FALSE(w.CheckAdminAccount());
  driver.Finish();
  // The check does not create the missing folder.
  EXPECT_FALSE(TempFolder::Exists(t / "Applications"));
  // The temporary root stays empty.
  EXPECT_EQ(CountItems(t.Path()), 0u);  // nothing written beside it either
}
