#pragma once
// The installer's main window. Its form, settings, start-up and install flow live in installer/,
// its installation methods in engine/; each theme has its own .cpp file.

#include "Controls.h"
#include "MenuBar.h"
#include "Window.h"

#include <cstdint>
#include <string>
#include <vector>

class TolvStubWindow : public Window {
public:
  TolvStubWindow();  // builds the form (TolvStubWindowForm.cpp)
  ~TolvStubWindow() override = default;

  // --- Settings (filled once by ReadData) ---
  std::string fExecuteAfterName;
  std::string fAgreement;
  bool fApplicationFolder = false;
  std::string fLogoPixelStr;
  std::string fMessage;
  std::string fPicturePixelStr;
  std::string fURLActual;
  int64_t fLogoWidth = 0;
  int64_t fLogoHeight = 0;
  int64_t fPictureWidth = 0;
  int64_t fPictureHeight = 0;
  std::string fURLDisplayed;
  std::string fTimeStamp;
  bool fPromptToReplace = false;
  std::vector<std::string> fLabels;
  std::string fInfo;
  std::string fTargetFolder;
  std::string fExecuteBeforeName;
  std::string fBackgroundPixelStr;
  int64_t fBackgroundHeight = 0;
  int64_t fBackgroundWidth = 0;
  int64_t fEncryptionLen = 0;
  std::string fCopyright;
  std::string fWindowTitle;
  bool fCenterMessage = false;
  bool fInstallationPatch = false;
  std::string fInstallChoices;
  std::string fInstallOptions;
  std::string fMinOS;
  std::string fMinRAM;
  std::string fCompletionURL;
  std::string fPreInstallNotes;
  std::string fPostInstallNotes;
  std::string fPostCopy;

  // --- Settings files (TolvStubWindowSettings.cpp) ---
  // Reads "Data" and "TextData" of the running bundle into the settings above. False, with nothing
  // assigned, when there is no bundle or no non-empty "Data".
  bool ReadData();
  // One long text decoded: "$HTML$" + UTF-16LE hexadecimal, or plain text with "|" for line breaks.
  std::string ReadPlainOrHtmlText(const std::string& text);

  // --- Form, filling and buttons (TolvStubWindowForm.cpp) ---
  // The form: 396 x 238 points, white, titled "Install", no close box.
  void Layout();
  void CreateControls();
  PushButton* QuitBtn;
  PushButton* InstallBtn;
  Label* MessageLabel;
  ProgressBar* ProgressBar1;   // hidden until the expansion shows it
  Label* URLLabel;
  Canvas* PictureCanvas;
  Canvas* LogoCanvas;
  Label* CopyrightLabel;
  PushButton* InfoBtn;         // shares the bottom row with ProgressBar1
  void QuitBtn_Action();
  bool URLLabel_MouseDown(int64_t x, int64_t y);
  // Items of the application's menu bar (MenuBar1); nullptr while none is installed.
  MenuItem* EditMenu() const;
  MenuItem* EditSelectAll() const;
  MenuItem* UntitledMenu0() const;
  MenuItem* EditClear() const;
  MenuItem* EditPaste() const;
  MenuItem* EditCopy() const;
  MenuItem* EditCut() const;
  MenuItem* UntitledMenu1() const;
  MenuItem* EditUndo() const;
  MenuItem* FileMenu() const;
  MenuItem* FileQuit() const;
  // Fills the window from the settings, the last step of the start-up. A picture that cannot be
  // built has shown message 39 and leaves its place empty; the rest is still filled.
  void FillWindow();

  // --- Custom captions (TolvStubWindowCaptions.cpp; numbers and built-in texts in Captions.h) ---
  // custom when it is not exactly "", else defaultText.
  std::string CustomLabel(const std::string& defaultText, const std::string& custom) const;
  // Entry n of fLabels; "" when the list has no entry n or n lies outside 0 to 26.
  std::string CaptionEntry(int n) const;
  // Caption n against its built-in text from the table, or against the control's own text.
  std::string Caption(int n) const;
  std::string Caption(int n, const std::string& ownText) const;

  // --- Start-up ---
  void Event_Open() override;
  bool Event_CancelClose(bool appQuitting) override;
  void DoStartup();
  bool CheckAdminAccount();
  bool CheckMinOSorRAM();
  bool RunningRelocatedInstaller();
  // True for the copy RelocateInstaller launched: a bundle with a first piece directly inside a
  // numbered folder (1000-9999) of the temporary folder. The temporary-folder guard lets it through.
  bool RunningRelaunchedCopy();
  bool RelocateInstaller(const std::string& firstPiecePath);
  bool SpecialPath(std::string& path);
  bool DoExecuteBefore();
  bool CommunicateWithExecuteBefore();

  // --- Install flow and dialogs ---
  // Choice dialog for fInstallChoices, then options dialog for fInstallOptions, each only when its
  // list is not "". choice: the selected item's caption; options: the ticked captions in list order
  // joined with ","; each left as passed when its list is "". False when Quit closed a dialog.
  bool SelectChoiceAndOptions(std::string& choice, std::string& options);
  // The folder the user picks for the installation, without a trailing "/"; "" for a folder that
  // cannot be written to (after a message) and for a cancel with emptyOnCancel, else defaultPath.
  std::string SelectTargetFolder(const std::string& defaultPath, bool emptyOnCancel);
  // Caption 19 into the message label, on screen at once.
  void ShowInstallinProgress();

  // --- Installation engine (engine/) ---
  // The chosen install's and the ticked options' archives, the release notes and the completion
  // page (TolvStubWindowChoiceOptions.cpp). Does nothing while fTargetFolder is no absolute path.
  void ExpandChoiceAndOptions(const std::string& choice, const std::string& options);
  // Fetches an option archive, saves it beside destDir's folder (beside a ".app" bundle, not inside),
  // expands it into destDir and deletes it. False after its own message (short answer, unwritable
  // place) or a failed expansion (TolvStubWindowDownload.cpp).
  bool DownloadURL(const std::string& url, const std::string& fileName, const std::string& destDir, bool moveFlag);
};
