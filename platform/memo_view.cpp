/*
 * Stores a growing text log and paints it on a fixed character grid, wrapping by column count
 * without text layout. Appended lines go into packed Latin-1 chunks or UTF-16 strings, and a
 * running sum of their wrapped rows maps lines to rows and back by binary search. Scrolling, hit
 * testing, selection and painting rest on that sum and on the row starts kept for some lines, so
 * both are rebuilt when the column count or the font changes. The hidden scroll bar holds the top
 * row; its range must be synchronised before its position is used.
 */
#include "platform/memo_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBasicTimer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <compare>
#include <vector>

namespace {

// Blank space around the text, in pixels.
constexpr int kMargin = 3;
// Latin-1 lines are packed into shared chunks; a line this long or longer gets its own.
constexpr qsizetype kChunkSize = qsizetype{1} << 20;
constexpr qsizetype kOwnChunkFrom = 64 * 1024;
// Auto-scroll pace while dragging a selection outside the view.
constexpr int kAutoScrollMs = 50;
// The shortest time between two repaints that appends cause (about one frame).
constexpr qint64 kAppendRepaintMs = 16;

// East Asian wide characters take two columns of the grid.
bool isWide(char32_t c) {
  // These are code points, not UTF-16 units: the last range lies above U+FFFF, so a surrogate pair
  // has to be joined before it is tested here.
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

int widthOf(char32_t c) {
  return isWide(c) ? 2 : 1;
}

// Characters with no visible glyph of their own; they are shown as a placeholder so that
// every character still takes its column.
bool isNonPrintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
  // In the rest of Latin-1 the soft hyphen U+00AD is the one character treated this way, so common
  // text needs no category lookup.
  if (c < 0x100) return c == 0xAD;
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return false;
  }
}

// Read access to a stored line, Latin-1 or UTF-16.
struct LineText {
  // textOf sets one of the two pointers, and at() and appendTo() take a null latin1 to mean
  // UTF-16. The text is borrowed from the stored line, so a LineText must not be used after
  // clear().
  const char* latin1 = nullptr;
  const char16_t* utf16 = nullptr;
  qsizetype size = 0;

  struct Char {
    char32_t code;
    int units;  // UTF-16 code units taken (2 for a surrogate pair)
  };
  Char at(qsizetype i) const {
    // Without the cast a byte such as 0xE9 would be negative where char is signed and would become
    // a huge code point.
    if (latin1) return {static_cast<uchar>(latin1[i]), 1};
    const char16_t c = utf16[i];
    // A surrogate without its partner falls through and is returned alone as one unit;
    // isNonPrintable then makes it a placeholder. The size check keeps a high surrogate at the
    // very end from reading past the text.
    if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(utf16[i + 1])) {
      return {QChar::surrogateToUcs4(c, utf16[i + 1]), 2};
    }
    return {c, 1};
  }
  void appendTo(QString& out, qsizetype from, qsizetype to) const {
    if (latin1) {
      out.append(QLatin1StringView(latin1 + from, to - from));
    } else {
      out.append(QStringView(utf16 + from, to - from));
    }
  }
  QString slice(qsizetype from, qsizetype to) const {
    QString out;
    appendTo(out, from, to);
    return out;
  }
};

// A place in the text: a line and a character offset (UTF-16 units) within it.
struct TextPos {
  int line = 0;
  qsizetype offset = 0;
  // Comparison follows the member order, line before offset, so {2, 90} comes before {3, 0}. The
  // selection and textBetween rely on this being text order.
  auto operator<=>(const TextPos&) const = default;
};

}  // namespace

struct MemoView::Impl {
  explicit Impl(MemoView* view) : q(view) {}

  MemoView* q;

  // --- Lines ---------------------------------------------------------------------------
  enum : quint8 { kUtf16 = 1, kSimple = 2 };
  // One record per line, in text order. textStart counts one '\n' between lines: after lines of 3
  // and 5 characters the third starts at 3 + 1 + 5 + 1 = 10.
  struct LineRec {
    qint64 textStart;  // offset of the line's first character in text()
    quint32 store;     // chunk index (Latin-1) or index into wide (UTF-16)
    quint32 offset;    // offset in the chunk
    quint32 length;    // UTF-16 code units
    quint8 flags;      // kUtf16, kSimple (every character one column)
  };
  struct WideLine {
    QString text;
    // First offset of each row at the current column count, for lines that are not simple
    // and take more than one row.
    std::vector<quint32> rowStarts;
  };
  // rowStart has one entry more than lines, so the difference of two neighbours is a line's row
  // count. A method that changes one vector must bring the other into step before it returns.
  std::vector<LineRec> lines;
  // rowStart[i] is the first row of line i; rowStart.back() the total row count.
  std::vector<qint64> rowStart{0};
  // Each chunk is a separate allocation, so the text in it stays where it is when the vector
  // grows.
  std::vector<std::unique_ptr<char[]>> chunks;
  quint32 openChunk = 0;  // the shared chunk being filled
  // Starts as full: if the first line got a chunk of its own, the next short text has to open a
  // shared chunk instead of being written into that one.
  qsizetype openUsed = kChunkSize;
  std::vector<WideLine> wide;

  // --- Grid ----------------------------------------------------------------------------
  qreal columnWidth = 6;
  int lineHeight = 12;
  int ascent = 10;
  // At least 1, which computeColumns ensures, because the row calculations divide by it.
  int cols = 1;
  // Glyphs are placed on the grid directly from the font, without text layout; a character
  // the font lacks is drawn on its own as text (which finds it in another font).
  QRawFont rawFont;
  QChar placeholder = QLatin1Char('.');
  struct Glyph {
    quint32 index = 0;  // in rawFont; 0 when the font lacks the character
    float dx = 0;       // centres the glyph in its cells
    bool known = false;
    bool nonPrintable = false;
  };
  // Per BMP character, in pages of 256 filled on first use.
  using GlyphPage = std::array<Glyph, 256>;
  std::array<std::unique_ptr<GlyphPage>, 256> glyphPages;

  // --- Interaction ---------------------------------------------------------------------
  TextPos anchor;
  // The moving end of the selection. The anchor is the end that stays put, so the cursor may lie
  // before it; selection() puts the two in order.
  TextPos cursor;
  bool selecting = false;
  QPoint lastMousePos;
  QBasicTimer autoScroll;
  // Appends repaint at most once a frame: a repaint costs far more than an append, and
  // a thousand terminals each sending now and then must not repaint a thousand times a second.
  QBasicTimer appendRepaint;
  QElapsedTimer sincePaint;
  int wheelRemainder = 0;

  QScrollBar* bar() const { return q->verticalScrollBar(); }

  LineText textOf(const LineRec& rec) const {
    LineText t;
    t.size = rec.length;
    if (rec.flags & kUtf16) {
      t.utf16 = reinterpret_cast<const char16_t*>(wide[rec.store].text.utf16());
    } else {
      t.latin1 = chunks[rec.store].get() + rec.offset;
    }
    return t;
  }
  LineText textOf(int index) const { return textOf(lines[index]); }

  qint64 totalRows() const { return rowStart.back(); }
  // There is no '\n' after the last line, so this equals the length of text().
  qint64 characterCount() const {
    if (lines.empty()) return 0;
    return lines.back().textStart + lines.back().length;
  }
  TextPos endPos() const {
    if (lines.empty()) return {};
    return {static_cast<int>(lines.size() - 1), lines.back().length};
  }

  // --- Fonts and the grid --------------------------------------------------------------
  void updateMetrics() {
    const QFont& font = q->font();
    const QFontMetricsF metrics(font);
    columnWidth = metrics.horizontalAdvance(QLatin1Char('0'));
    // The column width is a divisor in computeColumns and posAt, so it must not be zero even for a
    // font without a usable '0'.
    if (columnWidth <= 0) columnWidth = 1;
    // Row height and ascent come from the integer metrics so that rows sit on whole pixels, while
    // columns may have a fractional width.
    const QFontMetrics whole(font);
    lineHeight = std::max(1, whole.lineSpacing());
    ascent = whole.ascent();
    rawFont = QRawFont::fromFont(font);
    // Cached indexes and offsets belong to the previous font. They are dropped after rawFont and
    // columnWidth are set and before the lookups below, which start filling the pages again.
    for (auto& page : glyphPages) page.reset();
    placeholder = QLatin1Char('.');
    // The first of these dots that the font has replaces the '.'. The dots are printable
    // themselves, so looking them up caches no glyph that depends on the placeholder still being
    // chosen.
    for (const char16_t candidate : {u'\u00B7', u'\u2219', u'\u22C5'}) {
      if (glyphOf(candidate).index != 0) {
        placeholder = QChar(candidate);
        break;
      }
    }
  }

  // How a character is drawn: its glyph (or the placeholder's) and the offset that centres
  // it in its cells.
  Glyph glyphOf(char32_t c) {
    // Characters beyond the BMP have no page and are looked up on every call.
    if (c > 0xFFFF) return lookUpGlyph(c);
    // The high byte picks the page and the low byte the entry: U+AC01 is entry 0x01 of page 0xAC.
    // Until it is asked for, a page costs one null pointer.
    auto& page = glyphPages[c >> 8];
    if (!page) page = std::make_unique<GlyphPage>();
    Glyph& glyph = (*page)[c & 0xFF];
    if (!glyph.known) glyph = lookUpGlyph(c);
    return glyph;
  }

  Glyph lookUpGlyph(char32_t c) const {
    Glyph glyph;
    glyph.known = true;
    glyph.nonPrintable = isNonPrintable(c);
    const char32_t shown = glyph.nonPrintable ? placeholder.unicode() : c;
    const QString text = QString::fromUcs4(&shown, 1);
    qreal advance = 0;
    int count = 1;
    // A character beyond the BMP makes a text of two units, so it fails the size test and is drawn
    // as text. count goes in as the room for glyphs and comes back as the number found; index 0
    // means that the font has no glyph for the character.
    if (rawFont.isValid() && text.size() == 1 &&
        rawFont.glyphIndexesForChars(text.constData(), 1, &glyph.index, &count) && count == 1 &&
        glyph.index != 0) {
      QPointF glyphAdvance;
      rawFont.advancesForGlyphIndexes(&glyph.index, &glyphAdvance, 1);
      advance = glyphAdvance.x();
    } else {
      // Callers test the index alone to choose between a glyph run and drawn text, so it is set
      // back to 0 whichever condition failed.
      glyph.index = 0;
      advance = QFontMetricsF(q->font()).horizontalAdvance(text);
    }
    // The cells are those of the original character, even when the placeholder is shown. With
    // 6-pixel columns, a wide character whose glyph advances 10 pixels is moved right by (12 - 10)
    // / 2 = 1; a glyph wider than its cells gets a negative offset.
    glyph.dx = static_cast<float>(std::round((widthOf(c) * columnWidth - advance) / 2));
    return glyph;
  }

  int computeColumns() const {
    const int usable = q->viewport()->width() - 2 * kMargin;
    // Only whole columns count: a viewport 500 pixels wide leaves 494 between the margins, which
    // is 82 columns of 6 pixels. A viewport narrower than one column still gives 1.
    return std::max(1, static_cast<int>(usable / columnWidth));
  }
  int fullRowsVisible() const {
    // Only the top margin is subtracted, as in sizeForGrid. A height of 100 with 12-pixel rows
    // gives 97 / 12 = 8 full rows; a ninth may show in part.
    return std::max(1, (q->viewport()->height() - kMargin) / lineHeight);
  }

  // Rows of a line at the current column count; for a line with wide characters also
  // records where each row starts.
  qint64 layOut(const LineRec& rec) {
    // Rounds up, and an empty line still takes one row. 81 characters at 80 columns make (81 + 79)
    // / 80 = 2 rows.
    if (rec.flags & kSimple) return rec.length == 0 ? 1 : (qint64{rec.length} + cols - 1) / cols;
    WideLine& w = wide[rec.store];
    w.rowStarts.clear();
    w.rowStarts.push_back(0);
    const LineText t = textOf(rec);
    int col = 0;
    for (qsizetype i = 0; i < t.size;) {
      const auto c = t.at(i);
      const int width = widthOf(c.code);
      // A wide character is never split between rows: at 5 columns the third of three wide
      // characters would need columns 4 and 5, so it starts a new row. The test for col > 0 lets a
      // wide character stand alone in a one-column grid instead of leaving an empty row before it.
      if (col > 0 && col + width > cols) {
        w.rowStarts.push_back(static_cast<quint32>(i));
        col = 0;
      }
      col += width;
      i += c.units;
    }
    const qint64 rows = static_cast<qint64>(w.rowStarts.size());
    // An empty rowStarts stands for a single row, and rowSpan and rowInLineOf read it that way.
    // Swapping frees the memory, which clear() would keep for each such line.
    if (rows == 1) std::vector<quint32>().swap(w.rowStarts);
    return rows;
  }

  qint64 rowsOf(int index) const { return rowStart[index + 1] - rowStart[index]; }

  // The offsets [from, to) shown on row r of a line.
  std::pair<qsizetype, qsizetype> rowSpan(int index, qint64 r) const {
    const LineRec& rec = lines[index];
    // In a simple line offset and column advance together, so rows are found by arithmetic: at 80
    // columns row 2 starts at offset 160 and ends at 240 or at the line's end. r must be less than
    // rowsOf(index).
    if (rec.flags & kSimple) {
      const qsizetype from = static_cast<qsizetype>(r * cols);
      return {from, std::min<qsizetype>(rec.length, from + cols)};
    }
    const auto& starts = wide[rec.store].rowStarts;
    if (starts.empty()) return {0, rec.length};
    const qsizetype from = starts[r];
    const qsizetype to =
        r + 1 < static_cast<qint64>(starts.size()) ? qsizetype{starts[r + 1]} : rec.length;
    return {from, to};
  }

  // The row within its line that shows the given offset.
  qint64 rowInLineOf(const TextPos& pos) const {
    const LineRec& rec = lines[pos.line];
    if (rec.flags & kSimple) {
      // The offset just past a completely filled last row would land one row too far: with 80
      // characters at 80 columns, 80 / 80 is 1 although the line has only row 0.
      return std::min<qint64>(pos.offset / cols, rowsOf(pos.line) - 1);
    }
    const auto& starts = wide[rec.store].rowStarts;
    if (starts.empty()) return 0;
    // Finds the last row that starts at or before the offset. With starts 0, 40 and 79, offset 40
    // gives row 1; the first start is 0, so the result is never negative.
    return std::upper_bound(starts.begin(), starts.end(), static_cast<quint32>(pos.offset)) -
           starts.begin() - 1;
  }

  // The line showing a row and the row's index within that line.
  std::pair<int, qint64> locateRow(qint64 row) const {
    const auto it = std::upper_bound(rowStart.begin(), rowStart.end() - 1, row);
    const int index = static_cast<int>(it - rowStart.begin()) - 1;
    return {index, row - rowStart[index]};
  }

  // Fits the content to the viewport's size; `rewrap` lays every line out again even if the
  // column count stays (the font changed).
  void relayOut(bool rewrap = false) {
    const int newCols = computeColumns();
    if (newCols != cols || rewrap) {
      TextPos keep;  // the first character shown stays at the top unless following the end
      if (!lines.empty()) {
        // Has to come before cols and rowStart change: the top row only has meaning in the old
        // layout, while a line and an offset survive the new one.
        const auto [index, r] = locateRow(std::min<qint64>(top(), totalRows() - 1));
        keep = {index, rowSpan(index, r).first};
      }
      cols = newCols;
      // Each sum builds on the one before it, so lines are taken in order. layOut also renews the
      // row starts that rowInLineOf reads below.
      for (size_t i = 0; i < lines.size(); ++i) rowStart[i + 1] = rowStart[i] + layOut(lines[i]);
      rangeStale = true;
      // The range must already be marked stale, or setTopRow would clamp to the old maximum. A
      // view whose top was offset 160 of a simple line, row 2 at 80 columns, goes to row 1 of that
      // line at 100 columns.
      if (!following && !lines.empty()) setTopRow(rowStart[keep.line] + rowInLineOf(keep));
    }
    rangeStale = true;  // the height may have changed as well
    syncRange();
    q->viewport()->update();
  }

  // --- Scrolling -----------------------------------------------------------------------
  // The scroll bar (hidden) holds the position: its value is the row shown at the top. Its
  // range is brought up to date lazily, before the position is used, so that appending a
  // line costs no signal traffic.
  bool following = true;  // the view shows the end and keeps showing it as lines arrive
  bool rangeStale = false;

  void syncRange() {
    if (!rangeStale) return;
    rangeStale = false;
    QScrollBar* scroll = bar();
    // Without the blocker, changing the range or value would run the valueChanged slot, which
    // could switch following off before the new end is reached. That is why following is worked
    // out by hand at the end.
    const QSignalBlocker quiet(scroll);
    const int visible = fullRowsVisible();
    scroll->setPageStep(visible);
    // The largest value is the top row that puts the last row at the bottom: 100 rows with 30
    // visible give 70. Content that fits gives 0, which also counts as being at the end.
    scroll->setRange(0, static_cast<int>(std::clamp<qint64>(totalRows() - visible, 0, INT_MAX)));
    if (following) scroll->setValue(scroll->maximum());
    // A shrinking range can pull the value to its maximum, and from then on the view follows new
    // lines.
    following = scroll->value() >= scroll->maximum();
  }

  qint64 top() {
    syncRange();
    return bar()->value();
  }

  void setTopRow(qint64 row) {
    syncRange();
    // Callers may overshoot at either end, as the page keys and Ctrl+End do. A changed value emits
    // valueChanged, which updates following, and scrolls the area, which repaints.
    bar()->setValue(static_cast<int>(std::clamp<qint64>(row, 0, bar()->maximum())));
  }
  void scrollBy(qint64 rows) { setTopRow(top() + rows); }

  // --- Appending -----------------------------------------------------------------------
  char* latin1Space(qsizetype size, quint32* store, quint32* offset) {
    // openChunk and openUsed are left alone here, so later short lines go on filling the shared
    // chunk.
    if (size >= kOwnChunkFrom) {
      chunks.push_back(std::make_unique_for_overwrite<char[]>(size));
      *store = static_cast<quint32>(chunks.size() - 1);
      *offset = 0;
      return chunks.back().get();
    }
    // A line never spans two chunks. Lines that get here are shorter than kOwnChunkFrom, so less
    // than 64 KiB is given up at the end of a chunk when the next one is opened.
    if (chunks.empty() || openUsed + size > kChunkSize) {
      chunks.push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
      openChunk = static_cast<quint32>(chunks.size() - 1);
      openUsed = 0;
    }
    *store = openChunk;
    *offset = static_cast<quint32>(openUsed);
    openUsed += size;
    return chunks[openChunk].get() + *offset;
  }

  void append(const QString& s) {
    const qsizetype size = s.size();
    const char16_t* src = reinterpret_cast<const char16_t*>(s.utf16());
    char16_t bits = 0;
    // ORs all the units together, so one test of the high byte tells whether the whole line fits
    // in Latin-1.
    for (qsizetype i = 0; i < size; ++i) bits |= src[i];

    LineRec rec{};
    // The 1 is for the '\n' that joins this line to the one before it.
    rec.textStart = lines.empty() ? 0 : characterCount() + 1;
    rec.length = static_cast<quint32>(size);
    if ((bits & 0xFF00) == 0) {
      char* dst = latin1Space(size, &rec.store, &rec.offset);
      for (qsizetype i = 0; i < size; ++i) dst[i] = static_cast<char>(src[i]);
      // The wide ranges start at U+1100, so a Latin-1 line is simple without a scan.
      rec.flags = kSimple;
    } else {
      rec.flags = kUtf16;
      bool simple = true;
      for (qsizetype i = 0; i < size && simple; ++i) {
        // A surrogate rules out a simple line even if its character is narrow, because two units
        // would then share one column and offsets would no longer equal columns.
        simple = !QChar::isSurrogate(src[i]) && !isWide(src[i]);
      }
      if (simple) rec.flags |= kSimple;
      rec.store = static_cast<quint32>(wide.size());
      wide.push_back({s, {}});
    }

    const qint64 firstNewRow = totalRows();
    lines.push_back(rec);
    // Must follow the storing of the text above, because layOut reads it back through the record
    // and, for a line that is not simple, writes its row starts.
    rowStart.push_back(firstNewRow + layOut(rec));
    rangeStale = true;
    // Growing the content never moves the top row, so a stale range is fine here.
    if (following || firstNewRow <= qint64{bar()->value()} + fullRowsVisible()) {
      repaintForAppend();
    }
  }

  // Repaints at once when the last paint is a frame ago, else once that frame is over.
  void repaintForAppend() {
    // The repaint already scheduled will show this line too.
    if (appendRepaint.isActive()) return;
    // Before the first paint the timer is not valid, and the wait counts as over. If the last
    // paint was 5 ms ago, the repaint is put off for the remaining 11 ms, and timerEvent carries
    // it out.
    const qint64 since = sincePaint.isValid() ? sincePaint.elapsed() : kAppendRepaintMs;
    if (since >= kAppendRepaintMs) {
      q->viewport()->update();
    } else {
      appendRepaint.start(static_cast<int>(kAppendRepaintMs - since), q);
    }
  }

  void clear() {
    // Swapping with empty vectors gives the memory back, which clear() on a vector need not do.
    // rowStart keeps its single 0, so totalRows() still works without lines.
    std::vector<LineRec>().swap(lines);
    std::vector<qint64>{0}.swap(rowStart);
    std::vector<std::unique_ptr<char[]>>().swap(chunks);
    std::vector<WideLine>().swap(wide);
    // The shared chunk is gone, so it counts as full again, as at the start.
    openUsed = kChunkSize;
    anchor = cursor = {};
    selecting = false;
    autoScroll.stop();
    // Set before syncRange, so that the emptied view follows the end again even if the operator
    // had scrolled up.
    following = true;
    rangeStale = true;
    syncRange();
    q->viewport()->update();
  }

  // --- Text ----------------------------------------------------------------------------
  qint64 globalOffset(const TextPos& pos) const {
    if (lines.empty()) return 0;
    return lines[pos.line].textStart + pos.offset;
  }
  TextPos posAtGlobal(qint64 offset) const {
    if (lines.empty()) return {};
    offset = std::clamp<qint64>(offset, 0, characterCount());
    const auto it = std::upper_bound(lines.begin(), lines.end(), offset,
                                     [](qint64 o, const LineRec& r) { return o < r.textStart; });
    const int index = static_cast<int>(it - lines.begin()) - 1;
    return {index, std::min<qsizetype>(offset - lines[index].textStart, lines[index].length)};
  }

  // Text between two places, lines joined with '\n'.
  QString textBetween(TextPos from, TextPos to) const {
    // Both places must be in text order; equal or reversed ones give an empty string.
    if (lines.empty() || !(from < to)) return {};
    QString out;
    // Global offsets include the '\n' between lines, so their difference is the exact length of
    // the result.
    out.reserve(static_cast<qsizetype>(globalOffset(to) - globalOffset(from)));
    for (int i = from.line; i <= to.line; ++i) {
      const LineText t = textOf(i);
      const qsizetype a = i == from.line ? from.offset : 0;
      const qsizetype b = i == to.line ? to.offset : t.size;
      t.appendTo(out, a, b);
      if (i < to.line) out.append(QLatin1Char('\n'));
    }
    return out;
  }

  // std::minmax returns references to the two members; the declared return type copies them, so
  // the result stays as it was if the selection changes later.
  std::pair<TextPos, TextPos> selection() const { return std::minmax(anchor, cursor); }
  bool hasSelection() const { return anchor != cursor; }

  void setSelection(TextPos newAnchor, TextPos newCursor) {
    // A drag calls this on every mouse move, often within the same cell; stopping here saves a
    // repaint and an accessibility event.
    if (newAnchor == anchor && newCursor == cursor) return;
    anchor = newAnchor;
    cursor = newCursor;
    q->viewport()->update();
    if (QAccessible::isActive()) {
      const auto [from, to] = selection();
      QAccessibleTextSelectionEvent event(q, static_cast<int>(globalOffset(from)),
                                          static_cast<int>(globalOffset(to)));
      // The range goes out in text order, so the cursor has to be given separately: it may be at
      // either end.
      event.setCursorPosition(static_cast<int>(globalOffset(cursor)));
      QAccessible::updateAccessibility(&event);
    }
  }

  // --- Hit testing ---------------------------------------------------------------------
  TextPos posAt(QPoint point) {
    if (lines.empty()) return {};
    const int y = point.y() - kMargin;
    // Integer division would turn y = -5 into row 0, the top row itself. Taking -1 gives the row
    // above the view, so dragging over the upper edge extends the selection by a row; above the
    // first row it gives the start of the text.
    const qint64 row = top() + (y < 0 ? -1 : y / lineHeight);
    if (row < 0) return {};
    if (row >= totalRows()) return endPos();
    const auto [index, r] = locateRow(row);
    const auto [from, to] = rowSpan(index, r);
    const LineText t = textOf(index);
    const qreal x = (point.x() - kMargin) / columnWidth;
    int col = 0;
    for (qsizetype i = from; i < to;) {
      const auto c = t.at(i);
      const int width = widthOf(c.code);
      // The nearer edge of the character wins. A wide character in columns 4 and 5 has its middle
      // at 5, so x = 4.9 gives the place before it and x = 5.1 the place after it.
      if (x < col + width / 2.0) return {index, i};
      col += width;
      i += c.units;
    }
    // Right of the last character. On a wrapped row this offset is also the start of the next row.
    return {index, to};
  }

  // Viewport rectangle of a character, or an empty one when it is not shown.
  QRect cellRectOf(const TextPos& pos) {
    if (lines.empty()) return {};
    const qint64 r = rowInLineOf(pos);
    const qint64 row = rowStart[pos.line] + r;
    const qint64 shown = row - top();
    // A row equal to fullRowsVisible() is let through, since it may show in part at the bottom.
    if (shown < 0 || shown > fullRowsVisible()) return {};
    const auto [from, to] = rowSpan(pos.line, r);
    const LineText t = textOf(pos.line);
    int col = 0;
    int width = 1;
    for (qsizetype i = from; i < to;) {
      const auto c = t.at(i);
      width = widthOf(c.code);
      // The width is read before stopping, so the rectangle covers the character at pos. At the
      // end of a line the last width is kept, or 1 if the line is empty.
      if (i >= pos.offset) break;
      col += width;
      i += c.units;
    }
    const int x = kMargin + static_cast<int>(col * columnWidth);
    return QRect(x, kMargin + static_cast<int>(shown) * lineHeight,
                 static_cast<int>(width * columnWidth), lineHeight);
  }

  void scrollToShow(const TextPos& pos) {
    if (lines.empty()) return;
    const qint64 row = rowStart[pos.line] + rowInLineOf(pos);
    const qint64 first = top();
    if (row < first) {
      setTopRow(row);
    } else if (row >= first + fullRowsVisible()) {
      // Makes the row the last full one: row 50 with 20 visible rows puts row 31 at the top.
      setTopRow(row - fullRowsVisible() + 1);
    }
  }

  // --- Painting ------------------------------------------------------------------------
  // What one paint draws, gathered row by row, then drawn with one glyph run per colour.
  enum { kSelected = 1, kPlaceholder = 2 };
  // A character drawn as text because the font has no glyph for it.
  struct Single {
    QPointF at;
    int kind;
    QString text;
  };
  // glyphs and positions run in parallel: entry n of one belongs to entry n of the other, as paint
  // hands both arrays to a single glyph run.
  struct Batch {
    std::array<std::vector<quint32>, 4> glyphs;  // by kind (kSelected | kPlaceholder)
    std::array<std::vector<QPointF>, 4> positions;
    std::vector<Single> singles;
    std::vector<QRectF> highlights;
    // Clearing the vectors keeps their capacity, so repeated paints seldom allocate.
    void clear() {
      for (auto& g : glyphs) g.clear();
      for (auto& p : positions) p.clear();
      singles.clear();
      highlights.clear();
    }
  } batch;

  void gatherRow(int index, qint64 r, int y) {
    const auto [from, to] = rowSpan(index, r);
    const LineText t = textOf(index);

    // The empty range selects nothing, which is right for lines outside the selection.
    qsizetype selFrom = 0, selTo = 0;
    bool newlineSelected = false;
    if (hasSelection()) {
      const auto [a, b] = selection();
      if (a.line <= index && index <= b.line) {
        selFrom = index == a.line ? a.offset : 0;
        selTo = index == b.line ? b.offset : t.size;
        // When the selection goes on to a later line, the '\n' after this one is part of it.
        newlineSelected = index < b.line;
      }
    }

    const qreal baseline = y + ascent;
    int col = 0;
    int selColFrom = -1, selColTo = -1;
    for (qsizetype i = from; i < to;) {
      const auto c = t.at(i);
      const int width = widthOf(c.code);
      const Glyph glyph = glyphOf(c.code);
      const bool selected = i >= selFrom && i < selTo;
      if (selected) {
        if (selColFrom < 0) selColFrom = col;
        selColTo = col + width;
      }
      const int kind = (selected ? kSelected : 0) | (glyph.nonPrintable ? kPlaceholder : 0);
      const QPointF at(kMargin + col * columnWidth + glyph.dx, baseline);
      if (glyph.index != 0) {
        batch.glyphs[kind].push_back(glyph.index);
        batch.positions[kind].push_back(at);
      } else if (glyph.nonPrintable) {
        batch.singles.push_back({at, kind, QString(placeholder)});
      } else {
        batch.singles.push_back({at, kind, t.slice(i, i + c.units)});
      }
      col += width;
      i += c.units;
    }
    // The selected '\n' is shown as one extra column after the line's last row, which also makes a
    // selected empty line visible.
    if (newlineSelected && r == rowsOf(index) - 1) {
      if (selColFrom < 0) selColFrom = col;
      selColTo = col + 1;
    }
    // The selected part of a row is contiguous, so one rectangle from its first to its last column
    // covers it.
    if (selColFrom >= 0) {
      const qreal x0 = kMargin + selColFrom * columnWidth;
      batch.highlights.emplace_back(x0, y, (selColTo - selColFrom) * columnWidth, lineHeight);
    }
  }

  void paint(const QRect& area) {
    if (lines.empty()) return;
    const qint64 first = top();
    // The clamp takes care of areas that begin within the top margin. Rows here count from the top
    // of the view, not from the start of the text.
    const int firstShown = std::max(0, (area.top() - kMargin) / lineHeight);
    const int lastShown = std::max(0, (area.bottom() - kMargin) / lineHeight);
    qint64 row = first + firstShown;
    if (row >= totalRows()) return;

    batch.clear();
    auto [index, r] = locateRow(row);
    for (int shown = firstShown; shown <= lastShown && row < totalRows(); ++shown, ++row) {
      gatherRow(index, r, kMargin + shown * lineHeight);
      // Stepping from row to row saves a binary search for each. After the last line index is out
      // of range, but the row count ends the loop before it is used.
      if (++r == rowsOf(index)) {
        ++index;
        r = 0;
      }
    }

    QPainter painter(q->viewport());
    const QPalette& palette = q->palette();
    // Highlights come first so that the text is drawn over them.
    for (const QRectF& rect : batch.highlights) {
      painter.fillRect(rect, palette.brush(QPalette::Highlight));
    }
    // Indexed by kind: 0 is plain, 1 selected, 2 a placeholder and 3 both. The order must match
    // the values of kSelected and kPlaceholder.
    const QColor colors[4] = {
        palette.color(QPalette::Text), palette.color(QPalette::HighlightedText),
        palette.color(QPalette::PlaceholderText), palette.color(QPalette::HighlightedText)};
    for (int kind = 0; kind < 4; ++kind) {
      const auto& glyphs = batch.glyphs[kind];
      if (glyphs.empty()) continue;
      QGlyphRun run;
      run.setRawFont(rawFont);
      // The run only points into the batch's arrays without copying them, so they must stay
      // unchanged until it has been drawn.
      run.setRawData(glyphs.data(), batch.positions[kind].data(), static_cast<int>(glyphs.size()));
      painter.setPen(colors[kind]);
      painter.drawGlyphRun(QPointF(), run);
    }
    painter.setFont(q->font());
    painter.setLayoutDirection(Qt::LeftToRight);
    for (const Single& single : batch.singles) {
      painter.setPen(colors[single.kind]);
      painter.drawText(single.at, single.text);
    }
  }

  void dragTo(QPoint point) {
    lastMousePos = point;
    setSelection(anchor, posAt(point));
    const bool outside = point.y() < 0 || point.y() >= q->viewport()->height();
    // A mouse held still outside the view sends no move events, so the timer keeps scrolling in
    // their place. It is not restarted while active, or steady movement would keep putting off its
    // next tick.
    if (outside && !autoScroll.isActive()) {
      autoScroll.start(kAutoScrollMs, q);
    } else if (!outside) {
      autoScroll.stop();
    }
  }
};

// ---------------------------------------------------------------------------------------
// Accessibility: the text as a read-only multi-line text field.

class MemoViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit MemoViewAccessible(MemoView* view)
      : QAccessibleWidget(view, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast matters: with two base classes the text interface lies at its own address, and the
    // caller gets only an untyped pointer to interpret.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return view()->text();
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
    if (selectionIndex != 0 || !impl().hasSelection()) return;
    const auto [from, to] = impl().selection();
    *startOffset = clampInt(impl().globalOffset(from));
    *endOffset = clampInt(impl().globalOffset(to));
  }
  int selectionCount() const override { return impl().hasSelection() ? 1 : 0; }
  // The view has at most one selection, so adding one replaces it.
  void addSelection(int startOffset, int endOffset) override {
    setSelection(0, startOffset, endOffset);
  }
  void removeSelection(int selectionIndex) override {
    // Collapses the selection onto the cursor, which therefore does not move.
    if (selectionIndex == 0) impl().setSelection(impl().cursor, impl().cursor);
  }
  void setSelection(int selectionIndex, int startOffset, int endOffset) override {
    if (selectionIndex != 0) return;
    // The start becomes the anchor and the end the cursor. Offsets outside the text are clamped by
    // posAtGlobal.
    impl().setSelection(impl().posAtGlobal(startOffset), impl().posAtGlobal(endOffset));
  }
  int cursorPosition() const override { return clampInt(impl().globalOffset(impl().cursor)); }
  void setCursorPosition(int position) override {
    const TextPos pos = impl().posAtGlobal(position);
    impl().setSelection(pos, pos);
  }
  QString text(int startOffset, int endOffset) const override {
    return impl().textBetween(impl().posAtGlobal(startOffset), impl().posAtGlobal(endOffset));
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                           int* endOffset) const override {
    const auto [start, end] = rangeAt(offset, type);
    if (start <= 0 || type == QAccessible::NoBoundary) return none(startOffset, endOffset);
    // Pieces adjoin, so the character just before this piece belongs to the previous one.
    return result(rangeAt(start - 1, type), startOffset, endOffset);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                          int* endOffset) const override {
    const auto [start, end] = rangeAt(offset, type);
    if (end >= characterCount() || type == QAccessible::NoBoundary) {
      return none(startOffset, endOffset);
    }
    // The end is exclusive, which makes it the first offset of the next piece.
    return result(rangeAt(end, type), startOffset, endOffset);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                       int* endOffset) const override {
    return result(rangeAt(offset, type), startOffset, endOffset);
  }
  int characterCount() const override { return clampInt(impl().characterCount()); }
  QRect characterRect(int offset) const override {
    const QRect cell = impl().cellRectOf(impl().posAtGlobal(offset));
    // A character scrolled out of view has no rectangle; the others are turned into screen
    // coordinates.
    if (cell.isEmpty()) return {};
    return QRect(view()->viewport()->mapToGlobal(cell.topLeft()), cell.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint local = view()->viewport()->mapFromGlobal(point);
    // posAt would return the nearest place even for a point outside, so such points are turned
    // away first.
    if (!view()->viewport()->rect().contains(local)) return -1;
    return clampInt(impl().globalOffset(impl().posAt(local)));
  }
  void scrollToSubstring(int startIndex, int /*endIndex*/) override {
    impl().scrollToShow(impl().posAtGlobal(startIndex));
  }
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = std::max(0, std::min(offset, characterCount()));
    *endOffset = characterCount();
    // There are no attributes, so a single run reaches from the offset to the end of the text.
    return {};
  }

 private:
  MemoView* view() const { return static_cast<MemoView*>(widget()); }
  MemoView::Impl& impl() const { return *view()->d; }
  // The accessibility interface counts in int, while the view counts in 64 bits; larger offsets
  // stop at INT_MAX.
  static int clampInt(qint64 v) { return static_cast<int>(std::clamp<qint64>(v, 0, INT_MAX)); }

  static QString none(int* startOffset, int* endOffset) {
    *startOffset = *endOffset = -1;
    return {};
  }
  QString result(std::pair<int, int> range, int* startOffset, int* endOffset) const {
    *startOffset = range.first;
    *endOffset = range.second;
    return text(range.first, range.second);
  }

  // The piece of text of the given kind that contains an offset.
  std::pair<int, int> rangeAt(int offset, QAccessible::TextBoundaryType type) const {
    const MemoView::Impl& d = impl();
    const int count = characterCount();
    offset = std::clamp(offset, 0, count);
    if (type == QAccessible::NoBoundary || d.lines.empty()) return {0, count};
    const TextPos pos = d.posAtGlobal(offset);
    const auto& rec = d.lines[pos.line];
    const int lineStart = clampInt(rec.textStart);
    const bool lastLine = pos.line + 1 == static_cast<int>(d.lines.size());
    switch (type) {
      case QAccessible::LineBoundary:
      case QAccessible::ParagraphBoundary:
        // A line here is a whole stored line, not a wrapped row, and includes its '\n' so that
        // ranges adjoin. Lines of 3 and 2 characters give {0, 4} and {4, 6}.
        return {lineStart, clampInt(rec.textStart + rec.length + (lastLine ? 0 : 1))};
      case QAccessible::WordBoundary:
      case QAccessible::SentenceBoundary: {
        // The '\n' is a piece of its own, since the finder below sees only the line's text. At the
        // very end of the text the range is empty.
        if (pos.offset >= rec.length) return {offset, std::min(offset + 1, count)};
        const QString lineText = d.textOf(pos.line).slice(0, rec.length);
        QTextBoundaryFinder finder(type == QAccessible::WordBoundary
                                       ? QTextBoundaryFinder::Word
                                       : QTextBoundaryFinder::Sentence,
                                   lineText);
        finder.setPosition(pos.offset);
        const qsizetype from = finder.isAtBoundary() ? pos.offset : finder.toPreviousBoundary();
        // toPreviousBoundary may have moved the finder, so it is put back before searching
        // forwards.
        finder.setPosition(pos.offset);
        qsizetype to = finder.toNextBoundary();
        if (to < 0) to = rec.length;
        return {lineStart + static_cast<int>(std::max<qsizetype>(from, 0)),
                lineStart + static_cast<int>(to)};
      }
      case QAccessible::CharBoundary:
      default:
        return {offset, std::min(offset + 1, count)};
    }
  }
};

namespace {

QAccessibleInterface* memoViewAccessibleFactory(const QString& key, QObject* object) {
  if (key != QLatin1StringView("MemoView")) return nullptr;
  if (auto* view = qobject_cast<MemoView*>(object)) return new MemoViewAccessible(view);
  return nullptr;
}

QFont memoFont() {
  QFont font(QStringLiteral("NanumGothicCoding"));
  // Qt would silently substitute another font, perhaps a proportional one, so the system's
  // fixed-width font is used when the family is not there. The settings below come afterwards so
  // that they apply to either font.
  if (!QFontInfo(font).exactMatch()) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(12);
  font.setKerning(false);
  font.setFixedPitch(true);
  return font;
}

}  // namespace

// ---------------------------------------------------------------------------------------

MemoView::MemoView(QWidget* parent) : QAbstractScrollArea(parent), d(new Impl(this)) {
  // The static makes the installation happen once per process, however many views are created.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(memoViewAccessibleFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);

  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  verticalScrollBar()->setSingleStep(1);
  // Scrolling to the end turns following on and scrolling away turns it off. syncRange blocks this
  // signal and sets the flag itself.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int value) { d->following = value >= verticalScrollBar()->maximum(); });
  setFont(memoFont());
  d->updateMetrics();
  // Wraps again even if the column count happens to equal the initial 1.
  d->relayOut(true);
}

MemoView::~MemoView() = default;

void MemoView::appendLine(const QString& line) {
  d->append(line);
  if (QAccessible::isActive()) {
    // Every line but the first brings the '\n' before it: adding "de" after "abc" is reported as
    // "\nde" inserted at offset 3.
    const bool first = d->lines.size() == 1;
    QAccessibleTextInsertEvent event(this,
                                     static_cast<int>(d->lines.back().textStart - (first ? 0 : 1)),
                                     first ? line : QLatin1Char('\n') + line);
    QAccessible::updateAccessibility(&event);
  }
}

void MemoView::clear() {
  QString removed;
  // The event needs the old text, which is gone after d->clear(). The copy can be large, so it is
  // made only when an accessibility client is active.
  if (QAccessible::isActive()) removed = text();
  d->clear();
  if (!removed.isEmpty()) {
    QAccessibleTextRemoveEvent event(this, 0, removed);
    QAccessible::updateAccessibility(&event);
  }
}

int MemoView::lineCount() const {
  return static_cast<int>(d->lines.size());
}

QString MemoView::line(int index) const {
  if (index < 0 || index >= lineCount()) return {};
  const auto& rec = d->lines[index];
  return d->textOf(rec).slice(0, rec.length);
}

QString MemoView::text() const {
  return d->textBetween({}, d->endPos());
}

QString MemoView::selectedText() const {
  const auto [from, to] = d->selection();
  return d->textBetween(from, to);
}

void MemoView::selectAll() {
  d->setSelection({}, d->endPos());
}

void MemoView::copy() const {
  // Without a selection the clipboard keeps what it has.
  if (!d->hasSelection()) return;
  QGuiApplication::clipboard()->setText(selectedText());
}

int MemoView::columns() const {
  return d->cols;
}

int MemoView::wrappedRowCount() const {
  return static_cast<int>(std::min<qint64>(d->totalRows(), INT_MAX));
}

int MemoView::firstVisibleRow() const {
  return static_cast<int>(d->top());
}

int MemoView::visibleRowCount() const {
  return d->fullRowsVisible();
}

QString MemoView::rowText(int row) const {
  if (row < 0 || row >= d->totalRows()) return {};
  const auto [index, r] = d->locateRow(row);
  const auto [from, to] = d->rowSpan(index, r);
  return d->textOf(index).slice(from, to);
}

QPoint MemoView::cellPosition(int row, int column) const {
  // In viewport coordinates: rows count from the start of the text, so a row above the view gets a
  // negative y.
  return QPoint(kMargin + static_cast<int>(column * d->columnWidth),
                kMargin + (row - firstVisibleRow()) * d->lineHeight);
}

QSize MemoView::sizeForGrid(int columns, int rows) const {
  const int frame = 2 * frameWidth();
  // Rounded up so that computeColumns gets the same count back: 81 columns of 6.5 pixels need
  // 526.5, and with 526 only 80 would fit.
  const int width = 2 * kMargin + static_cast<int>(std::ceil(columns * d->columnWidth));
  return QSize(width + frame, kMargin + rows * d->lineHeight + frame);
}

bool MemoView::event(QEvent* event) {
  // Accepting this event makes Qt deliver the key to this view as a normal key press instead of
  // triggering a shortcut of the window with the same keys.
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
    // The metrics come first, since relayOut derives the column count from the new column width.
    d->updateMetrics();
    d->relayOut(true);
  }
  QAbstractScrollArea::changeEvent(event);
}

void MemoView::paintEvent(QPaintEvent* event) {
  // Restarted by every paint, whatever caused it, so repaintForAppend measures from the last one.
  d->sincePaint.start();
  d->paint(event->rect());
}

void MemoView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Lines are wrapped again only if the column count changed; a change of height alone updates
  // just the scroll range.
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
    // One past the last row; setTopRow clamps it to the end, where the view follows new lines
    // again.
    d->setTopRow(d->totalRows());
  } else {
    QAbstractScrollArea::keyPressEvent(event);
  }
}

void MemoView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const TextPos pos = d->posAt(event->position().toPoint());
  const bool extend = event->modifiers() & Qt::ShiftModifier;
  // With Shift the old anchor stays, so the click extends the existing selection.
  d->setSelection(extend ? d->anchor : pos, pos);
  d->selecting = true;
  d->lastMousePos = event->position().toPoint();
}

void MemoView::mouseMoveEvent(QMouseEvent* event) {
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
  d->setSelection({pos.line, 0}, {pos.line, d->lines[pos.line].length});
  // Keeps the whole line selected: with selecting off, moving the mouse or releasing the button
  // does not pull the cursor to the pointer.
  d->selecting = false;
}

void MemoView::contextMenuEvent(QContextMenuEvent* event) {
  // popup() returns at once, so the menu must outlive this method; it deletes itself when closed.
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copyAction = menu->addAction(tr("&Copy"), this, &MemoView::copy);
  copyAction->setShortcut(QKeySequence::Copy);
  copyAction->setEnabled(d->hasSelection());
  QAction* selectAllAction = menu->addAction(tr("Select &All"), this, &MemoView::selectAll);
  selectAllAction->setShortcut(QKeySequence::SelectAll);
  selectAllAction->setEnabled(!d->lines.empty());
  menu->popup(event->globalPos());
}

void MemoView::wheelEvent(QWheelEvent* event) {
  // Fine-grained devices send less than a full step at a time, so the rest is carried over: three
  // deltas of 50 make 150, which is one step of 120 with 30 left. A positive delta scrolls up,
  // hence the minus sign below.
  d->wheelRemainder += event->angleDelta().y();
  const int notches = d->wheelRemainder / QWheelEvent::DefaultDeltasPerStep;
  d->wheelRemainder -= notches * QWheelEvent::DefaultDeltasPerStep;
  if (notches != 0) d->scrollBy(-qint64{notches} * QApplication::wheelScrollLines());
  event->accept();
}

void MemoView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == d->appendRepaint.timerId()) {
    // A QBasicTimer repeats until stopped, and one repaint is enough. Once it is inactive,
    // repaintForAppend may start it again.
    d->appendRepaint.stop();
    viewport()->update();
    return;
  }
  if (event->timerId() != d->autoScroll.timerId()) return QAbstractScrollArea::timerEvent(event);
  const QPoint p = d->lastMousePos;
  const int height = viewport()->height();
  // Pixels outside the view, negative above it. Below, counting starts at 1: in a view 300 pixels
  // high, y = 300 gives 1.
  const int distance = p.y() < 0 ? p.y() : p.y() >= height ? p.y() - height + 1 : 0;
  if (distance == 0 || !d->selecting) {
    d->autoScroll.stop();
    return;
  }
  // The further out the mouse, the faster the scrolling: 40 pixels below with 12-pixel rows moves
  // 3 rows per tick, and the least is 1.
  const int step = std::max(1, std::abs(distance) / d->lineHeight);
  d->scrollBy(distance < 0 ? -step : step);
  // The same point now lies over other text, so the selection grows although the mouse has not
  // moved.
  d->setSelection(d->anchor, d->posAt(p));
}

void MemoView::scrollContentsBy(int /*dx*/, int /*dy*/) {
  // The scroll bar counts in rows, so the deltas are not pixels to shift by; the whole viewport is
  // repainted.
  viewport()->update();
}
