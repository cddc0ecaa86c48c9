/*
 * Turns message ids into display text and shows it. MyGetString looks an id up in a fixed table.
 * PoseConflictDialog reads the pending error from gConflictType and gErrorString and puts it in
 * the shared MessageModal with a single OK button. YesNoDlg stores its question in gErrorString,
 * sets the type to 999 around the call to ViewConst::YesNoDialog(999), and then resets only the
 * type. Callers set both globals before PoseConflictDialog; showing the error leaves them
 * unchanged.
 */
#include "GlobalsNyMessages.h"

#include "MessageModal.h"
#include "ViewConstGlobals.h"
#include "ViewConstMessageBox.h"

#include <map>

namespace GlobalsNy {

// Only PoseConflictDialog reads this value. Any value other than 0 and 999 is looked up in the
// table, and it falls back to the -1 entry when the id is absent.
int64_t gConflictType;
std::string gErrorString;

namespace {

// A titled row is shown as the title, two gLineBreak, then the sentence.
struct Entry {
  const char* title;  // nullptr: a plain entry
  const char* sentence;
};

// The table is built once, on the first call, as a function-local static. Ids 0, 9..25, anything
// below -1 and anything above 39 are absent.
const std::map<int64_t, Entry>& Table() {
  static const std::map<int64_t, Entry> table = {
      {-1, {nullptr, "UNKNOWN ERROR. "}},
      {1, {"TOO MANY LINES.", "This file contains more lines of text then this application is configured to support."}},
      {2, {"TOO MUCH TEXT.", "This command failed because it would add more text than this application is configured to support."}},
      {3, {"READONLY.", "This read only text cannot be edited."}},
      {4, {"LIVE SCROLL REQUIRED.", "NyEdit requires that the live scroll property must be set on the horizontal and/or vertical scrollbars."}},
      {5, {"SAVE CHANGES.", "Do you want to save editing changes before closing file: "}},
      {6, {nullptr, "Continue search from beginning of document?"}},
      {7, {nullptr, " replacements made."}},
      {8, {"FOCUS REQUIRED.", "NyEdit requires that the AcceptFocus property be set on the Canvas control."}},
      {26, {"DELETE FILE.", "Do you want to permanently delete this chart or data file from the Chart folder?"}},
      {27, {"CANNOT CREATE FILE.", "The specified chart or data file could not be created (may already exist or not enough disk space)."}},
      {28, {"CANNOT CREATE FILE.", "This file may currently be opened by another application: "}},
      {29, {"DATAFILE ERROR.", "Unable to write data file: "}},
      {30, {"INVALID DIMENSION.", "Original dimension restored.  Valid dimension takes the form A or A|B where A and B are integers."}},
      {31, {"REPLACE CHART FILE.", "A chart with this file name already exists.  Click YES to replace it, NO to use a different file name or CANCEL to abort the save."}},
      {32, {"CHART TOO BIG.", "Due to its size, the chart exceeds the bitmap capacity of this machine."}},
      {33, {"FILE NOT FOUND.", "Unable to locate file: "}},
      {34, {"VOLUME NOT FOUND.", "This volume does not exist: "}},
      {35, {"FOLDER NOT FOUND.", "This folder does not exist: "}},
      {36, {"FILE ALREADY EXISTS.", "A file already exists at this path: "}},
      {37, {"FILE WILL NOT OPEN.", "The referenced file could not be opened.  It may be locked by another user."}},
      {38, {nullptr, "Cannot open or read image file."}},
      {39, {"INSUFFICIENT RAM.", "Unable to process picture due to RAM shortage."}},
  };
  return table;
}

}  // namespace

std::string MyGetString(int64_t id) {
  const auto it = Table().find(id);
  // An unknown id gives an empty string, not the -1 text; PoseConflictDialog applies that fallback
  // itself.
  if (it == Table().end()) return "";
  const Entry& e = it->second;
  if (!e.title) return e.sentence;
  // gLineBreak is read on each call, so with an empty line break id 33 gives "FILE NOT
  // FOUND.Unable to locate file: ".
  return std::string(e.title) + ViewConst::gLineBreak + ViewConst::gLineBreak + e.sentence;
}

void PoseConflictDialog() {
  // With nothing pending, the shared box is neither created nor shown.
  if (gConflictType == 0) return;
  std::string text;
  // 999 shows gErrorString verbatim, even when it is empty.
  if (gConflictType == 999) {
    text = gErrorString;
  } else {
    text = MyGetString(gConflictType);
    // An id missing from the table, such as 13, shows "UNKNOWN ERROR. ".
    if (text.empty()) text = MyGetString(-1);
  }
  // The same box is reused for every error, so each call sets all three buttons again instead of
  // relying on the state the last user left.
  MessageModal& box = MessageModal::Shared();
  box.MessageText->SetText(text);
  box.fIsInfoDialog = false;
  box.Btn1->SetVisible(false);
  box.Btn2->SetVisible(false);
  box.Btn3->SetCaption("OK");
  box.Btn3->SetDefault(true);
  box.Btn3->SetVisible(true);
  // The pending error is not cleared here; it stays set until a caller resets gConflictType.
  ViewConst::DoShowModal(box);
}

bool YesNoDlg(const std::string& text) {
  gErrorString = text;
  // The type is 999 only while the dialog is up and is 0 afterwards, but gErrorString still holds
  // the question when this returns.
  gConflictType = 999;
  const bool yes = ViewConst::YesNoDialog(999);
  gConflictType = 0;
  return yes;
}

}  // namespace GlobalsNy
