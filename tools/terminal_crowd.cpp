// A crowd of terminals from one process, for measuring the console with thousands of them.
// Plain POSIX sockets, one thread, no Qt.
//
//   terminal-crowd PORT COUNT SECONDS
//
// Connects COUNT terminals to 127.0.0.1:PORT all at once, as fast as the system lets it, and
// prints "connected COUNT in MS ms" when the last handshake is done. Then every terminal sends
// a ten-byte ACK frame (code "60": nothing is answered) once a second, the sends spread evenly
// over each second, for SECONDS seconds; prints "sent N frames" and exits, closing them all.
// Whatever the console sends is read and dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int StartConnect(const sockaddr_in& to) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
      errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads and drops what waits on the terminals the poller reports.
void DrainReady(int poller) {
  epoll_event events[256];
  const int n = ::epoll_wait(poller, events, 256, 0);
  char sink[4096];
  for (int i = 0; i < n; ++i)
    while (::recv(events[i].data.fd, sink, sizeof sink, 0) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT COUNT SECONDS\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int count = std::atoi(argv[2]);
  const int seconds = std::atoi(argv[3]);
  RaiseOpenFileLimit();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  const Clock::time_point start = Clock::now();
  std::vector<int> terminals;
  terminals.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int fd = StartConnect(to);
    if (fd < 0) {
      std::perror("terminal-crowd: connect");
      return 1;
    }
    terminals.push_back(fd);
  }
  // Wait for every handshake; a terminal whose connect failed tries again.
  std::vector<pollfd> pending;
  for (std::size_t i = 0; i < terminals.size(); ++i) pending.push_back({terminals[i], POLLOUT, 0});
  std::size_t done = 0;
  std::vector<bool> connected(terminals.size(), false);
  while (done < terminals.size()) {
    if (::poll(pending.data(), pending.size(), 1000) < 0 && errno != EINTR) return 1;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (connected[i] || pending[i].revents == 0) continue;
      int error = 0;
      socklen_t len = sizeof error;
      ::getsockopt(pending[i].fd, SOL_SOCKET, SO_ERROR, &error, &len);
      if (error == 0) {
        connected[i] = true;
        pending[i].fd = -pending[i].fd - 1;  // poll skips negative descriptors
        ++done;
        continue;
      }
      ::close(pending[i].fd);
      terminals[i] = StartConnect(to);
      pending[i].fd = terminals[i];
      pending[i].revents = 0;
    }
  }
  const auto connect_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  std::printf("connected %d in %lld ms\n", count, static_cast<long long>(connect_ms));
  std::fflush(stdout);

  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  for (const int fd : terminals) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &ev);
  }
  const char frame[10] = {0x02, '6', '0', '1', '0', '0', '0', '0', '7', 0x03};
  const Clock::time_point sending = Clock::now();
  const long total = static_cast<long>(count) * seconds;
  long sent = 0;
  for (long n = 0; n < total; ++n) {
    const auto at = sending + std::chrono::microseconds(n * 1000000LL / count);
    while (Clock::now() < at) {
      DrainReady(poller);
      std::this_thread::sleep_until(std::min(at, Clock::now() + std::chrono::milliseconds(1)));
    }
    if (::send(terminals[static_cast<std::size_t>(n % count)], frame, sizeof frame, MSG_NOSIGNAL) ==
        sizeof frame)
      ++sent;
  }
  std::printf("sent %ld frames\n", sent);
  std::fflush(stdout);
  for (const int fd : terminals) ::close(fd);
  return 0;
}
