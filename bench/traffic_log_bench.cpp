// What the traffic log costs the thread that handles the floods: a received 1 MiB block, and
// 20,000 ten-byte frames (one second of the frame flood), logged to a real file. Each figure
// is printed as a share of the time the flood leaves for one block or one second (the log may
// take at most a tenth), and beside the hex line the memo makes of the same bytes, timed in the
// same run.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "conversation/inbound.h"
#include "platform/cp949.h"
#include "support/cpu_time.h"
#include "support/file_log.h"
#include "traffic_log/traffic_log.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBulkBytesPerSecond = 150e6;
constexpr double kFramesPerSecond = 20000;
constexpr double kGoalShare = 0.10;
constexpr int kFramesInFlood = 20000;

const TrafficPeer kTerminal{"192.168.0.10", 40112};

// What the floods send: ten-byte frames ("60", terminal 100) back to back.
std::string FloodFrames(std::size_t size) {
  const char frame[10] = {0x02, '6', '0', '1', '0', '0', '0', '0', '7', 0x03};
  std::string bytes;
  while (bytes.size() < size) bytes.append(frame, sizeof frame);
  bytes.resize(size);
  return bytes;
}

// Korean text in code page 949, as a terminal's display messages are.
std::string KoreanText(std::size_t size) {
  const std::string line = FromUtf8("출입문 100 열림, 카드 인증 완료 ");
  std::string bytes;
  while (bytes.size() < size) bytes += line;
  bytes.resize(size);
  return bytes;
}

// The calling thread's CPU seconds for one call of f, the least of a few rounds.
template <typename F>
double LeastCpu(int rounds, F&& f) {
  double least = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const double start = ThreadCpuSeconds();
    f();
    least = std::min(least, ThreadCpuSeconds() - start);
  }
  return least;
}

// What one round of logging cost: on the thread that logs (the event loop's in the console),
// in the whole process (the writer's thread writing the file included), and in wall time.
struct Cost {
  double thread = 0;
  double process = 0;
  double wall = 0;
};

// Runs round() on a fresh file three times over: twelve rounds untimed, so that the log's
// buffers come to the size the traffic keeps them at, then twenty timed, then waits for the
// file (counted in process time). Returns the cost of one round.
template <typename F>
Cost Measure(FileLog& file, F&& round) {
  constexpr int kFiles = 3;
  constexpr int kWarmRounds = 12;
  constexpr int kTimedRounds = 20;
  Cost total;
  for (int f = 0; f < kFiles; ++f) {
    file.Restart();
    for (int r = 0; r < kWarmRounds; ++r) round();
    file.log()->Flush();
    const double thread0 = ThreadCpuSeconds();
    const double process0 = ProcessCpuSeconds();
    const auto wall0 = Clock::now();
    for (int r = 0; r < kTimedRounds; ++r) round();
    total.thread += ThreadCpuSeconds() - thread0;
    file.log()->Flush();
    total.process += ProcessCpuSeconds() - process0;
    total.wall += std::chrono::duration<double>(Clock::now() - wall0).count();
  }
  constexpr double kRounds = kFiles * kTimedRounds;
  return {total.thread / kRounds, total.process / kRounds, total.wall / kRounds};
}

enum class BlockText { Frames, Korean };

const char* NameOf(BlockText kind) {
  switch (kind) {
    case BlockText::Frames:
      return "flood frames";
    case BlockText::Korean:
      return "Korean text";
  }
  return "";
}

void BM_LogOneMebibyteBlock(benchmark::State& state) {
  const auto kind = static_cast<BlockText>(state.range(0));
  const std::string block = kind == BlockText::Frames ? FloodFrames(1 << 20) : KoreanText(1 << 20);
  FileLog file;
  const double hex_line = LeastCpu(20, [&] { benchmark::DoNotOptimize(BytesToHexText(block)); });

  Cost cost;
  for (auto _ : state) {
    cost = Measure(file, [&] { file.log()->Received(LinkSide::Server, kTerminal, block); });
  }

  const double flood_time = static_cast<double>(block.size()) / kBulkBytesPerSecond;
  state.counters["share"] = cost.thread / flood_time;
  state.counters["vs_hex_line"] = cost.thread / hex_line;
  std::printf(
      "1 MiB block of %s: %.3f ms on the logging thread = %.3f of the %.2f ms a 150 MB/s flood "
      "gives it (goal <= %.2f), %.2fx the memo's hex line of the same block (%.3f ms, same "
      "run); with the writer's thread %.3f ms of CPU (%.3f of the flood's time); %.3f ms wall\n",
      NameOf(kind), cost.thread * 1e3, cost.thread / flood_time, flood_time * 1e3, kGoalShare,
      cost.thread / hex_line, hex_line * 1e3, cost.process * 1e3, cost.process / flood_time,
      cost.wall * 1e3);
}

// One second of the frame flood, each frame its own read event, then what the timer hands over.
void BM_LogTwentyThousandFrames(benchmark::State& state) {
  const std::string frame = FloodFrames(10);
  FileLog file;
  const double hex_lines = LeastCpu(5, [&] {
    for (int i = 0; i < kFramesInFlood; ++i) benchmark::DoNotOptimize(BytesToHexText(frame));
  });
  Cost cost;
  for (auto _ : state) {
    cost = Measure(file, [&] {
      for (int i = 0; i < kFramesInFlood; ++i) {
        file.log()->Received(LinkSide::Server, kTerminal, frame);
      }
      file.log()->Flush();
    });
  }

  const double second = kFramesInFlood / kFramesPerSecond;
  state.counters["share"] = cost.thread / second;
  state.counters["vs_hex_lines"] = cost.thread / hex_lines;
  std::printf(
      "%d ten-byte frames (one second at %.0f frames/s): %.3f ms on the logging thread = %.4f of "
      "the second (goal <= %.2f), %.2f us a frame, %.2fx the memo's hex lines of the same frames "
      "(%.3f ms, same run); with the writer's thread %.3f ms of CPU (%.4f of the second)\n",
      kFramesInFlood, kFramesPerSecond, cost.thread * 1e3, cost.thread / second, kGoalShare,
      cost.thread / kFramesInFlood * 1e6, cost.thread / hex_lines, hex_lines * 1e3,
      cost.process * 1e3, cost.process / second);
}

// Each case runs once (its rounds are counted inside), so its sentence is printed once.
BENCHMARK(BM_LogOneMebibyteBlock)
    ->ArgName("text")
    ->Arg(static_cast<int>(BlockText::Frames))
    ->Arg(static_cast<int>(BlockText::Korean))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogTwentyThousandFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
