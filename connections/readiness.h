#pragma once
// Readiness of one direction of one socket, delivered on the Qt event loop: the socket
// components' notifiers. All of them share one poller, watched by a single QSocketNotifier,
// so a wake-up costs in proportion to the sockets that are ready, not to all that are open
// (a thousand connected terminals would otherwise make every wake-up scan a thousand
// descriptors).
#include <cstdint>
#include <functional>

#include "connections/os_socket.h"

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

 private:
  friend class Reactor;
  NativeSocket socket_;
  Type type_;
  bool enabled_ = false;
  bool attached_ = true;  // false once a newer notifier took its socket and direction
  std::function<void()> on_ready_;
};
