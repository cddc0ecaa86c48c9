#pragma once
// The installer's main window. Its form, settings, start-up and install flow live in installer/,
// its installation methods in engine/; each theme has its own .cpp file.

#include "Controls.h"
#include "FolderItem.h"
#include "MenuBar.h"
#include "Window.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class StagedInstall;

namespace CopyCommands {
struct Command;
}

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
  // A split payload not yet running from the temporary folder: hands over to a relaunched copy
  // and gives True; False when this instance is to install. When the hand-over cannot be written or
  // the copy cannot be made or started it shows "Installation Failed" and still gives True.
  bool RelocateInstaller(const std::string& firstPiecePath);
  // Rewrites a path with a special prefix ("UserAccount/", "InstallFolder/", "FixedPath/",
  // "SetupFolder/") in place; True when one was found.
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
  // Install button: greyed at once, the flow below, then the application ends with code 0.
  void InstallBtn_Action();
  // Notes, licence, choice and options; when all were accepted, the installation and Quit(0).
  // Returns after a declined dialog with nothing installed.
  void OKBtnClicked();
  // The installation once the text dialogs are behind: the choice and options dialogs, the main
  // payload and, when it was installed, the choice and option archives; then Quit(0). Returns
  // without quitting when the user quit the choice or options dialog.
  void InstallChoiceAndPayload();
  // Info button: fInfo in a text dialog without Quit button; the window stays open.
  void InfoBtn_Action();
  void InfoBtnClicked();

  // --- Installation engine (engine/) ---
  // The main expansion: pre-install commands, target folder, old installation, payload copied or
  // joined and unscrambled, expanded, patch, post-install commands, after-install item. Its outcome
  // is fTargetFolder: "" when the folder choice ended it, else the target path.
  void ExpandFolder();
  // The steps of ExpandFolder.
  struct PayloadPaths {
    std::string single;       // "Data2" in the bundle's Resources folder
    std::string firstPiece;   // "Data#1" there
    std::optional<FolderItem> afterInstallItem;
  };
  PayloadPaths PayloadPathsOfBundle();
  // The folder the installation goes into, ending in "/"; "" when the user cancelled the choice.
  std::string ChooseBaseFolder();
  // Patch mode's folder, and an earlier installation at fTargetFolder moved aside (after the
  // replace prompt) into stage. False when the run ends here; a message was shown where one is due.
  bool PrepareTarget(const std::string& baseFolder, std::optional<StagedInstall>& stage);
  // The payload, copied or joined into archivePath (ourArchive names the archive this run wrote),
  // expanded into the staging folder. True when every entry was written.
  bool ExpandPayload(StagedInstall& stage, const PayloadPaths& payload, const std::string& archivePath,
                     std::string& ourArchive);
  // Once the installation stands: the patch, the post-install commands, the archive's removal and
  // the after-install item.
  void FinishInstallation(const std::string& ourArchive, std::optional<FolderItem> afterInstallItem);
  // True once ExpandFolder has put the payload in place; the choice, options, release notes and
  // completion page follow only then, never after a declined replacement or a failed copy.
  bool fPayloadInstalled = false;
  // Expands the unscrambled archive into folder (by default its own folder) while the progress bar
  // runs; True when every entry was written.
  bool ZipFileProcess(const std::string& archivePath, const FolderItem& archive, const std::string& storedPayload = "",
                      const std::string& folder = "");
  // The progress bar's scale in ticks for an archive of length bytes.
  static int64_t ZipFileWaitTicks(int64_t length, bool minorVersion13);
  // Opens the item when one is given, then deletes the archive (a bounded number of tries).
  void ZipFileDelete(const std::string& archivePath, const std::optional<FolderItem>& itemToOpen);
  // Copies the scrambled payload to a new file target (mode 0600) in its plain form, in one pass; it
  // appears there only when whole. False, with nothing left of ours, when it cannot be read or
  // written whole, or when an item stands at target (nameTaken then set): that one is never opened.
  // stop, when given, is looked at before every block: once set, the copy ends (false) and what it
  // had written goes, so a quit waits for one block at most. claim, when given, is handed the whole
  // file just before it takes its name; false from it ends the copy (false).
  static bool CopyPayloadUnscrambled(const std::string& source, const std::string& target, bool* nameTaken = nullptr,
                                     const std::atomic<bool>* stop = nullptr, const std::function<bool(int fd)>& claim = {});
  // Copy commands of fPostCopy: the two pre-install keys before the folder choice, every other
  // entry after the expansion. Each entry runs whatever happened to the one before.
  void PreInstallCopy();
  void PostInstallCopy();
  // One copy entry: the installed item named by key goes to the destination the value gives.
  void CopyEntry(const CopyCommands::Command& command);
  // Patch mode: lays the patch folder at fTargetFolder over the installed folder (its path without
  // "Patch"), deleting what "*Delete*" names, then removes the patch folder.
  void ApplyInstallationPatch();
  // One folder of the patch; relativePath is "" at the top level, root the installed folder.
  void ApplyPatchFolder(const std::optional<FolderItem>& folder, const std::string& relativePath,
                        const std::string& root);
  // Split payload: joins "Data#1" and the pieces found in the clipboard's folder ("Data#2" upward,
  // then "Data#End") into the archive, asking for each next disc; No quits the application. A
  // leftover file at the archive path is removed first; the archive (mode 0600) appears there only
  // when whole, and never over an item that stayed. True when it was joined there. claim is handed
  // the whole file just before it takes its name, as for the copy of a single payload.
  bool CombineSplitSetup(const std::string& firstPiecePath, const std::string& archivePath,
                         const std::function<bool(int fd)>& claim = {});
  // A hand-over the joiner can look for pieces in: the absolute path of an existing folder, ending
  // in "/". Anything else (an empty clipboard, a text copied over it) could only make it ask for
  // discs forever, so the join then joins nothing and asks nothing.
  static bool UsableHandOver(const std::string& text);
  // The same join held in memory, written only when "Data#End" was read last. Nothing calls it.
  void CombineSplitSetupX(const std::string& firstPiecePath, const std::string& archivePath);
  // Ejects the disc of the internal drive; the outcome is not looked at.
  void EjectCD();
  // True when the folder lies on a disc (ISO 9660 or UDF file system).
  bool SourceFolderIsCD(const std::string& folderPath);
  // The chosen install's and the ticked options' archives, the release notes and the completion
  // page (TolvStubWindowChoiceOptions.cpp). Does nothing while fTargetFolder is no absolute path.
  void ExpandChoiceAndOptions(const std::string& choice, const std::string& options);
  // Fetches an option archive, saves it beside destDir's folder (beside a ".app" bundle, not inside),
  // expands it into destDir and deletes it. False after its own message (short answer, unwritable
  // place) or a failed expansion (TolvStubWindowDownload.cpp).
  bool DownloadURL(const std::string& url, const std::string& fileName, const std::string& destDir, bool moveFlag);
};
