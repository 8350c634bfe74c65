#pragma once
// What the code page 949 text of cp949.cpp takes from the system, one file per platform:
// cp949_posix.cpp (glibc's iconv) and cp949_win.cpp (Windows' own code page 949). Both give
// the same text for every input (the platform suite's code page 949 tables check it).
// Private to platform_core.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace cp949_system {

// For every two bytes that start with a byte 0x80-0xFF, at [(lead - 0x80) * 256 + trail]: the
// UTF-16 unit the system decodes them to when they are one character of the Basic
// Multilingual Plane, else 0.
using PairUnits = std::array<char16_t, 128 * 256>;
void FillPairUnits(PairUnits& units);

// A growing output string written through a raw pointer; grows geometrically so that large
// inputs cost linear time.
class Sink {
 public:
  explicit Sink(std::size_t expected) { text_.resize(expected); }

  char* cursor() { return text_.data() + used_; }
  std::size_t room() const { return text_.size() - used_; }
  void MoveTo(const char* cursor) { used_ = static_cast<std::size_t>(cursor - text_.data()); }

  void Ensure(std::size_t room_needed) {
    if (room() >= room_needed) return;
    text_.resize(std::max(text_.size() * 2, used_ + room_needed));
  }
  void Append(const char* bytes, std::size_t count) {
    Ensure(count);
    std::memcpy(cursor(), bytes, count);
    used_ += count;
  }
  void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }

  std::string Take() {
    text_.resize(used_);
    return std::move(text_);
  }

 private:
  std::string text_;
  std::size_t used_ = 0;
};

inline constexpr std::size_t kMinRoom = 64;

// Appends to sink the code page 949 bytes of utf8, a stretch of text that starts with a byte
// that is not ASCII: '?' for each character code page 949 lacks (the Unicode tag characters
// U+E0000-U+E007F among them) and for each byte that is not UTF-8.
void EncodeStretch(std::string_view utf8, Sink& sink);

}  // namespace cp949_system
