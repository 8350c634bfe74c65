#include "platform/cp949.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/cp949_samples.h"

namespace {

using namespace std::string_literals;
using cp949_samples::Bytes;
using cp949_samples::kReplacement;
using cp949_samples::RandomCp949;
using cp949_samples::Utf8;

struct Case {
  std::string from;
  std::string to;
};

TEST(Cp949Test, Decodes) {
  const Case cases[] = {
      {Bytes("B0 A1"), "가"},
      {"ABC", "ABC"},
      {"\0"s, "\0"s},
      {Bytes("FF"), kReplacement},
      {Bytes("80"), kReplacement},
      {Bytes("80 41"), kReplacement + "A"},
      {Bytes("41 B0"), "A" + kReplacement},  // lead byte cut off at the end
      {Bytes("B0 00 41"), kReplacement + "\0A"s},
      {Bytes("B0 A1 FF B0 A1"), "가" + kReplacement + "가"},
      {Bytes("FF FF FF"), kReplacement + kReplacement + kReplacement},
      {Bytes("C5 EB BD C5"), "통신"},
      // A code of the KS X 1001 area with no character (glibc steps over both bytes).
      {Bytes("A2 E8 41"), kReplacement + kReplacement + "A"},
      {Bytes("41 A2 E8"), "A" + kReplacement + kReplacement},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp949ToUtf8(c.from), c.to) << c.from;
}

TEST(Cp949Test, Encodes) {
  const Case cases[] = {
      {"가", Bytes("B0 A1")},
      {"통신", Bytes("C5 EB BD C5")},
      {"A\0가\0"s, "A\0\xB0\xA1\0"s},
      {"€", Bytes("A2 E6")},
      {"😀", "?"},  // U+1F600
      {"A😀B", "A?B"},
      {"\xFF", "?"},
      {"\xE4\xB8", "??"},  // cut short
      {"\xE4\xB8"
       "A",
       "??A"},
      {"\xED\xA0\x80", "???"},  // a surrogate
      {"\xC0\x80", "??"},       // overlong
      {"\x80가", "?\xB0\xA1"},
      // Tag characters U+E0000 and U+E007F, which iconv alone would drop without a trace.
      {"\xF3\xA0\x80\x80", "?"},
      {"A\xF3\xA0\x81\xBF"
       "B",
       "A?B"},
      {"\xF3\xA0\x80\x80\xF3\xA0\x80\x80가", "??\xB0\xA1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp949(c.from), c.to) << c.from;
}

TEST(Cp949Test, AsciiPassesBothWays) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  EXPECT_EQ(Cp949ToUtf8(ascii), ascii);
  EXPECT_EQ(Utf8ToCp949(ascii), ascii);
}

TEST(Cp949Test, SentenceRoundTrips) {
  const std::string sentence = "통신 포트로 자료를 보냈습니다.";
  const AnsiString bytes = FromUtf8(sentence);
  EXPECT_EQ(bytes.size(), 13u * 2 + 4);  // 13 syllables of two bytes, 3 blanks and a stop
  EXPECT_EQ(Cp949ToUtf8(bytes), sentence);
}

TEST(Cp949Test, EveryHangulSyllableRoundTrips) {
  for (char32_t cp = 0xAC00; cp <= 0xD7A3; ++cp) {
    const AnsiString bytes = Utf8ToCp949(Utf8(cp));
    ASSERT_EQ(bytes.size(), 2u) << Utf8(cp);
    ASSERT_EQ(Cp949ToUtf8(bytes), Utf8(cp)) << Utf8(cp);
  }
}

TEST(Cp949Test, EveryDecodablePairEncodesBack) {
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0; trail <= 0xFF; ++trail) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string text = Cp949ToUtf8(pair);
      if (text.find(kReplacement) != std::string::npos) continue;
      ASSERT_EQ(Utf8ToCp949(text), pair) << std::hex << lead << " " << trail;
    }
  }
}

// The sanitizer build runs LargeInputs many times slower: there its inputs are a sixteenth as
// large, still
// thousands of times longer than the runs and the room the conversions size by (8, 16 and 64
// bytes), and the output still has to come out whole and in linear time.
#if defined(__SANITIZE_ADDRESS__)
#define VORN_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VORN_UNDER_ADDRESS_SANITIZER
constexpr std::size_t kLargeShrink = 16;
#else
constexpr std::size_t kLargeShrink = 1;
#endif

TEST(Cp949Test, LargeInputs) {
  std::string text;
  while (text.size() < (4u << 20) / kLargeShrink)
    text += "통신 포트로 자료를 보냈습니다. 0123456789 ABCDEFGHIJ\r\n";
  const AnsiString bytes = Utf8ToCp949(text);
  EXPECT_EQ(Cp949ToUtf8(bytes), text);

  const std::string invalid((2u << 20) / kLargeShrink, '\xFF');
  const std::string decoded = Cp949ToUtf8(invalid);
  ASSERT_EQ(decoded.size(), invalid.size() * 3);
  EXPECT_EQ(decoded.substr(decoded.size() - 3), kReplacement);
  EXPECT_EQ(Utf8ToCp949(invalid), std::string(invalid.size(), '?'));
}

TEST(Cp949Test, QStringConversions) {
  EXPECT_EQ(AnsiToQString(Bytes("B0 A1 41")), QString::fromUtf8("가A"));
  EXPECT_EQ(AnsiToQString("A\0B"s), QString::fromUtf8("A\0B", 3));
  EXPECT_EQ(AnsiToQString(Bytes("FF")), QString(QChar(0xFFFD)));
  EXPECT_EQ(QStringToAnsi(QString::fromUtf8("통신 A")), Bytes("C5 EB BD C5 20 41"));
  const char32_t emoji = 0x1F600;
  EXPECT_EQ(QStringToAnsi(QString::fromUcs4(&emoji, 1)), "?");
}

TEST(Cp949Test, Utf16DecodingMatchesUtf8Decoding) {
  std::mt19937 random(16);
  for (int round = 0; round < 500; ++round) {
    const std::string bytes = RandomCp949(random, static_cast<std::size_t>(round % 80));
    std::u16string units(bytes.size(), u'\0');
    units.resize(Cp949ToUtf16(bytes, units.data()));
    const std::string utf8 = Cp949ToUtf8(bytes);
    ASSERT_EQ(QString::fromStdU16String(units), QString::fromUtf8(utf8.data(), utf8.size()))
        << ::testing::PrintToString(bytes);
  }
  EXPECT_TRUE(IsAsciiText("plain \x7F text"));
  EXPECT_FALSE(IsAsciiText("almost plain text\x80"));
  EXPECT_TRUE(IsAsciiText(""));
}

}  // namespace
