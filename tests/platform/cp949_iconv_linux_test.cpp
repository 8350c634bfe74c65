// Code page 949 against glibc's iconv, character by character (Linux only: the Windows build is
// held to the Linux build's text by cp949_table_test.cpp).
#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>

#include "platform/cp949.h"
#include "support/cp949_samples.h"

namespace {

using cp949_samples::kReplacement;
using cp949_samples::RandomCp949;
using cp949_samples::Utf8;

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

TEST(Cp949Test, EveryPairDecodesAsIconvDecodesItAlone) {
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int trail = 0; trail <= 0xFF; ++trail) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      ASSERT_EQ(Cp949ToUtf8(pair), ReferenceDecode(pair)) << std::hex << lead << " " << trail;
    }
  }
}

// The sanitizer build makes the reference's iconv call for every pair many times slower: there
// the input is a sixteenth as large, still far longer than anything the conversions size by.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kLargeShrink = 16;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kLargeShrink = 16;
#else
constexpr std::size_t kLargeShrink = 1;
#endif
#else
constexpr std::size_t kLargeShrink = 1;
#endif

TEST(Cp949Test, LargeMixedInputDecodesAsIconvDoes) {
  std::mt19937 random(3);
  const std::string mixed = RandomCp949(random, 300000 / kLargeShrink);
  EXPECT_EQ(Cp949ToUtf8(mixed), ReferenceDecode(mixed));
}

}  // namespace
