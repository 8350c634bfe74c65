#include "support/loopback_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "connections/os_loopback.h"
#include "support/event_loop.h"

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int NonBlockingSocket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("peer: socket failed");
  return fd;
}

}  // namespace

PeerConnection::PeerConnection(int fd) : fd_(fd) {}
PeerConnection::~PeerConnection() {
  Close();
}
PeerConnection::PeerConnection(PeerConnection&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}
PeerConnection& PeerConnection::operator=(PeerConnection&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

PeerConnection PeerConnection::ConnectTo(int port) {
  const int fd = NonBlockingSocket();
  const sockaddr_in a = Loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    throw std::runtime_error("peer: connect failed");
  }
  return PeerConnection(fd);
}

void PeerConnection::Send(const std::string& bytes) {
  std::size_t done = 0;
  WaitUntil(
      [&] {
        while (done < bytes.size()) {
          const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
          // Stop waiting on a hard error; a full buffer or a pending connect waits.
          if (n <= 0)
            return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINPROGRESS;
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
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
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
          const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, count - got.size()), 0);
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
          const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
          if (n <= 0) break;
          got.append(buf, static_cast<std::size_t>(n));
        }
        return false;
      },
      milliseconds);
  return got;
}

PeerConnection::ArrivalWatch::ArrivalWatch(int fd, std::size_t count, int timeout_ms) {
  thread_ = std::thread([this, fd, count, timeout_ms] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t total = 0;
    char buf[4096];
    while (total < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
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
  if (thread_.joinable()) thread_.join();
  return arrivals_;
}

std::unique_ptr<PeerConnection::ArrivalWatch> PeerConnection::WatchArrivals(std::size_t count,
                                                                            int timeout_ms) {
  return std::make_unique<ArrivalWatch>(fd_, count, timeout_ms);
}

bool PeerConnection::WaitForClose(int timeout_ms) {
  char buf[4096];
  return WaitUntil(
      [&] {
        for (;;) {
          const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
          if (n == 0) return true;
          if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        }
      },
      timeout_ms);
}

void PeerConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PeerConnection::Reset() {
  if (fd_ < 0) return;
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

void PeerConnection::ShutdownSending() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

std::string PeerConnection::ReadUntilClosed(int timeout_ms) {
  std::string got;
  char buf[65536];
  WaitUntil(
      [&] {
        for (;;) {
          const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
          if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            continue;
          }
          if (n == 0) return true;
          return errno != EAGAIN && errno != EWOULDBLOCK;
        }
      },
      timeout_ms);
  return got;
}

PeerListener::PeerListener() {
  fd_ = OsListenOnLoopback(16, port_);
  if (fd_ < 0) throw std::runtime_error("peer: listen failed");
}

PeerListener::~PeerListener() {
  if (fd_ >= 0) ::close(fd_);
}

PeerConnection PeerListener::Accept(int timeout_ms) {
  int fd = -1;
  WaitUntil(
      [&] {
        if (fd < 0) fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return fd >= 0;
      },
      timeout_ms);
  return PeerConnection(fd);
}

int UnusedPort() {
  const int fd = NonBlockingSocket();
  sockaddr_in a = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}
