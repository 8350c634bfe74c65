#pragma once
#include <chrono>

#include "traffic_log/traffic_recorder.h"

// A traffic clock that moves only when the test moves it: the wall clock and the steady clock
// together. It starts at 2024-03-01T09:00:00Z unless told another moment.
class FakeTrafficClock final : public TrafficClock {
 public:
  FakeTrafficClock() = default;
  explicit FakeTrafficClock(std::chrono::system_clock::time_point start) : utc(start) {}

  std::chrono::system_clock::time_point utc =
      std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + std::chrono::hours{9};
  std::chrono::steady_clock::time_point steady =
      std::chrono::steady_clock::time_point{} + std::chrono::hours{1000};

  std::chrono::system_clock::time_point Utc() override { return utc; }
  std::chrono::steady_clock::time_point Steady() override { return steady; }
  void Advance(std::chrono::steady_clock::duration d) {
    utc += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    steady += d;
  }
};
