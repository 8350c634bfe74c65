// The memo's storage and its scrollback, without a widget.
#include "memo/memo_lines.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The line number counts from the first line ever appended, not from the oldest one held, so it
// must lie in [firstLine(), endLine()).
QString Line(const MemoLines& lines, qint64 line) {
  const LineText t = lines.text(line);
  return t.slice(0, t.size);
}

QStringList Held(const MemoLines& lines) {
  QStringList held;
  for (qint64 l = lines.firstLine(); l < lines.endLine(); ++l) held << Line(lines, l);
  return held;
}

const QString kGa = QString::fromUtf8("가");

TEST(MemoLines, LinesReadBackWhateverTheirStorage) {
  MemoLines lines(0);
  const QStringList added = {QStringLiteral("Connect to Server"), QString(),
                             QString::fromLatin1("caf\xe9"),      kGa + QStringLiteral("A") + kGa,
                             QString(70000, QLatin1Char('F')),    QString(40000, kGa[0])};
  for (const QString& line : added) lines.append(line);
  lines.appendLatin1(4, [](char* out) { std::memcpy(out, "0A1B", 4); });
  // The writer's return value sets the line's length, not the 10 units requested: the line must
  // read back as "x가", without the eight unused units.
  lines.appendUtf16(10, [](char16_t* out) {
    out[0] = u'x';
    out[1] = 0xAC00;
    return 2;  // fewer units than room was asked for
  });
  QStringList expected = added;
  expected << QStringLiteral("0A1B") << QStringLiteral("x") + kGa;
  EXPECT_EQ(Held(lines), expected);
  EXPECT_EQ(lines.textBetween({lines.firstLine(), 0}, lines.endPos()),
            expected.join(QLatin1Char('\n')));
  // Breaks are counted between lines but not after the last one, so the 8 lines here add 7 to
  // their own characters.
  EXPECT_EQ(lines.characterCount(), expected.join(QLatin1Char('\n')).size());
}

TEST(MemoLines, OffsetsAndPlacesRoundTripAcrossMixedPages) {
  MemoLines lines(0);
  QString all;
  // The three kinds alternate so that neighbouring lines differ in storage width. The modulos also
  // give empty lines, such as i = 51 (51 % 17 is 0) and i = 50 (50 % 50 is 0), where two line
  // breaks meet.
  for (int i = 0; i < 3000; ++i) {
    const QString line = i % 3 == 0   ? QString(i % 17, kGa[0])
                         : i % 3 == 1 ? QStringLiteral("line %1").arg(i)
                                      : QString(i % 50, QLatin1Char('x'));
    lines.append(line);
    if (i > 0) all += QLatin1Char('\n');
    all += line;
  }
  ASSERT_EQ(lines.characterCount(), all.size());
  for (qint64 offset = 0; offset <= all.size(); offset += 37) {
    const TextPos pos = lines.posAt(offset);
    ASSERT_EQ(lines.offsetOf(pos), offset);
    // The end is clipped to the text's size so that posAt() is asked only for offsets that exist;
    // mid() clips its own range the same way.
    ASSERT_EQ(lines.textBetween(pos, lines.posAt(std::min<qint64>(offset + 25, all.size()))),
              all.mid(offset, 25));
  }
}

TEST(MemoLines, PastTheLimitTheOldestWholeLinesLeaveFirst) {
  // Each line of 9 characters counts 10 with its line break.
  MemoLines lines(100);
  // Ten lines count exactly 100, which still fits: a line leaves only once the total goes over the
  // limit. The newest line's break counts here, although characterCount() omits it.
  for (int i = 0; i < 10; ++i) lines.append(QStringLiteral("line %1...").arg(i).left(9));
  EXPECT_EQ(lines.lineCount(), 10);
  const MemoLines::Trimmed trimmed = lines.append(QStringLiteral("line 10.."));
  EXPECT_EQ(trimmed.lines, 1);
  EXPECT_EQ(trimmed.characters, 10);
  EXPECT_EQ(lines.lineCount(), 10);
  EXPECT_EQ(Line(lines, lines.firstLine()), QStringLiteral("line 1..."));
  EXPECT_EQ(lines.leftTextPrefix(100), QStringLiteral("line 0...\n"));

  // A line longer than the limit sends every other line away and stays itself.
  lines.append(QString(250, QLatin1Char('z')));
  EXPECT_EQ(lines.lineCount(), 1);
  EXPECT_EQ(Line(lines, lines.firstLine()), QString(250, QLatin1Char('z')));
  EXPECT_EQ(lines.characterCount(), 250);
}

TEST(MemoLines, EmptyLinesCountTheirLineBreak) {
  MemoLines lines(1000);
  for (int i = 0; i < 5000; ++i) lines.append(QString());
  EXPECT_EQ(lines.lineCount(), 1000);
  EXPECT_EQ(lines.rowCount(), 1000);
}

TEST(MemoLines, RowsAndPlacesStayRightAsLinesLeave) {
  MemoLines lines(2000);
  lines.setColumns(10);
  std::vector<QString> added;
  for (int i = 0; i < 500; ++i) {
    // 1 to 3 rows each; some wide.
    const QString line = i % 4 == 0
                             ? QString(1 + i % 12, kGa[0])
                             : QString(1 + i % 25, QChar(static_cast<char16_t>(u'a' + i % 26)));
    added.push_back(line);
    lines.append(line);
  }
  // Together with the next check this proves that some lines left and some stayed; otherwise the
  // loop below would not test row numbers after trimming.
  ASSERT_LT(lines.firstLine(), 500);
  ASSERT_GT(lines.firstLine(), 0);
  // Rows are counted from the oldest line held, and every row shows what it should.
  qint64 row = 0;
  for (qint64 l = lines.firstLine(); l < lines.endLine(); ++l) {
    ASSERT_EQ(lines.firstRowOf(l), row) << l;
    const std::vector<quint32> starts = RowStarts(lines.text(l), 10);
    ASSERT_EQ(lines.rowsOf(l), static_cast<qint64>(starts.size()));
    for (qint64 r = 0; r < lines.rowsOf(l); ++r) {
      const auto [line, inLine] = lines.locateRow(row + r);
      ASSERT_EQ(line, l);
      ASSERT_EQ(inLine, r);
    }
    row += lines.rowsOf(l);
  }
  EXPECT_EQ(lines.rowCount(), row);

  // A place on a line that left moves to the start of the oldest line held.
  EXPECT_EQ(lines.clamp({0, 3}), (TextPos{lines.firstLine(), 0}));
  EXPECT_EQ(lines.offsetOf({0, 3}), 0);

  // A new width lays out only what is held, again from row 0.
  lines.setColumns(7);
  qint64 rows = 0;
  for (qint64 l = lines.firstLine(); l < lines.endLine(); ++l) {
    rows += static_cast<qint64>(RowStarts(lines.text(l), 7).size());
  }
  EXPECT_EQ(lines.rowCount(), rows);
  EXPECT_EQ(lines.firstRowOf(lines.firstLine()), 0);
  EXPECT_EQ(lines.locateRow(0).first, lines.firstLine());
}

TEST(MemoLines, LoweringTheLimitTrimsAtOnceAndZeroMeansNoLimit) {
  MemoLines lines(0);
  for (int i = 0; i < 100000; ++i) lines.append(QStringLiteral("0123456789"));
  EXPECT_EQ(lines.lineCount(), 100000);
  // A line of 10 characters counts 11 with its break, so 110 holds exactly ten. The character
  // count is then 109, as the last break is not part of it.
  const MemoLines::Trimmed trimmed = lines.setLimit(110);
  EXPECT_EQ(trimmed.lines, 100000 - 10);
  EXPECT_EQ(lines.lineCount(), 10);
  EXPECT_EQ(lines.characterCount(), 10 * 11 - 1);
}

TEST(MemoLines, ClearEmptiesAndAppendingGoesOn) {
  MemoLines lines;
  lines.setColumns(5);
  lines.append(QStringLiteral("abcdefghij"));
  lines.clear();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(lines.rowCount(), 0);
  EXPECT_EQ(lines.characterCount(), 0);
  lines.append(QStringLiteral("xyz"));
  EXPECT_EQ(Held(lines), QStringList{QStringLiteral("xyz")});
  EXPECT_EQ(lines.rowCount(), 1);
  // The row is looked up through firstLine(), so the test holds whatever number the first line
  // after a clear gets.
  EXPECT_EQ(lines.firstRowOf(lines.firstLine()), 0);
}

TEST(MemoLines, MemoryFollowsTheLimit) {
  // A hundred 2 MB hex lines through a 4 Mi character scrollback: only what the limit holds
  // stays (two lines), whatever went through.
  MemoLines lines(qint64{4} << 20);
  for (int i = 0; i < 100; ++i) {
    lines.appendLatin1(2'000'000, [i](char* out) { std::memset(out, 'A' + i % 26, 2'000'000); });
  }
  EXPECT_EQ(lines.lineCount(), 2);
  EXPECT_EQ(lines.text(lines.endLine() - 1).latin1[0], 'A' + 99 % 26);
}

}  // namespace
