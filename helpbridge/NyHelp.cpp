/*
 * Extends BrevaltController with a stack of help topics for nested dialogs and a routine that
 * picks the runtime folder. The four overrides only pass through to the base class. DialogStart
 * pushes a topic and DialogEnd returns to the one below, so calls must pair up.
 * SetBrevaltRuntimeFolderPath writes the shared folder that Init and ShowHelpFileAndTopic read, so
 * it has to run before them.
 */
#include "NyHelp.h"

#include "Beep.h"
#include "ExecutableFile.h"
#include "Text.h"
#include "ViewConstFiles.h"
#include "ViewConstGlobals.h"
#include "ViewConstPaths.h"
#include "ViewConstText.h"

void NyHelp::Init(const std::string& viewerPath, const std::string& helpFile, const std::string& topic) {
  BrevaltController::Init(viewerPath, helpFile, topic);
}

void NyHelp::Idle() { BrevaltController::Idle(); }

bool NyHelp::MenuHelp(const std::string& topic) { return BrevaltController::MenuHelp(topic); }

void NyHelp::ShowHelpFileAndTopic(const std::string& helpFile, const std::string& topic) {
  BrevaltController::ShowHelpFileAndTopic(helpFile, topic);
}

void NyHelp::DialogStart(const std::string& topic) {
  // Entry 0 is saved only when the first dialog opens.
  if (fDialogHelpTopic == 0) fDialogHelpQueue[0] = GetTopic();
  // Past 20 deep, the topic still becomes current but is not stored, so DialogEnd goes back to the
  // 19th.
  if (fDialogHelpTopic < kMaxDialogDepth) {
    ++fDialogHelpTopic;
    fDialogHelpQueue[static_cast<size_t>(fDialogHelpTopic)] = topic;
  }
  SetTopic(topic);
}

void NyHelp::Show(const std::string& topic) {
  SetTopic(topic);
  ShowTopic();
}

void NyHelp::DialogEnd() {
  if (fDialogHelpTopic > 0) {
    --fDialogHelpTopic;
    SetTopic(fDialogHelpQueue[static_cast<size_t>(fDialogHelpTopic)]);
  } else {
    Beep();
  }
}

void NyHelp::SetBrevaltRuntimeFolderPath() {
  const std::string path = ViewConst::MyAbsolutePath(ExecutableFile::Get());
  const std::string dir = ViewConst::ExtractFilePath(path);
  // "Contents" anywhere, in any letter case, marks the bundle's Contents folder. Without it the
  // prefix is empty and the result is relative to the application's folder.
  int64_t k = ViewConst::Pos("Contents", dir);
  // "/Apps/My.app/Contents/MacOS/" gives k 14 and "/Apps/My.app/Contents/Data".
  ViewConst::BrevaltRuntimeFolderPath = Text::Left(dir, k > 0 ? k - 1 : 0) + "Contents/Data";
  if (ViewConst::FileExists(ViewConst::BrevaltRuntimeFolderPath)) {
    ViewConst::BrevaltRuntimeFolderPath += "/";
    return;
  }
  const std::string name = ViewConst::ExtractFileName(path);
  // "/Apps/Tool.bin" gives stem "Tool.", k 7 and "/Apps/Data/".
  const std::string stem = ViewConst::ChangeFileExt(name, ".");
  k = ViewConst::Pos(stem, path);
  ViewConst::BrevaltRuntimeFolderPath = Text::Left(path, k > 0 ? k - 1 : 0) + "Data" + "/";
}
