// The replay's peak memory on the files that once made it grow with their size, played by the
// program itself (vorn-terminal --replay FILE --speed max) into a sink, measured as the child's
// peak resident memory (goal: under 100 MB whatever the file holds):
//  - a ~300 MB capture of large segments (60,000 bytes each) on the server link, with no client
//    link, so the player reads ahead at the start looking for one;
//  - a ~370 MB capture of 400 conversations each holding 960 kB beyond a hole (what holes hold
//    is bounded in total, not only per conversation);
//  - a ~1 GB traffic log of 1 MiB blocks, each line written by the console's own log writer.
// The files are generated a packet or a line at a time into a temporary folder and removed
// after each run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "replay/capture_files.h"
#include "support/sink.h"
#include "support/temp_dir.h"
#include "traffic_log/traffic_log_format.h"

namespace {

using Clock = std::chrono::steady_clock;

// A pcap capture of at least `bytes` of payload: `terminals` terminals on the server link
// sending segments of 60,000 bytes in turn, a millisecond apart; with `hole`, the first 10
// bytes of each are missing, so everything after them waits beyond a hole until the FINs.
// Returns the file's size.
std::uint64_t WriteFloodCapture(const std::string& path, std::uint64_t bytes, int terminals = 8,
                                bool hole = false) {
  using namespace replay_test;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::uint64_t written = 0;
  auto put = [&](const std::string& s) { written += std::fwrite(s.data(), 1, s.size(), file); };
  const std::uint32_t link = LinkTypeOf(Framing::Raw);
  put(CaptureFile(Format::Pcap, link, {}));
  constexpr std::size_t kHeader = 24;  // of the pcap file, before the first packet
  const int kTerminals = terminals;
  std::vector<std::uint32_t> seq(kTerminals, 1000);
  std::int64_t time_us = 1'700'000'000'000'000;
  auto packet = [&](int t, std::uint8_t flags, const std::string& payload) {
    Segment s{"10.0." + std::to_string(t / 200) + "." + std::to_string(10 + t % 200),
              static_cast<std::uint16_t>(40000 + t),
              "10.0.0.1",
              30000,
              seq[t],
              1,
              flags,
              payload};
    seq[t] += static_cast<std::uint32_t>(payload.size()) + ((flags & kSyn) ? 1 : 0);
    put(CaptureFile(Format::Pcap, link, {{time_us, Framed(Framing::Raw, IpPacket(s)), 0}})
            .substr(kHeader));
    time_us += 1000;
  };
  for (int t = 0; t < kTerminals; ++t) {
    packet(t, kSyn, "");
    if (hole) seq[t] += 10;
  }
  const std::string payload(60'000, 'x');
  for (std::uint64_t sent = 0; sent < bytes; sent += payload.size())
    packet(static_cast<int>(sent / payload.size() % kTerminals), kAck | kPsh, payload);
  for (int t = 0; t < kTerminals; ++t) packet(t, kAck | kFin, "");
  std::fclose(file);
  return written;
}

// A traffic log of at least `bytes` bytes: one terminal on the server link sending 1 MiB
// blocks of text a millisecond apart, each line as the console's log writes it. Returns the
// file's size.
std::uint64_t WriteLargeBlockLog(const std::string& path, std::uint64_t bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::uint64_t written = 0;
  LogBuffer out(1 << 20, [&](LogBlock& block) {
    written += std::fwrite(block.data.get(), 1, block.size, file);
    block.size = 0;
  });
  UtcTimeText time_text;
  TrafficRecord record;
  record.link = LinkSide::Server;
  record.address = "10.0.0.9";
  record.port = 40000;
  record.time = std::chrono::sys_days{std::chrono::year{2024} / 3 / 1};
  record.kind = TrafficRecord::Kind::Connect;
  AppendRecord(out, time_text, record);
  record.kind = TrafficRecord::Kind::Received;
  record.bytes.assign(1 << 20, 'x');
  while (written + out.size() < bytes) {
    record.time += std::chrono::milliseconds(1);
    AppendRecord(out, time_text, record);
  }
  record.kind = TrafficRecord::Kind::Disconnect;
  record.bytes.clear();
  AppendRecord(out, time_text, record);
  out.Drain();
  std::fclose(file);
  return written;
}

// Plays the file with the program and prints its peak resident memory beside the goal.
void PlayAndReport(benchmark::State& state, const std::string& what, const std::string& path,
                   std::uint64_t size) {
  Sink sink;
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    const std::string connect = "127.0.0.1:" + std::to_string(sink.port());
    ::execl(VORN_TERMINAL_PROGRAM, "vorn-terminal", "--replay", path.c_str(), "--speed", "max",
            "--compare", "none", "--connect", connect.c_str(), "--listen", "127.0.0.1:0",
            "--linger", "100ms", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024;
  state.counters["peak_rss_mb"] = peak_mb;
  std::printf(
      "replay of %s (%.0f MB) at --speed max: peak resident memory %.1f MB (goal < 100 MB: %s); "
      "%.0f MB reached the console in %.1f s; exit code %d\n",
      what.c_str(), static_cast<double>(size) / (1 << 20), peak_mb,
      peak_mb < 100 ? "met" : "NOT MET", static_cast<double>(sink.bytes()) / (1 << 20), seconds,
      WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

void BM_ReplayFloodCaptureWithoutClientLinkMemory(benchmark::State& state) {
  for (auto _ : state) {
    TempDir folder("replay_memory_bench_");
    const std::string path = folder.File("flood.pcap");
    const std::uint64_t size = WriteFloodCapture(path, 300ull << 20);
    PlayAndReport(state, "a flood capture of 60,000-byte segments, no client link", path, size);
  }
}
BENCHMARK(BM_ReplayFloodCaptureWithoutClientLinkMemory)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ReplayConversationsWaitingBeyondHolesMemory(benchmark::State& state) {
  for (auto _ : state) {
    TempDir folder("replay_memory_bench_");
    const std::string path = folder.File("holes.pcap");
    const std::uint64_t size = WriteFloodCapture(path, 400ull * 960'000, 400, true);
    PlayAndReport(state, "a capture of 400 conversations each holding 960 kB beyond a hole", path,
                  size);
  }
}
BENCHMARK(BM_ReplayConversationsWaitingBeyondHolesMemory)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ReplayLogOfLargeBlocksMemory(benchmark::State& state) {
  for (auto _ : state) {
    TempDir folder("replay_memory_bench_");
    const std::string path = folder.File("blocks.log");
    const std::uint64_t size = WriteLargeBlockLog(path, 1ull << 30);
    PlayAndReport(state, "a traffic log of 1 MiB blocks", path, size);
  }
}
BENCHMARK(BM_ReplayLogOfLargeBlocksMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
