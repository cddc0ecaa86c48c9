#include "StagedInstall.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// The id of a process that has ended and been reaped.
pid_t DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// Every item below folder, as "path" or "path=content" for a file.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> items;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    std::string item = fs::relative(e.path(), folder).string();
    if (e.is_regular_file()) item += "=" + TempFolder::ReadFile(e.path().string());
    items.push_back(item);
  }
  std::sort(items.begin(), items.end());
  return items;
}

struct Leftovers {
  const char* name;
  bool killedRun;       // the items' process is gone (else it still runs: this test's own)
  bool stagingLeft;     // the run had not finished
  bool nameTaken;       // an item stands at the set-aside item's own name
  bool otherOwner;      // the hidden items belong to another user
  std::vector<std::string> after;
};

class RecoverStale : public ::testing::TestWithParam<Leftovers> {};

TEST_P(RecoverStale, PutsBackOrRemovesOnlyWhatAKilledRunOfThisUserLeft) {
  const Leftovers c = GetParam();
  if (c.otherOwner && ::geteuid() != 0) GTEST_SKIP() << "needs the right to change owners";
  TempFolder t;
  const std::string pid = std::to_string(c.killedRun ? DeadPid() : ::getpid());
  const std::string stage = ".nxstage-" + pid + "-1", aside = ".nxaside-" + pid + "-2-MyApp";
  if (c.stagingLeft) TempFolder::WriteFile(t / (stage + "/MyApp/half"), "half");
  TempFolder::WriteFile(t / (aside + "/user.cfg"), "earlier");
  TempFolder::WriteFile(t / (".nxpart-" + pid + "-3"), "half archive");
  if (c.nameTaken) TempFolder::WriteFile(t / "MyApp/readme.txt", "new");
  TempFolder::WriteFile(t / ".nxaside-notanumber-MyApp", "not ours");
  if (c.otherOwner)
    for (const std::string& n : {stage, aside, ".nxpart-" + pid + "-3"})
      if (fs::exists(t / n)) {
        ASSERT_EQ(::lchown((t / n).c_str(), 65534, 65534), 0);
      }

  StagedInstall::RecoverStale(t.Path());
  std::vector<std::string> after = c.after;
  for (auto& item : after) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"<stage>", stage}, {"<aside>", aside},
                                   {"<part>", ".nxpart-" + pid + "-3"}})
      if (item.rfind(from, 0) == 0) item = to + item.substr(from.size());
  }
  after.push_back(".nxaside-notanumber-MyApp=not ours");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(Listing(t.Path()), after);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RecoverStale,
    ::testing::Values(
        Leftovers{"UnfinishedPutsTheEarlierBack", true, true, false, false, {"MyApp", "MyApp/user.cfg=earlier"}},
        Leftovers{"FinishedRemovesTheEarlier", true, false, true, false, {"MyApp", "MyApp/readme.txt=new"}},
        // A name taken since: nothing is lost, the earlier one stays aside.
        Leftovers{"UnfinishedWithTheNameTakenKeepsBoth",
                  true, true, true, false,
                  {"MyApp", "MyApp/readme.txt=new", "<aside>", "<aside>/user.cfg=earlier"}},
        Leftovers{"LiveRunIsLeftAlone",
                  false, true, false, false,
                  {"<stage>", "<stage>/MyApp", "<stage>/MyApp/half=half", "<aside>", "<aside>/user.cfg=earlier",
                   "<part>=half archive"}},
        Leftovers{"AnotherUsersItemsAreLeftAlone",
                  true, true, false, true,
                  {"<stage>", "<stage>/MyApp", "<stage>/MyApp/half=half", "<aside>", "<aside>/user.cfg=earlier",
                   "<part>=half archive"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Within one run: what is set aside comes back unless the commit went through; a commit places every
// item, replaces the installation folder set aside and an earlier file whole, lets an earlier folder
// take the new items in beside its own, and leaves nothing hidden.
TEST(StagedInstall, SetAsideReturnsUnlessCommittedAndCommitLeavesNothingHidden) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "ended before the commit");
    TempFolder t;
    TempFolder::WriteFile(t / "MyApp/user.cfg", "earlier");
    TempFolder::WriteFile(t / "Notes.txt", "earlier notes");
    TempFolder::WriteFile(t / "Fonts/mine.ttf", "the user's");
    TempFolder::WriteFile(t / "Fonts/shared.ttf", "earlier");
    {
      StagedInstall stage(t / "");
      ASSERT_TRUE(stage.Ready());
      EXPECT_EQ(fs::status(stage.StagingPath()).permissions(), fs::perms::owner_all);
      ASSERT_TRUE(stage.SetAside("MyApp"));
      EXPECT_FALSE(fs::exists(t / "MyApp"));
      TempFolder::WriteFile(stage.StagingPath() + "/MyApp/readme.txt", "new");
      TempFolder::WriteFile(stage.StagingPath() + "/Notes.txt", "new notes");
      TempFolder::WriteFile(stage.StagingPath() + "/Fonts/shared.ttf", "new");
      TempFolder::WriteFile(stage.StagingPath() + "/Fonts/added.ttf", "new");
      if (commit) {
        ASSERT_TRUE(stage.Commit());
      }
    }
    EXPECT_EQ(Listing(t.Path()),
              commit ? (std::vector<std::string>{"Fonts", "Fonts/added.ttf=new", "Fonts/mine.ttf=the user's",
                                                 "Fonts/shared.ttf=new", "MyApp", "MyApp/readme.txt=new",
                                                 "Notes.txt=new notes"})
                     : (std::vector<std::string>{"Fonts", "Fonts/mine.ttf=the user's", "Fonts/shared.ttf=earlier",
                                                 "MyApp", "MyApp/user.cfg=earlier", "Notes.txt=earlier notes"}));
  }
}

TEST(StagedInstall, MakesAMissingBaseFolderAndRefusesARelativeOne) {
  TempFolder t;
  {
    StagedInstall stage(t / "a/b");
    EXPECT_TRUE(stage.Ready());
    EXPECT_TRUE(fs::is_directory(t / "a/b"));
  }
  EXPECT_TRUE(fs::is_empty(t / "a/b")) << "the unused staging folder goes";
  EXPECT_FALSE(StagedInstall("relative/base").Ready());
}

}  // namespace
