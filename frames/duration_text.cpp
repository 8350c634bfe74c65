/*
 * Splits the text into a leading number and a unit that must match exactly, then scales to whole
 * nanoseconds.
 */
#include "frames/duration_text.h"

#include <charconv>
#include <cmath>

std::optional<Nanos> ParseDuration(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() &&
         ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.'))
    ++digits;
  if (digits == 0) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, value);
  // Catches a number read only in part: "1.2.3s" stops at the second dot.
  if (ec != std::errc() || end != text.data() + digits || !std::isfinite(value))
    return std::nullopt;
  const std::string_view unit = text.substr(digits);
  double scale = 0;
  if (unit == "us") {
    scale = 1e3;
  } else if (unit == "ms") {
    scale = 1e6;
  } else if (unit == "s") {
    scale = 1e9;
  } else if (unit == "m") {
    scale = 60e9;
  } else if (unit == "h") {
    scale = 3600e9;
  } else {
    return std::nullopt;
  }
  const double nanos = value * scale;
  // Tested before rounding, so llround only gets values that fit; a product that overflowed to
  // infinity is refused here too.
  if (!(nanos < static_cast<double>(kLongestDuration.count()))) return std::nullopt;
  return Nanos(static_cast<Nanos::rep>(std::llround(nanos)));
}
