/*
 * Plays the remote end of a TCP link in tests, mostly on the thread that also runs the event loop.
 * Sends, reads and accepts that wait run as WaitUntil conditions: each pass does what the socket
 * allows right now, then lets events be handled. Progress sits in locals the condition captures,
 * so it carries over between passes. Each descriptor has one owner, and kInvalidSocket marks an
 * object that owns none. ArrivalWatch reads on a second thread.
 */
#include "support/loopback_peer.h"

#include <algorithm>
#include <stdexcept>

#include "connections/os_loopback.h"
#include "support/event_loop.h"
#include "support/test_sockets.h"

namespace {

NativeSocket NonBlockingSocket() {
  const NativeSocket fd = OsCreateTcpSocket();
  if (fd == kInvalidSocket) throw std::runtime_error("peer: socket failed");
  return fd;
}

// Nothing to read or no room right now (a pending connect included): wait for readiness.
bool Pending(long result) {
  // Call this straight after the failed socket call, since another call in between could replace
  // the last error. A result of 0 is not pending.
  return result < 0 && OsWouldBlock(OsLastError());
}

}  // namespace

PeerConnection::PeerConnection(NativeSocket fd) : fd_(fd) {}
PeerConnection::~PeerConnection() {
  Close();
}
// The source gives up the descriptor, or both destructors would close it.
PeerConnection::PeerConnection(PeerConnection&& other) noexcept : fd_(other.fd_) {
  other.fd_ = kInvalidSocket;
}
PeerConnection& PeerConnection::operator=(PeerConnection&& other) noexcept {
  // Without this check, assigning an object to itself would close the link it is meant to keep.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = kInvalidSocket;
  }
  return *this;
}

PeerConnection PeerConnection::ConnectTo(int port) {
  const NativeSocket fd = NonBlockingSocket();
  // A connect still under way is accepted here, and Send waits it out. No PeerConnection owns fd
  // yet, so a failure closes it by hand.
  if (OsConnectIPv4(fd, "127.0.0.1", port) == OsConnectResult::Failed) {
    OsClose(fd);
    throw std::runtime_error("peer: connect failed");
  }
  return PeerConnection(fd);
}

std::string PeerConnection::LocalEnd() const {
  std::string address;
  int port = 0;
  if (!OsLocalName(fd_, address, port)) return "?";
  return address + ":" + std::to_string(port);
}

void PeerConnection::Send(const std::string& bytes) {
  std::size_t done = 0;
  // The result is ignored because a hard error ends the wait too; only done tells. If 6 of 10
  // bytes are taken, the next pass offers the last 4.
  WaitUntil(
      [&] {
        while (done < bytes.size()) {
          const long n = OsSend(fd_, bytes.data() + done, bytes.size() - done);
          // Stop waiting on a hard error; a full buffer or a pending connect waits.
          if (n <= 0) return n < 0 && !Pending(n);
          done += static_cast<std::size_t>(n);
        }
        return true;
      },
      10000);
  if (done != bytes.size()) throw std::runtime_error("peer: send incomplete");
}

std::size_t PeerConnection::SendSome(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long n = OsSend(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::string PeerConnection::ReadExactly(std::size_t count, int timeout_ms) {
  std::string got;
  char buf[65536];
  WaitUntil(
      [&] {
        while (got.size() < count) {
          // Asks only for what is missing, so later bytes stay in the socket for the next read:
          // with count 10 and 7 read, it asks for 3.
          const long n = OsRecv(fd_, buf, std::min(sizeof buf, count - got.size()));
          if (n <= 0) break;
          got.append(buf, static_cast<std::size_t>(n));
        }
        return got.size() >= count;
      },
      timeout_ms);
  return got;
}

std::string PeerConnection::ReadFor(int milliseconds) {
  std::string got;
  char buf[65536];
  WaitUntil(
      [&] {
        for (;;) {
          const long n = OsRecv(fd_, buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, static_cast<std::size_t>(n));
        }
        // Never holds, so WaitUntil runs for the full time and the socket is drained on each pass.
        return false;
      },
      milliseconds);
  return got;
}

PeerConnection::ArrivalWatch::ArrivalWatch(NativeSocket fd, std::size_t count, int timeout_ms) {
  thread_ = std::thread([this, fd, count, timeout_ms] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t total = 0;
    char buf[4096];
    while (total < count && std::chrono::steady_clock::now() < deadline) {
      // Waiting in 10 ms slices lets the loop check the deadline even on a silent link.
      if (!WaitReadable(fd, 10)) continue;
      const long n = OsRecv(fd, buf, sizeof buf);
      if (n <= 0) continue;
      arrivals_.push_back(
          {std::string(buf, static_cast<std::size_t>(n)), std::chrono::steady_clock::now()});
      total += static_cast<std::size_t>(n);
    }
    done_ = true;
  });
}

PeerConnection::ArrivalWatch::~ArrivalWatch() {
  if (thread_.joinable()) thread_.join();
}

std::vector<PeerConnection::Arrival> PeerConnection::ArrivalWatch::Finish() {
  // The thread appends to arrivals_ without a lock, so it must be joined before the list is read.
  if (thread_.joinable()) thread_.join();
  return arrivals_;
}

std::unique_ptr<PeerConnection::ArrivalWatch> PeerConnection::WatchArrivals(std::size_t count,
                                                                            int timeout_ms) {
  // The watch borrows the raw descriptor: keep this connection open until Finish() returns.
  return std::make_unique<ArrivalWatch>(fd_, count, timeout_ms);
}

bool PeerConnection::WaitForClose(int timeout_ms) {
  char buf[4096];
  return WaitUntil(
      [&] {
        for (;;) {
          const long n = OsRecv(fd_, buf, sizeof buf);
          if (n == 0) return true;
          // A hard error such as a reset counts as closed too. Bytes read on the way are dropped.
          if (n < 0) return !Pending(n);
        }
      },
      timeout_ms);
}

void PeerConnection::Close() {
  if (fd_ != kInvalidSocket) OsClose(fd_);
  fd_ = kInvalidSocket;
}

void PeerConnection::Reset() {
  if (fd_ == kInvalidSocket) return;
  OsCloseWithReset(fd_);
  fd_ = kInvalidSocket;
}

void PeerConnection::ShutdownSending() {
  if (fd_ != kInvalidSocket) ::ShutdownSending(fd_);
}

std::string PeerConnection::ReadUntilClosed(int timeout_ms) {
  std::string got;
  char buf[65536];
  WaitUntil(
      [&] {
        for (;;) {
          const long n = OsRecv(fd_, buf, sizeof buf);
          if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            continue;
          }
          if (n == 0) return true;
          return !Pending(n);
        }
      },
      timeout_ms);
  return got;
}

PeerListener::PeerListener() {
  fd_ = OsListenOnLoopback(16, port_);
  if (fd_ == kInvalidSocket) throw std::runtime_error("peer: listen failed");
}

PeerListener::~PeerListener() {
  if (fd_ != kInvalidSocket) OsClose(fd_);
}

PeerConnection PeerListener::Accept(int timeout_ms) {
  NativeSocket fd = kInvalidSocket;
  WaitUntil(
      [&] {
        if (fd == kInvalidSocket) fd = OsAccept(fd_);
        return fd != kInvalidSocket;
      },
      timeout_ms);
  // When the time runs out fd is still invalid, and the caller gets a connection whose IsOpen() is
  // false.
  return PeerConnection(fd);
}

int UnusedPort() {
  int port = 0;
  const NativeSocket fd = OsListenOnLoopback(1, port);
  if (fd == kInvalidSocket) throw std::runtime_error("peer: no free port");
  OsClose(fd);
  return port;
}

bool SystemTellsPeerReset() {
  static const bool told = [] {
    PeerListener listener;
    PeerConnection far = PeerConnection::ConnectTo(listener.Port());
    PeerConnection near = listener.Accept();
    far.Reset();
    // A read made before the reset arrives would fail as would-block and be taken for a system
    // that does not tell.
    if (!WaitReadable(near.Descriptor(), 5000)) return false;
    char byte = 0;
    const long n = OsRecv(near.Descriptor(), &byte, 1);
    return n < 0 && OsLastError() == kResetCode;
  }();
  return told;
}
