/*
 * Breaks a line into rows of a fixed character grid by adding up column widths. RowsOf works from
 * the length alone when told the line is simple; otherwise it walks the characters as RowStarts
 * does.
 */
#include "platform/memo_wrap.h"

#include <QChar>
#include <QString>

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

bool IsSimple(const LineText& text) {
  if (text.latin1) return true;
  for (qsizetype i = 0; i < text.size; ++i) {
    const char16_t c = text.utf16[i];
    // Surrogates begin at 0xD800, so the comparison alone settles lower units.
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
    // With 3 columns, two characters of width 2 take two rows (2 + 2 > 3). Requiring col > 0 keeps
    // an overwide character from leaving an empty row before it.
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
    // Must match the break test in RowStarts, or the count differs from its number of starts.
    if (col > 0 && col + width > columns) {
      ++rows;
      col = 0;
    }
    col += width;
    i += c.units;
  }
  return rows;
}
