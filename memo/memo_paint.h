#pragma once
// Painting the memo: glyphs placed straight on the character grid from the font, without text
// layout, one glyph run per colour. A character the font lacks is drawn on its own as text
// (which finds it in another font); a character with no visible glyph of its own is shown as
// a placeholder, so that every character still takes its column.
#include <QFont>
#include <QPointF>
#include <QRawFont>
#include <QRectF>
#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "memo/memo_lines.h"

class QPainter;
class QPalette;
class QRect;

// Blank space around the text, in pixels.
inline constexpr int kMemoMargin = 3;

class MemoPainter {
 public:
  // Takes the font's grid: the width of '0' a column, its line spacing a row.
  void setFont(const QFont& font);
  qreal columnWidth() const { return columnWidth_; }
  int lineHeight() const { return lineHeight_; }

  // Paints the rows of `lines` that fall into `area` (viewport coordinates), with `topRow` at
  // the top; the characters in [selFrom, selTo) highlighted.
  void paint(QPainter& painter, const QPalette& palette, const MemoLines& lines, qint64 topRow,
             const QRect& area, TextPos selFrom, TextPos selTo);

 private:
  struct Glyph {
    quint32 index = 0;  // in rawFont_; 0 when the font lacks the character
    float dx = 0;       // centres the glyph in its cells
    bool known = false;
    bool nonPrintable = false;
  };
  Glyph glyphOf(char32_t c);
  Glyph lookUpGlyph(char32_t c) const;
  void gatherRow(const MemoLines& lines, qint64 line, qint64 r, int y, TextPos selFrom,
                 TextPos selTo);

  QFont font_;
  qreal columnWidth_ = 6;
  int lineHeight_ = 12;
  int ascent_ = 10;
  QRawFont rawFont_;
  QChar placeholder_ = QLatin1Char('.');
  // Per BMP character, in pages of 256 filled on first use.
  using GlyphPage = std::array<Glyph, 256>;
  std::array<std::unique_ptr<GlyphPage>, 256> glyphPages_;

  // What one paint draws, gathered row by row, then drawn with one glyph run per colour.
  enum { kSelected = 1, kPlaceholder = 2 };
  struct Single {
    QPointF at;
    int kind;
    QString text;
  };
  std::array<std::vector<quint32>, 4> glyphs_;  // by kind (kSelected | kPlaceholder)
  std::array<std::vector<QPointF>, 4> positions_;
  std::vector<Single> singles_;
  std::vector<QRectF> highlights_;
};
