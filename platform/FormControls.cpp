/*
 * Wraps Qt widgets as the framework's text area, radio button and check box, and keeps help tags
 * as the widgets' tool tips. Each control is built on its Qt widget first and then registered as a
 * RectControl with its name and place. Captions pass through Escaped on the way in and Unescaped
 * on the way out, so a literal "&" shows as written instead of marking an access key.
 */
#include "FormControls.h"

namespace {
// Captions come from the publisher's lists and are shown as written: "&" marks no access key here.
QString Escaped(const std::string& caption) { return QString::fromStdString(caption).replace("&", "&&"); }
// Unescaped reverses Escaped. For example, "R&D" is stored as "R&&D", shows as "R&D", and
// Caption() returns "R&D".
std::string Unescaped(const QString& text) { return QString(text).replace("&&", "&").toStdString(); }
}  // namespace

// The help tag is read back from the tool tip, so a control that never had one gives "".
std::string HelpTag(const RectControl& control) { return control.Widget()->toolTip().toStdString(); }

void SetHelpTag(RectControl& control, const std::string& text) {
  control.Widget()->setToolTip(QString::fromStdString(text));
}

// --- TextArea ---

TextArea::TextArea(Window* window, const std::string& name, int64_t left, int64_t top, int64_t width,
                   int64_t height)
    : QPlainTextEdit(window), RectControl(this, name, left, top, width, height) {
  // The vertical scroll bar always shows, and long lines wrap at the widget's width instead of
  // scrolling sideways.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setFrameShape(QFrame::StyledPanel);
  // Tab moves the focus on, as in the other controls; a read-only area takes no tab characters.
  setTabChangesFocus(true);
}

// Only the plain text is handed back; the widget holds no formatting.
std::string TextArea::Text() const { return toPlainText().toStdString(); }
void TextArea::SetText(const std::string& text) { setPlainText(QString::fromStdString(text)); }

// --- RadioButton ---

RadioButton::RadioButton(Window* window, const std::string& name, int64_t index, int64_t left,
                         int64_t top, int64_t width, int64_t height, const std::string& caption)
    : QRadioButton(Escaped(caption), window),
      RectControl(this, name, left, top, width, height),
      fIndex(index) {
  // The index is also set as the Qt dynamic property "Index", where Qt's property system can read
  // it. Index() itself answers from fIndex.
  setProperty("Index", static_cast<qlonglong>(index));
}

std::string RadioButton::Caption() const { return Unescaped(text()); }
void RadioButton::SetCaption(const std::string& caption) { setText(Escaped(caption)); }

// --- CheckBox ---

CheckBox::CheckBox(Window* window, const std::string& name, int64_t index, int64_t left, int64_t top,
                   int64_t width, int64_t height, const std::string& caption)
    : QCheckBox(Escaped(caption), window),
      RectControl(this, name, left, top, width, height),
      fIndex(index) {
  setProperty("Index", static_cast<qlonglong>(index));
}

std::string CheckBox::Caption() const { return Unescaped(text()); }
void CheckBox::SetCaption(const std::string& caption) { setText(Escaped(caption)); }
