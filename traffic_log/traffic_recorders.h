#pragma once
// Where the window hands each event of the links: the traffic log, the capture, both or (while
// neither is set) nowhere. Each call goes to every one set, so one failing and being unset
// inside a call does not keep the event from the other.
#include <string_view>

#include "traffic_log/traffic_capture.h"
#include "traffic_log/traffic_log.h"

class TrafficRecorders {
 public:
  TrafficLog* log = nullptr;
  TrafficCapture* capture = nullptr;

  bool empty() const { return log == nullptr && capture == nullptr; }

  void Connected(TrafficLink link, TrafficPeer peer) {
    if (log != nullptr) log->Connected(link, peer);
    if (capture != nullptr) capture->Connected(link, peer);
  }
  void Disconnected(TrafficLink link, TrafficPeer peer) {
    if (log != nullptr) log->Disconnected(link, peer);
    if (capture != nullptr) capture->Disconnected(link, peer);
  }
  // code: the system's error number, 0 when not known.
  void Error(TrafficLink link, TrafficPeer peer, std::string_view message, int code = 0) {
    if (log != nullptr) log->Error(link, peer, message);
    if (capture != nullptr) capture->Error(link, peer, message, code);
  }
  void Received(TrafficLink link, TrafficPeer peer, std::string_view block) {
    if (log != nullptr) log->Received(link, peer, block);
    if (capture != nullptr) capture->Received(link, peer, block);
  }
  void Sent(TrafficLink link, TrafficPeer peer, std::string_view bytes) {
    if (log != nullptr) log->Sent(link, peer, bytes);
    if (capture != nullptr) capture->Sent(link, peer, bytes);
  }
  void SendFailed(TrafficLink link, TrafficPeer peer, std::string_view bytes,
                  std::string_view why) {
    if (log != nullptr) log->SendFailed(link, peer, bytes, why);
    if (capture != nullptr) capture->SendFailed(link, peer, bytes, why);
  }
  // fault: the fault rule that changed the frame, for the log (the capture shows the bytes
  // that left, as they left).
  void PacedSent(TrafficLink link, TrafficPeer peer, std::string_view frame,
                 const PacedSendTimes& times, std::string_view why = {},
                 std::string_view fault = {}) {
    if (log != nullptr) log->PacedSent(link, peer, frame, times, why, fault);
    if (capture != nullptr) capture->PacedSent(link, peer, frame, times, why);
  }
  // A frame a fault rule dropped: a line in the log; nothing passed over the link, so nothing
  // in the capture.
  void PacedDropped(TrafficLink link, TrafficPeer peer, std::string_view frame,
                    std::string_view fault) {
    if (log != nullptr) log->PacedDropped(link, peer, frame, fault);
  }
};
