#pragma once
// The form and its controls over Qt Widgets. Texts are 8-bit code page 949 (AnsiString);
// every click and form event runs through Dispatch, so an exception that leaves a handler
// reaches the exception display.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <string_view>
#include <utility>

#include "memo/memo_view.h"
#include "platform/ansi_string.h"
#include "platform/tobject.h"

enum TCloseAction { caNone = 0, caHide = 1, caFree = 2, caMinimize = 3 };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

// A top-level window. Bounds are the outer (frame) rectangle; controls are placed in the
// client area and keep their places when the window is resized.
class TForm : public QWidget, public TObject {
  Q_OBJECT
 public:
  explicit TForm(QWidget* parent = nullptr);

  void SetCaption(const AnsiString& caption);
  // Outer position and size on the screen.
  void SetBounds(int left, int top, int width, int height);

  TNotifyEvent OnShow;
  TCloseEvent OnClose;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FitOuterSize();
  QSize outer_size_;
};

class TLabel : public QLabel, public TObject {
  Q_OBJECT
 public:
  // The caption follows the framework's rule: "&&" shows as one ampersand.
  TLabel(QWidget* parent, const AnsiString& caption);
};

// An edit takes text of any length, typed, pasted or set, unless SetMaxLength limits it.
class TEdit : public QLineEdit, public TObject {
  Q_OBJECT
 public:
  explicit TEdit(QWidget* parent);
  // The field's text as code page 949 bytes.
  AnsiString Text() const;
  // Replaces the text; writing the text the field already holds changes nothing.
  void SetText(const AnsiString& text);
  // Repaints the control at once.
  void Update();
  // At most this many characters can be typed; 0 means no limit.
  void SetMaxLength(int length);
};

class TMemo;
// The lines of a memo.
class TMemoLines {
 public:
  explicit TMemoLines(TMemo* memo) : memo_(memo) {}
  // Appends the 8-bit text as a new last line. Plain ASCII goes in as it is, one byte a
  // character; anything else is decoded from code page 949 once, straight into the memo.
  void Add(std::string_view line);
  // Appends a line of `length` one-byte characters that render(char*) writes in place: a hex
  // line is rendered once, into the memo's own storage.
  template <class Render>
  void AddRendered(std::size_t length, Render&& render);
  // Removes every line.
  void Clear();
  int Count() const;
  // A line as shown (decoded).
  QString Strings(int index) const;

 private:
  TMemo* memo_;
};

class TMemo : public MemoView, public TObject {
  Q_OBJECT
 public:
  explicit TMemo(QWidget* parent);
  TMemoLines Lines{this};
};

template <class Render>
void TMemoLines::AddRendered(std::size_t length, Render&& render) {
  memo_->appendLatin1Line(static_cast<qsizetype>(length), std::forward<Render>(render));
}

class TButton : public QPushButton, public TObject {
  Q_OBJECT
 public:
  TButton(QWidget* parent, const AnsiString& caption);
  AnsiString Caption() const;
  void SetCaption(const AnsiString& caption);
  TNotifyEvent OnClick;
};

class TCheckBox : public QCheckBox, public TObject {
  Q_OBJECT
 public:
  TCheckBox(QWidget* parent, const AnsiString& caption);
  bool Checked() const { return isChecked(); }
  void SetChecked(bool checked) { setChecked(checked); }
};
