// The choice and options dialogs of the install flow, answered through the modal driver as a user
// would: what they show, their geometry for each number of items, and the results handed back.
#include "ModalDriver.h"
#include "RenderPng.h"
#include "TChoiceDlg.h"
#include "TOptionsDlg.h"
#include "TolvStubWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Builds count items of four fields each, "prefix i,prefix i.zip,Folder,Tip i", joined by "|".
// Field 1 becomes the caption and field 4 the help tag, so ListOf(2, "C ") gives captions "C 1"
// and "C 2".
std::string ListOf(int count, const std::string& prefix) {
  std::string list;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) list += "|";
    list += prefix + std::to_string(i) + "," + prefix + std::to_string(i) + ".zip,Folder,Tip " + std::to_string(i);
  }
  return list;
}

// Casts the shown window to the expected dialog type. On a mismatch it records a test failure and
// returns null.
template <class Dialog>
Dialog* As(QWidget* w) {
  auto* dlg = dynamic_cast<Dialog*>(w);
  EXPECT_NE(dlg, nullptr);
  return dlg;
}

// What a dialog shows: visible captions in order, help tags, button tops and window height.
template <class Dialog, class Control>
struct Shown {
  std::vector<std::string> captions, tags;
  int64_t quitTop = 0, continueTop = 0, height = 0;
  // Walks all ten places and keeps only visible controls. Because Fill hides the unused places,
  // the vectors then hold exactly the shown items, in order.
  Shown(Dialog* d, Control* (Dialog::*control)(int64_t) const) {
    for (int64_t i = 0; i < 10; ++i) {
      Control* c = (d->*control)(i);
      if (!c->Visible()) continue;
      captions.push_back(c->Caption());
      tags.push_back(HelpTag(*c));
    }
    quitTop = d->QuitBtn()->Top();
    continueTop = d->ContinueBtn()->Top();
    height = d->Height();
  }
};

// Fill moves both buttons to the top of the first unused control and makes the window 40 taller
// than that. The test therefore expects a button top of 14 + 32k and a height of 54 + 32k; for 3
// items that is 110 and 150. With 10 items nothing is moved, so the built-in 343 and 383 stay.
TEST(ChoiceDialogs, GeometryForEachNumberOfItems) {
  for (int k = 1; k <= 10; ++k) {
    SCOPED_TRACE("items: " + std::to_string(k));
    const int64_t top = k < 10 ? 14 + 32 * k : 343;
    const int64_t height = k < 10 ? 54 + 32 * k : 383;
    TolvStubWindow w;
    w.fInstallChoices = ListOf(k, "Choice ");
    w.fInstallOptions = ListOf(k, "Option ");
    ModalDriver driver;
    driver.Expect("TChoiceDlg").Title("Pick One Choice").Check([&](QWidget* win) {
      auto* d = As<TChoiceDlg>(win);
      Shown<TChoiceDlg, RadioButton> s(d, &TChoiceDlg::ChoiceRadio);
      EXPECT_EQ(s.captions.size(), size_t(k));
      EXPECT_EQ(s.captions.back(), "Choice " + std::to_string(k));
      EXPECT_EQ(s.tags.back(), "Tip " + std::to_string(k));
      EXPECT_EQ(s.quitTop, top);
      EXPECT_EQ(s.continueTop, top);
      EXPECT_EQ(s.height, height);
      // The first choice starts selected, so a user who changes nothing still gets a choice.
      EXPECT_TRUE(d->ChoiceRadio(0)->Value());
    }).Press("ContinueBtn");
    driver.Expect("TOptionsDlg").Title("Select Options").Check([&](QWidget* win) {
      auto* d = As<TOptionsDlg>(win);
      Shown<TOptionsDlg, CheckBox> s(d, &TOptionsDlg::OptionCheckBox);
      EXPECT_EQ(s.captions.size(), size_t(k));
      EXPECT_EQ(s.captions.back(), "Option " + std::to_string(k));
      EXPECT_EQ(s.quitTop, top);
      EXPECT_EQ(s.continueTop, top);
      EXPECT_EQ(s.height, height);
      // No option starts ticked.
      for (int64_t i = 0; i < 10; ++i) EXPECT_FALSE(d->OptionCheckBox(i)->Value());
    }).Press("ContinueBtn");
    // options starts as "before" to show that the options dialog clears it even when nothing is
    // ticked.
    std::string choice, options = "before";
    EXPECT_TRUE(w.SelectChoiceAndOptions(choice, options));
    // "Choice 1" comes from the preselected first radio.
    EXPECT_EQ(choice, "Choice 1");
    EXPECT_EQ(options, "");
  }
}

// Which dialogs open for which lists, which button closes each, and what comes back. choice and
// options start as "was choice" and "was options" so that untouched results show.
TEST(ChoiceDialogs, ResultsForEachRoadThroughTheDialogs) {
  // Each row gives the two lists, the dialogs expected in order with the button pressed in each,
  // and the expected return and outputs.
  struct Case {
    const char* name;
    const char* choices;
    const char* options;
    std::vector<std::pair<const char*, const char*>> windows;  // window, button pressed
    bool result;
    const char* choice;
    const char* optionsOut;
  } cases[] = {
      {"no lists", "", "", {}, true, "was choice", "was options"},
      {"choices only, continue", "A|B", "", {{"TChoiceDlg", "ContinueBtn"}}, true, "A", "was options"},
      {"choices only, quit", "A|B", "", {{"TChoiceDlg", "QuitBtn"}}, false, "A", "was options"},
      {"options only", "", "X|Y", {{"TOptionsDlg", "ContinueBtn"}}, true, "was choice", ""},
      {"quit in choice skips options", "A|B", "X|Y", {{"TChoiceDlg", "QuitBtn"}}, false, "A", "was options"},
      {"quit in options", "A|B", "X|Y", {{"TChoiceDlg", "ContinueBtn"}, {"TOptionsDlg", "QuitBtn"}}, false,
       "A", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TolvStubWindow w;
    w.fInstallChoices = c.choices;
    w.fInstallOptions = c.options;
    ModalDriver driver;
    // Only the listed windows are expected. A dialog that opens beyond them, such as options after
    // a quit in the choice dialog, is a driver error.
    for (const auto& [window, button] : c.windows) driver.Expect(window).Press(button);
    std::string choice = "was choice", options = "was options";
    // A quit still hands back a choice, because the choice is read before the button is tested.
    // Options become "" once their dialog has shown.
    EXPECT_EQ(w.SelectChoiceAndOptions(choice, options), c.result);
    EXPECT_EQ(choice, c.choice);
    EXPECT_EQ(options, c.optionsOut);
  }
}

TEST(ChoiceDialogs, PickedChoiceAndTickedOptionsInListOrder) {
  TolvStubWindow w;
  w.fInstallChoices = "Standard,std.zip,App|Full,full.zip,App|Minimal,min.zip,App";
  w.fInstallOptions = "Docs,docs.zip,App|Fonts,fonts.zip,App|Samples,http://h/s.zip,App";
  ModalDriver driver;
  // Clicking the third radio and then the second shows that the radios form one exclusive group.
  driver.Expect("TChoiceDlg").Do([](QWidget* win) {
    auto* d = As<TChoiceDlg>(win);
    d->ChoiceRadio(2)->click();
    EXPECT_FALSE(d->ChoiceRadio(0)->Value());  // one group
    d->ChoiceRadio(1)->click();
    EXPECT_FALSE(d->ChoiceRadio(2)->Value());
    ModalDriver::PressButton(win, "ContinueBtn");
  });
  driver.Expect("TOptionsDlg").Do([](QWidget* win) {
    auto* d = As<TOptionsDlg>(win);
    d->OptionCheckBox(2)->click();  // the third first, then the first
    d->OptionCheckBox(0)->click();
    ModalDriver::SendKey(win, Qt::Key_Return);  // Continue is the default button
  });
  std::string choice, options;
  EXPECT_TRUE(w.SelectChoiceAndOptions(choice, options));
  // The second radio's caption, "Full", is the last one clicked.
  EXPECT_EQ(choice, "Full");
  // Ticked options come back in list order, not in click order.
  EXPECT_EQ(options, "Docs,Samples");
}

// Items are shown as they stand: no trimming; a missing field reads as ""; fields after the
// fourth are ignored; an empty item (a list ending with "|") is a control with an empty caption.
TEST(ChoiceDialogs, ItemFieldsAndHelpTags) {
  TolvStubWindow w;
  // Five items, the last one empty because of the trailing "|". The fifth field " extra" is
  // ignored, and items with fewer than four fields get an empty tag.
  w.fInstallOptions = " Spaced ,a.zip,F,Tip, extra|NoComma|Three,b.zip,F|Tom & Jerry,c.zip,F,T&J|";
  ModalDriver driver;
  driver.Expect("TOptionsDlg").Do([](QWidget* win) {
    auto* d = As<TOptionsDlg>(win);
    Shown<TOptionsDlg, CheckBox> s(d, &TOptionsDlg::OptionCheckBox);
    EXPECT_EQ(s.captions, (std::vector<std::string>{" Spaced ", "NoComma", "Three", "Tom & Jerry", ""}));
    EXPECT_EQ(s.tags, (std::vector<std::string>{"Tip", "", "", "T&J", ""}));
    // Five items put the buttons at 14 + 32 * 5 = 174.
    EXPECT_EQ(s.quitTop, 14 + 32 * 5);
    for (int64_t i = 0; i < 5; ++i) d->OptionCheckBox(i)->click();
    ModalDriver::PressButton(win, "ContinueBtn");
  });
  std::string choice, options;
  EXPECT_TRUE(w.SelectChoiceAndOptions(choice, options));
  // The empty fifth item still adds its separator, so the result ends with ",".
  EXPECT_EQ(options, " Spaced ,NoComma,Three,Tom & Jerry,");
}

// Label entries 23 and 24 give the choice and options titles.
TEST(ChoiceDialogs, PublisherTitlesFromCaptions23And24) {
  TolvStubWindow w;
  // 27 entries so that indices 23 and 24 exist.
  w.fLabels.assign(27, "");
  w.fLabels[23] = "Wähle eine Installation";
  w.fLabels[24] = "Extras";
  w.fInstallChoices = "A";
  w.fInstallOptions = "X";
  ModalDriver driver;
  driver.Expect("TChoiceDlg").Title("Wähle eine Installation").Press("ContinueBtn");
  driver.Expect("TOptionsDlg").Title("Extras").Press("ContinueBtn");
  std::string choice, options;
  EXPECT_TRUE(w.SelectChoiceAndOptions(choice, options));

  w.fLabels.assign(24, "x");  // no entry 24: the built-in title
  w.fInstallChoices = "";
  // With no choices only the options dialog opens, and its title falls back to the built-in one.
  driver.Expect("TOptionsDlg").Title("Select Options").Press("ContinueBtn");
  EXPECT_TRUE(w.SelectChoiceAndOptions(choice, options));
}

// The dialogs have ten places. Of a longer list the first ten items are shown and can be picked;
// the rest never appear and are never handed back.
TEST(ChoiceDialogs, ListsLongerThanTenShowTheFirstTen) {
  TolvStubWindow w;
  w.fInstallChoices = ListOf(12, "C");
  w.fInstallOptions = ListOf(12, "O");
  ModalDriver driver;
  driver.Expect("TChoiceDlg").Do([](QWidget* win) {
    auto* d = As<TChoiceDlg>(win);
    Shown<TChoiceDlg, RadioButton> s(d, &TChoiceDlg::ChoiceRadio);
    EXPECT_EQ(s.captions.size(), 10u);
    EXPECT_EQ(s.quitTop, 343);
    EXPECT_EQ(s.height, 383);
    // The tenth place holds "C10", the last item shown.
    d->ChoiceRadio(9)->click();
    ModalDriver::PressButton(win, "ContinueBtn");
  });
  driver.Expect("TOptionsDlg").Do([](QWidget* win) {
    auto* d = As<TOptionsDlg>(win);
    d->OptionCheckBox(0)->click();
    d->OptionCheckBox(9)->click();
    ModalDriver::PressButton(win, "ContinueBtn");
  });
  std::string choice, options;
  EXPECT_TRUE(w.SelectChoiceAndOptions(choice, options));
  EXPECT_EQ(choice, "C10");
  // Items 11 and 12 never appear, so only the first and tenth options come back.
  EXPECT_EQ(options, "O1,O10");
}

// Writes images of a three-item choice dialog and a full ten-item options dialog.
TEST(ChoiceDialogs, RenderChoiceWithThreeAndOptionsWithTen) {
  TolvStubWindow w;
  // The third choice has no tip field, so its help tag is empty.
  w.fInstallChoices = "Standard install,std.zip,App,The application and its help|"
                      "Full install,full.zip,App,Everything|Minimal install,min.zip,App";
  w.fInstallOptions = "Documentation|Sample projects|Extra fonts|Templates|Plug-ins|Spell checker|"
                      "Dictionaries|Colour profiles|Command-line tools|Tutorial videos";
  ModalDriver driver;
  driver.Expect("TChoiceDlg").Do([](QWidget* win) {
    RenderToPng(*win, "choice_dialog_three");
    ModalDriver::PressButton(win, "ContinueBtn");
  });
  driver.Expect("TOptionsDlg").Do([](QWidget* win) {
    auto* d = As<TOptionsDlg>(win);
    d->OptionCheckBox(0)->click();
    d->OptionCheckBox(3)->click();
    RenderToPng(*win, "options_dialog_ten");
    ModalDriver::PressButton(win, "ContinueBtn");
  });
  std::string choice, options;
  EXPECT_TRUE(w.SelectChoiceAndOptions(choice, options));
  EXPECT_EQ(options, "Documentation,Templates");
}

}  // namespace
