/*
 * The control base and the window, on Qt widgets. RectControl forwards place, size, visibility and
 * enabling to its widget and keeps edge locks that Window applies: each size change goes through
 * FollowSize, which moves or stretches the direct-child controls by the change since the last
 * layout. ShowModal runs a nested QEventLoop that hideEvent or the destructor ends, and rethrows a
 * pending quit before and after. Return, Escape and the first show go to the default and cancel
 * buttons, and a close goes through Event_CancelClose.
 */
#include "Window.h"

#include "Controls.h"
#include "MenuBar.h"
#include "Quit.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>

// --- RectControl ---

RectControl::RectControl(QWidget* self, const std::string& name, int64_t left, int64_t top,
                         int64_t width, int64_t height)
    : fWidget(self) {
  self->setObjectName(QString::fromStdString(name));
  self->setGeometry(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                    static_cast<int>(height));
}

std::string RectControl::Name() const { return fWidget->objectName().toStdString(); }
int64_t RectControl::Left() const { return fWidget->x(); }
int64_t RectControl::Top() const { return fWidget->y(); }
int64_t RectControl::Width() const { return fWidget->width(); }
int64_t RectControl::Height() const { return fWidget->height(); }
void RectControl::SetLeft(int64_t left) { fWidget->move(static_cast<int>(left), fWidget->y()); }
void RectControl::SetTop(int64_t top) { fWidget->move(fWidget->x(), static_cast<int>(top)); }
void RectControl::SetWidth(int64_t width) { fWidget->resize(static_cast<int>(width), fWidget->height()); }
void RectControl::SetHeight(int64_t height) { fWidget->resize(fWidget->width(), static_cast<int>(height)); }
bool RectControl::Visible() const { return !fWidget->isHidden(); }
void RectControl::SetVisible(bool visible) { fWidget->setVisible(visible); }
bool RectControl::Enabled() const { return fWidget->isEnabled(); }
void RectControl::SetEnabled(bool enabled) {
  QWidget* window = fWidget->window();
  // Checked before setEnabled, because afterwards the widget no longer holds the focus. The
  // window's own widget is left out.
  const bool focused = !enabled && window != fWidget && window->focusWidget() == fWidget;
  fWidget->setEnabled(enabled);
  // Qt would hand the focus to the next control in line, which may be Quit: a key meant for the
  // greyed button must press nothing.
  if (focused) window->setFocus(Qt::OtherFocusReason);
}

void RectControl::SetLocks(bool left, bool top, bool right, bool bottom) {
  fLockLeft = left;
  fLockTop = top;
  fLockRight = right;
  fLockBottom = bottom;
}

// With left and right locks, a 200-wide control grows to 230 when dw is 30. With only the right
// lock it moves 30 to the right and keeps its width. With neither, it stays where it is.
void RectControl::FollowResize(int dw, int dh) {
  QRect r = fWidget->geometry();
  if (fLockRight && fLockLeft)
    r.setWidth(r.width() + dw);
  else if (fLockRight)
    r.moveLeft(r.left() + dw);
  if (fLockBottom && fLockTop)
    r.setHeight(r.height() + dh);
  else if (fLockBottom)
    r.moveTop(r.top() + dh);
  fWidget->setGeometry(r);
}

// --- Window ---

namespace {
// Qt exposes a plain top-level widget as a filler, and a screen reader then announces no window at all.
class WindowAccessible : public QAccessibleWidget {
public:
  explicit WindowAccessible(Window* window) : QAccessibleWidget(window, QAccessible::Dialog) {}
  // Asked each time: Qt keeps the interface for the window's lifetime, and the frame may be set later.
  QAccessible::Role role() const override {
    // The cast holds because the factory builds this interface only for a Window.
    return static_cast<const Window*>(widget())->Frame() == Window::FrameType::Document ? QAccessible::Window
                                                                                       : QAccessible::Dialog;
  }
};

QAccessibleInterface* WindowAccessibleFactory(const QString& className, QObject* object) {
  // Gives null for every other class, leaving Qt to use its own interface.
  if (className != QLatin1String(Window::staticMetaObject.className())) return nullptr;
  auto* window = qobject_cast<Window*>(object);
  return window ? new WindowAccessible(window) : nullptr;
}
}  // namespace

Window::Window(const std::string& name, int64_t width, int64_t height, const std::string& title) {
  // The static initialiser runs once per process, so the factory is installed before the first
  // window, however many windows are built.
  static const bool accessibleFactoryInstalled = (QAccessible::installFactory(&WindowAccessibleFactory), true);
  (void)accessibleFactoryInstalled;
  setObjectName(QString::fromStdString(name));
  setWindowTitle(QString::fromStdString(title));
  QFont f = font();
  f.setPixelSize(13);
  setFont(f);
  ApplyFlags();
  setFixedSize(static_cast<int>(width), static_cast<int>(height));
  // The size the controls were placed for, so the first size change is measured from it.
  fLaidOutFor = size();
  if (MenuBar* bar = MenuBar::Current()) bar->AttachTo(this);
}

Window::~Window() {
  // A window destroyed while its ShowModal waits ends that loop, so the waiting call can return.
  if (fModalLoop) fModalLoop->exit();
}

void Window::ApplyFlags() {
  // With CustomizeWindowHint the title bar shows only the buttons added here, so without fCloseBox
  // there is no close button.
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (fCloseBox) flags |= Qt::WindowCloseButtonHint;
  setWindowFlags(flags);
}

std::string Window::Title() const { return windowTitle().toStdString(); }
void Window::SetTitle(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }

int64_t Window::Left() const { return x(); }
int64_t Window::Top() const { return y(); }
int64_t Window::Width() const { return width(); }
int64_t Window::Height() const { return height(); }

void Window::SetLeft(int64_t left) {
  // Marks the window as placed, so ShowModal does not centre it over this position.
  fPlaced = true;
  move(static_cast<int>(left), y());
}
void Window::SetTop(int64_t top) {
  fPlaced = true;
  move(x(), static_cast<int>(top));
}

void Window::SetWidth(int64_t w) {
  QSize s(static_cast<int>(w), height());
  // A fixed window gets a new fixed size, because resize alone would be held back by the old
  // minimum and maximum.
  if (fResizable)
    resize(s);
  else
    setFixedSize(s);
  // resizeEvent also calls FollowSize, but fLaidOutFor already matches by then, so the controls
  // move only once.
  FollowSize(s);
}

void Window::SetHeight(int64_t h) {
  QSize s(width(), static_cast<int>(h));
  if (fResizable)
    resize(s);
  else
    setFixedSize(s);
  FollowSize(s);
}

void Window::FollowSize(QSize s) {
  // Laid out for 400x300 and now 450x300: dw is 50 and dh is 0.
  const int dw = s.width() - fLaidOutFor.width();
  const int dh = s.height() - fLaidOutFor.height();
  // Updated before the early return, so the next change is measured from here.
  fLaidOutFor = s;
  if (dw == 0 && dh == 0) return;
  // Only direct children follow. A control inside another widget moves with that widget.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (auto* control = dynamic_cast<RectControl*>(child)) control->FollowResize(dw, dh);
}

void Window::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FollowSize(size());
}

void Window::SetCloseBox(bool hasCloseBox) {
  fCloseBox = hasCloseBox;
  ApplyFlags();
}

void Window::SetResizable(bool resizable) {
  fResizable = resizable;
  if (resizable) {
    // The minimum and maximum undo an earlier fixed size.
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
  } else {
    setFixedSize(size());
  }
}

void Window::SetBackgroundColor(uint32_t rgb) {
  fHasBackground = true;
  // A high byte is dropped; QColor::fromRgb treats the colour as opaque in any case.
  fBackground = rgb & 0xFFFFFFu;
  update();
}

void Window::SetBackdrop(std::shared_ptr<Picture> picture) {
  fBackdrop = std::move(picture);
  update();
}

// Paints at once, unlike the update() the setters use, which waits for the event loop.
void Window::Refresh() { repaint(); }

void Window::paintEvent(QPaintEvent*) {
  // With neither a colour nor a picture, nothing is painted and the style's background shows.
  if (!fHasBackground && !fBackdrop) return;
  QPainter painter(this);
  if (fHasBackground) painter.fillRect(rect(), QColor::fromRgb(fBackground));
  if (fBackdrop) painter.drawImage(0, 0, fBackdrop->ForDrawing());
}

void Window::Show() {
  show();
  raise();
}

void Window::ShowModal() {
  // A quit requested before the window shows is thrown here, so no loop starts.
  QuitGuard::RethrowIfPending();
  if (!fPlaced) {
    // Centred on the screen, in front of everything of the installer.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect area = screen->availableGeometry();
      // On a 1920x1080 area at the origin the centre is (959,539), so a 400x300 window goes to
      // (759,389).
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  QPointer<Window> self(this);
  // Set before show(), so a hide or a destruction during show() can see the loop.
  fModalLoop = &loop;
  show();
  raise();
  activateWindow();
  // A handler run during show() may already have hidden the window.
  {
    // The loop lives on this stack frame: however the wait ends, the window forgets it.
    struct Forget {
      QPointer<Window>& window;
      ~Forget() {
        // The window may be gone when the wait ends; the QPointer keeps this from touching a
        // deleted window.
        if (window) window->fModalLoop = nullptr;
      }
    } forget{self};
    // self is null if a handler deleted the window.
    if (self && !isHidden()) loop.exec(QEventLoop::DialogExec);
  }
  // Modality is reset only once the window is hidden, so a later plain Show is not
  // application-modal.
  if (self && isHidden()) setWindowModality(Qt::NonModal);
  QuitGuard::RethrowIfPending();
}

void Window::Hide() { hide(); }

void Window::Close() { close(); }

bool Window::Event_CancelClose(bool) { return false; }

void Window::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Only a hide the program asks for ends the loop. A spontaneous one from the window system
  // leaves ShowModal waiting.
  if (!event->spontaneous() && fModalLoop) fModalLoop->exit();
}

void Window::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt would give the focus to the first control in the tab order, often Quit; a stray Space must
  // press what Return presses.
  if (!event->spontaneous())
    if (PushButton* b = DefaultButton()) b->setFocus(Qt::OtherFocusReason);
}

void Window::closeEvent(QCloseEvent* event) {
  // Asked with appQuitting false, because this is one window closing.
  const bool hold = QuitGuard::Run<bool>([this] { return Event_CancelClose(false); }, false);
  if (hold || fClosingQuits)
    event->ignore();  // a main window stays up while the quit unwinds, as after the Quit button
  else
    event->accept();
  // Quit runs after the event is answered, and only when the handler did not hold the window.
  if (!hold && fClosingQuits) QuitGuard::Run([] { Quit(0); });
}

PushButton* Window::DefaultButton() const {
  // Every descendant is searched, so when several buttons qualify, the first in Qt's child order
  // wins.
  for (PushButton* b : findChildren<PushButton*>())
    if (b->Default() && b->Visible() && b->Enabled()) return b;
  return nullptr;
}

PushButton* Window::CancelButton() const {
  for (PushButton* b : findChildren<PushButton*>())
    if (b->Cancel() && b->Visible() && b->Enabled()) return b;
  return nullptr;
}

void Window::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is ignored so that the keypad's Enter counts as plain; Shift+Return or
  // Ctrl+Escape are passed on.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    if (PushButton* b = DefaultButton()) {
      b->Push();
      return;
    }
  } else if (plain && event->key() == Qt::Key_Escape) {
    if (PushButton* b = CancelButton()) {
      b->Push();
      return;
    }
  }
  // Other keys, and Return or Escape with no matching button, go to QWidget's own handling.
  QWidget::keyPressEvent(event);
}
