#pragma once
// The paced queue's clock and client link for tests: time moves only when the test (or a send)
// moves it, and every byte sent is kept with its times.
#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

#include "conversation/paced_queue.h"

namespace pacing_test {

using Clock = std::chrono::steady_clock;

// Time moves only when the test moves it; the queue never waits on it.
class FakeClock final : public PacingClock {
 public:
  time_point Now() override { return now; }
  void WaitUntil(time_point deadline) override { now = std::max(now, deadline); }
  time_point now{};
};

struct Send {
  char byte;
  Clock::time_point called;
  Clock::time_point returned;
};

// The client link: records every byte with its times; each send takes a little time. A send
// may be told to throw or to find the link gone, and a hook may run inside a send (the link's
// events).
class FakeLink final : public PacedLink {
 public:
  explicit FakeLink(FakeClock& clock) : clock_(clock) {}
  bool Connected() override {
    ++tests;
    return connected;
  }
  bool SendByte(char byte) override {
    const auto called = clock_.now;
    const int n = calls++;
    if (inside_send) inside_send(n);
    if (n == throw_at) throw std::runtime_error("link reset");
    if (n == gone_at || !connected) return false;
    clock_.now += std::chrono::microseconds(5);
    sends.push_back({byte, called, clock_.now});
    return true;
  }

  bool connected = true;
  int tests = 0;
  int calls = 0;
  int throw_at = -1;  // the send call (counted from 0) that throws
  int gone_at = -1;   // the send call that finds the link gone (SendBuf's 0)
  std::function<void(int)> inside_send;
  std::vector<Send> sends;

 private:
  FakeClock& clock_;
};

}  // namespace pacing_test
