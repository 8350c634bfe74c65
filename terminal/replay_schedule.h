#pragma once
// When a replayed event is due: its captured time, scaled by the replay's speed, from the
// moment the replay's clock started. Pure.
#include <cstdint>
#include <optional>
#include <string_view>

#include "terminal/duration.h"

struct Speed {
  double factor = 1;  // 2: twice as fast; 0.5: half as fast
  bool max = false;   // no waits: every event is due at once, in the file's order
};

// "1", "2", "0.5", "max"; nullopt for anything else, for zero and for a factor beyond a
// million.
std::optional<Speed> ParseSpeed(std::string_view text);

// How long after the clock's start an event captured time_us after the file's start is due
// (never beyond kLongestDuration; zero at speed max, and for a negative time).
Nanos DueAfter(std::int64_t time_us, const Speed& speed);
