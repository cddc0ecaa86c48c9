// The archive a run expands is the one it wrote: in a base folder every user may write to (mode
// 1777), another user who takes the archive's name first gets neither their item opened nor their
// archive installed, and the run still installs its own payload.
#include "BundleBuilder.h"
#include "StagedInstall.h"
#include "Clipboard.h"
#include "Deadline.h"
#include "EngineTestSupport.h"
#include "FolderDialogAnswers.h"
#include "Launcher.h"
#include "SpecialFolder.h"
#include "TolvStubWindow.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOther = 65534;       // the user who takes the name
constexpr uid_t kFolderOwner = 65533;  // owns the shared folder: neither the taker nor the installer

// While it lives, this thread (and the threads it starts) has root's user id but not the rights to
// pass over other users' files: it meets a shared folder as any other user of the machine does.
class PlainUserRights {
public:
  PlainUserRights() {
    if (::syscall(SYS_capget, &fHeader, fSaved) != 0) return;
    __user_cap_data_struct lowered[2] = {fSaved[0], fSaved[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) lowered[0].effective &= ~(1u << cap);
    fLowered = ::syscall(SYS_capset, &fHeader, lowered) == 0;
  }
  ~PlainUserRights() {
    if (fLowered) ::syscall(SYS_capset, &fHeader, fSaved);
  }
  bool Lowered() const { return fLowered; }

private:
  __user_cap_header_struct fHeader{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct fSaved[2]{};
  bool fLowered = false;
};

enum class Taken { kFile, kPipe, kTheirArchive };

struct TakenCase {
  const char* name;
  Taken taken;
  bool split;
};

// What the other user puts at name in the folder open at dirFd, as that user (fork + setuid).
bool TakeAsOtherUser(int dirFd, const std::string& name, Taken taken, const std::string& bytes) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(10);
    if (taken == Taken::kPipe) ::_exit(::mkfifoat(dirFd, name.c_str(), 0666) == 0 ? 0 : 11);
    const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ::_exit(12);
    ::_exit(::close(fd) == 0 ? 0 : 13);
  }
  int status = 0;
  return Deadline::ChildEnds(child, &status, "the child taking " + name + " as the other user") && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string OurArchive() { return MakeZip({{"MyApp/readme.txt", "new readme"}}); }
// Their archive as the installer's pieces hold one: scrambled.
std::string TheirArchive() { return ScrambleBytes(MakeZip({{"MyApp/readme.txt", "theirs"}, {"MyApp/planted", "x"}})); }

class TakenArchiveName : public ::testing::TestWithParam<TakenCase> {
protected:
  EngineSandbox sandbox;
  ShownMessages shown;
  TolvStubWindow win;
  Launcher::ScopedOverride launches{[](const Launcher::LaunchRequest&) { return true; }};
};

TEST_P(TakenArchiveName, NeverOpensNorInstallsTheirItemAndInstallsTheRunsOwn) {
  const TakenCase c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  const std::string shared = sandbox.Tmp() / "Shared";
  fs::create_directories(shared);
  ::chmod(sandbox.Tmp().Path().c_str(), 0711);
  ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
  ::chmod(shared.c_str(), 01777);
  TempFolder::WriteFile(shared + "/MyApp/readme.txt", "old readme");

  const std::string theirs = c.taken == Taken::kTheirArchive ? TheirArchive() : "taken";
  {
    const int dir = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(TakeAsOtherUser(dir, "MyApp.zip", c.taken, theirs));
    ::close(dir);
  }

  // Pieces are joined by the relaunched copy, which runs from a numbered temporary folder.
  const std::string temporary = SpecialFolder::Temporary()->NativePath();
  BundleBuilder bundle(c.split ? temporary + "/4821" : sandbox.Tmp() / "Disc");
  if (c.split) {
    fs::create_directories(sandbox.Tmp() / "Disc2");
    bundle.SetSplitPayloadZip(OurArchive(), {sandbox.Tmp() / "Disc2"});
    ASSERT_TRUE(Clipboard().SetText(sandbox.Tmp() / "Disc2/"));
  } else {
    bundle.SetPayloadZip(OurArchive());
  }
  bundle.SetTargetFolder("MyApp").SetApplicationFolder(false);
  shown.driver.Expect("SelectFolderDialog").Do(PickFolder(shared));
  bundle.Write();
  auto running = bundle.MakeRunning();
  ASSERT_TRUE(win.ReadData());
  {
    PlainUserRights plain;
    if (!plain.Lowered()) GTEST_SKIP() << "cannot lower this process's rights";
    win.ExpandFolder();
    StagedInstall::WaitForFinishing();
  }

  EXPECT_TRUE(win.fPayloadInstalled);
  EXPECT_EQ(TempFolder::ReadFile(shared + "/MyApp/readme.txt"), "new readme");
  EXPECT_FALSE(fs::exists(shared + "/MyApp/planted"));
  struct stat st {};
  ASSERT_EQ(::lstat((shared + "/MyApp.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOther);
  if (c.taken == Taken::kPipe)
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  else
    EXPECT_EQ(TempFolder::ReadFile(shared + "/MyApp.zip"), theirs);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(shared)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"MyApp", "MyApp.zip"})) << "nothing of the run left beside them";
  if (c.split) {
    for (const auto& e : fs::directory_iterator(temporary))
      EXPECT_NE(e.path().extension(), ".zip") << "the private archive stays: " << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Takers, TakenArchiveName,
                         ::testing::Values(TakenCase{"FileSingle", Taken::kFile, false},
                                           TakenCase{"PipeSingle", Taken::kPipe, false},
                                           TakenCase{"TheirArchiveSingle", Taken::kTheirArchive, false},
                                           TakenCase{"FileSplit", Taken::kFile, true},
                                           TakenCase{"PipeSplit", Taken::kPipe, true},
                                           TakenCase{"TheirArchiveSplit", Taken::kTheirArchive, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
