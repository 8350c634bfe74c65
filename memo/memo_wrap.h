#pragma once
// The memo's wrap arithmetic on its fixed character grid, as plain functions: how many
// columns a character takes, how many rows a line takes at a given number of columns, and
// where each row of a line starts. No blank is needed to break a line, so a line of millions
// of characters costs arithmetic (one byte a character) or one pass over it (wide text), never
// text layout.
#include <QtGlobal>
#include <string>
#include <vector>

#include "platform/byte_text.h"  // kHexDigits

class QString;

// Read access to a stored line: one byte a character (Latin-1), UTF-16, or a received block's
// bytes shown as two hex digits each. A Latin-1 or hex line may start with a prefix of one
// byte a character (the time and terminal before a block).
struct LineText {
  const char* latin1 = nullptr;
  const char16_t* utf16 = nullptr;
  const unsigned char* hex = nullptr;
  const char* prefix = nullptr;
  qsizetype prefixSize = 0;
  qsizetype size = 0;  // characters (UTF-16 units), the prefix's included

  // One column and one unit a character, whatever the characters: Latin-1 and hex lines.
  bool oneByte() const { return utf16 == nullptr; }

  struct Char {
    char32_t code;
    int units;  // UTF-16 units taken: 2 for a surrogate pair
  };
  Char at(qsizetype i) const {
    if (i < prefixSize) return {static_cast<unsigned char>(prefix[i]), 1};
    if (latin1) return {static_cast<unsigned char>(latin1[i - prefixSize]), 1};
    if (hex) {
      const qsizetype j = i - prefixSize;
      const unsigned byte = hex[j >> 1];
      return {static_cast<unsigned char>(kHexDigits[j & 1 ? byte & 15 : byte >> 4]), 1};
    }
    const char16_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      return {0x10000 + ((char32_t{c} - 0xD800) << 10) + (utf16[i + 1] - 0xDC00), 2};
    }
    return {c, 1};
  }
  // Appends the characters [from, to) to out.
  void appendTo(QString& out, qsizetype from, qsizetype to) const;
  QString slice(qsizetype from, qsizetype to) const;
};

// East Asian wide characters take two columns of the grid, every other character one.
inline bool IsWide(char32_t c) {
  if (c < 0x1100) return false;
  return (c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}
inline int ColumnsOf(char32_t c) {
  return IsWide(c) ? 2 : 1;
}

// True when every character of the line takes one column and one UTF-16 unit (Latin-1 lines
// always): its rows then follow from its length alone.
bool IsSimple(const LineText& text);

// Rows a line takes at `columns` characters a row; an empty line takes one.
inline qint64 SimpleRows(qint64 length, int columns) {
  return length == 0 ? 1 : (length + columns - 1) / columns;
}

// The offset at which each row of a line starts (the first is 0). A wide character that does
// not fit at the end of a row moves whole to the next one.
std::vector<quint32> RowStarts(const LineText& text, int columns);

// Rows of a line: SimpleRows for a simple line, else one pass over it.
qint64 RowsOf(const LineText& text, bool simple, int columns);
