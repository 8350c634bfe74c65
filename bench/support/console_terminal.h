#pragma once
// Benchmark helpers around the real window: a terminal connected to its server, a meter of
// the event loop's longest stall, resident memory and thread CPU time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>

#include "support/cpu_time.h"
#include "support/loop_trace.h"
#include "window/form1.h"

// Starts the window's server on a free port and connects a terminal to it (a blocking socket,
// each send its own segment); returns the terminal's descriptor once the server has accepted
// it, or -1.
inline int ConnectTerminal(TForm1& form) {
  if (!form.ServerSock->Active()) {
    form.ServerSock->SetPort(0);
    form.ServerSock->SetActive(true);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(form.ServerSock->Socket()->LocalPort()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in local{};
  socklen_t local_size = sizeof local;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    ::close(fd);
    return -1;
  }
  // Accepted once the server holds a connection from this port (counting connections would
  // be fooled by an earlier terminal's close not handled yet).
  const auto accepted = [&form, port = ntohs(local.sin_port)] {
    for (int i = 0; i < form.ServerSock->ActiveConnections(); ++i) {
      if (form.ServerSock->Connections(i)->RemotePort() == port) return true;
    }
    return false;
  };
  while (!accepted()) QCoreApplication::processEvents();
  return fd;
}

// The largest gap between two ticks of a 5 ms timer while the event loop runs: how long the
// window could not paint or take a click. Also the most CPU time the window thread spent
// between two ticks: the stall it would have had with a core to itself (on a machine shared
// with other work the gaps include waits for a core). Samples resident memory on every tick.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  }
  void Start() {
    clock_.start();
    last_ = 0;
    longest_ = 0;
    last_cpu_s_ = ThreadCpuSeconds();
    longest_cpu_s_ = 0;
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  double LongestMs() const { return static_cast<double>(longest_) / 1e6; }
  double LongestCpuMs() const { return longest_cpu_s_ * 1e3; }
  double PeakResidentMB() const { return peak_resident_mb_; }
  void Tick() {
    LoopTrace::Note(LoopTrace::kTick);
    const qint64 now = clock_.nsecsElapsed();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
    const double cpu = ThreadCpuSeconds();
    longest_cpu_s_ = std::max(longest_cpu_s_, cpu - last_cpu_s_);
    last_cpu_s_ = cpu;
    peak_resident_mb_ = std::max(peak_resident_mb_, ResidentMB());
  }

  static double ResidentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  double last_cpu_s_ = 0;
  double longest_cpu_s_ = 0;
  double peak_resident_mb_ = 0;
};

// What the window thread went through while a terminal sent.
struct WhileSending {
  double seconds = 0;       // from the start of the sending until the loop quit
  double thread_cpu_s = 0;  // the window thread's CPU time
  double waited_s = 0;      // the window thread ready to run but without a core
  double longest_stall_ms = 0;
  double longest_stall_cpu_ms = 0;  // the most CPU the window thread spent between two ticks
  double peak_resident_mb = 0;
  LoopTrace::Gap longest_gap;  // what the longest stall was made of
};

// Runs `loop` until something quits it (the read handler, once everything is taken; 300 s at
// most) while `send` runs on a thread of its own, and measures the window thread meanwhile.
inline WhileSending RunWhileTerminalSends(QEventLoop& loop, const std::function<void()>& send) {
  WhileSending figures;
  StallMeter meter;
  QTimer give_up;
  give_up.setSingleShot(true);
  QObject::connect(&give_up, &QTimer::timeout, &loop, &QEventLoop::quit);
  give_up.start(300'000);
  LoopTrace trace;
  trace.Start();
  meter.Start();
  const double cpu0 = ThreadCpuSeconds();
  const double wait0 = ThreadRunQueueWaitSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::thread terminal(send);
  loop.exec();
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.thread_cpu_s = ThreadCpuSeconds() - cpu0;
  figures.waited_s = ThreadRunQueueWaitSeconds() - wait0;
  meter.Stop();
  trace.Stop();
  terminal.join();
  figures.longest_gap = trace.LongestGap();
  figures.longest_stall_ms = meter.LongestMs();
  figures.longest_stall_cpu_ms = meter.LongestCpuMs();
  figures.peak_resident_mb = meter.PeakResidentMB();
  return figures;
}
