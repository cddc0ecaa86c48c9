/*
 * Builds the three-button message window at its fixed size and keeps one shared instance; each
 * button records its own caption and hides the window.
 */
#include "MessageModal.h"

#include <QPointer>

MessageModal::MessageModal() : Window("MessageModal", 572, 243, "Error Message") {
  Btn2 = new PushButton(this, "Btn2", 380, 203, 80, 20, "Btn2");
  MessageText = new Label(this, "MessageText", 20, 14, 532, 177, "Label:", true);
  Btn3 = new PushButton(this, "Btn3", 472, 203, 80, 20, "Btn3");
  Btn1 = new PushButton(this, "Btn1", 288, 203, 80, 20, "Btn1");
  // All four controls get a 12-pixel font.
  for (RectControl* c : {static_cast<RectControl*>(Btn2), static_cast<RectControl*>(MessageText),
                         static_cast<RectControl*>(Btn3), static_cast<RectControl*>(Btn1)}) {
    QFont f = c->Widget()->font();
    f.setPixelSize(12);
    c->Widget()->setFont(f);
  }
  MessageText->SetTextColor(0x000000);
  // Tab order runs Btn2, Btn3, Btn1, which is not the on-screen left-to-right order.
  setTabOrder(Btn2, Btn3);
  setTabOrder(Btn3, Btn1);
  Btn1->Action = [this] { Btn1_Action(); };
  Btn2->Action = [this] { Btn2_Action(); };
  Btn3->Action = [this] { Btn3_Action(); };
}

MessageModal& MessageModal::Shared() {
  // Lives to the end of the run, as the framework's implicit instance does.
  static QPointer<MessageModal> shared;
  // QPointer becomes null if the window is destroyed, and a fresh one is then created on the next
  // call.
  if (!shared) shared = new MessageModal();
  return *shared;
}

void MessageModal::Btn1_Action() {
  fBtnName = Btn1->Caption();
  Hide();
}

void MessageModal::Btn2_Action() {
  fBtnName = Btn2->Caption();
  Hide();
}

void MessageModal::Btn3_Action() {
  fBtnName = Btn3->Caption();
  Hide();
}
