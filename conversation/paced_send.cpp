#include "conversation/paced_send.h"

#include <algorithm>

#include "platform/sleep.h"

std::chrono::milliseconds ClampSendDelay(int milliseconds) {
  return std::chrono::milliseconds(std::clamp(milliseconds, 0, 1000));
}

int SendPaced(std::string_view bytes, const Pacing& pacing, const std::function<bool()>& connected,
              const std::function<void(char)>& send_byte) {
  auto next = std::chrono::steady_clock::now() + pacing.lead;
  SleepUntil(next);
  if (!connected()) return 0;
  for (const char byte : bytes) {
    send_byte(byte);
    next += pacing.per_byte;
    SleepUntil(next);
  }
  SleepUntil(next + pacing.tail);
  return 1;
}
