#pragma once
// Durations as people type them on the command line and in scripts: "250us", "100ms", "1s",
// "1.5s", "2m", "1h". A number always carries its unit, so "wait 100" is an error rather than
// a guess between milliseconds and seconds.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using Nanos = std::chrono::nanoseconds;

// The longest duration taken: half the clock's range, about 146 years, so that the clock's
// time now plus any duration still fits it.
inline constexpr Nanos kLongestDuration = Nanos::max() / 2;

// nullopt for anything that is not a non-negative number followed by us, ms, s, m or h, and
// for anything longer than kLongestDuration.
std::optional<Nanos> ParseDuration(std::string_view text);

// i/n of an interval (0 <= i < n), rounded down: when terminal i of n sends within each
// interval. Exact for any interval and count of terminals: interval * i would overflow.
Nanos ShareOf(Nanos interval, std::int64_t i, std::int64_t n);

// Milliseconds with up to three decimals, trailing zeros dropped: "31.2ms", "1ms", "0.004ms".
std::string FormatMs(Nanos duration);

// Milliseconds as a plain number for JSON (no unit), rounded to the microsecond.
double ToMs(Nanos duration);
