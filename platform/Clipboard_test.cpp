/*
 * Tests the file-backed clipboard under a temporary sandbox root. It covers round trips across
 * separate Clipboard objects, the folder's private mode, refusal of a folder others can enter, a
 * named pipe at the pasteboard name, and torn reads under a concurrent writer. The last two tests
 * check System::Gestalt against PlatformSettings.
 */
#include "Clipboard.h"
#include "FifoWait.h"
#include "PlatformSettings.h"
#include "System.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

using namespace std::string_literals;

namespace {
// Points the platform root at a fresh temporary folder for one test, so the pasteboard lands under
// its tmp, and resets the settings afterwards.
struct SandboxRoot {
  TempFolder t;
  SandboxRoot() { PlatformSettings::SetRoot(t.Path()); }
  ~SandboxRoot() { PlatformSettings::Reset(); }
};
}  // namespace

TEST(Clipboard, TextSurvivesTheObjectAndLiesInAPrivateFolderUnderTheRoot) {
  SandboxRoot s;
  EXPECT_EQ(Clipboard().Text(), "");
  // A newline, UTF-8 bytes and a NUL, which the s suffix keeps, check that the text is stored byte
  // for byte.
  const std::string text = "first line\nsecond \xC3\xA9 line\n\0tail"s;
  ASSERT_TRUE(Clipboard().SetText(text));
  EXPECT_EQ(Clipboard().Text(), text);
  ASSERT_TRUE(Clipboard().SetText(""));
  EXPECT_EQ(Clipboard().Text(), "");

  auto path = Clipboard::PasteboardPath();
  ASSERT_TRUE(path);
  // rfind at position 0 is a prefix test: the pasteboard must lie inside the sandbox root.
  EXPECT_EQ(path->rfind(s.t.Path() + "/", 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(path->substr(0, path->rfind('/')).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Clipboard, RefusesAPasteboardFolderOthersCanEnter) {
  SandboxRoot s;
  std::string folder = s.t / ("tmp/nerethix-pasteboard-" + std::to_string(::getuid()));
  TempFolder::WriteFile(folder + "/pasteboard", "planted");
  ::chmod(folder.c_str(), 0777);
  // Once the folder is opened to all (0777), every call refuses it and the planted text stays
  // untouched.
  EXPECT_FALSE(Clipboard::PasteboardPath());
  EXPECT_EQ(Clipboard().Text(), "");
  EXPECT_FALSE(Clipboard().SetText("x"));
  EXPECT_EQ(TempFolder::ReadFile(folder + "/pasteboard"), "planted");
}

// A named pipe at the pasteboard's name is read as an empty clipboard without waiting on it, and
// the next text takes its place as a file.
TEST(Clipboard, APipeAtThePasteboardNameIsNotWaitedOn) {
  SandboxRoot s;
  auto path = Clipboard::PasteboardPath();
  ASSERT_TRUE(path);
  ASSERT_EQ(::mkfifo(path->c_str(), 0600), 0);
  std::string text = "stale";
  // Text opens with O_NONBLOCK, so it must return even with no writer on the pipe.
  EXPECT_TRUE(ReturnsWithoutWaitingOnFifo(*path, [&] { text = Clipboard().Text(); }));
  EXPECT_EQ(text, "");
  ASSERT_TRUE(Clipboard().SetText("after"));
  EXPECT_EQ(TempFolder::ReadFile(*path), "after");
}

TEST(Clipboard, ReaderNeverSeesAHalfWrittenText) {
  SandboxRoot s;
  const std::string a(200000, 'a'), b(200000, 'b');
  ASSERT_TRUE(Clipboard().SetText(a));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) Clipboard().SetText(i % 2 ? a : b);
    stop = true;
  });
  int torn = 0, reads = 0;
  while (!stop) {
    std::string got = Clipboard().Text();
    ++reads;
    if (got != a && got != b) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

TEST(Gestalt, AnswersTheThreeSelectorsFromThePlatformSettings) {
  PlatformSettings::SetSystemVersion(11, 2);
  PlatformSettings::SetMemoryMegabytes(4096);
  int64_t v = -1;
  EXPECT_TRUE(System::Gestalt("sys1", v));
  EXPECT_EQ(v, 11);
  EXPECT_TRUE(System::Gestalt("sys2", v));
  EXPECT_EQ(v, 2);
  EXPECT_TRUE(System::Gestalt("ramm", v));
  EXPECT_EQ(v, 4096);

  // nullopt clears the major version while the minor stays set, so each selector answers on its
  // own, and a failed call leaves v at 77.
  PlatformSettings::SetSystemVersion(std::nullopt, 5);
  PlatformSettings::SetMemoryMegabytes(std::nullopt);
  v = 77;
  EXPECT_FALSE(System::Gestalt("sys1", v));
  EXPECT_FALSE(System::Gestalt("ramm", v));
  EXPECT_FALSE(System::Gestalt("cpuf", v));
  EXPECT_EQ(v, 77);
  EXPECT_TRUE(System::Gestalt("sys2", v));
  EXPECT_EQ(v, 5);
  PlatformSettings::Reset();
}

TEST(Gestalt, PresentsVersion14AndTheMachinesMemoryByDefault) {
  PlatformSettings::Reset();
  int64_t major = 0, ram = 0;
  // When NERETHIX_MACOS_VERSION is set, the major version is not checked; memory must still be
  // positive.
  if (!std::getenv("NERETHIX_MACOS_VERSION")) {
    ASSERT_TRUE(System::Gestalt("sys1", major));
    EXPECT_EQ(major, 14);
  }
  ASSERT_TRUE(System::Gestalt("ramm", ram));
  EXPECT_GT(ram, 0);
}
