// An installer holds its folder until the process ends, whatever its finishing did, and installs
// into the folder it holds: a second installer waits for as long as the first lives (its finishing
// failed, or a patch whose target the first is making), and the folder renamed while one waits
// leaves no payload in a staging folder that no journal names.
#include "BundleBuilder.h"
#include "Deadline.h"
#include "DiskImage.h"
#include "InstallJournal.h"
#include "InstallerProcess.h"
#include "LinkSwap.h"
#include "RunRegistry.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kWaitingText = "Waiting for another installation into this folder to finish...";
constexpr const char* kFinishingFailed =
    "The new installation is in place, but the earlier one could not be removed completely. It is finished the "
    "next time the installer starts.";

using Snapshot = std::map<std::string, std::string>;

std::string Describe(const Snapshot& s) {
  std::string out;
  for (const auto& [path, what] : s) out += "\n  " + (path.empty() ? "." : path) + "  " + what;
  return out;
}

// One installer's unattended log as a named pipe that the test reads. While the test keeps its end
// open the installer reports freely; once the test closes it, the installer stands still at its next
// report (its open of the log waits for a reader), after writing that report to standard error,
// until the test opens the pipe again.
class ReportPipe {
public:
  explicit ReportPipe(std::string path) : fPath(std::move(path)) {
    if (::mkfifo(fPath.c_str(), 0600) != 0) ADD_FAILURE() << "no named pipe at " << fPath;
    Open();
  }
  ~ReportPipe() {
    if (fFd >= 0) ::close(fFd);
  }
  ReportPipe(const ReportPipe&) = delete;
  ReportPipe& operator=(const ReportPipe&) = delete;

  const std::string& Path() const { return fPath; }
  // Lets the installer report again.
  void Open() {
    if (fFd < 0) fFd = ::open(fPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  // Only while the installer writes no report (it stands at a hold): it stops at its next one.
  void Close() {
    Read();
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
  }
  // What the installer reported so far.
  const std::string& Text() {
    Read();
    return fText;
  }
  bool Said(const std::string& text) { return Text().find(text) != std::string::npos; }

private:
  void Read() {
    char buffer[4096];
    for (ssize_t n; fFd >= 0 && (n = ::read(fFd, buffer, sizeof buffer)) > 0;) fText.append(buffer, static_cast<size_t>(n));
  }
  std::string fPath;
  int fFd = -1;
  std::string fText;
};

// The item at path made immutable (no rename, no removal, nothing added or taken inside) until the
// object ends; Made() is false where the file system has no such flag.
class Immutable {
public:
  explicit Immutable(const std::string& path) : fFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {
    fMade = fFd >= 0 && Set(true);
  }
  ~Immutable() { Clear(); }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool Made() const { return fMade; }
  void Clear() {
    if (fMade) Set(false);
    fMade = false;
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
  }

private:
  bool Set(bool on) {
    int flags = 0;
    if (::ioctl(fFd, FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ::ioctl(fFd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  int fFd;
  bool fMade = false;
};

class HeldFolderProcess : public InstallerProcess {
protected:
  std::string apps = t / "Applications";
  const std::string release = t / "release-the-hold";
  std::optional<DiskImage> disk;
  std::map<std::string, std::string> executables;  // by installer

  void TearDown() override {
    disk.reset();
    InstallerProcess::TearDown();
  }

  // The earlier installation: MyApp with the user's settings inside it, and a folder of the user's
  // own that the payload merges into.
  void Earlier(const std::string& folder) {
    TempFolder::WriteFile(folder + "/MyApp/f0", "old 0");
    TempFolder::WriteFile(folder + "/MyApp/Settings/user.cfg", "the user's settings");
    TempFolder::WriteFile(folder + "/Common/Fonts/shared.ttf", "old font");
    TempFolder::WriteFile(folder + "/Common/mine.txt", "the user's own");
  }

  // Empties the folder (it may be a mount point) and lays out the earlier installation when asked.
  void Reset(bool earlier) {
    for (const auto& e : fs::directory_iterator(apps))
      if (e.path().filename() != "lost+found") fs::remove_all(e.path());
    fs::remove(release);
    if (earlier) Earlier(apps);
  }

  // An installer of MyApp whose every file carries who's bytes; with patch, a patch of MyApp's f0.
  void MakeInstaller(const std::string& who, bool patch = false) {
    BundleBuilder b(t / ("Volumes/" + who));
    b.SetExecutable(BundleBuilder::Executable::Installer).SetTargetFolder("MyApp").SetApplicationFolder(true);
    if (patch) {
      b.SetInstallationPatch(true).SetPayload({{"MyAppPatch/f0", "patched by " + who}});
    } else {
      ZipEntries entries;
      for (int i = 0; i < 3; ++i) entries.push_back({"MyApp/f" + std::to_string(i), who + "'s " + std::to_string(i)});
      entries.push_back({"Common/Fonts/shared.ttf", "font of " + who});
      entries.push_back({"Common/added.txt", "added by " + who});
      b.SetPayload(entries);
    }
    b.Write();
    executables[who] = b.ExecutablePath();
  }

  // What a run of who alone leaves in the folder, over the earlier installation or into an empty folder.
  Snapshot AloneEnd(const std::string& who, bool earlier) {
    Reset(earlier);
    QProcess alone;
    if (!t.Start(alone, executables[who])) return {};
    EXPECT_EQ(InstallerSandbox::Finish(alone, 60000), 0) << t.Log();
    Snapshot end = LinkSwap::Snapshot(apps);
    Reset(false);
    return end;
  }

  std::unique_ptr<QProcess> Start(const std::string& who, const InstallerSandbox::Env& env = {}) {
    auto p = std::make_unique<QProcess>();
    if (!t.Start(*p, executables[who], env)) return nullptr;
    return p;
  }
  // Its expansion held after one entry (the earlier MyApp set aside by then) until the release file
  // appears.
  std::unique_ptr<QProcess> StartHeld(const std::string& who, InstallerSandbox::Env env = {}) {
    env["NERETHIX_HOLD_AFTER_ENTRIES"] = "1";
    env["NERETHIX_HOLD_RELEASE"] = release;
    return Start(who, env);
  }

  // Starts who and waits until it says that it waits for the folder, or says anything else, or ends.
  std::unique_ptr<QProcess> StartToWait(const std::string& who) {
    auto p = Start(who);
    if (!p) return nullptr;
    const long pid = p->processId();
    Deadline::WaitUntil([&] { return Said(pid, kWaitingText) || Said(pid, "message: ") || InstallerSandbox::Ended(pid); },
                        "installer " + who + " to wait for the folder, say something or end");
    return p;
  }

  bool Said(long pid, const std::string& text) {
    for (const std::string& line : t.Report(pid))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // Names of ours at or below folder: hidden ".nx" names and "(earlier)" copies.
  static std::vector<std::string> Strays(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".nx", 0) == 0 || name.find("(earlier)") != std::string::npos) found.push_back(e.path().string());
    }
    return found;
  }
  // The names in folder that begin with prefix.
  static std::vector<std::string> Named(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().filename().string());
    return found;
  }

  std::vector<std::string> Journals() { return InstallJournal::Names(RunRegistry::Folder()->Fd()); }
  std::string JournalBytes(const std::string& name) { return TempFolder::ReadFile(RunRegistry::Folder()->Path() + "/" + name); }
};

// A replaces an earlier installation on an ext4 disk; its earlier MyApp, set aside, is made
// immutable, so A's finishing cannot remove it. A is then kept alive at its next report (its log is
// a named pipe the test stops reading), and B is started into the same folder. For as long as A
// lives, A holds the folder and its journal: B's start leaves A's installation unsettled and B waits.
// A ends with code 1 and says its installation is finished by the next start; B, taking the folder
// then, finishes A's installation and installs its own: one whole installation, nothing of ours
// beside it, no journal.
TEST_F(HeldFolderProcess, FinishingThatFailsHoldsTheFolderUntilTheRunEnds) {
  disk.emplace(DiskImage::Kind::Ext4, t / "disk.img", apps);
  if (!disk->Usable()) GTEST_SKIP() << disk->Why();
  MakeInstaller("A");
  MakeInstaller("B");
  const Snapshot endOfB = AloneEnd("B", true);
  if (HasFatalFailure()) return;
  Reset(true);

  ReportPipe reports(t / "a-reports");
  const size_t stderrBefore = t.StandardError().size();
  auto a = StartHeld("A", {{"NERETHIX_UNATTENDED_LOG", reports.Path()}});
  ASSERT_TRUE(a);
  const long aPid = a->processId();
  ASSERT_TRUE(Deadline::WaitUntil([&] { return reports.Said("hold: expansion") || InstallerSandbox::Ended(aPid); },
                                  "installer A to hold in its expansion"))
      << reports.Text();
  ASSERT_TRUE(reports.Said("hold: expansion")) << reports.Text() << t.StandardError();
  const std::vector<std::string> asides = Named(apps, ".nxaside-");
  ASSERT_EQ(asides.size(), 1u) << "the earlier MyApp set aside";
  std::optional<Immutable> stuck(std::in_place, apps + "/" + asides[0]);
  if (!stuck->Made()) GTEST_SKIP() << "no immutable flag on this disk";

  // A stands still at its next report once it has gone on: after its finishing, with the
  // message that says so, or its exit.
  reports.Close();
  TempFolder::WriteFile(release, "");
  const auto pending = [&] { return t.StandardError().substr(stderrBefore); };
  ASSERT_TRUE(Deadline::WaitUntil(
      [&] {
        const std::string said = pending();
        return said.find("message: ") != std::string::npos || said.find("exit: ") != std::string::npos ||
               InstallerSandbox::Ended(aPid);
      },
      "installer A to come to its report after the finishing"))
      << pending();
  EXPECT_NE(pending().find(std::string("message: ") + kFinishingFailed), std::string::npos)
      << "A's next report:\n" << pending();
  ASSERT_FALSE(InstallerSandbox::Ended(aPid)) << pending();
  const std::vector<std::string> journals = Journals();
  ASSERT_EQ(journals.size(), 1u) << "A's journal stays while A lives";
  const std::string journalOfA = JournalBytes(journals[0]);

  // From here on a settling of A's installation could remove its earlier MyApp: none may while A lives.
  stuck->Clear();
  auto b = StartToWait("B");
  ASSERT_TRUE(b);
  EXPECT_TRUE(Said(b->processId(), kWaitingText)) << "B took the folder while A lived\n" << t.Log();
  EXPECT_TRUE(fs::exists(apps + "/" + asides[0])) << "B's start settled A's installation while A lived";
  EXPECT_EQ(Named(apps, ".nxstage-"), std::vector<std::string>{}) << "B began its installation while A lived";
  EXPECT_EQ(Journals(), journals);
  if (Journals() == journals) {
    EXPECT_EQ(JournalBytes(journals[0]), journalOfA) << "B's start wrote in A's journal";
  }
  EXPECT_FALSE(InstallerSandbox::Ended(aPid));

  reports.Open();
  EXPECT_TRUE(Deadline::WaitUntil(
      [&] {
        reports.Text();  // drained, so that A's reports never wait on the pipe
        return InstallerSandbox::Ended(aPid);
      },
      "installer A to end once its reports are read"));
  EXPECT_EQ(InstallerSandbox::Finish(*a, 60000), 1) << reports.Text();
  EXPECT_TRUE(reports.Said(std::string("message: ") + kFinishingFailed)) << reports.Text();
  EXPECT_EQ(InstallerSandbox::Finish(*b, 60000), 0) << t.Log() << t.StandardError();

  const Snapshot after = LinkSwap::Snapshot(apps);
  EXPECT_EQ(after, endOfB) << "the folder holds:" << Describe(after) << "\nthe log:\n" << t.Log();
  EXPECT_EQ(Strays(apps), std::vector<std::string>{});
  EXPECT_EQ(Journals(), std::vector<std::string>{});
}

// A holds the folder, held in its expansion; B waits for it. Meanwhile the user renames the folder
// and makes a new one at its path. A installs into the folder it holds, now under the other name;
// B installs into the folder now at the path. No staging folder is left in either.
TEST_F(HeldFolderProcess, FolderRenamedWhileWaitingGetsTheWaitingInstallation) {
  MakeInstaller("A");
  MakeInstaller("B");
  const Snapshot endOfA = AloneEnd("A", true);
  const Snapshot endOfB = AloneEnd("B", false);
  if (HasFatalFailure()) return;
  Reset(true);

  auto a = StartHeld("A");
  ASSERT_TRUE(a);
  const long aPid = a->processId();
  ASSERT_TRUE(t.WaitForReport(aPid, "hold: expansion", 60000)) << t.Log() << t.StandardError();
  auto b = StartToWait("B");
  ASSERT_TRUE(b);
  ASSERT_TRUE(Said(b->processId(), kWaitingText)) << t.Log();

  const std::string moved = t / "Applications (moved)";
  fs::rename(apps, moved);
  fs::create_directory(apps);
  TempFolder::WriteFile(release, "");
  EXPECT_EQ(InstallerSandbox::Finish(*a, 60000), 0) << t.Log() << t.StandardError();
  EXPECT_EQ(InstallerSandbox::Finish(*b, 60000), 0) << t.Log() << t.StandardError();

  const Snapshot atThePath = LinkSwap::Snapshot(apps), renamed = LinkSwap::Snapshot(moved);
  EXPECT_EQ(atThePath, endOfB) << "the folder at the path holds:" << Describe(atThePath) << "\nthe log:\n" << t.Log();
  EXPECT_EQ(renamed, endOfA) << "the renamed folder holds:" << Describe(renamed);
  EXPECT_EQ(Strays(apps), std::vector<std::string>{});
  EXPECT_EQ(Strays(moved), std::vector<std::string>{});
  EXPECT_EQ(Journals(), std::vector<std::string>{});
}

// A installs MyApp into an empty folder and holds in its expansion; a patch of MyApp started then
// does not find MyApp yet. It waits for the folder before it looks, and patches what A installed.
TEST_F(HeldFolderProcess, PatchWaitsForTheInstallationThatMakesItsTarget) {
  MakeInstaller("A");
  MakeInstaller("P", true);
  Snapshot patched = AloneEnd("A", false);
  if (HasFatalFailure()) return;
  std::string& f0 = patched["/MyApp/f0"];
  f0 = f0.substr(0, f0.find(' ')) + " patched by P";
  Reset(false);

  auto a = StartHeld("A");
  ASSERT_TRUE(a);
  const long aPid = a->processId();
  ASSERT_TRUE(t.WaitForReport(aPid, "hold: expansion", 60000)) << t.Log() << t.StandardError();
  ASSERT_FALSE(fs::exists(apps + "/MyApp"));
  auto p = StartToWait("P");
  ASSERT_TRUE(p);
  EXPECT_TRUE(Said(p->processId(), kWaitingText)) << "the patch looked for its target before it had the folder\n" << t.Log();

  TempFolder::WriteFile(release, "");
  EXPECT_EQ(InstallerSandbox::Finish(*a, 60000), 0) << t.Log() << t.StandardError();
  EXPECT_EQ(InstallerSandbox::Finish(*p, 60000), 0) << t.Log() << t.StandardError();
  const Snapshot after = LinkSwap::Snapshot(apps);
  EXPECT_EQ(after, patched) << "the folder holds:" << Describe(after) << "\nthe log:\n" << t.Log();
  EXPECT_EQ(Strays(apps), std::vector<std::string>{});
  EXPECT_EQ(Journals(), std::vector<std::string>{});
}

}  // namespace
