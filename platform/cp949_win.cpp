// Code page 949 through Windows' own conversion (MultiByteToWideChar, WideCharToMultiByte),
// giving what glibc's iconv gives on Linux. Windows also maps the user-defined areas of code
// page 949 (C9A1-C9FE, FEA1-FEFE) to the Private Use Area, which glibc's CP949 does not have:
// those pairs are no characters here either, and private-use characters are not encoded.
#include <windows.h>

#include <array>
#include <cstdint>

#include "cp949_system_p.h"
#include "platform/byte_text.h"  // DecodeUtf8

namespace cp949_system {

namespace {

constexpr UINT kCodePage = 949;

bool PrivateUse(char16_t unit) {
  return unit >= 0xE000 && unit <= 0xF8FF;
}

bool Surrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}

// Every character of the Basic Multilingual Plane, encoded once by the system: its two bytes
// (lead << 8 | trail) or 0 when code page 949 lacks it. Only characters that take two bytes
// there (ASCII is copied) and that decode back to themselves: no best fit, no default
// character.
class EncodeTable {
 public:
  static const EncodeTable& Get() {
    static const EncodeTable table;
    return table;
  }
  std::uint16_t At(char32_t code) const { return code < 0x10000 ? pairs_[code] : 0; }

 private:
  EncodeTable() {
    for (char32_t code = 0x80; code < 0x10000; ++code) {
      const auto unit = static_cast<wchar_t>(code);
      if (Surrogate(unit) || PrivateUse(unit)) continue;
      char bytes[4] = {};
      BOOL defaulted = FALSE;
      const int n = WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, &unit, 1, bytes,
                                        sizeof bytes, nullptr, &defaulted);
      if (n != 2 || defaulted) continue;
      wchar_t back[2] = {};
      if (MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes, 2, back, 2) != 1 ||
          back[0] != unit)
        continue;
      pairs_[code] = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[0]) << 8) |
                                                static_cast<unsigned char>(bytes[1]));
    }
  }
  std::array<std::uint16_t, 0x10000> pairs_{};
};

}  // namespace

void FillPairUnits(PairUnits& units) {
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int trail = 0; trail <= 0xFF; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      wchar_t out[4] = {};
      // MB_ERR_INVALID_CHARS: a pair the code page lacks fails instead of becoming its
      // default character.
      if (MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, pair, 2, out, 4) != 1) continue;
      const auto unit = static_cast<char16_t>(out[0]);
      if (unit == 0 || Surrogate(unit) || PrivateUse(unit)) continue;
      units[static_cast<std::size_t>(lead - 0x80) * 256 + static_cast<std::size_t>(trail)] = unit;
    }
  }
}

void EncodeStretch(std::string_view utf8, Sink& sink) {
  const EncodeTable& table = EncodeTable::Get();
  sink.Ensure(std::max(kMinRoom, utf8.size()));
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Utf8Char c = DecodeUtf8(utf8.data() + i, utf8.size() - i);
    if (c.length == 0) {  // not UTF-8: that byte only
      sink.Append("?", 1);
      ++i;
      continue;
    }
    i += c.length;
    if (c.code < 0x80) {
      const char byte = static_cast<char>(c.code);
      sink.Append(&byte, 1);
    } else if (const std::uint16_t pair = table.At(c.code); pair != 0) {
      const char bytes[2] = {static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
      sink.Append(bytes, 2);
    } else {
      sink.Append("?", 1);
    }
  }
}

}  // namespace cp949_system
