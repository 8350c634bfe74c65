#pragma once
// A fast, append-only, word-wrapping multi-line text view for received data and events.
//
// Appending is O(length of the line) and never re-lays out earlier lines; repaints are
// coalesced to about one a frame. Lines are wrapped at the view's width on a fixed character
// grid (no blank needed to break a line). A line whose characters fit Latin-1 is stored one
// byte a character and can be written straight into the view's storage (appendLatin1Line). A
// received block is shown from its bytes, kept once however many views show them
// (appendBlockLine): as hex or as text, made when painted, read, copied or saved. The view keeps
// a scrollback of at most scrollbackLimit() characters: the oldest whole lines leave first.
//
// The operator can select text with the mouse or keyboard, copy it, and use the context menu
// (Copy, Select All, Clear, Save As..., and the tick Show time and terminal). The text is exposed
// to assistive technology (memo_accessible.h), at a cost bounded by the text each call concerns.
#include <QAbstractScrollArea>
#include <QString>
#include <functional>
#include <memory>

#include "memo/memo_lines.h"

class MemoView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit MemoView(QWidget* parent = nullptr);
  ~MemoView() override;

  // The scrollback every view created from now on starts with, in characters (each line break
  // counting as one); 0 for no limit. Set once at start-up from the command line.
  static void setDefaultScrollbackLimit(qint64 characters);
  static qint64 defaultScrollbackLimit();
  // This view's scrollback; lowering it lets the oldest lines leave at once.
  void setScrollbackLimit(qint64 characters);
  qint64 scrollbackLimit() const;

  // Appends a line below all earlier lines.
  void appendLine(const QString& line);
  // Appends a line of `size` one-byte (Latin-1) characters that fill(char*) writes in place.
  template <class Fill>
  void appendLatin1Line(qsizetype size, Fill&& fill) {
    lineAppended(lines().appendLatin1(size, std::forward<Fill>(fill)));
  }
  // Appends a line of at most `capacity` UTF-16 units that fill(char16_t*) writes in place,
  // returning how many it wrote.
  template <class Fill>
  void appendUtf16Line(qsizetype capacity, Fill&& fill) {
    lineAppended(lines().appendUtf16(capacity, std::forward<Fill>(fill)));
  }
  // Appends a line that shows a kept block after `prefix` (MemoLines::appendBlock).
  void appendBlockLine(QLatin1StringView prefix, const KeptBlock& block, BlockRendering rendering) {
    lineAppended(lines().appendBlock(prefix, block, rendering));
  }
  // Removes every line.
  void clear();

  // Whether the lines appended from now on should start with their time and terminal: the
  // context menu's tick "Show time and terminal" (off at first). The view only keeps the
  // choice; whoever appends the lines writes the origin.
  bool showsOrigin() const;
  void setShowsOrigin(bool on);

  // Lines held, the oldest first.
  int lineCount() const;
  QString line(int index) const;
  // All lines joined with '\n'.
  QString text() const;
  // The storage itself, read-only (for writing the lines out without a copy of the whole).
  const MemoLines& storage() const;

  // The selected text ("" when nothing is selected) and selection control.
  QString selectedText() const;
  void selectAll();
  void copy() const;
  // Asks for a file (saveFileChooser()) and writes the lines to it as shown: UTF-8, each line
  // followed by a line break. A file that cannot be written throws Exception.
  void saveAs();
  // How Save As asks the operator for a file: given a suggested name, the file chosen, or ""
  // when cancelled. The application sets it to its file dialog; unset, Save As does nothing.
  using SaveFileChooser = std::function<QString(const QString& suggested)>;
  static void setSaveFileChooser(SaveFileChooser chooser);

  // Layout facts (read-only). Rows are counted from the top of the content.
  // Characters per row at the current width.
  int columns() const;
  // Rows taken by all lines at the current width.
  int wrappedRowCount() const;
  // The row shown at the top, and how many whole rows the view shows.
  int firstVisibleRow() const;
  int visibleRowCount() const;
  // The stored characters shown on a row ("" outside the content).
  QString rowText(int row) const;
  // Top-left corner of the grid cell at (row, column), in viewport coordinates.
  QPoint cellPosition(int row, int column) const;
  // The widget size that shows exactly the given grid.
  QSize sizeForGrid(int columns, int rows) const;

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  // For the accessible interface (memo_accessible.cpp).
  friend class MemoViewAccessible;
  std::pair<TextPos, TextPos> selectionRange() const;  // ordered
  TextPos cursorPos() const;
  void setSelectionRange(TextPos anchor, TextPos cursor);
  TextPos posAtPoint(QPoint viewportPoint) const;
  QRect cellRect(TextPos pos) const;  // viewport coordinates; empty when not shown
  void scrollToShow(TextPos pos);
  QString visibleText() const;

  MemoLines& lines();
  // Scrolling, repainting and assistive technology after an append.
  void lineAppended(const MemoLines::Trimmed& trimmed);
  struct Impl;
  std::unique_ptr<Impl> d;
  bool showsOrigin_ = false;
};
