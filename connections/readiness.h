#pragma once
// Readiness of one direction of one socket, delivered on the Qt event loop: the socket
// components' notifiers. All of them share one poller, watched by a single QSocketNotifier,
// so a wake-up costs in proportion to the sockets that are ready, not to all that are open
// (a thousand connected terminals would otherwise make every wake-up scan a thousand
// descriptors).
//
// Fairness: one pass of the event loop runs notifiers for at most about kDispatchSlice (the
// one running when the slice ends finishes first). Sockets still ready then are served on the
// next pass, after the window has painted and taken its input; no readiness is lost.
//
// Timers: after a pass whose notifiers ran for kStandAsideAfter or longer, no notifier runs
// until the timers that came due meanwhile have run. Qt's GLib event loop (the default on
// Linux) otherwise runs timers only every other pass while a socket stays ready, so a timer
// could wait behind two long passes in a row.
#include <chrono>
#include <cstdint>
#include <functional>

#include "connections/os_socket.h"

inline constexpr std::chrono::milliseconds kDispatchSlice{20};
inline constexpr std::chrono::milliseconds kStandAsideAfter{2};

// How many times notifiers of this descriptor have run since the program started (what a
// busy-looping socket would show; for diagnostics and tests).
std::uint64_t ReadinessDeliveries(NativeSocket socket);

class ReadinessNotifier {
 public:
  enum Type { Read, Write };
  // Created disabled. on_ready runs on the event loop while the notifier is enabled and the
  // socket is ready in its direction (level-triggered: again and again until it is not).
  ReadinessNotifier(NativeSocket socket, Type type, std::function<void()> on_ready);
  ~ReadinessNotifier();
  ReadinessNotifier(const ReadinessNotifier&) = delete;
  ReadinessNotifier& operator=(const ReadinessNotifier&) = delete;

  void setEnabled(bool enabled);
  bool isEnabled() const { return enabled_; }

  // Runs on_ready once on a later pass of the event loop, in turn with the sockets that are
  // ready, whether or not this one is and even while disabled (its owner has work of its own
  // left, such as received bytes no handler has taken yet). Never runs on_ready from inside
  // this call; a notifier destroyed before then is not run.
  void PostReady();

 private:
  friend class Reactor;
  NativeSocket socket_;
  Type type_;
  bool enabled_ = false;
  bool attached_ = true;  // false once a newer notifier took its socket and direction
  std::uint64_t id_ = 0;  // unique for the life of the process
  std::function<void()> on_ready_;
};
