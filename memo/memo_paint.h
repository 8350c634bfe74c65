#pragma once
// Painting the memo: glyphs placed straight on the character grid from the font, without text
// layout, one glyph run per font and colour. A character the font lacks is looked up once the
// way text would find it (in another font) and from then on drawn as a glyph of that font; one
// that text shows with more than one glyph is drawn on its own as text. A character with no
// visible glyph of its own is shown as a placeholder, so that every character still takes its
// column.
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
    quint32 index = 0;  // in fonts_[font]; 0 when drawn on its own as text
    float dx = 0;       // centres the glyph in its cells
    float dy = 0;       // from the baseline (a fallback font's glyph)
    quint8 font = 0;    // 0 the memo's font, else a fallback found for a character it lacks
    bool known = false;
    bool nonPrintable = false;
  };
  Glyph glyphOf(char32_t c);
  Glyph lookUpGlyph(char32_t c);
  // The glyph text layout would draw for a character the memo's font lacks: its font (added to
  // fonts_) and index; false when it takes other than one glyph.
  bool lookUpFallback(const QString& text, Glyph& glyph);
  void gatherRow(const MemoLines& lines, qint64 line, qint64 r, int y, TextPos selFrom,
                 TextPos selTo);

  QFont font_;
  qreal columnWidth_ = 6;
  int lineHeight_ = 12;
  int ascent_ = 10;
  // The memo's font first, then the fallback fonts found so far (at most kFonts in all).
  static constexpr std::size_t kFonts = 16;
  std::vector<QRawFont> fonts_;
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
  // By font, then by kind (kSelected | kPlaceholder).
  std::array<std::array<std::vector<quint32>, 4>, kFonts> glyphs_;
  std::array<std::array<std::vector<QPointF>, 4>, kFonts> positions_;
  std::vector<Single> singles_;
  std::vector<QRectF> highlights_;
};
