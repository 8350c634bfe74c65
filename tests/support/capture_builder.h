#pragma once
// Captures made for tests with the console's own capture writer, on a fake clock: conversations
// between terminals and the console with the segments a test chooses.
#include <QString>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "support/fake_traffic_clock.h"
#include "traffic_log/traffic_capture.h"

// Each terminal is 10.0.0.5 on a port of its own, talking to the console at 10.0.0.1.
class CaptureBuilder {
 public:
  explicit CaptureBuilder(const QString& path) {
    QString error;
    capture_ = TrafficCapture::Open(path, QStringLiteral("test"), &error, clock_);
  }
  bool ok() const { return capture_ != nullptr; }

  // A terminal connects to the console's port (the server link); its peer for the calls below.
  TrafficPeer Connect(int console_port) {
    const TrafficPeer peer{"10.0.0.5", next_terminal_port_++, "10.0.0.1", console_port};
    capture_->Connected(LinkSide::Server, peer);
    return peer;
  }
  // One segment from the terminal.
  void FromTerminal(const TrafficPeer& peer, std::string_view bytes) {
    clock_.Advance(std::chrono::milliseconds(1));
    capture_->Received(LinkSide::Server, peer, bytes);
  }
  // One segment from the console.
  void FromConsole(const TrafficPeer& peer, std::string_view bytes) {
    clock_.Advance(std::chrono::milliseconds(1));
    capture_->Sent(LinkSide::Server, peer, bytes);
  }
  // A frame from the console a byte a segment, 1 ms apart.
  void PacedFromConsole(const TrafficPeer& peer, std::string_view frame) {
    PacedSendTimes times;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      clock_.Advance(std::chrono::milliseconds(1));
      times.byte_times.push_back(clock_.steady);
      ++times.bytes_sent;
    }
    capture_->PacedSent(LinkSide::Server, peer, frame, times);
  }
  void Close(const TrafficPeer& peer) { capture_->Disconnected(LinkSide::Server, peer); }
  // Everything in the file.
  void Finish() { capture_.reset(); }

 private:
  FakeTrafficClock clock_;
  std::unique_ptr<TrafficCapture> capture_;
  int next_terminal_port_ = 40001;
};
