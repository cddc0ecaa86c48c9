/*
 * Builds the push button, label, canvas and progress bar on Qt widgets, each also constructed as a
 * RectControl from its name and bounds. User handlers run through QuitGuard::Run. The progress bar
 * keeps its own 64-bit maximum and indeterminate flag, so the two can be set in either order.
 */
#include "Controls.h"

#include "Quit.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

// --- PushButton ---

PushButton::PushButton(Window* window, const std::string& name, int64_t left, int64_t top,
                       int64_t width, int64_t height, const std::string& caption)
    : QPushButton(QString::fromStdString(caption), window), RectControl(this, name, left, top, width, height) {
  // The window, not Qt's dialog machinery, decides which button answers Return.
  setAutoDefault(false);
  // clicked fires for mouse, keyboard and Push alike; an unset Action does nothing.
  connect(this, &QPushButton::clicked, this, [this] {
    if (Action) QuitGuard::Run(Action);
  });
}

std::string PushButton::Caption() const { return text().toStdString(); }
void PushButton::SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }

void PushButton::SetDefault(bool isDefault) {
  fDefault = isDefault;
  setDefault(isDefault);  // the style draws the default button's frame
}

void PushButton::Push() {
  // click() emits clicked, so Push reaches Action by the same path as the mouse.
  if (!isHidden() && isEnabled()) click();
}

// --- Label ---

Label::Label(Window* window, const std::string& name, int64_t left, int64_t top, int64_t width,
             int64_t height, const std::string& text, bool multiline)
    : QLabel(QString::fromStdString(text), window), RectControl(this, name, left, top, width, height) {
  // Plain text: markup-like characters are shown as written.
  setTextFormat(Qt::PlainText);
  setWordWrap(multiline);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setTextInteractionFlags(Qt::NoTextInteraction);
}

std::string Label::Text() const { return text().toStdString(); }
void Label::SetText(const std::string& text) { setText(QString::fromStdString(text)); }

void Label::SetTextAlign(int align) {
  fAlign = align;
  // 1 centres and 3 goes right, while 0, 2 or any other value falls to left; vertical alignment
  // stays top.
  Qt::Alignment h = align == 1 ? Qt::AlignHCenter : align == 3 ? Qt::AlignRight : Qt::AlignLeft;
  setAlignment(h | Qt::AlignTop);
}

void Label::SetTextColor(uint32_t rgb) {
  QPalette p = palette();
  // The mask drops the top byte, so 0xFF102030 gives the colour 0x102030.
  p.setColor(QPalette::WindowText, QColor::fromRgb(rgb & 0xFFFFFFu));
  setPalette(p);
}

void Label::SetUnderline(bool underline) {
  QFont f = font();
  f.setUnderline(underline);
  setFont(f);
}

void Label::SetTextSize(int points) {
  QFont f = font();
  // The size is set in pixels, and zero or negative falls back to 13.
  f.setPixelSize(points > 0 ? points : 13);
  setFont(f);
}

void Label::SetSelectable(bool selectable) {
  setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
}

void Label::mousePressEvent(QMouseEvent* event) {
  if (MouseDown) {
    const QPoint p = event->position().toPoint();
    // The handler's answer is discarded, and accepting the event skips QLabel's own press
    // handling.
    QuitGuard::Run<bool>([&] { return MouseDown(p.x(), p.y()); }, false);
    event->accept();
    return;
  }
  QLabel::mousePressEvent(event);
}

// --- Canvas ---

Canvas::Canvas(Window* window, const std::string& name, int64_t left, int64_t top, int64_t width,
               int64_t height)
    : QWidget(window), RectControl(this, name, left, top, width, height) {
  setFocusPolicy(Qt::NoFocus);
}

void Canvas::SetBackdrop(std::shared_ptr<Picture> picture) {
  fBackdrop = std::move(picture);
  update();
}

void Canvas::paintEvent(QPaintEvent*) {
  if (!fBackdrop) return;
  QPainter painter(this);
  painter.drawImage(0, 0, fBackdrop->ForDrawing());
}

// --- ProgressBar ---

ProgressBar::ProgressBar(Window* window, const std::string& name, int64_t left, int64_t top,
                         int64_t width, int64_t height)
    : QProgressBar(window), RectControl(this, name, left, top, width, height) {
  setRange(0, 100);
  setValue(0);
  setTextVisible(false);
}

void ProgressBar::SetMaximum(int64_t maximum) {
  fMaximum = std::max<int64_t>(0, maximum);
  // Negative becomes 0 and the value is capped at INT32_MAX for Qt; while indeterminate, the range
  // stays 0..0 until SetIndeterminate(false) applies the stored maximum.
  if (!fIndeterminate) setRange(0, static_cast<int>(std::min<int64_t>(fMaximum, INT32_MAX)));
}

void ProgressBar::SetValue(int64_t v) {
  // Clamped against the stored maximum, not Qt's current range: with maximum 50, SetValue(80) sets
  // 50.
  setValue(static_cast<int>(std::clamp<int64_t>(v, 0, std::min<int64_t>(fMaximum, INT32_MAX))));
}

void ProgressBar::SetIndeterminate(bool indeterminate) {
  fIndeterminate = indeterminate;
  if (indeterminate)
    setRange(0, 0);
  else
    setRange(0, static_cast<int>(std::min<int64_t>(fMaximum, INT32_MAX)));
}
