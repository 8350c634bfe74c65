#pragma once
// Paced writing of control frames: one byte per send call, a pause after each byte, and a
// lead-in and tail pause, on an absolute schedule so that pauses do not drift.
#include <chrono>
#include <functional>
#include <string_view>

struct Pacing {
  std::chrono::milliseconds lead{10};
  std::chrono::milliseconds per_byte{1};
  std::chrono::milliseconds tail{10};
};

// The per-byte pause set by the operator's delay field, in milliseconds, kept within 0..1000.
std::chrono::milliseconds ClampSendDelay(int milliseconds);

// Waits the lead pause; then, if connected() is false, returns 0 without sending. Otherwise
// hands each byte to send_byte in a call of its own, byte i at lead + i * per_byte after the
// start; waits one per-byte pause after the last byte and then the tail pause; returns 1.
// The thread is held throughout: no events are handled while a frame is written. An exception
// from send_byte ends the send at once.
int SendPaced(std::string_view bytes, const Pacing& pacing, const std::function<bool()>& connected,
              const std::function<void(char)>& send_byte);
