#include "platform/cp949.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::string Bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
    bytes.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

const std::string kReplacement = "\xEF\xBF\xBD";

// Character by character: an ASCII byte is itself; any other byte is tried together with the
// next one as a single two-byte character through iconv, and when that fails it becomes one
// replacement and the reading goes on at the next byte.
std::string ReferenceDecode(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "CP949");
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out += bytes[i++];
      continue;
    }
    std::string pair = bytes.substr(i, 2);
    char buffer[8];
    char* in = pair.data();
    std::size_t in_left = pair.size();
    char* o = buffer;
    std::size_t o_left = sizeof buffer;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool ok = pair.size() == 2 &&
                    iconv(cd, &in, &in_left, &o, &o_left) != static_cast<std::size_t>(-1) &&
                    o > buffer;
    out += ok ? std::string(buffer, o) : kReplacement;
    i += ok ? 2 : 1;
  }
  iconv_close(cd);
  return out;
}

// One character alone through iconv, '?' when code page 949 has no such character.
std::string ReferenceEncodeOne(char32_t cp) {
  std::string utf8 = Utf8(cp);
  iconv_t cd = iconv_open("CP949", "UTF-8");
  char buffer[8];
  char* in = utf8.data();
  std::size_t in_left = utf8.size();
  char* out = buffer;
  std::size_t out_left = sizeof buffer;
  const bool ok = iconv(cd, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  return ok ? std::string(buffer, out) : "?";
}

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

// Random mixtures of ASCII runs (short and long), Korean, extended pairs with ASCII trail bytes,
// anything in the KS X 1001 area (holes included), and stray bytes.
std::string RandomCp949(std::mt19937& random, std::size_t pieces) {
  std::string bytes;
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (std::size_t i = 0; i < pieces; ++i) {
    switch (pick(0, 5)) {
      case 0:
        bytes.append(static_cast<std::size_t>(pick(0, 40)), static_cast<char>(pick(0, 0x7F)));
        break;
      case 1:
        bytes += static_cast<char>(pick(0xB0, 0xC8));
        bytes += static_cast<char>(pick(0xA1, 0xFE));
        break;
      case 2:
        bytes += static_cast<char>(pick(0x81, 0xA0));
        bytes += static_cast<char>(pick(0x41, 0x5A));
        break;
      case 3:
        bytes += static_cast<char>(pick(0xA1, 0xFE));
        bytes += static_cast<char>(pick(0xA1, 0xFE));
        break;
      default:
        bytes += static_cast<char>(pick(0x80, 0xFF));
        break;
    }
  }
  return bytes;
}

TEST(Cp949Test, DecodingMatchesCharacterByCharacter) {
  std::mt19937 random(949);
  for (int round = 0; round < 2000; ++round) {
    const std::string bytes = RandomCp949(random, static_cast<std::size_t>(round % 60));
    ASSERT_EQ(Cp949ToUtf8(bytes), ReferenceDecode(bytes)) << ::testing::PrintToString(bytes);
  }
}

TEST(Cp949Test, EncodingMatchesCharacterByCharacter) {
  const std::pair<char32_t, char32_t> ranges[] = {
      {0x00, 0x7F},     {0xA0, 0xFF},     {0x391, 0x3C9},   {0x410, 0x44F},
      {0x3131, 0x318E}, {0xAC00, 0xD7A3}, {0x4E00, 0x9FFF}, {0x1F600, 0x1F64F},
  };
  std::mt19937 random(1949);
  for (int round = 0; round < 2000; ++round) {
    std::string utf8;
    std::string expected;
    for (int i = round % 40; i > 0; --i) {
      const auto& [low, high] = ranges[random() % std::size(ranges)];
      const char32_t cp = low + static_cast<char32_t>(random() % (high - low + 1));
      // Runs of ASCII, so that both the copied and the converted paths are used.
      const int repeat = cp < 0x80 ? static_cast<int>(random() % 24) : 1;
      for (int r = 0; r < repeat; ++r) {
        utf8 += Utf8(cp);
        expected += ReferenceEncodeOne(cp);
      }
    }
    ASSERT_EQ(Utf8ToCp949(utf8), expected) << utf8;
  }
}

// The sanitizer build runs LargeInputs many times slower (the reference decoding makes an
// iconv call for every pair, each checked): there its inputs are a sixteenth as large, still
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

  std::mt19937 random(3);
  const std::string mixed = RandomCp949(random, 300000 / kLargeShrink);
  EXPECT_EQ(Cp949ToUtf8(mixed), ReferenceDecode(mixed));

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

TEST(Cp949Test, EveryPairDecodesAsIconvDecodesItAlone) {
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int trail = 0; trail <= 0xFF; ++trail) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      ASSERT_EQ(Cp949ToUtf8(pair), ReferenceDecode(pair)) << std::hex << lead << " " << trail;
    }
  }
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
