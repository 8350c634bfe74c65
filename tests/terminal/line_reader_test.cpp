#include "terminal/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the reader hands on, line by line: the text, or "<too long>".
std::vector<std::string> Lines(const std::vector<std::string>& pieces, std::size_t longest) {
  std::vector<std::string> lines;
  const LineReader::Take take = [&](std::string_view text, bool too_long) {
    lines.push_back(too_long ? "<too long>" : std::string(text));
    return true;
  };
  LineReader reader(longest);
  for (const std::string& piece : pieces) reader.Feed(piece, take);
  reader.Finish(take);
  return lines;
}

struct Row {
  const char* name;
  std::vector<std::string> pieces;
  std::size_t longest;
  std::vector<std::string> lines;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

class LineReaderTest : public ::testing::TestWithParam<Row> {};

TEST_P(LineReaderTest, CutsLinesAsTheyCome) {
  EXPECT_EQ(Lines(GetParam().pieces, GetParam().longest), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LineReaderTest,
    ::testing::Values(
        Row{"OnePiece", {"send 60\nwait 1s\n"}, 100, {"send 60", "wait 1s"}},
        Row{"LinesAcrossPieces", {"se", "nd 60\nwa", "it", " 1s\n"}, 100, {"send 60", "wait 1s"}},
        Row{"LastLineWithoutItsEnd", {"a\nb"}, 100, {"a", "b"}},
        Row{"BlankLinesAreLines", {"\n\na\n"}, 100, {"", "", "a"}},
        Row{"NothingAtAll", {}, 100, {}}, Row{"ExactlyTheBound", {"1234", "5\n"}, 5, {"12345"}},
        Row{"OneBeyondTheBound", {"123456\nok\n"}, 5, {"<too long>", "ok"}},
        // Reported once, as soon as it passes the bound; its rest is skipped, then lines go on.
        Row{"TooLongAcrossPieces", {"123", "456", "789", "0\nok"}, 5, {"<too long>", "ok"}},
        Row{"TooLongWithoutAnEnd", {"1234", "5678", "9"}, 5, {"<too long>"}},
        Row{"CarriageReturnsStay", {"a\r\nb\r\n"}, 100, {"a\r", "b\r"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Input without line ends is never stored past the bound, and the reader can be stopped there.
TEST(LineReaderStop, StopsWhereTakeSaysAndHoldsNoMoreThanTheBound) {
  LineReader reader(1 << 10);
  int taken = 0;
  const LineReader::Take take = [&](std::string_view, bool too_long) {
    ++taken;
    return !too_long;
  };
  EXPECT_TRUE(reader.Feed("first\n", take));
  const std::string zeros(4096, '\0');
  bool going = true;
  int pieces = 0;
  while (going && pieces < 100) {
    going = reader.Feed(zeros, take);
    ++pieces;
  }
  EXPECT_FALSE(going);
  EXPECT_EQ(pieces, 1);
  EXPECT_EQ(taken, 2);
}

}  // namespace
