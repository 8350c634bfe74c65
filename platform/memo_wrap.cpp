#include "platform/memo_wrap.h"

#include <QChar>
#include <QString>

LineText::Char LineText::at(qsizetype i) const {
  if (latin1) return {static_cast<uchar>(latin1[i]), 1};
  const char16_t c = utf16[i];
  if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(utf16[i + 1])) {
    return {QChar::surrogateToUcs4(c, utf16[i + 1]), 2};
  }
  return {c, 1};
}

void LineText::appendTo(QString& out, qsizetype from, qsizetype to) const {
  if (to <= from) return;
  if (latin1) {
    out.append(QLatin1StringView(latin1 + from, to - from));
  } else {
    out.append(QStringView(utf16 + from, to - from));
  }
}

QString LineText::slice(qsizetype from, qsizetype to) const {
  QString out;
  appendTo(out, from, to);
  return out;
}

bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

bool IsSimple(const LineText& text) {
  if (text.latin1) return true;
  for (qsizetype i = 0; i < text.size; ++i) {
    const char16_t c = text.utf16[i];
    if (c >= 0x1100 && (QChar::isSurrogate(c) || IsWide(c))) return false;
  }
  return true;
}

std::vector<quint32> RowStarts(const LineText& text, int columns) {
  std::vector<quint32> starts{0};
  int col = 0;
  for (qsizetype i = 0; i < text.size;) {
    const auto c = text.at(i);
    const int width = ColumnsOf(c.code);
    if (col > 0 && col + width > columns) {
      starts.push_back(static_cast<quint32>(i));
      col = 0;
    }
    col += width;
    i += c.units;
  }
  return starts;
}

qint64 RowsOf(const LineText& text, bool simple, int columns) {
  if (simple) return SimpleRows(text.size, columns);
  qint64 rows = 1;
  int col = 0;
  for (qsizetype i = 0; i < text.size;) {
    const auto c = text.at(i);
    const int width = ColumnsOf(c.code);
    if (col > 0 && col + width > columns) {
      ++rows;
      col = 0;
    }
    col += width;
    i += c.units;
  }
  return rows;
}
