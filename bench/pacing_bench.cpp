// The pacing of control frames, measured at the sending side over a real loopback link: when
// the tenth byte of a frame is handed to the client connection against the floor of the lead
// pause and nine per-byte pauses, the least pause between two bytes, and the CPU the waiting
// costs. The same frames are also paced by a plain sleep (no timer slack, no spin) in the same
// run, as the reference the precise waiting is measured against.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "connections/os_loopback.h"
#include "connections/socket_components.h"
#include "conversation/paced_send.h"
#include "support/cpu_time.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kFrames = 300;

// What a sleep alone gives: the reference.
class PlainSleepClock final : public PacingClock {
 public:
  time_point Now() override { return Clock::now(); }
  void WaitUntil(time_point deadline) override { std::this_thread::sleep_until(deadline); }
};

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[i];
}

// A terminal on loopback that the client component connects to; a thread reads everything so
// that no send ever waits for room.
class DrainingTerminal {
 public:
  DrainingTerminal() { listener_ = OsListenOnLoopback(1, port_, OsBlocking::Yes); }
  ~DrainingTerminal() {
    if (reader_.joinable()) {
      ::shutdown(connection_, SHUT_RDWR);
      reader_.join();
    }
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }
  int Port() const { return port_; }
  void AcceptAndDrain() {
    connection_ = ::accept(listener_, nullptr, nullptr);
    reader_ = std::thread([fd = connection_] {
      char buf[4096];
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
    });
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
  std::thread reader_;
};

struct PacingFigures {
  double median_vs_floor = 0;
  double p99_vs_floor = 0;
  double least_pause_ms = 0;
  double cpu_share = 0;
};

PacingFigures PaceFrames(PacingClock& clock, TCustomWinSocket* link, milliseconds per_byte) {
  const std::string frame("\x02\x36\x30\x31\x30\x30\x30\x30\x37\x03", 10);
  const Pacing pacing{.per_byte = per_byte};
  const double floor_ms = 10.0 + 9.0 * static_cast<double>(per_byte.count());
  std::vector<double> ratios;
  double least_pause_ms = 1e9;
  const double cpu0 = ThreadCpuSeconds();
  const auto wall0 = Clock::now();
  for (int f = 0; f < kFrames; ++f) {
    std::vector<Clock::time_point> called, returned;
    const auto start = Clock::now();
    SendPaced(
        frame, pacing, [link] { return link->Connected(); },
        [&](char byte) {
          called.push_back(Clock::now());
          link->SendBuf(&byte, 1);
          returned.push_back(Clock::now());
        },
        clock);
    ratios.push_back(std::chrono::duration<double, std::milli>(called[9] - start).count() /
                     floor_ms);
    for (std::size_t i = 1; i < called.size(); ++i)
      least_pause_ms =
          std::min(least_pause_ms,
                   std::chrono::duration<double, std::milli>(called[i] - returned[i - 1]).count());
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  return {Percentile(ratios, 0.5), Percentile(ratios, 0.99), least_pause_ms,
          (ThreadCpuSeconds() - cpu0) / wall};
}

void BM_PacedFrames(benchmark::State& state) {
  const milliseconds per_byte(state.range(0));
  DrainingTerminal terminal;
  TClientSocket client;
  client.SetAddress("127.0.0.1");
  client.SetPort(terminal.Port());
  client.SetActive(true);
  terminal.AcceptAndDrain();
  while (!client.Active()) QCoreApplication::processEvents();

  PlainSleepClock plain;
  for (auto _ : state) {
    const PacingFigures precise = PaceFrames(SystemPacingClock(), client.Socket(), per_byte);
    const PacingFigures reference = PaceFrames(plain, client.Socket(), per_byte);
    state.counters["median_x"] = precise.median_vs_floor;
    state.counters["p99_x"] = precise.p99_vs_floor;
    state.counters["least_pause_ms"] = precise.least_pause_ms;
    state.counters["cpu_share"] = precise.cpu_share;
    state.counters["sleep_median_x"] = reference.median_vs_floor;
    state.counters["sleep_p99_x"] = reference.p99_vs_floor;
    state.counters["sleep_cpu_share"] = reference.cpu_share;
    std::printf(
        "pacing %lld ms, %d frames: tenth byte at %.4fx the floor at the median (goal <= 1.02x), "
        "%.4fx at the 99th percentile (goal <= 1.06x); least pause %.3f ms (goal >= %lld ms); "
        "CPU %.1f%% of a core while pacing. Plain sleep in the same run: %.4fx, %.4fx, CPU "
        "%.1f%%\n",
        static_cast<long long>(per_byte.count()), kFrames, precise.median_vs_floor,
        precise.p99_vs_floor, precise.least_pause_ms, static_cast<long long>(per_byte.count()),
        100 * precise.cpu_share, reference.median_vs_floor, reference.p99_vs_floor,
        100 * reference.cpu_share);
  }
  client.SetActive(false);
}
BENCHMARK(BM_PacedFrames)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
