/*
 * Turns stored lines into text and row counts for a fixed grid. One-byte lines get their rows by
 * arithmetic; UTF-16 lines go through WalkRows, which both RowStarts and RowsOf use, so offsets
 * and counts agree. The column count must be at least 1.
 */
#include "memo/memo_wrap.h"

#include <QChar>
#include <QString>
#include <algorithm>
#include <array>

void LineText::appendTo(QString& out, qsizetype from, qsizetype to) const {
  if (to <= from) return;
  if (from < prefixSize) {
    const qsizetype end = std::min(to, prefixSize);
    out.append(QLatin1StringView(prefix + from, end - from));
    from = end;
    if (from == to) return;
  }
  // Offsets past the prefix are rebased to the body, which starts at its own 0.
  const qsizetype a = from - prefixSize, b = to - prefixSize;
  if (latin1) {
    out.append(QLatin1StringView(latin1 + a, b - a));
  } else if (hex) {
    const qsizetype at = out.size();
    out.resize(at + (b - a));
    char16_t* p = reinterpret_cast<char16_t*>(out.data()) + at;
    qsizetype j = a;
    // A range may begin or end in the middle of a byte: for bytes 7F 80, [1, 3) gives the low
    // digit F here, no whole pair, then the high digit 8 below.
    if (j & 1) *p++ = static_cast<char16_t>(kHexDigits[hex[j++ >> 1] & 15]);
    for (; j + 1 < b; j += 2) {
      const unsigned byte = hex[j >> 1];
      *p++ = static_cast<char16_t>(kHexDigits[byte >> 4]);
      *p++ = static_cast<char16_t>(kHexDigits[byte & 15]);
    }
    if (j < b) *p = static_cast<char16_t>(kHexDigits[hex[j >> 1] >> 4]);
  } else {
    out.append(QStringView(utf16 + a, b - a));
  }
}

QString LineText::slice(qsizetype from, qsizetype to) const {
  QString out;
  appendTo(out, from, to);
  return out;
}

bool IsSimple(const LineText& text) {
  if (text.oneByte()) return true;
  for (qsizetype i = 0; i < text.size; ++i) {
    const char16_t c = text.utf16[i];
    // Nothing below 0x1100 is wide or a surrogate, so most text skips the range tests. Even an
    // unpaired surrogate makes the line not simple.
    if (c >= 0x1100 && (QChar::isSurrogate(c) || IsWide(c))) return false;
  }
  return true;
}

namespace {

// One bit per BMP character: set when it takes two columns. Walking a line of Korean text
// mixed with anything else is then a table lookup a character, not a chain of range tests.
class WideBits {
 public:
  static const WideBits& Get() {
    static const WideBits bits;
    return bits;
  }
  int columns(char16_t c) const { return 1 + ((bits_[c >> 6] >> (c & 63)) & 1); }

 private:
  WideBits() {
    // 1024 words of 64 bits cover the BMP: U+AC00 is bit 0 of word 688.
    for (char32_t c = 0; c < 0x10000; ++c) {
      if (IsWide(c)) bits_[c >> 6] |= quint64{1} << (c & 63);
    }
  }
  std::array<quint64, 1024> bits_{};
};

// Walks a UTF-16 line, calling rowStart(offset) where each row after the first starts.
template <class RowStart>
void WalkRows(const LineText& text, int columns, RowStart&& rowStart) {
  const WideBits& wide = WideBits::Get();
  const char16_t* p = text.utf16;
  int col = 0;
  for (qsizetype i = 0; i < text.size;) {
    int width;
    int units = 1;
    const char16_t c = p[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size) {
      const auto ch = text.at(i);
      width = ColumnsOf(ch.code);
      units = ch.units;
    } else {
      width = wide.columns(c);
    }
    // With 5 columns, three wide characters start a second row at offset 2, leaving one column
    // blank. Without col > 0, a wide character in a one-column grid would start an extra, empty
    // row.
    if (col + width > columns && col > 0) {
      rowStart(i);
      col = 0;
    }
    col += width;
    i += units;
  }
}

}  // namespace

std::vector<quint32> RowStarts(const LineText& text, int columns) {
  std::vector<quint32> starts{0};
  if (text.oneByte()) {
    // 160 characters at 80 columns give 0 and 80, with no start at 160, matching SimpleRows.
    for (qsizetype from = columns; from < text.size; from += columns) {
      starts.push_back(static_cast<quint32>(from));
    }
    return starts;
  }
  WalkRows(text, columns, [&](qsizetype i) { starts.push_back(static_cast<quint32>(i)); });
  return starts;
}

qint64 RowsOf(const LineText& text, bool simple, int columns) {
  if (simple || text.oneByte()) return SimpleRows(text.size, columns);
  qint64 rows = 1;
  WalkRows(text, columns, [&](qsizetype) { ++rows; });
  return rows;
}
