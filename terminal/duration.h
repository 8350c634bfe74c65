#pragma once
// Durations for vorn-terminal: how they are read (ParseDuration, shared with the console in
// frames/duration_text.h), shared out and shown.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frames/duration_text.h"

// i/n of an interval (0 <= i < n), rounded down: when terminal i of n sends within each
// interval. Exact for any interval and count of terminals: interval * i would overflow.
Nanos ShareOf(Nanos interval, std::int64_t i, std::int64_t n);

// Milliseconds with up to three decimals, trailing zeros dropped: "31.2ms", "1ms", "0.004ms".
std::string FormatMs(Nanos duration);

// Milliseconds as a plain number for JSON (no unit), rounded to the microsecond.
double ToMs(Nanos duration);
