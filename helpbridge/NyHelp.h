#pragma once
// A help viewer controller that keeps a topic per open dialog: the topic of the window below
// comes back when a dialog closes. It also finds the folder holding the viewer and its help files.

#include "BrevaltController.h"

#include <array>
#include <cstdint>
#include <string>

class NyHelp : public BrevaltController {
public:
  void Init(const std::string& viewerPath, const std::string& helpFile, const std::string& topic) override;
  void Idle() override;
  bool MenuHelp(const std::string& topic) override;
  void ShowHelpFileAndTopic(const std::string& helpFile, const std::string& topic) override;

  // A dialog opens: its topic is pushed (up to 20 deep) and made current.
  void DialogStart(const std::string& topic);
  // SetTopic with topic, then ShowTopic.
  void Show(const std::string& topic);
  // A dialog closes: the topic below it is current again; with no dialog topic stored, a beep.
  void DialogEnd();
  // Sets ViewConst::BrevaltRuntimeFolderPath from the executable's path: the bundle's
  // Contents/Data/ when that exists, else a Data/ folder beside the bundle (not checked).
  void SetBrevaltRuntimeFolderPath();

  static constexpr int64_t kMaxDialogDepth = 20;

  // Entry 0: the topic from before the first dialog; 1..20: the open dialogs' topics.
  std::array<std::string, kMaxDialogDepth + 1> fDialogHelpQueue;
  int64_t fDialogHelpTopic = 0;  // the number of dialog topics stored
};
