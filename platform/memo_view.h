#pragma once
// A fast, append-only, word-wrapping multi-line text view for received data and events.
//
// Appending is O(length of the line) and never re-lays out earlier lines; repaints are
// coalesced by the event loop. Lines are wrapped at the view's width on a fixed character
// grid (no blank needed to break a line), so a line of millions of characters costs
// arithmetic, not text layout. The operator can select text with the mouse or keyboard and
// copy it; the text is exposed to assistive technology.
#include <QAbstractScrollArea>
#include <QString>
#include <memory>

class MemoView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit MemoView(QWidget* parent = nullptr);
  ~MemoView() override;

  // Appends a line below all earlier lines.
  void appendLine(const QString& line);
  // Removes every line.
  void clear();

  int lineCount() const;
  QString line(int index) const;
  // All lines joined with '\n'.
  QString text() const;

  // The selected text ("" when nothing is selected) and selection control.
  QString selectedText() const;
  void selectAll();
  void copy() const;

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
  void scrollContentsBy(int dx, int dy) override;

 private:
  friend class MemoViewAccessible;
  struct Impl;
  std::unique_ptr<Impl> d;
};
