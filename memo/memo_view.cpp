/*
 * Shows a memo as a scrollable, selectable grid of wrapped rows and reports its changes to
 * accessibility tools. Impl holds the state: the stored lines, the painter, the top row and both
 * ends of the selection. Event handlers turn keys, wheel and mouse into calls to setTopRow and
 * setSelection, which request a viewport update that paintEvent serves later. A new line goes into
 * the storage first and then to lineAppended, which corrects positions for lines dropped from the
 * front before it decides whether to repaint.
 */
#include "memo/memo_view.h"

#include <QAccessible>
#include <QApplication>
#include <QBasicTimer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "memo/memo_accessible.h"
#include "memo/memo_paint.h"
#include "platform/cp949.h"
#include "platform/dispatch.h"
#include "platform/exception.h"

namespace {

// Auto-scroll pace while dragging a selection outside the view.
constexpr int kAutoScrollMs = 50;
// The shortest time between two repaints that appends cause (about one frame).
constexpr qint64 kAppendRepaintMs = 16;
// Save As converts and writes this many characters at a time.
constexpr qsizetype kSaveChunkChars = qsizetype{1} << 20;

// Read once when a view is made, so a change affects only views created afterwards.
std::atomic<qint64> defaultLimit{MemoLines::kDefaultLimit};

// A fixed-width font with Korean letters: NanumGothicCoding (Linux, fonts-nanum), else those
// Windows has of its own (GulimChe, DotumChe), else the system's fixed-width font.
QFont memoFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  for (const QString& family : {QStringLiteral("NanumGothicCoding"), QStringLiteral("GulimChe"),
                                QStringLiteral("DotumChe")}) {
    const QFont candidate(family);
    // QFont accepts a missing family and quietly substitutes another, so the match has to be asked
    // for.
    if (QFontInfo(candidate).exactMatch()) {
      font = candidate;
      break;
    }
  }
  font.setPixelSize(12);
  font.setKerning(false);
  font.setFixedPitch(true);
  return font;
}

// Qt's accessibility events and the int accessors can't carry 64-bit counts. Larger values stop at
// INT_MAX instead of wrapping to negative ones.
int clampInt(qint64 v) {
  return static_cast<int>(std::clamp<qint64>(v, 0, INT_MAX));
}

}  // namespace

// Line numbers in a TextPos are not renumbered when old lines leave the front, whereas row numbers
// count from the oldest line held. That is why trimming shifts topRow but only clamps the anchor
// and the cursor.
struct MemoView::Impl {
  explicit Impl(MemoView* view) : q(view), lines(defaultLimit.load()) {}

  MemoView* q;
  MemoLines lines;
  MemoPainter painter;

  // --- Interaction ---------------------------------------------------------------------
  TextPos anchor;
  // The end of the selection that moves with the mouse. It may lie before the anchor; selection()
  // puts the two in order.
  TextPos cursor;
  bool selecting = false;
  // Kept for the auto-scroll timer, which has to extend the selection while the mouse rests
  // outside the view and sends no moves.
  QPoint lastMousePos;
  QBasicTimer autoScroll;
  // Appends repaint at most once a frame: a repaint costs far more than an append, and
  // a thousand terminals each sending now and then must not repaint a thousand times a second.
  QBasicTimer appendRepaint;
  // Invalid until the first paint, which repaintForAppend treats as a full frame having passed.
  QElapsedTimer sincePaint;
  // Wheel movement not yet amounting to a whole notch, with its sign.
  int wheelRemainder = 0;

  // --- Scrolling -----------------------------------------------------------------------
  // The row shown at the top, counted from the oldest line held, unless following: then the
  // view shows the end and keeps showing it as lines arrive.
  qint64 topRow = 0;
  bool following = true;

  // With 6-pixel columns, a viewport 489 pixels wide leaves 483 after both margins, which is 80
  // columns. A very narrow view still gets one, so wrapping always has a width to work with.
  int computeColumns() const {
    const int usable = q->viewport()->width() - 2 * kMemoMargin;
    return std::max(1, static_cast<int>(usable / painter.columnWidth()));
  }
  // Counts only rows that fit completely: 130 pixels at 12 a row give (130 - 3) / 12 = 10. The
  // painter may still draw part of an eleventh.
  int fullRowsVisible() const {
    return std::max(1, (q->viewport()->height() - kMemoMargin) / painter.lineHeight());
  }
  qint64 maxTop() const { return std::max<qint64>(0, lines.rowCount() - fullRowsVisible()); }
  // topRow can lie past the last valid top after a resize or a trim, so it is limited on every
  // read. Use this instead of topRow to learn what is shown.
  qint64 top() const { return following ? maxTop() : std::min(topRow, maxTop()); }
  void setTopRow(qint64 row) {
    topRow = std::clamp<qint64>(row, 0, maxTop());
    // Reaching the end by any route turns following back on, and scrolling up from it turns
    // following off. When everything fits in the view, maxTop() is 0 and the view always follows.
    following = topRow >= maxTop();
    q->viewport()->update();
  }
  void scrollBy(qint64 rows) { setTopRow(top() + rows); }

  // Fits the content to the viewport's size (rows follow from the column count alone).
  void relayOut() {
    const int newCols = computeColumns();
    // A change of height alone leaves the wrapping as it is; top() accounts for the new number of
    // visible rows.
    if (newCols != lines.columns()) {
      // Must be taken before setColumns, because rewrapping gives the same text other row numbers.
      // A position in the text survives it.
      TextPos keep;  // the first character shown stays at the top unless following the end
      if (!lines.empty()) {
        const auto [line, r] = lines.locateRow(top());
        keep = {line, lines.rowSpan(line, r).first};
      }
      lines.setColumns(newCols);
      if (!following && !lines.empty()) {
        // The kept character may now be in the middle of a row; that whole row becomes the top
        // one.
        topRow = lines.firstRowOf(keep.line) + lines.rowInLineOf(keep);
      }
    }
    q->viewport()->update();
  }

  // Repaints at once when the last paint is a frame ago, else once that frame is over.
  void repaintForAppend() {
    // The pending timer will repaint for this append too. Restarting it would push the repaint
    // back for as long as lines keep arriving.
    if (appendRepaint.isActive()) return;
    const qint64 since = sincePaint.isValid() ? sincePaint.elapsed() : kAppendRepaintMs;
    if (since >= kAppendRepaintMs) {
      q->viewport()->update();
    } else {
      // If the last paint was 5 ms ago, the timer waits the remaining 11 ms.
      appendRepaint.start(static_cast<int>(kAppendRepaintMs - since), q);
    }
  }

  // --- Selection -----------------------------------------------------------------------
  std::pair<TextPos, TextPos> selection() const {
    // std::minmax returns references to its arguments. The return type holds values, so the
    // positions are copied before the results of clamp can go away.
    return std::minmax(lines.clamp(anchor), lines.clamp(cursor));
  }
  bool hasSelection() const {
    const auto [from, to] = selection();
    return from != to;
  }

  void setSelection(TextPos newAnchor, TextPos newCursor) {
    newAnchor = lines.clamp(newAnchor);
    newCursor = lines.clamp(newCursor);
    // Clamping first makes the comparison fair. Mouse moves that stay on the same character end
    // here, with no repaint and no accessibility event.
    if (newAnchor == anchor && newCursor == cursor) return;
    anchor = newAnchor;
    cursor = newCursor;
    q->viewport()->update();
    if (QAccessible::isActive()) {
      const auto [from, to] = selection();
      // The event takes the range in text order, so the cursor is set separately to show which end
      // is moving.
      QAccessibleTextSelectionEvent event(q, clampInt(lines.offsetOf(from)),
                                          clampInt(lines.offsetOf(to)));
      event.setCursorPosition(clampInt(lines.offsetOf(cursor)));
      QAccessible::updateAccessibility(&event);
    }
  }

  // --- Hit testing ---------------------------------------------------------------------
  TextPos posAt(QPoint point) const {
    if (lines.empty()) return lines.endPos();
    const int y = point.y() - kMemoMargin;
    // Integer division rounds towards zero, so y = -5 would land on the top row. The explicit -1
    // gives the row above, which lets a drag past the top edge reach it.
    const qint64 row = top() + (y < 0 ? -1 : y / painter.lineHeight());
    if (row < 0) return {lines.firstLine(), 0};
    if (row >= lines.rowCount()) return lines.endPos();
    const auto [line, r] = lines.locateRow(row);
    const auto [from, to] = lines.rowSpan(line, r);
    const LineText t = lines.text(line);
    const qreal x = (point.x() - kMemoMargin) / painter.columnWidth();
    int col = 0;
    for (qsizetype i = from; i < to;) {
      const auto c = t.at(i);
      const int width = ColumnsOf(c.code);
      // The nearer edge of the cell wins. A two-column character at column 4 gives the position
      // before it for x below 5 and the one after it from 5 on.
      if (x < col + width / 2.0) return {line, i};
      col += width;
      i += c.units;
    }
    return {line, to};
  }

  // Viewport rectangle of a character, or an empty one when it is not shown.
  QRect cellRectOf(TextPos pos) const {
    if (lines.empty()) return {};
    pos = lines.clamp(pos);
    const qint64 r = lines.rowInLineOf(pos);
    const qint64 shown = lines.firstRowOf(pos.line) + r - top();
    // The row just after the full ones is accepted, as it may be partly visible.
    if (shown < 0 || shown > fullRowsVisible()) return {};
    const auto [from, to] = lines.rowSpan(pos.line, r);
    const LineText t = lines.text(pos.line);
    int col = 0;
    // Kept for an empty row, so that a position there still gets a rectangle one column wide.
    int width = 1;
    for (qsizetype i = from; i < to;) {
      const auto c = t.at(i);
      width = ColumnsOf(c.code);
      // At the end of the line the loop runs out instead, and the rectangle lies after the last
      // character with that character's width.
      if (i >= pos.offset) break;
      col += width;
      i += c.units;
    }
    const int x = kMemoMargin + static_cast<int>(col * painter.columnWidth());
    return QRect(x, kMemoMargin + static_cast<int>(shown) * painter.lineHeight(),
                 static_cast<int>(width * painter.columnWidth()), painter.lineHeight());
  }

  // Scrolls by the least that brings the row into full view. With 10 rows shown from row 20, row
  // 35 makes the top 26, so it becomes the last full row.
  void scrollToShow(TextPos pos) {
    if (lines.empty()) return;
    pos = lines.clamp(pos);
    const qint64 row = lines.firstRowOf(pos.line) + lines.rowInLineOf(pos);
    const qint64 first = top();
    if (row < first) {
      setTopRow(row);
    } else if (row >= first + fullRowsVisible()) {
      setTopRow(row - fullRowsVisible() + 1);
    }
  }

  // The text shown from the top row to the bottom one (bounded by the view's size).
  QString visibleText() const {
    if (lines.empty()) return {};
    const auto [firstLine, firstRow] = lines.locateRow(top());
    const auto [lastLine, lastRow] = lines.locateRow(top() + fullRowsVisible() - 1);
    return lines.textBetween({firstLine, lines.rowSpan(firstLine, firstRow).first},
                             {lastLine, lines.rowSpan(lastLine, lastRow).second});
  }

  void dragTo(QPoint point) {
    lastMousePos = point;
    setSelection(anchor, posAt(point));
    const bool outside = point.y() < 0 || point.y() >= q->viewport()->height();
    // Started only when idle: restarting on every mouse move would keep putting off the next tick.
    if (outside && !autoScroll.isActive()) {
      autoScroll.start(kAutoScrollMs, q);
    } else if (!outside) {
      autoScroll.stop();
    }
  }

  // Lines left the front: the rows shown stay where they are, places on gone lines move to
  // the oldest line held.
  void linesLeft(const MemoLines::Trimmed& trimmed) {
    // Call this after the storage has dropped the lines, since clamp works against what is held
    // now.
    if (trimmed.lines == 0) return;
    // With topRow at 100 and 3 rows gone, the same text is at row 97. If the shown rows themselves
    // left, the view moves to the oldest one held. A following view needs no shift.
    if (!following) topRow = std::max<qint64>(0, topRow - trimmed.rows);
    anchor = lines.clamp(anchor);
    cursor = lines.clamp(cursor);
    if (QAccessible::isActive()) {
      QAccessibleTextRemoveEvent event(q, 0, lines.leftTextPrefix(kAccessibleEventChars));
      QAccessible::updateAccessibility(&event);
    }
  }
};

// ---------------------------------------------------------------------------------------

MemoView::MemoView(QWidget* parent) : QAbstractScrollArea(parent), d(new Impl(this)) {
  InstallMemoAccessibility();
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  setFont(memoFont());
  // The painter has no font until this call, and relayOut needs its column width.
  d->painter.setFont(font());
  d->relayOut();
}

MemoView::~MemoView() = default;

void MemoView::setDefaultScrollbackLimit(qint64 characters) {
  defaultLimit = std::max<qint64>(0, characters);
}

qint64 MemoView::defaultScrollbackLimit() {
  return defaultLimit;
}

void MemoView::setScrollbackLimit(qint64 characters) {
  // A lower limit can drop lines at once, so the positions are corrected just as after an append.
  d->linesLeft(d->lines.setLimit(characters));
  viewport()->update();
}

qint64 MemoView::scrollbackLimit() const {
  return d->lines.limit();
}

// Whoever appends through this reference must pass the result to lineAppended. Otherwise the top
// row, the selection and accessibility tools miss the change.
MemoLines& MemoView::lines() {
  return d->lines;
}

const MemoLines& MemoView::storage() const {
  return d->lines;
}

void MemoView::appendLine(const QString& line) {
  lineAppended(d->lines.append(line));
}

void MemoView::lineAppended(const MemoLines::Trimmed& trimmed) {
  d->linesLeft(trimmed);
  const MemoLines& lines = d->lines;
  if (QAccessible::isActive()) {
    // The line break before the new line is part of the insertion, except for the very first line.
    // With "ab" held and "cd" appended, the line starts at offset 3 and the event at 2.
    const qint64 start = lines.offsetOf({lines.endLine() - 1, 0});
    const bool first = lines.lineCount() == 1;
    QAccessibleTextInsertEvent event(this, clampInt(start - (first ? 0 : 1)),
                                     AppendedLineEventText(lines));
    QAccessible::updateAccessibility(&event);
  }
  const qint64 newRows = lines.rowsOf(lines.endLine() - 1);
  const qint64 firstNewRow = lines.rowCount() - newRows;
  // A user who has scrolled up sees no change from a line added below the view, so no repaint is
  // needed. The comparison includes the partly visible bottom row.
  if (d->following || trimmed.lines > 0 || firstNewRow <= d->top() + d->fullRowsVisible()) {
    d->repaintForAppend();
  }
}

void MemoView::clear() {
  QString removed;
  // The text must be read before the storage is emptied, while the event goes out once the view is
  // in its new state.
  if (QAccessible::isActive()) {
    // The start of what goes, never a copy of the whole memo.
    removed =
        d->lines.textBetween({d->lines.firstLine(), 0}, d->lines.posAt(kAccessibleEventChars));
  }
  d->lines.clear();
  // Taken from the emptied storage, so both ends meet at a valid position and nothing is selected.
  d->anchor = d->cursor = d->lines.endPos();
  d->selecting = false;
  d->autoScroll.stop();
  d->following = true;
  d->topRow = 0;
  viewport()->update();
  if (!removed.isEmpty()) {
    QAccessibleTextRemoveEvent event(this, 0, removed);
    QAccessible::updateAccessibility(&event);
  }
}

std::pair<TextPos, TextPos> MemoView::selectionRange() const {
  return d->selection();
}
TextPos MemoView::cursorPos() const {
  return d->lines.clamp(d->cursor);
}
void MemoView::setSelectionRange(TextPos anchor, TextPos cursor) {
  d->setSelection(anchor, cursor);
}
TextPos MemoView::posAtPoint(QPoint viewportPoint) const {
  return d->posAt(viewportPoint);
}
QRect MemoView::cellRect(TextPos pos) const {
  return d->cellRectOf(pos);
}
void MemoView::scrollToShow(TextPos pos) {
  d->scrollToShow(pos);
}
QString MemoView::visibleText() const {
  return d->visibleText();
}

int MemoView::lineCount() const {
  return clampInt(d->lines.lineCount());
}

QString MemoView::line(int index) const {
  if (index < 0 || index >= lineCount()) return {};
  // The index counts from the oldest line held, so the same index means another line after a trim.
  const LineText t = d->lines.text(d->lines.firstLine() + index);
  return t.slice(0, t.size);
}

QString MemoView::text() const {
  return d->lines.textBetween({d->lines.firstLine(), 0}, d->lines.endPos());
}

QString MemoView::selectedText() const {
  const auto [from, to] = d->selection();
  return d->lines.textBetween(from, to);
}

void MemoView::selectAll() {
  d->setSelection({d->lines.firstLine(), 0}, d->lines.endPos());
}

void MemoView::copy() const {
  // Without a selection the clipboard keeps what it had.
  if (!d->hasSelection()) return;
  QGuiApplication::clipboard()->setText(selectedText());
}

namespace {
MemoView::SaveFileChooser& SaveFileChooserSlot() {
  // One chooser shared by all views, made on first use and empty until setSaveFileChooser is
  // called.
  static MemoView::SaveFileChooser chooser;
  return chooser;
}
}  // namespace

void MemoView::setSaveFileChooser(SaveFileChooser chooser) {
  SaveFileChooserSlot() = std::move(chooser);
}

void MemoView::saveAs() {
  const SaveFileChooser& choose = SaveFileChooserSlot();
  // With no chooser set, or when it returns an empty path, nothing is written.
  if (!choose) return;
  const QString name = objectName().isEmpty() ? QStringLiteral("memo") : objectName();
  const QString path = choose(name + QStringLiteral(".txt"));
  if (path.isEmpty()) return;
  // QSaveFile writes to a temporary file and replaces the target only in commit().
  QSaveFile file(path);
  // Throws, so no statement after a call to it runs. Leaving the function destroys the uncommitted
  // QSaveFile, and an existing file at the path keeps its contents.
  auto fail = [&] {
    throw Exception(QStringToAnsi(
        tr("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString())));
  };
  if (!file.open(QIODevice::WriteOnly)) fail();
  // Line by line, a piece at a time: the memo is never copied whole.
  QString piece;
  const MemoLines& lines = d->lines;
  auto flush = [&] {
    const QByteArray utf8 = piece.toUtf8();
    if (file.write(utf8) != utf8.size()) fail();
    piece.clear();
  };
  for (qint64 line = lines.firstLine(); line < lines.endLine(); ++line) {
    const LineText t = lines.text(line);
    // An empty line skips this loop and adds just its line break. The piece is below
    // kSaveChunkChars before each append and grows by at most that much, so it stays under twice
    // the size however long a line is.
    for (qsizetype from = 0; from < t.size; from += kSaveChunkChars) {
      t.appendTo(piece, from, std::min(t.size, from + kSaveChunkChars));
      if (piece.size() >= kSaveChunkChars) flush();
    }
    piece.append(QLatin1Char('\n'));
    if (piece.size() >= kSaveChunkChars) flush();
  }
  // Writes what is left below the chunk size.
  flush();
  if (!file.commit()) fail();
}

int MemoView::columns() const {
  return d->lines.columns();
}

int MemoView::wrappedRowCount() const {
  return clampInt(d->lines.rowCount());
}

int MemoView::firstVisibleRow() const {
  return clampInt(d->top());
}

int MemoView::visibleRowCount() const {
  return d->fullRowsVisible();
}

QString MemoView::rowText(int row) const {
  if (row < 0 || row >= d->lines.rowCount()) return {};
  const auto [line, r] = d->lines.locateRow(row);
  const auto [from, to] = d->lines.rowSpan(line, r);
  return d->lines.text(line).slice(from, to);
}

QPoint MemoView::cellPosition(int row, int column) const {
  // A row above the first visible one gives a negative y, as the position is relative to the
  // viewport.
  return QPoint(kMemoMargin + static_cast<int>(column * d->painter.columnWidth()),
                kMemoMargin + (row - firstVisibleRow()) * d->painter.lineHeight());
}

QSize MemoView::sizeForGrid(int columns, int rows) const {
  const int frame = 2 * frameWidth();
  // Rounded up so that computeColumns gets all columns back: 81 columns of 6.5 pixels need 526.5,
  // and 526 would hold only 80.
  const int width =
      2 * kMemoMargin + static_cast<int>(std::ceil(columns * d->painter.columnWidth()));
  // A single vertical margin, to match fullRowsVisible, which subtracts only the top one.
  return QSize(width + frame, kMemoMargin + rows * d->painter.lineHeight() + frame);
}

bool MemoView::event(QEvent* event) {
  // Accepting the override makes Qt deliver the key to keyPressEvent instead of triggering a
  // shortcut of the window with the same keys.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = key->modifiers() == Qt::ControlModifier;
    if (key == QKeySequence::Copy || key == QKeySequence::SelectAll ||
        (ctrl && (key->key() == Qt::Key_C || key->key() == Qt::Key_A ||
                  key->key() == Qt::Key_Home || key->key() == Qt::Key_End))) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void MemoView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    // The grid has to be measured before relayOut divides the width by it.
    d->painter.setFont(font());
    d->relayOut();
  }
  QAbstractScrollArea::changeEvent(event);
}

void MemoView::paintEvent(QPaintEvent* event) {
  // Every paint counts, whatever caused it, so an append right after a scroll also waits for the
  // next frame.
  d->sincePaint.start();
  QPainter painter(viewport());
  const auto [from, to] = d->selection();
  d->painter.paint(painter, palette(), d->lines, d->top(), event->rect(), from, to);
}

void MemoView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  d->relayOut();
}

void MemoView::keyPressEvent(QKeyEvent* event) {
  const bool ctrl = event->modifiers() == Qt::ControlModifier;
  if (event == QKeySequence::Copy || (ctrl && event->key() == Qt::Key_C)) {
    copy();
    return;
  }
  if (event == QKeySequence::SelectAll || (ctrl && event->key() == Qt::Key_A)) {
    selectAll();
    return;
  }
  const bool plain = event->modifiers() == Qt::NoModifier;
  const qint64 page = d->fullRowsVisible();
  const int key = event->key();
  if ((plain || ctrl) && (key == Qt::Key_Up || key == Qt::Key_Down)) {
    d->scrollBy(key == Qt::Key_Up ? -1 : 1);
  } else if (plain && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
    d->scrollBy(key == Qt::Key_PageUp ? -page : page);
  } else if (ctrl && key == Qt::Key_Home) {
    d->setTopRow(0);
  } else if (ctrl && key == Qt::Key_End) {
    // One past any valid top: setTopRow limits it to the last one and so turns following on.
    d->setTopRow(d->lines.rowCount());
  } else {
    QAbstractScrollArea::keyPressEvent(event);
  }
}

void MemoView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const TextPos pos = d->posAt(event->position().toPoint());
  const bool extend = event->modifiers() & Qt::ShiftModifier;
  // With Shift the old anchor stays and only the cursor moves to the click.
  d->setSelection(extend ? d->anchor : pos, pos);
  d->selecting = true;
  d->lastMousePos = event->position().toPoint();
}

void MemoView::mouseMoveEvent(QMouseEvent* event) {
  // Ignores moves whose press did not start a selection here, and those after a double click,
  // which clears the flag.
  if (!d->selecting || !(event->buttons() & Qt::LeftButton)) return;
  d->dragTo(event->position().toPoint());
}

void MemoView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  if (d->selecting) d->setSelection(d->anchor, d->posAt(event->position().toPoint()));
  d->selecting = false;
  d->autoScroll.stop();
}

void MemoView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || d->lines.empty()) return;
  const TextPos pos = d->posAt(event->position().toPoint());
  // Selects the whole line with all its wrapped rows, but not its line break.
  d->setSelection({pos.line, 0}, {pos.line, d->lines.text(pos.line).size});
  // The release that ends the double click would otherwise move the cursor to the mouse and cut
  // the selection short.
  d->selecting = false;
}

void MemoView::contextMenuEvent(QContextMenuEvent* event) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("memoContextMenu"));
  // popup() returns while the menu is still open, so the menu lives on the heap and deletes itself
  // when closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copyAction = menu->addAction(tr("&Copy"), this, &MemoView::copy);
  copyAction->setObjectName(QStringLiteral("copyAction"));
  copyAction->setShortcut(QKeySequence::Copy);
  copyAction->setEnabled(d->hasSelection());
  QAction* selectAllAction = menu->addAction(tr("Select &All"), this, &MemoView::selectAll);
  selectAllAction->setObjectName(QStringLiteral("selectAllAction"));
  selectAllAction->setShortcut(QKeySequence::SelectAll);
  selectAllAction->setEnabled(!d->lines.empty());
  menu->addSeparator();
  QAction* clearAction = menu->addAction(tr("C&lear"), this, &MemoView::clear);
  clearAction->setObjectName(QStringLiteral("clearAction"));
  clearAction->setEnabled(!d->lines.empty());
  QAction* saveAction =
      menu->addAction(tr("Save &As..."), this, [this] { Dispatch([this] { saveAs(); }); });
  saveAction->setObjectName(QStringLiteral("saveAsAction"));
  menu->addSeparator();
  QAction* originAction = menu->addAction(tr("Show time and terminal"));
  originAction->setObjectName(QStringLiteral("showOriginAction"));
  originAction->setCheckable(true);
  // Set before the connection below, so that opening the menu does not call setShowsOrigin.
  originAction->setChecked(showsOrigin_);
  connect(originAction, &QAction::toggled, this, &MemoView::setShowsOrigin);
  menu->popup(event->globalPos());
}

bool MemoView::showsOrigin() const {
  return showsOrigin_;
}

void MemoView::setShowsOrigin(bool on) {
  showsOrigin_ = on;
}

void MemoView::wheelEvent(QWheelEvent* event) {
  d->wheelRemainder += event->angleDelta().y();
  // High-resolution wheels send parts of a notch, which is 120 units. Three events of 50 add up to
  // 150: one notch, with 30 carried over. Division rounds towards zero, so this works the same in
  // both directions.
  const int notches = d->wheelRemainder / QWheelEvent::DefaultDeltasPerStep;
  d->wheelRemainder -= notches * QWheelEvent::DefaultDeltasPerStep;
  // A positive delta means turning away from the user, which moves towards older rows.
  if (notches != 0) d->scrollBy(-qint64{notches} * QApplication::wheelScrollLines());
  event->accept();
}

void MemoView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == d->appendRepaint.timerId()) {
    // QBasicTimer repeats until stopped, and only one repaint is wanted.
    d->appendRepaint.stop();
    viewport()->update();
    return;
  }
  if (event->timerId() != d->autoScroll.timerId()) return QAbstractScrollArea::timerEvent(event);
  const QPoint p = d->lastMousePos;
  const int height = viewport()->height();
  // Pixels past the edge, negative above and positive below. In a viewport 100 pixels high, y =
  // 100 is the first pixel outside and gives 1.
  const int distance = p.y() < 0 ? p.y() : p.y() >= height ? p.y() - height + 1 : 0;
  if (distance == 0 || !d->selecting) {
    d->autoScroll.stop();
    return;
  }
  // The further out the mouse, the faster the scroll: 40 pixels away with 12-pixel rows moves 3
  // rows a tick, and anything under two rows' distance moves one.
  const int step = std::max(1, std::abs(distance) / d->painter.lineHeight());
  d->scrollBy(distance < 0 ? -step : step);
  // After the scroll the same point lies over other text, so the selection grows without the mouse
  // moving.
  d->setSelection(d->anchor, d->posAt(p));
}
