// The pacing of control frames, measured at the sending side over a real loopback link: when
// the tenth byte of a frame is handed to the client connection against the floor of the lead
// pause and nine per-byte pauses, the least pause between two bytes, and the CPU the waiting
// costs. The frames go through the console's paced sender, written from the event loop between
// its turns, one frame at a time; the same frames are also paced by a plain sleep that holds
// the thread (no timer slack, no spin) in the same run, as the reference.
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
#include "conversation/paced_sender.h"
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

// One sender's frames: the tenth byte against the floor, the least pause, and the thread's CPU
// over the time its frames took.
struct Tally {
  std::vector<double> ratios;
  double least_pause_ms = 1e9;
  double cpu_s = 0;
  double wall_s = 0;

  double Median() const { return ratios.empty() ? 0 : Percentile(ratios, 0.5); }
  double P99() const { return ratios.empty() ? 0 : Percentile(ratios, 0.99); }
  double CpuShare() const { return wall_s > 0 ? cpu_s / wall_s : 0; }

  // A frame sent from `start`, its sends called and returned at these moments; cpu0 as read
  // at the start.
  void Add(Clock::time_point start, const std::vector<Clock::time_point>& called,
           const std::vector<Clock::time_point>& returned, double floor_ms, double cpu0) {
    cpu_s += ThreadCpuSeconds() - cpu0;
    wall_s += std::chrono::duration<double>(Clock::now() - start).count();
    if (called.size() != 10) return;
    ratios.push_back(std::chrono::duration<double, std::milli>(called[9] - start).count() /
                     floor_ms);
    for (std::size_t i = 1; i < called.size(); ++i)
      least_pause_ms =
          std::min(least_pause_ms,
                   std::chrono::duration<double, std::milli>(called[i] - returned[i - 1]).count());
  }
};

const std::string kFrame("\x02\x36\x30\x31\x30\x30\x30\x30\x37\x03", 10);

double FloorMs(milliseconds per_byte) {
  return 10.0 + 9.0 * static_cast<double>(per_byte.count());
}

// One frame paced by a sleep that holds the thread.
void PaceOneWithSleep(PacingClock& clock, TCustomWinSocket* link, milliseconds per_byte,
                      Tally& tally) {
  std::vector<Clock::time_point> called, returned;
  const double cpu0 = ThreadCpuSeconds();
  const auto start = Clock::now();
  SendPaced(
      kFrame, Pacing{.per_byte = per_byte}, [link] { return link->Connected(); },
      [&](char byte) {
        called.push_back(Clock::now());
        link->SendBuf(&byte, 1);
        returned.push_back(Clock::now());
      },
      clock);
  tally.Add(start, called, returned, FloorMs(per_byte), cpu0);
}

// The client connection as the paced sender writes to it, noting when each send was called
// and when it returned.
class TimedLink final : public PacedLink {
 public:
  explicit TimedLink(TCustomWinSocket* link) : link_(link) {}
  bool Connected() override { return link_->Connected(); }
  bool SendByte(char byte) override {
    called.push_back(Clock::now());
    const bool taken = link_->SendBuf(&byte, 1) == 1;
    returned.push_back(Clock::now());
    return taken;
  }
  std::vector<Clock::time_point> called, returned;

 private:
  TCustomWinSocket* link_;
};

// One frame through the paced sender, the event loop running until it has ended.
void PaceOneOnEventLoop(PacedSender& sender, TimedLink& timed, milliseconds per_byte,
                        Tally& tally) {
  timed.called.clear();
  timed.returned.clear();
  PacedFrame paced;
  paced.bytes = kFrame;
  paced.pacing.per_byte = per_byte;
  const double cpu0 = ThreadCpuSeconds();
  const auto start = Clock::now();
  const std::uint64_t ended = sender.Queue().Count(PacedResult::Sent);
  sender.Add(std::move(paced));
  while (sender.Queue().Count(PacedResult::Sent) == ended)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  tally.Add(start, timed.called, timed.returned, FloorMs(per_byte), cpu0);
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
  TimedLink timed(client.Socket());
  PacedSender sender(timed, {});
  for (auto _ : state) {
    // Frame by frame in turn, so that both meet the same moments of a shared machine.
    Tally precise, reference;
    for (int f = 0; f < kFrames; ++f) {
      PaceOneOnEventLoop(sender, timed, per_byte, precise);
      PaceOneWithSleep(plain, client.Socket(), per_byte, reference);
    }
    state.counters["median_x"] = precise.Median();
    state.counters["p99_x"] = precise.P99();
    state.counters["least_pause_ms"] = precise.least_pause_ms;
    state.counters["cpu_share"] = precise.CpuShare();
    state.counters["sleep_median_x"] = reference.Median();
    state.counters["sleep_p99_x"] = reference.P99();
    state.counters["sleep_cpu_share"] = reference.CpuShare();
    std::printf(
        "pacing %lld ms, %d frames from the event loop: tenth byte at %.4fx the floor at the "
        "median (goal <= 1.02x, and no worse than the plain sleep's: %s), %.4fx at the 99th "
        "percentile (goal <= 1.06x); least pause %.3f ms (goal >= %lld ms); CPU %.1f%% of a core "
        "while pacing. Plain sleep holding the thread, same run, frames in turn: %.4fx, %.4fx, "
        "CPU %.1f%%\n",
        static_cast<long long>(per_byte.count()), kFrames, precise.Median(),
        precise.Median() <= reference.Median() ? "met" : "NOT MET", precise.P99(),
        precise.least_pause_ms, static_cast<long long>(per_byte.count()), 100 * precise.CpuShare(),
        reference.Median(), reference.P99(), 100 * reference.CpuShare());
  }
  client.SetActive(false);
}
BENCHMARK(BM_PacedFrames)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
