#pragma once
// What the socket tests (components and window) share: the messages the operator was shown,
// what a call threw, taking what a connection holds, and readiness counts (the process's
// descriptors and socket options read back from the system are in support/test_sockets.h).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "connections/readiness.h"
#include "connections/socket_components.h"
#include "support/dialog_recorder.h"
#include "support/test_sockets.h"

inline std::vector<std::string> ExceptionTexts(const DialogRecorder& recorder) {
  std::vector<std::string> texts;
  for (const DialogRecord& r : recorder.records())
    if (r.kind == DialogKind::Exception) texts.push_back(r.text.toStdString());
  return texts;
}

inline std::string ThrownMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const ESocketError& e) {
    return e.Message();
  }
  return "(nothing thrown)";
}

// Takes what one read event offers (ReceiveLength).
inline std::string TakeAll(TCustomWinSocket* socket) {
  std::string bytes(static_cast<std::size_t>(socket->ReceiveLength()), '\0');
  bytes.resize(
      static_cast<std::size_t>(socket->ReceiveBuf(bytes.data(), static_cast<int>(bytes.size()))));
  return bytes;
}

// Numbered bytes, so any loss, repeat or reordering shows.
inline std::string Pattern(std::size_t size, unsigned seed = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i + seed) % 251);
  return bytes;
}

// Counts readiness events delivered to the notifiers of one socket from now on.
class ReadinessCounter {
 public:
  explicit ReadinessCounter(NativeSocket handle)
      : handle_(handle), start_(ReadinessDeliveries(handle)) {}
  int count() const { return static_cast<int>(ReadinessDeliveries(handle_) - start_); }

 private:
  NativeSocket handle_;
  std::uint64_t start_;
};
