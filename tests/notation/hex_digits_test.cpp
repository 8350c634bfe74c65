// The hex digits against the C library's reading and writing of hex, for every character.
#include "notation/hex_digits.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

TEST(HexDigits, AppendHexByteWritesWhatPrintfWritesForEveryByte) {
  for (int b = 0; b < 256; ++b) {
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", static_cast<unsigned>(b));
    // Starting from "x" shows that the digits are appended and the text already there is kept.
    std::string text = "x";
    AppendHexByte(text, static_cast<unsigned char>(b));
    EXPECT_EQ(text, std::string("x") + expected) << "byte " << b;
  }
}

TEST(HexDigits, DigitValueReadsWhatStrtolReadsAndRefusesTheRest) {
  for (int c = 0; c < 256; ++c) {
    const char digit[2] = {static_cast<char>(c), '\0'};
    char* end = nullptr;
    const long value = std::strtol(digit, &end, 16);
    const bool is_digit = std::isxdigit(c) != 0;
    // strtol also returns 0 when it reads no digit, so isxdigit decides between a value and -1.
    // For c = 0 the string is empty and -1 is expected.
    EXPECT_EQ(HexDigitValue(static_cast<char>(c)), is_digit ? value : -1) << "character " << c;
    if (is_digit) {
      EXPECT_EQ(end, digit + 1);
    }
  }
}
