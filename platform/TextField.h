#pragma once
// The framework's one-line text field.

#include "Window.h"

#include <QLineEdit>

#include <string>

class TextField : public QLineEdit, public RectControl {
  Q_OBJECT

public:
  TextField(Window* window, const std::string& name, int64_t left, int64_t top, int64_t width,
            int64_t height, const std::string& text = "");

  std::string Text() const;
  void SetText(const std::string& text);
  void SetHint(const std::string& placeholder);
  // A password field shows bullets instead of the typed characters and offers nothing to copy.
  void SetPassword(bool password);
  bool Password() const { return echoMode() == QLineEdit::Password; }
};
