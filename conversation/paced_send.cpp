/*
 * Clamps a requested delay and writes a frame byte by byte on the caller's thread, taking every
 * pause and every recorded time from the same clock.
 */
#include "conversation/paced_send.h"

#include <algorithm>

#include "platform/sleep.h"

std::chrono::milliseconds ClampSendDelay(int milliseconds) {
  return std::chrono::milliseconds(std::clamp(milliseconds, 0, 1000));
}

namespace {

class SteadyPacingClock final : public PacingClock {
 public:
  time_point Now() override { return std::chrono::steady_clock::now(); }
  void WaitUntil(time_point deadline) override { SleepUntil(deadline); }
};

}  // namespace

PacingClock& SystemPacingClock() {
  static SteadyPacingClock clock;
  return clock;
}

int SendPaced(std::string_view bytes, const Pacing& pacing, const std::function<bool()>& connected,
              const std::function<void(char)>& send_byte, PacingClock& clock,
              PacedSendTimes* times) {
  clock.WaitUntil(clock.Now() + pacing.lead);
  if (!connected()) return 0;
  for (const char byte : bytes) {
    send_byte(byte);
    // Read once, after send_byte returns: the record and the next pause share this moment, so time
    // spent inside send_byte does not count towards the pause.
    const PacingClock::time_point handed = clock.Now();
    if (times != nullptr) {
      // The count is still the old one here, so first_byte is set just once.
      if (times->bytes_sent++ == 0) times->first_byte = handed;
      times->last_byte = handed;
      times->byte_times.push_back(handed);
    }
    clock.WaitUntil(handed + pacing.per_byte);
  }
  clock.WaitUntil(clock.Now() + pacing.tail);
  return 1;
}
