#pragma once
// Where the window hands each event of the links: every recorder set (the traffic log, the
// capture), or nowhere while none is. The window calls it for every event; the terminal's end
// is asked for (peer(), which gives a TrafficPeer or something that converts to one) only while
// a recorder is set, so nothing is spent on recording without one. Each call goes to every one
// set, so one failing and being unset inside a call does not keep the event from the other.
//
// Called from the event loop's thread only.
#include <QString>
#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

#include "conversation/link_side.h"
#include "conversation/paced_send.h"
#include "traffic_log/traffic_recorder.h"

class TrafficRecorders {
 public:
  enum class Slot { Log, Capture };

  TrafficRecorders() = default;
  // Takes the write-error handlers back from the recorders still set.
  ~TrafficRecorders();
  TrafficRecorders(const TrafficRecorders&) = delete;
  TrafficRecorders& operator=(const TrafficRecorders&) = delete;

  // Sets the slot's recorder (null: none; not owned, it must outlive this or be unset first).
  // After the recorder's first failed write the slot is unset, then on_failure gets its message.
  void Set(Slot slot, TrafficRecorder* recorder,
           std::function<void(const QString& message)> on_failure = {});
  TrafficRecorder* At(Slot slot) const { return set_[Index(slot)]; }

  template <class Peer>
  void Connected(LinkSide link, const Peer& peer) {
    Each(peer, [&](TrafficRecorder& r, TrafficPeer p) { r.Connected(link, p); });
  }
  template <class Peer>
  void Disconnected(LinkSide link, const Peer& peer) {
    Each(peer, [&](TrafficRecorder& r, TrafficPeer p) { r.Disconnected(link, p); });
  }
  // code: the system's error number, 0 when not known.
  template <class Peer>
  void Error(LinkSide link, const Peer& peer, std::string_view message, int code = 0) {
    Each(peer, [&](TrafficRecorder& r, TrafficPeer p) { r.Error(link, p, message, code); });
  }
  template <class Peer>
  void Received(LinkSide link, const Peer& peer, std::string_view block) {
    Each(peer, [&](TrafficRecorder& r, TrafficPeer p) { r.Received(link, p, block); });
  }
  template <class Peer>
  void Sent(LinkSide link, const Peer& peer, std::string_view bytes) {
    Each(peer, [&](TrafficRecorder& r, TrafficPeer p) { r.Sent(link, p, bytes); });
  }
  template <class Peer>
  void SendFailed(LinkSide link, const Peer& peer, std::string_view bytes, std::string_view why) {
    Each(peer, [&](TrafficRecorder& r, TrafficPeer p) { r.SendFailed(link, p, bytes, why); });
  }
  // why() gives the reason a frame did not leave whole, asked only while a recorder is set.
  // fault: the fault rule that changed the frame (the log names it; the capture shows the bytes
  // that left, as they left).
  template <class Peer, class Why>
  void PacedSent(LinkSide link, const Peer& peer, std::string_view frame,
                 const PacedSendTimes& times, const Why& why, std::string_view fault = {}) {
    if (Empty()) return;
    const auto reason = why();
    Each(peer, [&](TrafficRecorder& r, TrafficPeer p) {
      r.PacedSent(link, p, frame, times, reason, fault);
    });
  }
  // A frame a fault rule dropped: a line in the log; nothing passed over the link, so nothing
  // in the capture.
  template <class Peer>
  void PacedDropped(LinkSide link, const Peer& peer, std::string_view frame,
                    std::string_view fault) {
    Each(peer, [&](TrafficRecorder& r, TrafficPeer p) { r.PacedDropped(link, p, frame, fault); });
  }

 private:
  static constexpr std::size_t Index(Slot slot) { return static_cast<std::size_t>(slot); }
  bool Empty() const { return set_[0] == nullptr && set_[1] == nullptr; }
  // Calls record with each recorder set, read afresh before each (a handler may unset one).
  template <class Peer, class Record>
  void Each(const Peer& peer, const Record& record) {
    if (Empty()) return;
    const auto& terminal = peer();
    const TrafficPeer at = terminal;
    for (std::size_t i = 0; i < set_.size(); ++i) {
      if (set_[i] != nullptr) record(*set_[i], at);
    }
  }

  std::array<TrafficRecorder*, 2> set_{};
};
