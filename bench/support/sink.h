#pragma once
// The other end for benchmarks that only send: a loopback listener on a thread of its own that
// accepts everything and reads and drops every byte, counting them.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "connections/os_loopback.h"

// A listener on a thread of its own that accepts everything and reads and drops every byte:
// the cheapest possible other end.
class Sink {
 public:
  Sink() {
    listener_ = OsListenOnLoopback(OsMaxListenBacklog(), port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~Sink() {
    stop_ = true;
    thread_.join();
    for (int fd : connections_) ::close(fd);
    ::close(listener_);
  }
  int port() const { return port_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  void Run() {
    const int ep = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener_;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, listener_, &ev);
    epoll_event events[256];
    char buffer[65536];
    while (!stop_) {
      const int n = ::epoll_wait(ep, events, 256, 50);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listener_) {
          for (int c; (c = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
            connections_.push_back(c);
            epoll_event cev{};
            cev.events = EPOLLIN;
            cev.data.fd = c;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
          }
          continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
          bytes_ += static_cast<std::uint64_t>(got);
        } else if (got == 0) {
          ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        }
      }
    }
    ::close(ep);
  }

  int listener_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytes_{0};
  std::vector<int> connections_;
  std::thread thread_;
};
