#pragma once
// Durations as people type them on a command line, in a script or in a fault rule: "250us",
// "100ms", "1s", "1.5s", "2m", "1h". A number always carries its unit, so "wait 100" is an
// error rather than a guess between milliseconds and seconds. One rule for the console and
// vorn-terminal alike. Pure: no Qt, no I/O.
#include <chrono>
#include <optional>
#include <string_view>

using Nanos = std::chrono::nanoseconds;

// The longest duration taken: half the clock's range, about 146 years, so that the clock's
// time now plus any duration still fits it.
inline constexpr Nanos kLongestDuration = Nanos::max() / 2;

// nullopt for anything that is not a non-negative number followed by us, ms, s, m or h, and
// for anything longer than kLongestDuration.
std::optional<Nanos> ParseDuration(std::string_view text);
