#pragma once
// Durations as people type them on the command line and in scripts: "250us", "100ms", "1s",
// "1.5s", "2m", "1h". A number always carries its unit, so "wait 100" is an error rather than
// a guess between milliseconds and seconds.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

using Nanos = std::chrono::nanoseconds;

// nullopt for anything that is not a non-negative number followed by us, ms, s, m or h.
std::optional<Nanos> ParseDuration(std::string_view text);

// Milliseconds with up to three decimals, trailing zeros dropped: "31.2ms", "1ms", "0.004ms".
std::string FormatMs(Nanos duration);

// Milliseconds as a plain number for JSON (no unit), rounded to the microsecond.
double ToMs(Nanos duration);
