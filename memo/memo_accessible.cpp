/*
 * Presents the memo's lines to assistive technology as one run of characters in which each line
 * break counts as one. Offsets coming in are turned into a line and a place in it by posAt;
 * positions going out pass through offsetOf and AccessibleOffset. The queries for the text before,
 * at and after an offset share AccessibleRangeAt, which finds one piece, and the first two steps
 * to a neighbour call it a second time. The interface object holds no text or positions itself, so
 * every answer reflects the view and its storage at the time of the call.
 */
#include "memo/memo_accessible.h"

#include <QAccessibleWidget>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <climits>

#include "memo/memo_view.h"

// A plain cast could wrap: 3000000000 would come out negative, where the clamp gives 2147483647.
int AccessibleOffset(qint64 offset) {
  return static_cast<int>(std::clamp<qint64>(offset, 0, INT_MAX));
}

QString AppendedLineEventText(const MemoLines& lines) {
  if (lines.empty()) return {};
  const LineText t = lines.text(lines.endLine() - 1);
  QString text;
  // The break comes first because it separates the new line from the one before it. It is not
  // counted in the cap, so the result can be one character longer than kAccessibleEventChars.
  if (lines.lineCount() > 1) text.append(QLatin1Char('\n'));
  t.appendTo(text, 0, std::min(t.size, kAccessibleEventChars));
  return text;
}

std::pair<qint64, qint64> AccessibleRangeAt(const MemoLines& lines, qint64 offset,
                                            QAccessible::TextBoundaryType type) {
  const qint64 count = lines.characterCount();
  // An offset equal to count is valid: it is the caret's place after the last character.
  offset = std::clamp<qint64>(offset, 0, count);
  if (type == QAccessible::NoBoundary || lines.empty()) return {0, count};
  const TextPos pos = lines.posAt(offset);
  const LineText t = lines.text(pos.line);
  const qint64 lineStart = offset - pos.offset;
  const bool lastLine = pos.line + 1 == lines.endLine();
  switch (type) {
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary:
      // A line's piece takes in its break, so that pieces adjoin without gaps. In "ab\ncd", offset
      // 1 gives [0, 3) and offset 4 gives [3, 5), the last line having no break.
      return {lineStart, lineStart + t.size + (lastLine ? 0 : 1)};
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary: {
      // On a line's break the piece is the break alone; at the memo's end it is empty.
      if (pos.offset >= t.size) return {offset, std::min(offset + 1, count)};
      // Offset 5000 of a 20000-character line is searched in [3976, 6024); a word or sentence
      // reaching past the window is cut at its edge.
      const qsizetype from = std::max<qsizetype>(0, pos.offset - kBoundaryWindow);
      const qsizetype to = std::min(t.size, pos.offset + kBoundaryWindow);
      const QString window = t.slice(from, to);
      QTextBoundaryFinder finder(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                   : QTextBoundaryFinder::Sentence,
                                 window);
      const qsizetype at = pos.offset - from;
      finder.setPosition(at);
      // An offset already on a boundary starts its own piece; stepping back from it would return
      // the piece before. In "ab cd", offsets 3 and 4 both give [3, 5).
      qsizetype start = finder.isAtBoundary() ? at : finder.toPreviousBoundary();
      // toPreviousBoundary may have moved the finder, so the search for the end starts again from
      // the offset.
      finder.setPosition(at);
      qsizetype end = finder.toNextBoundary();
      // The finder returns -1 when it has no further boundary; the window's edge then stands in.
      if (start < 0) start = 0;
      if (end < 0) end = window.size();
      return {lineStart + from + start, lineStart + from + end};
    }
    case QAccessible::CharBoundary:
    default:
      return {offset, std::min(offset + 1, count)};
  }
}

class MemoViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit MemoViewAccessible(MemoView* view)
      : QAccessibleWidget(view, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast moves the pointer to the second base's part of the object; a bare `this` as void*
    // would give the caller the wrong address.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // The value is the text in view: what the operator sees, bounded by the view's size.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return view()->visibleText();
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    s.selectableText = true;
    s.editable = false;
    return s;
  }

  // QAccessibleTextInterface
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
    const auto [from, to] = view()->selectionRange();
    if (selectionIndex != 0 || from == to) return;
    *startOffset = AccessibleOffset(lines().offsetOf(from));
    *endOffset = AccessibleOffset(lines().offsetOf(to));
  }
  int selectionCount() const override {
    const auto [from, to] = view()->selectionRange();
    return from != to ? 1 : 0;
  }
  void addSelection(int startOffset, int endOffset) override {
    // There is a single selection, so adding one replaces it.
    setSelection(0, startOffset, endOffset);
  }
  void removeSelection(int selectionIndex) override {
    const TextPos cursor = view()->cursorPos();
    // Collapsing the range onto the cursor deselects without moving the cursor.
    if (selectionIndex == 0) view()->setSelectionRange(cursor, cursor);
  }
  void setSelection(int selectionIndex, int startOffset, int endOffset) override {
    if (selectionIndex != 0) return;
    view()->setSelectionRange(lines().posAt(startOffset), lines().posAt(endOffset));
  }
  int cursorPosition() const override {
    return AccessibleOffset(lines().offsetOf(view()->cursorPos()));
  }
  void setCursorPosition(int position) override {
    const TextPos pos = lines().posAt(position);
    view()->setSelectionRange(pos, pos);
  }
  QString text(int startOffset, int endOffset) const override {
    return lines().textBetween(lines().posAt(startOffset), lines().posAt(endOffset));
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                           int* endOffset) const override {
    const auto [start, end] = AccessibleRangeAt(lines(), offset, type);
    if (start <= 0 || type == QAccessible::NoBoundary) return none(startOffset, endOffset);
    // start - 1 is the last character of the preceding piece. By lines in "ab\ncd", offset 4 lies
    // in [3, 5), so offset 2 is looked up and gives [0, 3).
    return result(AccessibleRangeAt(lines(), start - 1, type), startOffset, endOffset);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                          int* endOffset) const override {
    const auto [start, end] = AccessibleRangeAt(lines(), offset, type);
    if (end >= lines().characterCount() || type == QAccessible::NoBoundary) {
      return none(startOffset, endOffset);
    }
    // Ends are exclusive, so `end` is already the next piece's first character.
    return result(AccessibleRangeAt(lines(), end, type), startOffset, endOffset);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                       int* endOffset) const override {
    return result(AccessibleRangeAt(lines(), offset, type), startOffset, endOffset);
  }
  int characterCount() const override { return AccessibleOffset(lines().characterCount()); }
  QRect characterRect(int offset) const override {
    const QRect cell = view()->cellRect(lines().posAt(offset));
    if (cell.isEmpty()) return {};
    return QRect(view()->viewport()->mapToGlobal(cell.topLeft()), cell.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint local = view()->viewport()->mapFromGlobal(point);
    if (!view()->viewport()->rect().contains(local)) return -1;
    return AccessibleOffset(lines().offsetOf(view()->posAtPoint(local)));
  }
  void scrollToSubstring(int startIndex, int /*endIndex*/) override {
    view()->scrollToShow(lines().posAt(startIndex));
  }
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = std::max(0, std::min(offset, characterCount()));
    *endOffset = characterCount();
    // No formatting is reported, so one run stretches from the offset to the end.
    return {};
  }

 private:
  MemoView* view() const { return static_cast<MemoView*>(widget()); }
  const MemoLines& lines() const { return view()->storage(); }

  static QString none(int* startOffset, int* endOffset) {
    *startOffset = *endOffset = -1;
    return {};
  }
  QString result(std::pair<qint64, qint64> range, int* startOffset, int* endOffset) const {
    *startOffset = AccessibleOffset(range.first);
    *endOffset = AccessibleOffset(range.second);
    // The text is taken with the 64-bit range; only the reported offsets are clamped.
    return lines().textBetween(lines().posAt(range.first), lines().posAt(range.second));
  }
};

namespace {

QAccessibleInterface* memoViewAccessibleFactory(const QString& key, QObject* object) {
  // Returning nullptr leaves the object to Qt's other factories.
  if (key != QLatin1StringView("MemoView")) return nullptr;
  if (auto* view = qobject_cast<MemoView*>(object)) return new MemoViewAccessible(view);
  return nullptr;
}

}  // namespace

void InstallMemoAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(memoViewAccessibleFactory);
    return true;
  }();
  Q_UNUSED(installed);
}
