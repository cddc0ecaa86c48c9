/*
 * Finds the help viewer and the help file, launches the viewer and talks to it only by Apple
 * events addressed to its signature. Init or ShowHelpFileAndTopic fill the path fields. ShowTopic
 * checks those paths, launches the viewer and calls OpenDocument. Idle and MenuHelp reach
 * ShowTopic only while F1 is down. Relative paths resolve against the application's folder, and
 * the shared runtime folder, when set, is put in front of them.
 */
#include "BrevaltController.h"

#include "AppleEvent.h"
#include "GlobalsNyPaths.h"
#include "Keyboard.h"
#include "Launcher.h"
#include "MsgBox.h"
#include "NilObjectException.h"
#include "Ticks.h"
#include "ViewConstFiles.h"
#include "ViewConstGlobals.h"
#include "ViewConstPaths.h"
#include "ViewConstText.h"

#include <chrono>
#include <thread>

// A routine of a neighbouring module whose header has not landed yet.
namespace ViewConst {
// Its result is joined directly to a relative path, with no separator added here.
std::string GetApplicationPath();
}

namespace {

// Key code polled through Keyboard::AsyncKeyDown for F1.
constexpr int64_t kF1 = 122;
constexpr const char* kViewerSignature = "bvlt";

// An empty path counts as relative.
bool BeginsWithSlash(const std::string& path) { return !path.empty() && path.front() == '/'; }

// "/rt" and "/rt/" both give "/rt/", so joining never doubles or drops the separator.
std::string WithFinalSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

void BrevaltController::Launch(const std::string& path) {
  auto item = GlobalsNy::MyGetFolderItem(path);
  // Items come only from absolute paths, so an empty or relative path throws here before anything
  // is launched.
  if (!item) throw NilObjectException("no file item for the help viewer path \"" + path + "\"");
  Launcher::Launch(*item, true);
  // Give the viewer time to come up before the first event reaches it.
  const int64_t start = Ticks();
  while (Ticks() - start < 120) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void BrevaltController::ShowTopic() {
  // Both checks come before the viewer path is made absolute, so a failed check leaves every field
  // as it was.
  if (!CheckFile(fBrevaltPath)) {
    // A path containing "/" is quoted in the message; a bare name such as "Missing.app", or an
    // empty path, gets the folder wording.
    MsgBox(ViewConst::Pos("/", fBrevaltPath) > 0 ? "Brevalt was not found at: " + fBrevaltPath
                                                 : "Brevalt was not found in the folder containing this application.");
    return;
  }
  if (!CheckFile(fHelpFilePath)) {
    MsgBox(ViewConst::Pos("/", fHelpFilePath) > 0
               ? "Help file not found at: " + fHelpFilePath
               : "Help file was not found in the folder containing this application.");
    return;
  }
  // The absolute form is stored for later calls; the help file path stays as given and is
  // converted only in OpenDocument.
  if (!BeginsWithSlash(fBrevaltPath)) fBrevaltPath = ViewConst::GetApplicationPath() + fBrevaltPath;
  // Launches on every call, also when the viewer runs already.
  Launch(fBrevaltPath);
  OpenDocument();
}

void BrevaltController::Init(const std::string& viewerPath, const std::string& helpFile, const std::string& topic) {
  std::string viewer = viewerPath;
  // "Brevalt" names nothing and has no extension, so it becomes "Brevalt.app". "Brevalt.bin" and
  // an existing extensionless file are kept, and "" becomes ".app".
  if (!ViewConst::FileExists(viewer) && ViewConst::ExtractFileExt(viewer).empty()) viewer += ".app";
  fBrevaltPath = viewer;
  fHelpFilePath = helpFile;
  // With runtime folder "/rt", "Brevalt" becomes "/rt/Brevalt.app" and "guide.help" becomes
  // "/rt/guide.help". The prefix is added whether or not the path is absolute.
  if (!ViewConst::BrevaltRuntimeFolderPath.empty()) {
    const std::string folder = WithFinalSlash(ViewConst::BrevaltRuntimeFolderPath);
    fHelpFilePath = folder + fHelpFilePath;
    fBrevaltPath = folder + fBrevaltPath;
  }
  fTopicID = topic;
}

void BrevaltController::SetTopic(const std::string& topic) { fTopicID = topic; }

void BrevaltController::Idle() {
  // Acts only if F1 is down at the moment of the call, so it must be called repeatedly.
  if (Keyboard::AsyncKeyDown(kF1)) ShowTopic();
}

std::string BrevaltController::GetTopic() { return fTopicID; }

bool BrevaltController::MenuHelp(const std::string& topic) {
  // True lets the caller go on; false means help was shown for topic instead.
  if (!Keyboard::AsyncKeyDown(kF1)) return true;
  SetTopic(topic);
  ShowTopic();
  return false;
}

bool BrevaltController::CheckFile(const std::string& path) {
  // An empty path would name the application's own folder, which is neither viewer nor help file.
  if (path.empty()) return false;
  // "docs/other.help" is thus looked for under the application's folder only.
  const std::string full = BeginsWithSlash(path) ? path : ViewConst::GetApplicationPath() + path;
  return ViewConst::FileExists(full);
}

void BrevaltController::OpenDocument() {
  // "/Volumes/Docs/Help/Guide" with topic "intro" becomes "Docs:Help:Guide/intro". With no topic,
  // the "/" is left out.
  std::string text = ViewConst::CocoaToCarbonPath(fHelpFilePath);
  if (!fTopicID.empty()) text += "/" + fTopicID;
  AppleEvent event = NewAppleEvent("Help", "TPID", kViewerSignature);
  event.SetStringParam("----", text);
  event.Timeout = 10;
  event.Send();  // the viewer's answer, or its absence, changes nothing here
}

void BrevaltController::ShowHelpFileAndTopic(const std::string& helpFile, const std::string& topic) {
  fHelpFilePath = helpFile;
  // "guide.help" goes into the runtime folder. "sub/guide.help" or an absolute path is kept, and
  // with no runtime folder nothing is prefixed.
  if (ViewConst::ExtractFilePath(helpFile).empty() && !ViewConst::BrevaltRuntimeFolderPath.empty())
    fHelpFilePath = WithFinalSlash(ViewConst::BrevaltRuntimeFolderPath) + helpFile;
  fTopicID = topic;
  ShowTopic();
}

void BrevaltController::BrevaltCommand(std::string& command) { (void)command; }

void BrevaltController::Quit() {
  // Sent without launching or checking anything; with no viewer running, the call raises nothing.
  AppleEvent event = NewAppleEvent("Help", "CMDS", kViewerSignature);
  event.SetStringParam("----", "BrevaltWindow:Quit");
  event.Send();
}
