#pragma once
// Code page 949 text as this build converts it, summed up in rows a file can hold: the Linux
// build writes them (tools/cp949-reference, into tests/platform/cp949_reference.txt) and the
// platform suite checks every build against that file, so the Windows build, which converts
// through the system's own code page 949, is held to the Linux build's text for every input.
// Each row is a digest (64-bit FNV-1a) of the outputs of a group of inputs, each output ended
// by a zero byte:
//   decode-XX  the two bytes XX YY alone, for every YY (every pair that starts with XX);
//   encode-XX  every character U+XX00-U+XXFF alone (the surrogates left out), as UTF-8;
//   encode-astral  characters past U+FFFF (none is in code page 949);
//   corpus-NAME  a file of fuzz/corpus/cp949 decoded, and encoded read as UTF-8.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "platform/cp949.h"

inline std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

inline std::string Utf8Of(char32_t code) {
  std::string text;
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
  return text;
}

// Row name -> digest, in name order.
inline std::map<std::string, std::uint64_t> Cp949Rows(const std::filesystem::path& corpus) {
  std::map<std::string, std::uint64_t> rows;
  const auto hex = [](unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[(value >> 4) & 15], digits[value & 15]};
  };
  const auto add = [](std::uint64_t hash, const std::string& output) {
    return Fnv1a(std::string_view(output.data(), output.size() + 1), hash);  // with its zero
  };
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    std::uint64_t hash = Fnv1a({});
    for (unsigned trail = 0; trail <= 0xFF; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      hash = add(hash, Cp949ToUtf8(std::string_view(pair, 2)));
    }
    rows["decode-" + hex(lead)] = hash;
  }
  for (unsigned block = 0; block <= 0xFF; ++block) {
    std::uint64_t hash = Fnv1a({});
    for (char32_t code = block * 256; code < (block + 1) * 256; ++code) {
      if (code >= 0xD800 && code <= 0xDFFF) continue;
      hash = add(hash, Utf8ToCp949(Utf8Of(code)));
    }
    rows["encode-" + hex(block)] = hash;
  }
  std::uint64_t astral = Fnv1a({});
  for (const char32_t code :
       {0x10000u, 0x1F600u, 0x20000u, 0xE0000u, 0xE007Fu, 0xF0000u, 0x10FFFFu})
    astral = add(astral, Utf8ToCp949(Utf8Of(code)));
  rows["encode-astral"] = astral;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    rows["corpus-" + entry.path().filename().string()] =
        add(add(Fnv1a({}), Cp949ToUtf8(bytes)), Utf8ToCp949(bytes));
  }
  return rows;
}
