// This build's code page 949 text against the Linux build's (glibc's iconv), on every platform:
// every pair, every character of the Basic Multilingual Plane and the fuzz corpus, summed up in
// the rows of cp949_reference.txt (tests/support/cp949_rows.h); and the tricky inputs written
// out. The Windows build converts through Windows' own code page 949, which also has the
// user-defined areas (C9A1-C9FE, FEA1-FEFE, as private-use characters) that glibc lacks: it
// leaves them out, so the text is the same for every input.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/cp949.h"
#include "support/cp949_rows.h"
#include "support/cp949_samples.h"

namespace {

using cp949_samples::Bytes;
using cp949_samples::kReplacement;
using namespace std::string_literals;

std::map<std::string, std::uint64_t> ReadReference(const std::string& path) {
  std::map<std::string, std::uint64_t> rows;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    std::string digest;
    if (fields >> name >> digest) rows[name] = std::stoull(digest, nullptr, 16);
  }
  return rows;
}

TEST(Cp949TableTest, EveryRowIsTheLinuxBuilds) {
  const auto reference = ReadReference(VORN_TESTS_DIR "/platform/cp949_reference.txt");
  // 128 decode rows, 256 encode rows, the astral one and the corpus's files.
  ASSERT_GT(reference.size(), 128u + 256u + 1u) << "no reference read";
  const auto rows = Cp949Rows(VORN_SOURCE_DIR "/fuzz/corpus/cp949");
  for (const auto& [name, digest] : reference) {
    const auto row = rows.find(name);
    ASSERT_NE(row, rows.end()) << name << " is not computed here";
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, row->second);
    EXPECT_EQ(row->second, digest)
        << name << " differs from the Linux build's (here " << text << ")";
  }
  EXPECT_EQ(rows.size(), reference.size()) << "rows the reference lacks (a new corpus file?)";
}

struct Tricky {
  const char* name;
  std::string bytes;
  std::string text;  // UTF-8
};

void PrintTo(const Tricky& tricky, std::ostream* out) {
  *out << tricky.name;
}

class Cp949TrickyTest : public ::testing::TestWithParam<Tricky> {};

TEST_P(Cp949TrickyTest, DecodesAsTheLinuxBuildDoes) {
  EXPECT_EQ(Cp949ToUtf8(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Cp949TrickyTest,
    ::testing::Values(
        Tricky{"lone_80", Bytes("80"), kReplacement}, Tricky{"lone_FF", Bytes("FF"), kReplacement},
        Tricky{"FF_before_pair", Bytes("FF B0 A1"), kReplacement + "가"},
        Tricky{"80_then_ascii", Bytes("80 41"), kReplacement + "A"},
        Tricky{"lead_cut_at_end", Bytes("41 B0"), "A" + kReplacement},
        Tricky{"lead_then_zero", Bytes("B0 00"), kReplacement + "\0"s},
        Tricky{"lead_then_bad_trail", Bytes("B0 FF B0 A1"), kReplacement + kReplacement + "가"},
        Tricky{"extended_pair", Bytes("81 41"), "\xEA\xB0\x82"},  // U+AC02
        Tricky{"extended_last", Bytes("C6 52"), "\xED\x9E\xA3"},  // U+D7A3
        Tricky{"extended_past_end", Bytes("C6 53"), kReplacement + "S"},
        Tricky{"euro", Bytes("A2 E6"), "\xE2\x82\xAC"},
        Tricky{"middle_dot", Bytes("A1 A4"), "\xC2\xB7"},
        Tricky{"horizontal_bar", Bytes("A1 AA"), "\xE2\x80\x95"},   // U+2015
        Tricky{"fullwidth_tilde", Bytes("A2 A6"), "\xEF\xBD\x9E"},  // U+FF5E
        Tricky{"hole_in_ks_x_1001", Bytes("A2 E8 41"), kReplacement + kReplacement + "A"},
        Tricky{"user_defined_C9A1", Bytes("C9 A1"), kReplacement + kReplacement},
        Tricky{"user_defined_C9FE", Bytes("C9 FE"), kReplacement + kReplacement},
        Tricky{"user_defined_FEA1", Bytes("FE A1"), kReplacement + kReplacement},
        Tricky{"user_defined_FEFE", Bytes("FE FE"), kReplacement + kReplacement}),
    [](const ::testing::TestParamInfo<Tricky>& info) { return std::string(info.param.name); });

class Cp949TrickyEncodeTest : public ::testing::TestWithParam<Tricky> {};

TEST_P(Cp949TrickyEncodeTest, EncodesAsTheLinuxBuildDoes) {
  EXPECT_EQ(Utf8ToCp949(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Cp949TrickyEncodeTest,
    ::testing::Values(Tricky{"euro", Bytes("A2 E6"), "\xE2\x82\xAC"},
                      Tricky{"middle_dot", Bytes("A1 A4"), "\xC2\xB7"},
                      Tricky{"katakana_middle_dot", "?", "\xE3\x83\xBB"},  // U+30FB: none
                      Tricky{"private_use", "?", "\xEE\x80\x80"},          // U+E000: no user area
                      Tricky{"private_use_last", "?", "\xEF\xA3\xBF"},     // U+F8FF
                      Tricky{"c1_control", "?", "\xC2\x80"},               // U+0080
                      Tricky{"emoji", "A?B",
                             "A\xF0\x9F\x98\x80"
                             "B"},
                      Tricky{"tag_character", "?", "\xF3\xA0\x80\x80"},
                      Tricky{"not_utf8", "??A",
                             "\xC0\x80"
                             "A"},
                      Tricky{"cut_short", "??", "\xE4\xB8"},
                      Tricky{"surrogate", "???", "\xED\xA0\x80"}),
    [](const ::testing::TestParamInfo<Tricky>& info) { return std::string(info.param.name); });

}  // namespace
