#pragma once
// The framework's text area, radio button and check box, and help tags (shown as tool tips) on any
// control. Like the controls of Controls.h each is created inside its window with its form name and
// place in points.

#include "Window.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <cstdint>
#include <string>

// Help tag of a control: the text shown when the pointer rests on it; "" for none.
std::string HelpTag(const RectControl& control);
void SetHelpTag(RectControl& control, const std::string& text);

// A multi-line plain-text area with a border and a vertical scroll bar only.
class TextArea : public QPlainTextEdit, public RectControl {
  Q_OBJECT

public:
  TextArea(Window* window, const std::string& name, int64_t left, int64_t top, int64_t width,
           int64_t height);

  std::string Text() const;
  void SetText(const std::string& text);
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool readOnly) { setReadOnly(readOnly); }
};

// Radio buttons of one window form one group: selecting one clears the others. A control array
// element keeps the array's name and carries its index.
class RadioButton : public QRadioButton, public RectControl {
  Q_OBJECT

public:
  RadioButton(Window* window, const std::string& name, int64_t index, int64_t left, int64_t top,
              int64_t width, int64_t height, const std::string& caption);

  int64_t Index() const { return fIndex; }
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  bool Value() const { return isChecked(); }
  void SetValue(bool selected) { setChecked(selected); }

private:
  int64_t fIndex;
};

class CheckBox : public QCheckBox, public RectControl {
  Q_OBJECT

public:
  CheckBox(Window* window, const std::string& name, int64_t index, int64_t left, int64_t top,
           int64_t width, int64_t height, const std::string& caption);

  int64_t Index() const { return fIndex; }
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  bool Value() const { return isChecked(); }
  void SetValue(bool ticked) { setChecked(ticked); }

private:
  int64_t fIndex;
};
