#pragma once
// The framework's controls: push button, label, canvas and progress bar. Each is created inside its
// window with its form name and place (points from the window's top left). Handlers are plain
// functions run through QuitGuard::Run, so Quit inside them ends the application.

#include "Picture.h"
#include "Window.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <functional>
#include <memory>
#include <string>

class PushButton : public QPushButton, public RectControl {
  Q_OBJECT

public:
  PushButton(Window* window, const std::string& name, int64_t left, int64_t top, int64_t width,
             int64_t height, const std::string& caption);

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // Default: Return presses it. Cancel: Escape presses it. Only visible, enabled buttons answer.
  bool Default() const { return fDefault; }
  void SetDefault(bool isDefault);
  bool Cancel() const { return fCancel; }
  void SetCancel(bool isCancel) { fCancel = isCancel; }

  // Run when the button is pressed (mouse, keyboard or Push).
  std::function<void()> Action;
  // Presses the button as the keyboard does; nothing when it is hidden or disabled.
  void Push();

private:
  bool fDefault = false;
  bool fCancel = false;
};

class Label : public QLabel, public RectControl {
  Q_OBJECT

public:
  // multiline: the text wraps at the label's width; otherwise it stays on one line and is clipped.
  Label(Window* window, const std::string& name, int64_t left, int64_t top, int64_t width,
        int64_t height, const std::string& text, bool multiline);

  std::string Text() const;
  void SetText(const std::string& text);
  // 0: the platform's default (left), 1: centred, 2: left, 3: right.
  int TextAlign() const { return fAlign; }
  void SetTextAlign(int align);
  void SetTextColor(uint32_t rgb);  // 0xRRGGBB
  void SetUnderline(bool underline);
  void SetTextSize(int points);     // 0: the window's size
  void SetSelectable(bool selectable);

  // Run on a mouse press with the point inside the label; its answer is not used by the platform.
  std::function<bool(int64_t x, int64_t y)> MouseDown;

protected:
  void mousePressEvent(QMouseEvent* event) override;

private:
  int fAlign = 0;
};

class Canvas : public QWidget, public RectControl {
  Q_OBJECT

public:
  // A canvas draws nothing but its backdrop: what lies behind it shows through.
  Canvas(Window* window, const std::string& name, int64_t left, int64_t top, int64_t width,
         int64_t height);

  std::shared_ptr<Picture> Backdrop() const { return fBackdrop; }
  void SetBackdrop(std::shared_ptr<Picture> picture);  // drawn at the top left, clipped

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::shared_ptr<Picture> fBackdrop;
};

class ProgressBar : public QProgressBar, public RectControl {
  Q_OBJECT

public:
  ProgressBar(Window* window, const std::string& name, int64_t left, int64_t top, int64_t width,
              int64_t height);

  int64_t Maximum() const { return maximum(); }
  void SetMaximum(int64_t maximum);
  int64_t Value() const { return value(); }
  void SetValue(int64_t value);  // kept between 0 and Maximum
  bool Indeterminate() const { return fIndeterminate; }
  void SetIndeterminate(bool indeterminate);

private:
  bool fIndeterminate = false;
  int64_t fMaximum = 100;
};
