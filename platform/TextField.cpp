/*
 * Adapts a QLineEdit as the framework's text field: the constructor gives the window as parent and
 * the geometry to RectControl, and each accessor converts between std::string and QString.
 */
#include "TextField.h"

TextField::TextField(Window* window, const std::string& name, int64_t left, int64_t top, int64_t width,
                     int64_t height, const std::string& text)
    : QLineEdit(QString::fromStdString(text), window), RectControl(this, name, left, top, width, height) {}

std::string TextField::Text() const { return text().toStdString(); }
void TextField::SetText(const std::string& text) { setText(QString::fromStdString(text)); }
void TextField::SetHint(const std::string& placeholder) { setPlaceholderText(QString::fromStdString(placeholder)); }
void TextField::SetPassword(bool password) { setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal); }
