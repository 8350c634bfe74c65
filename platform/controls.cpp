/*
 * Adapts Qt widgets to callers that hold code page 949 bytes: captions and edit text are converted
 * on the way in and out. Qt's show, close and click notifications end in handler members, which
 * run through Dispatch if set. Sizing a form takes two steps: SetBounds records the outer size,
 * and a later show event queues the correction for the frame.
 */
#include "platform/controls.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QTimer>
#include <cstring>
#include <limits>

#include "platform/application.h"
#include "platform/cp949.h"
#include "platform/dispatch.h"

TForm::TForm(QWidget* parent) : QWidget(parent) {}

void TForm::SetCaption(const AnsiString& caption) {
  setWindowTitle(AnsiToQString(caption));
}

void TForm::SetBounds(int left, int top, int width, int height) {
  outer_size_ = QSize(width, height);
  move(left, top);  // a top-level window's position is that of its frame
  resize(width, height);
}

void TForm::FitOuterSize() {
  // The frame's thickness is known only once the window is on screen.
  const QSize frame = frameGeometry().size() - geometry().size();
  // With an outer size of 400x300 and a frame adding 16x39, the client area becomes 384x261.
  if (outer_size_.isValid() && !frame.isEmpty()) resize(outer_size_ - frame);
}

void TForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, such as a restore after minimizing, and must
  // not run OnShow again.
  if (event->spontaneous()) return;
  QTimer::singleShot(0, this, [this] { FitOuterSize(); });
  if (OnShow) Dispatch([&] { OnShow(this); });
}

void TForm::closeEvent(QCloseEvent* event) {
  TCloseAction action = caHide;
  if (OnClose) Dispatch([&] { OnClose(this, action); });
  if (action == caNone) {
    event->ignore();
    return;
  }
  event->accept();
  // Closing the main form ends the program whatever action the handler chose, except caNone, which
  // has already returned.
  if (Application != nullptr && Application->MainForm() == this) {
    Application->Terminate();
  } else if (action == caMinimize) {
    event->ignore();
    showMinimized();
  }
}

TLabel::TLabel(QWidget* parent, const AnsiString& caption) : QLabel(parent) {
  QString shown = AnsiToQString(caption);
  shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
  setText(shown);
  setTextFormat(Qt::PlainText);
}

// Any length: a line edit's own default (32,767 characters) would cut pasted text silently.
TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
  SetMaxLength(0);
}

AnsiString TEdit::Text() const {
  return QStringToAnsi(text());
}

void TEdit::SetText(const AnsiString& text) {
  const QString value = AnsiToQString(text);
  // Calling setText with equal text would still move the cursor and clear the undo history.
  if (value != QLineEdit::text()) setText(value);
}

void TEdit::Update() {
  repaint();
}

void TEdit::SetMaxLength(int length) {
  setMaxLength(length > 0 ? length : std::numeric_limits<int>::max());
}

void TMemoLines::Add(std::string_view line) {
  const auto size = static_cast<qsizetype>(line.size());
  if (IsAsciiText(line)) {
    memo_->appendLatin1Line(size, [&](char* out) { std::memcpy(out, line.data(), line.size()); });
  } else {
    // The size is an upper bound: bytes 41 B0 A1 42 give three units, and the callback returns
    // that count.
    memo_->appendUtf16Line(size, [&](char16_t* out) { return Cp949ToUtf16(line, out); });
  }
}
void TMemoLines::Clear() {
  memo_->clear();
}
int TMemoLines::Count() const {
  return memo_->lineCount();
}
QString TMemoLines::Strings(int index) const {
  return memo_->line(index);
}

TMemo::TMemo(QWidget* parent) : MemoView(parent) {}

TButton::TButton(QWidget* parent, const AnsiString& caption) : QPushButton(parent) {
  SetCaption(caption);
  connect(this, &QPushButton::clicked, this, [this] {
    // OnClick is read at click time, so it can be assigned or replaced after construction.
    if (OnClick) Dispatch([&] { OnClick(this); });
  });
}

AnsiString TButton::Caption() const {
  return QStringToAnsi(text());
}

void TButton::SetCaption(const AnsiString& caption) {
  setText(AnsiToQString(caption));
}

TCheckBox::TCheckBox(QWidget* parent, const AnsiString& caption) : QCheckBox(parent) {
  setText(AnsiToQString(caption));
}
