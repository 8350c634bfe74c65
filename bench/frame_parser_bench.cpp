// The parser of received bytes: vorn-terminal's decoder and the console's block form over
// 4 MiB floods. A flood of SOH bytes (each one starts a data frame that never ends) once cost
// the decoder 3.3 s of CPU per 4 MiB against 0.05 s for NUL bytes, every SOH searching the
// whole 64 KiB window again. Goal: linear whatever the bytes, shown as the SOH flood's CPU
// time over the NUL flood's in the same run (goal: at most 2), plus frames per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "frames/frame_parser.h"
#include "frames/frame_texts.h"
#include "support/cpu_time.h"
#include "terminal/stream_decoder.h"

namespace {

constexpr std::size_t kFlood = 4u << 20;
constexpr std::size_t kRead = 4096;
constexpr double kGoalRatio = 2.0;

// CPU seconds of the calling thread to decode the bytes in reads of kRead, as vorn-terminal
// feeds them.
double DecodeSeconds(const std::string& bytes) {
  const double start = ThreadCpuSeconds();
  StreamDecoder decoder;
  std::vector<DecodedItem> items;
  const TimePoint at = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < bytes.size(); i += kRead) {
    items.clear();
    decoder.Feed(std::string_view(bytes).substr(i, kRead), at, items);
    benchmark::DoNotOptimize(items.data());
  }
  decoder.Flush(items);
  return ThreadCpuSeconds() - start;
}

double ParseBlockSeconds(const std::string& bytes) {
  const double start = ThreadCpuSeconds();
  std::vector<FrameItem> items;
  ParseBlock(bytes, items);
  benchmark::DoNotOptimize(items.data());
  return ThreadCpuSeconds() - start;
}

template <double (*kDecode)(const std::string&)>
void FloodAgainstNul(benchmark::State& state) {
  const std::string soh(kFlood, '\x01');
  const std::string nul(kFlood, '\0');
  double soh_seconds = 0, nul_seconds = 0;
  for (auto _ : state) {
    soh_seconds += kDecode(soh);
    nul_seconds += kDecode(nul);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["soh_s_per_4MiB"] = soh_seconds / runs;
  state.counters["nul_s_per_4MiB"] = nul_seconds / runs;
  state.counters["soh_over_nul"] = soh_seconds / nul_seconds;
  state.counters["goal_soh_over_nul"] = kGoalRatio;
  state.counters["within_goal"] = soh_seconds / nul_seconds <= kGoalRatio;
}

// vorn-terminal's decoder, fed as it reads.
void BM_DecoderSohFloodAgainstNul(benchmark::State& state) {
  FloodAgainstNul<DecodeSeconds>(state);
}
BENCHMARK(BM_DecoderSohFloodAgainstNul)->Unit(benchmark::kMillisecond)->Iterations(3);

// The console's block form over one large block.
void BM_ParseBlockSohFloodAgainstNul(benchmark::State& state) {
  FloodAgainstNul<ParseBlockSeconds>(state);
}
BENCHMARK(BM_ParseBlockSohFloodAgainstNul)->Unit(benchmark::kMillisecond)->Iterations(3);

// What a busy link carries: control frames and data frames back to back, as the traffic log's
// writer parses each block (the log line's frames= text included).
void BM_FramesLogTextOfFrames(benchmark::State& state) {
  const ControlFrameBytes ack = ControlFrame(kCodeAck, "100");
  const std::string block = std::string(ack.begin(), ack.end()) + DataFrame("011xFMY") + "\r\n";
  std::string text;
  for (auto _ : state) {
    text.clear();
    AppendFramesLogText(text, block);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * 2);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_FramesLogTextOfFrames);

}  // namespace
