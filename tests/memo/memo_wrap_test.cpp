// The memo's wrap arithmetic on its fixed grid, without a widget.
#include "memo/memo_wrap.h"

#include <gtest/gtest.h>

#include <QString>
#include <vector>

namespace {

struct WrapRow {
  const char* name;
  QString line;
  int columns;
  // Offsets in UTF-16 units, not columns, where each expected row begins; the list's size is the
  // expected row count.
  std::vector<quint32> starts;
};

void PrintTo(const WrapRow& row, std::ostream* os) {
  *os << row.name;
}

class Wrap : public ::testing::TestWithParam<WrapRow> {};

TEST_P(Wrap, RowsStartWhereTheGridEnds) {
  const WrapRow& row = GetParam();
  LineText text;
  // Points into the buffer of row.line, which the test parameter keeps alive for the calls below.
  text.utf16 = reinterpret_cast<const char16_t*>(row.line.utf16());
  text.size = row.line.size();
  EXPECT_EQ(RowStarts(text, row.columns), row.starts);
  const bool simple = IsSimple(text);
  EXPECT_EQ(RowsOf(text, simple, row.columns), static_cast<qint64>(row.starts.size()));
  // SimpleRows is given a length and no characters, so its count is compared just for lines
  // IsSimple accepts.
  if (simple) {
    EXPECT_EQ(SimpleRows(text.size, row.columns), static_cast<qint64>(row.starts.size()));
  }
}

const QString kGa = QString::fromUtf8("가");
const QString kEmoji = QString::fromUtf8("\xf0\x9f\x94\x91");  // a surrogate pair, one column

// With "a" and two wide characters on 4 columns, the first wide one fills columns 1 and 2; the
// second can't fit in column 3 alone, so its row starts at offset 2. Two emoji fill 2 columns but
// take 4 units, hence the start at 4.
INSTANTIATE_TEST_SUITE_P(
    Rows, Wrap,
    ::testing::Values(WrapRow{"empty_line_takes_a_row", QString(), 4, {0}},
                      WrapRow{"exactly_full", QStringLiteral("abcd"), 4, {0}},
                      WrapRow{"one_more", QStringLiteral("abcde"), 4, {0, 4}},
                      WrapRow{"wide_fills_two_columns", kGa.repeated(4), 4, {0, 2}},
                      WrapRow{
                          "wide_never_straddles", QStringLiteral("a") + kGa.repeated(2), 4, {0, 2}},
                      WrapRow{"wide_alone_on_a_narrow_grid", kGa.repeated(2), 1, {0, 1}},
                      WrapRow{"surrogate_pair_is_one_character", kEmoji.repeated(3), 2, {0, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Wrap, LatinOneLinesAreSimpleWhateverTheirBytes) {
  const char bytes[] = "\x01\xFF\x80 z";
  LineText text;
  text.latin1 = bytes;
  text.size = 5;
  EXPECT_TRUE(IsSimple(text));
  EXPECT_EQ(RowsOf(text, true, 2), 3);
  // The second argument is an end, not a count: 1 to 3 yields the two bytes at offsets 1 and 2.
  EXPECT_EQ(text.slice(1, 3), QString::fromLatin1("\xFF\x80"));
}

}  // namespace
