#pragma once
// The terminal's side of a loopback link, over the system's sockets (connections/os_socket.h and
// support/test_sockets.h, so the same on Linux and Windows): a listener the console's client
// connects to, and connections that send and read bytes while the test keeps the console's event
// loop running.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "connections/os_socket.h"

class PeerConnection {
 public:
  PeerConnection() = default;
  explicit PeerConnection(NativeSocket fd);
  ~PeerConnection();
  PeerConnection(PeerConnection&& other) noexcept;
  PeerConnection& operator=(PeerConnection&& other) noexcept;

  // Connects to 127.0.0.1:port (non-blocking connect, completed while the event loop runs).
  static PeerConnection ConnectTo(int port);

  bool IsOpen() const { return fd_ != kInvalidSocket; }
  NativeSocket Descriptor() const { return fd_; }
  // This end of the link as "address:port" ("?" when the system can't tell).
  std::string LocalEnd() const;
  void Send(const std::string& bytes);
  // Sends what the system takes right now, without waiting; returns how many bytes.
  std::size_t SendSome(std::string_view bytes);
  // Reads until `count` bytes have arrived (the event loop runs meanwhile) or the time is up.
  std::string ReadExactly(std::size_t count, int timeout_ms = 5000);
  // Everything that arrives within the given time.
  std::string ReadFor(int milliseconds);
  // Each read result with the moment it returned, until `count` bytes have arrived. The reads
  // run on a thread of their own, so they see the bytes as they arrive even while the console
  // holds its thread between paced bytes. Start it before the console sends; Finish() waits.
  struct Arrival {
    std::string bytes;
    std::chrono::steady_clock::time_point at;
  };
  class ArrivalWatch {
   public:
    ArrivalWatch(NativeSocket fd, std::size_t count, int timeout_ms);
    ~ArrivalWatch();
    std::vector<Arrival> Finish();
    // True once every byte asked for has arrived or the time is up: Finish() will not wait.
    bool Done() const { return done_; }

   private:
    std::vector<Arrival> arrivals_;
    std::atomic<bool> done_{false};
    std::thread thread_;
  };
  std::unique_ptr<ArrivalWatch> WatchArrivals(std::size_t count, int timeout_ms = 5000);
  // True once the console has closed its end (EOF seen), waiting up to the given time.
  bool WaitForClose(int timeout_ms = 5000);
  void Close();
  // Closes with a reset (RST) instead of an orderly close.
  void Reset();
  // Ends this side's stream (FIN) and goes on reading: a half-closed terminal.
  void ShutdownSending();
  // Everything that arrives until the console closes its end, or the time is up.
  std::string ReadUntilClosed(int timeout_ms = 5000);

 private:
  NativeSocket fd_ = kInvalidSocket;
};

class PeerListener {
 public:
  PeerListener();  // listens on 127.0.0.1, a free port
  ~PeerListener();
  int Port() const { return port_; }
  // Waits (event loop running) for the console to connect.
  PeerConnection Accept(int timeout_ms = 5000);

 private:
  NativeSocket fd_ = kInvalidSocket;
  int port_ = 0;
};

// A port on which nothing listens (bound, then released).
int UnusedPort();

// Whether a read on this system tells that the other end reset the link, found out once on a
// loopback pair (not by asking which system it is). Linux and Windows do: the read fails with
// the reset. Wine 8, which runs the Windows suites here, does not: the read returns 0, the end
// of the stream, and SO_ERROR holds nothing, so a reset terminal looks like one that closed.
// Tests of what a reset does skip themselves where it is not told, giving kPeerResetUntold.
bool SystemTellsPeerReset();
inline constexpr const char* kPeerResetUntold =
    "a reset by the other end reads as the end of the stream here (Wine 8: recv returns 0, not "
    "WSAECONNRESET), so it cannot be told from a close";
