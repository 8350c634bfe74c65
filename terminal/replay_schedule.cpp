#include "terminal/replay_schedule.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

constexpr double kFastest = 1e6;

}  // namespace

std::optional<Speed> ParseSpeed(std::string_view text) {
  if (text == "max") return Speed{1, true};
  // Digits, at most one point between digits: no sign, no exponent, no blanks.
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(whole) || (point != std::string_view::npos && !digits(fraction))) return std::nullopt;
  // from_chars, never stod: a number beyond a double's range (400 digits, or a fraction below
  // its least value) is refused like any other bad value instead of throwing.
  double factor = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), factor, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!(factor > 0) || factor > kFastest) return std::nullopt;
  return Speed{factor, false};
}

Nanos DueAfter(std::int64_t time_us, const Speed& speed) {
  if (speed.max || time_us <= 0) return Nanos(0);
  const double nanos = static_cast<double>(time_us) * 1e3 / speed.factor;
  if (!(nanos < static_cast<double>(kLongestDuration.count()))) return kLongestDuration;
  return Nanos(static_cast<Nanos::rep>(std::llround(nanos)));
}
