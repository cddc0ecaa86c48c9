// The choice and options dialogs of the install flow.
#include "Captions.h"
#include "TChoiceDlg.h"
#include "TOptionsDlg.h"
#include "Text.h"
#include "TolvStubWindow.h"
#include "YieldPoint.h"

#include <string>
#include <vector>

namespace {

// The items a dialog shows. The dialogs have ten places: items after the tenth are left out.
std::vector<std::string> ShownItems(const std::string& list) {
  std::vector<std::string> items = Text::Split(list, "|");
  if (items.size() > static_cast<size_t>(TChoiceDlg::kItems)) items.resize(TChoiceDlg::kItems);
  return items;
}

std::string ItemCaption(const std::string& item) { return Text::NthField(item, ",", 1); }
std::string HelpTagOf(const std::string& item) { return Text::NthField(item, ",", 4); }

// Fills the first items.size() controls, hides the rest, and with fewer than ten items moves both
// buttons up to the first unused place and fits the window below them.
template <class Dialog, class Control>
void Fill(Dialog& dlg, Control* (Dialog::*control)(int64_t) const, const std::vector<std::string>& items) {
  const auto k = static_cast<int64_t>(items.size());
  for (int64_t i = 0; i < k; ++i) {
    (dlg.*control)(i)->SetCaption(ItemCaption(items[static_cast<size_t>(i)]));
    SetHelpTag(*(dlg.*control)(i), HelpTagOf(items[static_cast<size_t>(i)]));
  }
  for (int64_t i = k; i < Dialog::kItems; ++i) (dlg.*control)(i)->SetVisible(false);
  if (k < Dialog::kItems) {
    dlg.QuitBtn()->SetTop((dlg.*control)(k)->Top());
    dlg.ContinueBtn()->SetTop(dlg.QuitBtn()->Top());
    dlg.SetHeight(dlg.QuitBtn()->Top() + 40);
  }
}

}  // namespace

bool TolvStubWindow::SelectChoiceAndOptions(std::string& choice, std::string& options) {
  if (fInstallChoices != "") {
    TChoiceDlg dlg;
    dlg.SetTitle(Caption(Captions::kChoiceTitle));
    const std::vector<std::string> items = ShownItems(fInstallChoices);
    Fill(dlg, &TChoiceDlg::ChoiceRadio, items);
    dlg.ChoiceRadio(0)->SetValue(true);
    dlg.ShowModal();
    for (int64_t i = 0; i < static_cast<int64_t>(items.size()); ++i) {
      YieldPoint();
      if (dlg.ChoiceRadio(i)->Value()) choice = dlg.ChoiceRadio(i)->Caption();
    }
    if (!Text::EqualsNoCase(dlg.fBtnName, "OKBtn")) return false;
  }

  if (fInstallOptions != "") {
    TOptionsDlg dlg;
    dlg.SetTitle(Caption(Captions::kOptionsTitle));
    const std::vector<std::string> items = ShownItems(fInstallOptions);
    Fill(dlg, &TOptionsDlg::OptionCheckBox, items);
    dlg.ShowModal();
    options = "";
    for (int64_t i = 0; i < static_cast<int64_t>(items.size()); ++i) {
      YieldPoint();
      if (!dlg.OptionCheckBox(i)->Value()) continue;
      if (options != "") options += ",";
      options += dlg.OptionCheckBox(i)->Caption();
    }
    return Text::EqualsNoCase(dlg.fBtnName, "OKBtn");
  }
  return true;
}
