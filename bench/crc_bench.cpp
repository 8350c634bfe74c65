// CRC throughput of the table next to the bit-by-bit definition, and code page 949 decoding of
// what terminals typically send (mostly ASCII) and of Korean text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "frames/data_frame.h"
#include "platform/cp949.h"
#include "tests/support/reference_crc.h"

namespace {

// The fixed seed gives the same bytes on every run, so the table and bitwise benchmarks hash
// identical payloads at each size.
std::string RandomBytes(std::size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

void BM_Crc16ArcTable(benchmark::State& state) {
  const std::string payload = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Crc16Arc(payload));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Crc16ArcBitwise(benchmark::State& state) {
  const std::string payload = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ReferenceCrc16Arc(payload));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Both lists must stay the same for the results to pair up by size.
BENCHMARK(BM_Crc16ArcTable)->Arg(13)->Arg(256)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Crc16ArcBitwise)->Arg(13)->Arg(256)->Arg(64 << 10)->Arg(1 << 20);

// Appends whole pieces only, so the result can run past `size` by up to one piece less a byte: the
// 40-byte ASCII line asked for 1,048,576 bytes gives 26,215 copies, 1,048,600 bytes. Callers
// therefore count bytes.size(). An empty piece would never end the loop for a nonzero size.
std::string Repeat(std::string_view piece, std::size_t size) {
  std::string text;
  while (text.size() < size) text += piece;
  return text;
}

void BM_Cp949ToUtf8Ascii(benchmark::State& state) {
  const std::string bytes = Repeat("011xFMY 20080226165453 door 100 opened\r\n", 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(Cp949ToUtf8(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_Cp949ToUtf8Korean(benchmark::State& state) {
  // Converted once, before the repeating and outside the timed loop; whole pieces also mean no
  // two-byte character is cut at the end.
  const std::string bytes =
      Repeat(FromUtf8("통신 포트로 자료를 보냈습니다. 출입문 100 열림\r\n"), 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(Cp949ToUtf8(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

BENCHMARK(BM_Cp949ToUtf8Ascii);
BENCHMARK(BM_Cp949ToUtf8Korean);

// 50 MB of bytes 0x80-0xFF (invalid or partial code page 949) decoded straight to UTF-16, as
// the text memo takes them. Goal: 100 MB/s. Checked: all 0xFF bytes give one replacement each.
void BM_Cp949ToUtf16Noise50MB(benchmark::State& state) {
  std::mt19937 random(949);
  std::string noise(50'000'000, '\0');
  // Setting the top bit maps 0x00-0x7F onto 0x80-0xFF, so no ASCII byte gets in.
  for (char& c : noise) c = static_cast<char>(0x80 | (random() & 0x7F));
  // One unit per input byte, allocated before timing; the decoder gets only a pointer, so the room
  // must be there beforehand.
  std::u16string units(noise.size(), u'\0');
  for (auto _ : state) benchmark::DoNotOptimize(Cp949ToUtf16(noise, units.data()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(noise.size()));
  // Runs after the timed loop and overwrites the start of `units`.
  const std::string bad(1000, '\xFF');
  const std::size_t n = Cp949ToUtf16(bad, units.data());
  state.counters["one_replacement_per_bad_byte"] =
      n == bad.size() && units.substr(0, n) == std::u16string(n, u'\uFFFD');
  state.counters["goal_MBps"] = 100;
  // Megabytes per iteration, scaled by the iterations and divided by the time: 50 MB in 0.5 s
  // reads 100.
  state.counters["MBps"] = benchmark::Counter(static_cast<double>(noise.size()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Cp949ToUtf16Noise50MB)->Unit(benchmark::kMillisecond);

}  // namespace
