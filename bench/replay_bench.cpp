// The replay of a site (vorn-terminal --replay), over loopback against a sink that reads and
// drops everything:
//  - at speed 1 with 1,000 terminals, how late each write leaves against its captured time
//    scaled to the replay's clock (goal: 1 ms at the median, 5 ms at the 99th percentile); the
//    player runs in this process, and the same schedule kept by a plain sleep_until on one
//    thread, in the same run, is the reference (the machine's own wake-up lateness);
//  - a 1 GB capture played at --speed max by the program itself: its peak resident memory
//    (goal: under 100 MB), the capture generated into a temporary file first.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "connections/os_loopback.h"
#include "replay/capture_files.h"
#include "support/sink.h"
#include "terminal/replay_player.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void RaiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// A site of `terminals` terminals on the server link, each sending a control frame every
// `every`, their sends spread evenly, for `rounds` rounds; generated as it is read.
class CrowdSource : public replay::Source {
 public:
  CrowdSource(int terminals, std::chrono::microseconds every, int rounds)
      : terminals_(terminals), every_(every.count()), rounds_(rounds) {}

  std::optional<replay::Event> Next() override {
    replay::Event e;
    e.link = replay::Link::Server;
    e.side = replay::Side::Terminal;
    if (opened_ < terminals_) {
      e.conversation = static_cast<std::uint32_t>(++opened_);
      e.kind = replay::EventKind::Open;
      e.terminal = "10.0.0.9:" + std::to_string(4000 + opened_);
      return e;
    }
    if (next_ >= static_cast<std::int64_t>(terminals_) * rounds_) return std::nullopt;
    const std::int64_t round = next_ / terminals_, i = next_ % terminals_;
    ++next_;
    // The first round a second in, once every connection is up.
    e.time_us = 1'000'000 + round * every_ + every_ * i / terminals_;
    e.conversation = static_cast<std::uint32_t>(i + 1);
    e.kind = replay::EventKind::Data;
    e.terminal = "10.0.0.9:" + std::to_string(4000 + i + 1);
    e.bytes = std::string("\x02xy100000\x03", 10);
    return e;
  }
  std::vector<std::string> TakeWarnings() override { return {}; }
  std::optional<std::string> Failure() const override { return std::nullopt; }
  replay::SourceCounts Counts() const override { return {}; }

  // The same schedule, as times after the clock's start.
  std::vector<std::chrono::microseconds> Schedule() const {
    std::vector<std::chrono::microseconds> due;
    for (std::int64_t n = 0; n < static_cast<std::int64_t>(terminals_) * rounds_; ++n)
      due.emplace_back(1'000'000 + n / terminals_ * every_ +
                       every_ * (n % terminals_) / terminals_);
    return due;
  }

 private:
  int terminals_;
  std::int64_t every_;
  int rounds_;
  int opened_ = 0;
  std::int64_t next_ = 0;
};

double Ms(Nanos d) {
  return static_cast<double>(d.count()) / 1e6;
}

void BM_ReplayWriteLateness(benchmark::State& state) {
  RaiseDescriptorLimit();
  constexpr int kTerminals = 1000;
  for (auto _ : state) {
    Sink sink;
    CrowdSource source(kTerminals, 500ms, 8);
    Settings settings;
    settings.connect = Endpoint{"127.0.0.1", sink.port()};
    settings.listen = Endpoint{"127.0.0.1", 0};
    settings.linger = 100ms;
    settings.compare = false;
    const ReplayResult result = RunReplay(settings, source, [](std::string_view) { return true; });

    // The reference: the same schedule kept by a plain sleep on one thread.
    Histogram reference;
    const auto start = Clock::now();
    for (const auto due : source.Schedule()) {
      std::this_thread::sleep_until(start + due);
      reference.Add(std::max(Nanos(0), Clock::now() - (start + due)));
    }
    const double median = Ms(*result.lateness.Quantile(0.5));
    const double p99 = Ms(*result.lateness.Quantile(0.99));
    state.counters["late_median_ms"] = median;
    state.counters["late_p99_ms"] = p99;
    state.counters["sleep_median_ms"] = Ms(*reference.Quantile(0.5));
    state.counters["sleep_p99_ms"] = Ms(*reference.Quantile(0.99));
    std::printf(
        "replay at speed 1, %d terminals, %llu writes (%llu failed links): late by %.3f ms at "
        "the median (goal <= 1 ms: %s), %.3f ms at the 99th percentile (goal <= 5 ms: %s), "
        "most %.3f ms. A plain sleep_until of the same schedule, same run: %.3f ms, %.3f ms "
        "(ratio %.2fx, %.2fx)\n",
        kTerminals, static_cast<unsigned long long>(result.lateness.Count()),
        static_cast<unsigned long long>(result.counts.links_failed), median,
        median <= 1 ? "met" : "NOT MET", p99, p99 <= 5 ? "met" : "NOT MET",
        Ms(*result.lateness.Most()), Ms(*reference.Quantile(0.5)), Ms(*reference.Quantile(0.99)),
        median / std::max(1e-6, Ms(*reference.Quantile(0.5))),
        p99 / std::max(1e-6, Ms(*reference.Quantile(0.99))));
  }
}
BENCHMARK(BM_ReplayWriteLateness)->Iterations(1)->Unit(benchmark::kSecond);

// Writes a pcap capture of `bytes` bytes of payload: 64 terminals on the server link, each
// segment 1,400 bytes, a microsecond apart. Returns the file's size.
std::uint64_t WriteCapture(const std::string& path, std::uint64_t bytes) {
  using namespace replay_test;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::uint64_t written = 0;
  auto put = [&](const std::string& s) { written += std::fwrite(s.data(), 1, s.size(), file); };
  const std::uint32_t link = LinkTypeOf(Framing::Ethernet);
  put(CaptureFile(Format::Pcap, link, {}));
  constexpr int kTerminals = 64;
  constexpr std::size_t kHeader = 24;  // of the pcap file, before the first packet
  std::vector<std::uint32_t> seq(kTerminals, 1000);
  std::int64_t time_us = 1'700'000'000'000'000;
  auto packet = [&](int t, std::uint8_t flags, const std::string& payload) {
    Segment s{"10.0.0." + std::to_string(10 + t),
              static_cast<std::uint16_t>(40000 + t),
              "10.0.0.1",
              30000,
              seq[t],
              1,
              flags,
              payload};
    seq[t] += static_cast<std::uint32_t>(payload.size()) + ((flags & kSyn) ? 1 : 0);
    put(CaptureFile(Format::Pcap, link, {{time_us++, Framed(Framing::Ethernet, IpPacket(s)), 0}})
            .substr(kHeader));
  };
  for (int t = 0; t < kTerminals; ++t) packet(t, kSyn, "");
  const std::string payload(1400, 'x');
  for (std::uint64_t sent = 0; sent < bytes; sent += payload.size())
    packet(static_cast<int>(sent / payload.size() % kTerminals), kAck | kPsh, payload);
  for (int t = 0; t < kTerminals; ++t) packet(t, kAck | kFin, "");
  std::fclose(file);
  return written;
}

void BM_ReplayGigabyteInBoundedMemory(benchmark::State& state) {
  for (auto _ : state) {
    Sink sink;
    char path[] = "/tmp/replay_bench_XXXXXX";
    const int fd = ::mkstemp(path);
    ::close(fd);
    const std::uint64_t size = WriteCapture(path, 1ull << 30);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      const std::string connect = "127.0.0.1:" + std::to_string(sink.port());
      ::execl(VORN_TERMINAL_PROGRAM, "vorn-terminal", "--replay", path, "--speed", "max",
              "--compare", "none", "--connect", connect.c_str(), "--listen", "127.0.0.1:0",
              "--linger", "100ms", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::unlink(path);
    const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024;
    state.counters["peak_rss_mb"] = peak_mb;
    std::printf(
        "replay of a %.0f MB capture at --speed max: peak resident memory %.1f MB (goal < 100 "
        "MB: %s); %.0f MB reached the console in %.1f s; exit code %d\n",
        static_cast<double>(size) / (1 << 20), peak_mb, peak_mb < 100 ? "met" : "NOT MET",
        static_cast<double>(sink.bytes()) / (1 << 20), seconds,
        WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
}
BENCHMARK(BM_ReplayGigabyteInBoundedMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
