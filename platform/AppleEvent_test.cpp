/*
 * Tests bus names, failure on an absent target, what a launched help viewer records of each event,
 * the reply time-out, and that launching finds a running viewer. Each test gets its own temporary
 * folder and viewer helper, so the names it uses are its own.
 */
#include "AppleEvent.h"
#include "Launcher.h"
#include "TempFolder.h"
#include "TestHelpViewer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

TEST(AppleEvent, ServiceNameKeepsLettersAndEscapesTheRest) {
  TempFolder t;
  TestHelpViewer viewer(t.Path());  // a domain of this test's own
  // The viewer helper set this variable for the test, so the expected names carry its domain.
  std::string domain = std::getenv("NERETHIX_APPLEEVENT_DOMAIN");
  struct Case {
    std::string signature, name;
  } cases[] = {
      {"bvlt", "bvlt"}, {"BvL7", "BvL7"}, {"4x y", "_34x_20y"}, {"a_b-", "a_5fb_2d"}, {"????", "_3f_3f_3f_3f"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppleEvent::ServiceName(c.signature), domain + "." + c.name) << c.signature;
}

TEST(AppleEvent, ServiceNameUsesTheDefaultDomainWithoutTheVariable) {
  const char* old = std::getenv("NERETHIX_APPLEEVENT_DOMAIN");
  std::string saved = old ? old : "";
  ::unsetenv("NERETHIX_APPLEEVENT_DOMAIN");
  EXPECT_EQ(AppleEvent::ServiceName("bvlt"), "org.nerethix.AppleEvent.bvlt");
  // Restores a domain set from outside; when none was set, the variable stays unset.
  if (old) ::setenv("NERETHIX_APPLEEVENT_DOMAIN", saved.c_str(), 1);
}

TEST(AppleEvent, ATargetThatIsNotRunningIsNoErrorForTheCaller) {
  TempFolder t;
  TestHelpViewer viewer(t.Path());  // nobody owns this test's names
  AppleEvent event = NewAppleEvent("Help", "TPID", "bvlt");
  event.SetStringParam("----", "Docs:Help:Guide");
  event.Timeout = 10;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.Send());
  // With no owner and no auto-start, the bus refuses at once, far inside the 10-second time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

// The viewer runs as a bundle started through Launch; what it records is what reached it.
class AppleEventToViewer : public ::testing::Test {
protected:
  void StartViewer() {
    ASSERT_TRUE(TestHelpViewer::SessionBus());
    TestHelpViewer::MakeBundle(t / "Brevalt.app");
    ASSERT_TRUE(Launcher::Launch(FolderItem(t / "Brevalt.app"), true));
    ASSERT_TRUE(viewer.WaitFor("registered")) << "the viewer did not come up";
  }
  TempFolder t;
  TestHelpViewer viewer{t.Path()};
};

TEST_F(AppleEventToViewer, ClassIdDirectObjectAndTimeOutReachTheTarget) {
  StartViewer();
  AppleEvent show = NewAppleEvent("Help", "TPID", "bvlt");
  show.SetStringParam("----", "Docs:Help:Guide/intro");
  show.Timeout = 10;
  EXPECT_TRUE(show.Send());
  AppleEvent other = NewAppleEvent("Help", "TPID", "bvlx");  // another signature: not this viewer
  other.SetStringParam("----", "elsewhere");
  // Nobody owns the name made from "bvlx", so this event is refused and never recorded.
  EXPECT_FALSE(other.Send());
  AppleEvent quit = NewAppleEvent("Help", "CMDS", "bvlt");
  quit.SetStringParam("----", "BrevaltWindow:Quit");
  EXPECT_TRUE(quit.Send());

  ASSERT_TRUE(viewer.WaitFor("ended"));
  // Each line is class, ID, time-out in seconds, and keyword=text; the quit event carries the
  // default 60 because its Timeout was left as it was.
  EXPECT_EQ(viewer.Events(), (std::vector<std::string>{"event\tHelp\tTPID\t10\t----=Docs:Help:Guide/intro",
                                                        "event\tHelp\tCMDS\t60\t----=BrevaltWindow:Quit"}));
}

TEST_F(AppleEventToViewer, NoReplyIsAwaitedBeyondTheTimeOut) {
  ::setenv("NX_TEST_VIEWER_REPLY_DELAY_MS", "2500", 1);
  StartViewer();
  AppleEvent show = NewAppleEvent("Help", "TPID", "bvlt");
  show.SetStringParam("----", "slow");
  show.Timeout = 1;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(show.Send());
  auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  // The call timed out on the sender's side, yet the event still reached the viewer.
  EXPECT_TRUE(viewer.WaitFor("event\tHelp\tTPID\t1\t----=slow"));
}

TEST_F(AppleEventToViewer, ALaunchFindsTheRunningViewerAndStartsOneOnlyAfterItEnded) {
  auto started = [&] {
    int n = 0;
    // Counts the viewer's lines that begin with "started", one for each process start.
    for (const auto& line : viewer.Lines()) n += line.rfind("started", 0) == 0;
    return n;
  };
  StartViewer();
  ASSERT_TRUE(Launcher::Launch(FolderItem(t / "Brevalt.app"), true));
  AppleEvent show = NewAppleEvent("Help", "TPID", "bvlt");
  show.SetStringParam("----", "still here");
  EXPECT_TRUE(show.Send());
  // The second launch found the running viewer, so there is still only one start.
  EXPECT_EQ(started(), 1);

  AppleEvent quit = NewAppleEvent("Help", "CMDS", "bvlt");
  quit.SetStringParam("----", "BrevaltWindow:Quit");
  quit.Send();
  ASSERT_TRUE(viewer.WaitFor("ended"));
  // The process takes a moment to go after its last line; then a launch starts it anew.
  for (int i = 0; i < 100 && started() < 2; ++i) {
    ASSERT_TRUE(Launcher::Launch(FolderItem(t / "Brevalt.app"), true));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(started(), 2);
}
