#include "frames/quoted.h"

#include <gtest/gtest.h>

#include "support/hex_bytes.h"

namespace {

struct QuotedCase {
  const char* name;
  std::string text;
  std::string shown;
};

void PrintTo(const QuotedCase& row, std::ostream* os) {
  *os << row.name;
}

class QuotedText : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedText, IsEscapedBetweenQuotes) {
  EXPECT_EQ(Quoted(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QuotedText,
    ::testing::Values(
        QuotedCase{"Plain", "100", "'100'"}, QuotedCase{"Empty", "", "''"},
        QuotedCase{"Backslash", "a\\b", "'a\\\\b'"},
        QuotedCase{"EscapeSequence", "\x1B[2J\x1B]0;x\x07", "'\\x1B[2J\\x1B]0;x\\x07'"},
        QuotedCase{"Nul", std::string("a\0b", 3), "'a\\x00b'"},
        QuotedCase{"Del", "\x7F", "'\\x7F'"},
        // U+00E9 and a Korean syllable (U+D55C) stay; U+009B (CSI as a C1 control) does not.
        QuotedCase{"ReadableUtf8", FromHex("C3 A9 ED 95 9C"), FromHex("27 C3 A9 ED 95 9C 27")},
        QuotedCase{"C1Control", FromHex("C2 9B 32 4A"), "'\\xC2\\x9B2J'"},
        QuotedCase{"LoneByte", FromHex("B0 A1"), "'\\xB0\\xA1'"},  // code page 949, not UTF-8
        QuotedCase{"Overlong", FromHex("C0 80 E0 80 80"), "'\\xC0\\x80\\xE0\\x80\\x80'"},
        QuotedCase{"Surrogate", FromHex("ED A0 80"), "'\\xED\\xA0\\x80'"},
        QuotedCase{"BeyondUnicode", FromHex("F4 90 80 80"), "'\\xF4\\x90\\x80\\x80'"},
        QuotedCase{"CutShort", FromHex("E2 82"), "'\\xE2\\x82'"},
        QuotedCase{"FortyStayWhole", std::string(40, 'a'), "'" + std::string(40, 'a') + "'"},
        QuotedCase{"LongerIsCut", std::string(41, 'a'), "'" + std::string(40, 'a') + "...'"},
        // Each escape and each UTF-8 character counts as one; a cut never splits them.
        QuotedCase{"CutCountsCharacters", std::string(39, 'a') + "\x1B\x1B",
                   "'" + std::string(39, 'a') + "\\x1B...'"},
        QuotedCase{"CutKeepsUtf8Whole", std::string(39, 'a') + FromHex("ED 95 9C ED 95 9C"),
                   "'" + std::string(39, 'a') + FromHex("ED 95 9C") + "...'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuotedTextTest, TenMegabytesGiveAShortLine) {
  std::string forty_escapes;
  for (int i = 0; i < 40; ++i) forty_escapes += "\\x1B";
  EXPECT_EQ(Quoted(std::string(10 << 20, '\x1B')), "'" + forty_escapes + "...'");
  // A longer cut where more of the text matters (a file name).
  EXPECT_EQ(Quoted(std::string(300, 'p'), 200), "'" + std::string(200, 'p') + "...'");
}

}  // namespace
