#pragma once
// Paced writing of control frames: one byte per send call, a pause after each byte, and a
// lead-in and tail pause. A slow terminal may depend on every pause, so each one is counted
// from the moment the byte before it was handed over: a late byte (a busy machine, a wait that
// overshot) makes the rest of the frame later and never shortens the pause after it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

struct Pacing {
  std::chrono::milliseconds lead{10};
  std::chrono::milliseconds per_byte{1};
  std::chrono::milliseconds tail{10};
};

// The per-byte pause set by the operator's delay field, in milliseconds, kept within 0..1000.
std::chrono::milliseconds ClampSendDelay(int milliseconds);

// The clock paced sending reads and waits on. Tests pass a fake one to check the pauses
// without timing anything.
class PacingClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~PacingClock() = default;
  virtual time_point Now() = 0;
  // Returns at the deadline or later, never earlier.
  virtual void WaitUntil(time_point deadline) = 0;
};

// The steady clock, waited on precisely (platform/sleep.h: a small timer slack and a short
// spin at the end of each wait), so the pauses cost little more than what is asked.
PacingClock& SystemPacingClock();

// What a paced send handed over, and when: for a record of the traffic. Filled in as the send
// goes, so after a send that was cut short by an exception it tells how far it got.
struct PacedSendTimes {
  std::size_t bytes_sent = 0;
  PacingClock::time_point first_byte{};
  PacingClock::time_point last_byte{};
  // When each byte that left was handed over, in order (a capture writes a packet per byte).
  std::vector<PacingClock::time_point> byte_times{};
};

// Waits the lead pause; then, if connected() is false, returns 0 without sending. Otherwise
// hands each byte to send_byte in a call of its own and, from the moment that call returned,
// waits one per-byte pause before the next byte; after the last byte's pause comes the tail
// pause; returns 1. The thread is held throughout: no events are handled while a frame is
// written. An exception from send_byte ends the send at once. The console's own frames do not
// come this way: they go through the queue of paced_sender.h, which keeps the event loop free
// between bytes; this blocking form is the reference its figures are measured against.
int SendPaced(std::string_view bytes, const Pacing& pacing, const std::function<bool()>& connected,
              const std::function<void(char)>& send_byte, PacingClock& clock = SystemPacingClock(),
              PacedSendTimes* times = nullptr);
