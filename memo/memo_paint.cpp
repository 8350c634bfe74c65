/*
 * Turns rows of text into glyph indexes and positions, then hands them to QPainter in batches.
 * setFont must run before the first paint that shows text, because lookups read the first entry of
 * fonts_. For each row that meets the painted area, gatherRow sorts the characters into buffers by
 * font and colour kind. It asks glyphOf, which caches what lookUpGlyph and lookUpFallback find.
 * The buffers are members, cleared at the start of a paint and drawn at its end.
 */
#include "memo/memo_paint.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPalette>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace {

// Characters with no visible glyph of their own.
bool isNonPrintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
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

}  // namespace

void MemoPainter::setFont(const QFont& font) {
  font_ = font;
  const QFontMetricsF metrics(font);
  columnWidth_ = metrics.horizontalAdvance(QLatin1Char('0'));
  if (columnWidth_ <= 0) columnWidth_ = 1;
  const QFontMetrics whole(font);
  lineHeight_ = std::max(1, whole.lineSpacing());
  ascent_ = whole.ascent();
  fonts_.assign(1, QRawFont::fromFont(font));
  // Cached entries hold indexes and offsets of the previous font, and glyphOf below would return
  // them for the candidates.
  for (auto& page : glyphPages_) page.reset();
  placeholder_ = QLatin1Char('.');
  for (const char16_t candidate : {u'\u00B7', u'\u2219', u'\u22C5'}) {
    const Glyph glyph = glyphOf(candidate);
    // A candidate found only in a fallback font has a non-zero index too, so the font number is
    // checked as well.
    if (glyph.index != 0 && glyph.font == 0) {  // in the memo's own font
      placeholder_ = QChar(candidate);
      break;
    }
  }
  for (auto& page : glyphPages_) page.reset();  // placed with the chosen placeholder
}

MemoPainter::Glyph MemoPainter::glyphOf(char32_t c) {
  // Characters past the BMP have no cache page and are looked up each time they are drawn.
  if (c > 0xFFFF) return lookUpGlyph(c);
  auto& page = glyphPages_[c >> 8];
  if (!page) page = std::make_unique<GlyphPage>();
  Glyph& glyph = (*page)[c & 0xFF];
  if (!glyph.known) glyph = lookUpGlyph(c);
  return glyph;
}

MemoPainter::Glyph MemoPainter::lookUpGlyph(char32_t c) {
  Glyph glyph;
  glyph.known = true;
  glyph.nonPrintable = isNonPrintable(c);
  const char32_t shown = glyph.nonPrintable ? placeholder_.unicode() : c;
  const QString text = QString::fromUcs4(&shown, 1);
  const QRawFont& own = fonts_.front();
  qreal advance = 0;
  int count = 1;
  // A character past the BMP takes two UTF-16 units, so it goes to the fallback branch even if the
  // memo's font has it.
  if (own.isValid() && text.size() == 1 &&
      own.glyphIndexesForChars(text.constData(), 1, &glyph.index, &count) && count == 1 &&
      glyph.index != 0) {
    QPointF glyphAdvance;
    own.advancesForGlyphIndexes(&glyph.index, &glyphAdvance, 1);
    advance = glyphAdvance.x();
  } else {
    // The failed lookup may have left a value here. Index 0 makes gatherRow draw the character as
    // text, which is also how a placeholder missing from the font is shown.
    glyph.index = 0;
    advance = QFontMetricsF(font_).horizontalAdvance(text);
    if (!glyph.nonPrintable && !lookUpFallback(text, glyph)) glyph.index = 0;
  }
  // Adds to the offset a fallback may have set. A two-column character with 6-pixel columns and an
  // advance of 10 moves right by (12 - 10) / 2 = 1 pixel.
  glyph.dx += static_cast<float>(std::round((ColumnsOf(c) * columnWidth_ - advance) / 2));
  return glyph;
}

bool MemoPainter::lookUpFallback(const QString& text, Glyph& glyph) {
  QTextLayout layout(text, font_);
  layout.setCacheEnabled(false);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return false;
  const QList<QGlyphRun> runs = layout.glyphRuns();
  if (runs.size() != 1 || runs.front().glyphIndexes().size() != 1) return false;
  const QGlyphRun& run = runs.front();
  const quint32 index = run.glyphIndexes().front();
  if (index == 0) return false;
  const QRawFont font = run.rawFont();
  auto it = std::find(fonts_.begin(), fonts_.end(), font);
  if (it == fonts_.end()) {
    // glyphs_ and positions_ have kFonts slots, so a font beyond that could not be indexed. Its
    // characters are drawn as text instead.
    if (fonts_.size() == kFonts) return false;
    it = fonts_.insert(fonts_.end(), font);
  }
  // Where text would put the glyph, from the start of its baseline.
  const QPointF at = run.positions().front();
  glyph.index = index;
  glyph.font = static_cast<quint8>(it - fonts_.begin());
  glyph.dx = static_cast<float>(at.x());
  // The layout measures y from the top of the line, while gatherRow adds dy to the baseline, so
  // the ascent is taken off.
  glyph.dy = static_cast<float>(at.y() - line.ascent());
  return true;
}

void MemoPainter::gatherRow(const MemoLines& lines, qint64 line, qint64 r, int y, TextPos selFrom,
                            TextPos selTo) {
  const auto [from, to] = lines.rowSpan(line, r);
  const LineText t = lines.text(line);

  qsizetype selectFrom = 0, selectTo = 0;
  bool newlineSelected = false;
  // For a line strictly inside the selection both tests below fail and the range becomes the whole
  // line, 0 to t.size.
  if (selFrom < selTo && selFrom.line <= line && line <= selTo.line) {
    selectFrom = line == selFrom.line ? selFrom.offset : 0;
    selectTo = line == selTo.line ? selTo.offset : t.size;
    newlineSelected = line < selTo.line;
  }

  const qreal baseline = y + ascent_;
  int col = 0;
  // The selection is one continuous range, so the first and last selected columns of a row are
  // enough for a single rectangle.
  int selColFrom = -1, selColTo = -1;
  for (qsizetype i = from; i < to;) {
    const auto c = t.at(i);
    const int width = ColumnsOf(c.code);
    const Glyph glyph = glyphOf(c.code);
    const bool selected = i >= selectFrom && i < selectTo;
    if (selected) {
      if (selColFrom < 0) selColFrom = col;
      selColTo = col + width;
    }
    // The two bits give 0 to 3, the index into the colour table in paint. A selected placeholder
    // is 3 and takes the highlighted text colour.
    const int kind = (selected ? kSelected : 0) | (glyph.nonPrintable ? kPlaceholder : 0);
    const QPointF at(kMemoMargin + col * columnWidth_ + glyph.dx, baseline + glyph.dy);
    if (glyph.index != 0) {
      glyphs_[glyph.font][kind].push_back(glyph.index);
      positions_[glyph.font][kind].push_back(at);
    } else if (glyph.nonPrintable) {
      singles_.push_back({at, kind, QString(placeholder_)});
    } else {
      singles_.push_back({at, kind, t.slice(i, i + c.units)});
    }
    col += width;
    i += c.units;
  }
  // A selected line break shows as one extra column after the line's last row. A fully selected
  // two-column line is highlighted over three columns, and an empty one over one.
  if (newlineSelected && r == lines.rowsOf(line) - 1) {
    if (selColFrom < 0) selColFrom = col;
    selColTo = col + 1;
  }
  if (selColFrom >= 0) {
    const qreal x0 = kMemoMargin + selColFrom * columnWidth_;
    highlights_.emplace_back(x0, y, (selColTo - selColFrom) * columnWidth_, lineHeight_);
  }
}

void MemoPainter::paint(QPainter& painter, const QPalette& palette, const MemoLines& lines,
                        qint64 topRow, const QRect& area, TextPos selFrom, TextPos selTo) {
  if (lines.empty()) return;
  // With 12-pixel rows, an area starting at y = 27 begins at row (27 - 3) / 12 = 2. Rows above it
  // are skipped.
  const int firstShown = std::max(0, (area.top() - kMemoMargin) / lineHeight_);
  const int lastShown = std::max(0, (area.bottom() - kMemoMargin) / lineHeight_);
  qint64 row = topRow + firstShown;
  if (row >= lines.rowCount()) return;

  // Clearing keeps the vectors' memory, so later paints rarely need to allocate.
  for (auto& byKind : glyphs_) {
    for (auto& g : byKind) g.clear();
  }
  for (auto& byKind : positions_) {
    for (auto& p : byKind) p.clear();
  }
  singles_.clear();
  highlights_.clear();
  auto [line, r] = lines.locateRow(row);
  qint64 rowsOfLine = lines.rowsOf(line);
  for (int shown = firstShown; shown <= lastShown && row < lines.rowCount(); ++shown, ++row) {
    gatherRow(lines, line, r, kMemoMargin + shown * lineHeight_, selFrom, selTo);
    // locateRow is asked once, for the first row. From there the line and the row within it are
    // stepped along together.
    if (++r == rowsOfLine) {
      ++line;
      r = 0;
      rowsOfLine = lines.rowsOf(line);
    }
  }

  // Backgrounds go first, or they would cover the glyphs.
  for (const QRectF& rect : highlights_) painter.fillRect(rect, palette.brush(QPalette::Highlight));
  const QColor colors[4] = {palette.color(QPalette::Text), palette.color(QPalette::HighlightedText),
                            palette.color(QPalette::PlaceholderText),
                            palette.color(QPalette::HighlightedText)};
  for (std::size_t font = 0; font < fonts_.size(); ++font) {
    for (int kind = 0; kind < 4; ++kind) {
      const auto& glyphs = glyphs_[font][kind];
      if (glyphs.empty()) continue;
      QGlyphRun run;
      run.setRawFont(fonts_[font]);
      // setRawData does not copy: the glyph and position vectors must stay unchanged until the run
      // has been drawn.
      run.setRawData(glyphs.data(), positions_[font][kind].data(), static_cast<int>(glyphs.size()));
      painter.setPen(colors[kind]);
      painter.drawGlyphRun(QPointF(), run);
    }
  }
  painter.setFont(font_);
  painter.setLayoutDirection(Qt::LeftToRight);
  for (const Single& single : singles_) {
    painter.setPen(colors[single.kind]);
    painter.drawText(single.at, single.text);
  }
}
