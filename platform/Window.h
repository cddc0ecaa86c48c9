#pragma once
// The framework's Window and the control base on Qt Widgets.
//
// Geometry is in points from the window's top left; one point is one Qt device-independent pixel.
// A window keeps its class name as Qt objectName and each control its form name, so tests and the
// modal driver find them by the names the forms use. Text goes in and out as UTF-8 std::string.
//
// Forms in this installer have no close box and cannot be resized: that is the default here.
// A window's text uses the system font at 13 points unless a control says otherwise.
//
// Modal protocol: ShowModal runs a nested event loop that ends when the window hides itself (a
// button handler calls Hide); the caller then reads the window's answer property. A quit requested
// while the loop ran (see Quit.h) is thrown again when ShowModal returns.

#include "Picture.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QEventLoop;
class PushButton;

// What every control has: form name, place, visibility, enabling and edge locks.
class RectControl {
public:
  virtual ~RectControl() = default;

  std::string Name() const;  // the form's name (Qt objectName)
  int64_t Left() const;
  int64_t Top() const;
  int64_t Width() const;
  int64_t Height() const;
  void SetLeft(int64_t left);
  void SetTop(int64_t top);
  void SetWidth(int64_t width);
  void SetHeight(int64_t height);

  // The control's own flag, true even while its window is hidden.
  bool Visible() const;
  void SetVisible(bool visible);
  bool Enabled() const;
  // A control disabled while it holds the keyboard focus leaves the focus to its window.
  void SetEnabled(bool enabled);

  // Edge locks, applied when the window changes size: locked to the right (bottom) edge the control
  // keeps its distance to it; locked to both edges of an axis it stretches. Default: left and top.
  void SetLocks(bool left, bool top, bool right, bool bottom);

  QWidget* Widget() const { return fWidget; }

protected:
  // self: the Qt widget this control is, already a child of its window.
  RectControl(QWidget* self, const std::string& name, int64_t left, int64_t top, int64_t width,
              int64_t height);

private:
  friend class Window;
  void FollowResize(int dw, int dh);

  QWidget* fWidget;
  bool fLockLeft = true, fLockTop = true, fLockRight = false, fLockBottom = false;
};

class Window : public QWidget {
  Q_OBJECT

public:
  // name: the class name (objectName); width and height: the form's size in points.
  Window(const std::string& name, int64_t width, int64_t height, const std::string& title);
  ~Window() override;

  std::string Title() const;
  void SetTitle(const std::string& title);

  // Position on the screen and size of the content area, in points. Changing the size moves and
  // stretches the controls by their edge locks.
  int64_t Left() const;
  int64_t Top() const;
  int64_t Width() const;
  int64_t Height() const;
  void SetLeft(int64_t left);
  void SetTop(int64_t top);
  void SetWidth(int64_t width);
  void SetHeight(int64_t height);

  // What the window is, as assistive technology announces it: a dialog (the default), or the
  // application's document window, announced as a frame. Its title is its name either way.
  enum class FrameType { Dialog, Document };
  FrameType Frame() const { return fFrame; }
  void SetFrame(FrameType frame) { fFrame = frame; }

  // Window settings of a form; call before the window is first shown.
  void SetCloseBox(bool hasCloseBox);
  void SetResizable(bool resizable);
  void SetBackgroundColor(uint32_t rgb);  // 0xRRGGBB; without it the style's colour shows
  // The application's main window: a close that Event_CancelClose does not hold back (a window
  // manager may offer one though the form has no close box) ends the run as Quit(0) does, rather
  // than hiding the window while the work it started goes on unseen.
  void SetClosingQuits(bool quits) { fClosingQuits = quits; }

  // The backdrop picture, drawn at the top left over the background colour; none clears it.
  std::shared_ptr<Picture> Backdrop() const { return fBackdrop; }
  void SetBackdrop(std::shared_ptr<Picture> picture);
  void Refresh();  // repaints now

  void Show();       // shows the window without a modal loop
  void ShowModal();  // shows it application-modal and returns once it is hidden
  void Hide();
  // Asks Event_CancelClose; unless it holds the window back, the window is hidden (not destroyed).
  void Close();
  bool ModalLoopRunning() const { return fModalLoop != nullptr; }

  // The visible, enabled button that answers Return (Escape); none when no such button. A window
  // opens with the keyboard focus on its default button, so that Space presses it too.
  PushButton* DefaultButton() const;
  PushButton* CancelButton() const;

  // The window's own events. Event_Open is raised by whoever creates the window for the
  // application (the start-up) before it first shows it. Event_CancelClose answers True to keep
  // the window open; appQuitting tells a quit of the whole application from a single close.
  virtual void Event_Open() {}
  virtual bool Event_CancelClose(bool appQuitting);

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void ApplyFlags();
  void FollowSize(QSize size);

  QEventLoop* fModalLoop = nullptr;
  std::shared_ptr<Picture> fBackdrop;
  bool fHasBackground = false;
  uint32_t fBackground = 0xFFFFFF;
  FrameType fFrame = FrameType::Dialog;
  bool fCloseBox = false;
  bool fResizable = false;
  bool fClosingQuits = false;
  bool fPlaced = false;  // moved by SetLeft/SetTop: ShowModal leaves it where it is
  QSize fLaidOutFor;     // the size the controls' places belong to
};
