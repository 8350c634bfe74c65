// The Wireshark dissector (wireshark/vorn.lua) over floods, through tshark without a protocol
// tree (as the packet list reads a capture): the CPU time tshark takes for a capture of SOH
// bytes over the same capture of NUL bytes, written in the same run (each a terminal's stream
// to the console, in rounds, the order alternating).
//
//   window   20 segments of 65,000 bytes. Every SOH once searched for its EOT from its own
//            position to the end: 91 s against 0.9 s. Goal: linear whatever the bytes, the
//            SOH capture's CPU over the NUL capture's at most 2.
//   mss      600, 1,200, 2,400 and 4,800 segments of 1,460 bytes (0.9 to 7 MB), each size's
//            SOH over NUL ratio. Goal: linear, the ratio not growing with the size: the ratio at
//            4,800 segments over the ratio at 600 at most 1.5. (tshark's start-up, 0.6 s, is
//            most of a NUL capture's time, so a linear cost per byte a little above the NUL
//            capture's still raises the ratio somewhat; a quadratic one multiplies it.) SOH
//            bytes wait for an EOT up to 65,536 bytes after them; held in a PDU of Wireshark's
//            TCP reassembly, which can only grow from the segment it began in, each segment made
//            the reassembly copy all of the flood so far and the dissector read it again: 22.9 s
//            against 0.6 s at 2,400 segments, 95 s against 1.2 s at 4,800.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <iterator>
#include <string>

#include "support/file_capture.h"

namespace {

constexpr double kGoalRatio = 2.0;
constexpr int kRounds = 2;

// CPU seconds (user and system) of the children this process has waited for.
double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A capture of one terminal sending `count` segments of `size` bytes of `byte`.
qint64 WriteFlood(FileCapture& file, char byte, std::size_t size, int count) {
  const TrafficPeer terminal{"10.0.0.5", 40001, "10.0.0.1", 30000};
  file.capture()->Connected(LinkSide::Server, terminal);
  const std::string segment(size, byte);
  for (int i = 0; i < count; ++i) file.capture()->Received(LinkSide::Server, terminal, segment);
  return file.Close();
}

// The CPU seconds tshark takes to read the capture with the Lua script, without a tree; a
// negative figure when it failed.
double TsharkSeconds(const QString& capture, const QString& script) {
  QTemporaryDir home;  // no personal preferences or plugins
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home.path());
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
  process.setProcessEnvironment(environment);
  process.setStandardOutputFile(QProcess::nullDevice());
  const double start = ChildrenCpuSeconds();
  process.start(QStringLiteral("tshark"),
                {QStringLiteral("-X"), QStringLiteral("lua_script:") + script, QStringLiteral("-r"),
                 capture});
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    return -1;
  }
  return ChildrenCpuSeconds() - start;
}

// The least CPU seconds of tshark over each capture in kRounds rounds, the SOH and NUL
// captures' order alternating, so a machine that grows busier or quieter favours neither.
struct FloodSeconds {
  double soh = 1e300;
  double nul = 1e300;
  qint64 soh_bytes = 0;
};

bool MeasureFlood(std::size_t size, int count, FloodSeconds* out) {
  const QString dissector = QStringLiteral(VORN_SOURCE_DIR "/wireshark/vorn.lua");
  FileCapture soh_file, nul_file;
  out->soh_bytes = WriteFlood(soh_file, '\x01', size, count);
  WriteFlood(nul_file, '\0', size, count);
  for (int round = 0; round < kRounds; ++round) {
    const bool soh_first = round % 2 == 0;
    const double a = TsharkSeconds(soh_first ? soh_file.path() : nul_file.path(), dissector);
    const double b = TsharkSeconds(soh_first ? nul_file.path() : soh_file.path(), dissector);
    if (a < 0 || b < 0) return false;
    out->soh = std::min(out->soh, soh_first ? a : b);
    out->nul = std::min(out->nul, soh_first ? b : a);
  }
  return true;
}

bool TsharkMissing(benchmark::State& state) {
  if (!QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty()) return false;
  state.SkipWithError("tshark is not installed (tools/install-deps.sh)");
  return true;
}

void BM_DissectorSohFloodWindowSegments(benchmark::State& state) {
  if (TsharkMissing(state)) return;
  FloodSeconds seconds;
  for (auto _ : state) {
    if (!MeasureFlood(65000, 20, &seconds)) {
      state.SkipWithError("tshark failed");
      return;
    }
  }
  state.counters["capture_MB"] = static_cast<double>(seconds.soh_bytes) / 1e6;
  state.counters["soh_cpu_s"] = seconds.soh;
  state.counters["nul_cpu_s"] = seconds.nul;
  state.counters["soh_over_nul"] = seconds.soh / seconds.nul;
  state.counters["goal_soh_over_nul"] = kGoalRatio;
  state.counters["within_goal"] = seconds.soh / seconds.nul <= kGoalRatio;
}
BENCHMARK(BM_DissectorSohFloodWindowSegments)->Unit(benchmark::kSecond)->Iterations(1);

constexpr double kGoalGrowth = 1.5;

void BM_DissectorSohFloodMssSegments(benchmark::State& state) {
  if (TsharkMissing(state)) return;
  constexpr int kCounts[] = {600, 1200, 2400, 4800};
  FloodSeconds seconds[std::size(kCounts)];
  for (auto _ : state) {
    for (std::size_t i = 0; i < std::size(kCounts); ++i) {
      if (!MeasureFlood(1460, kCounts[i], &seconds[i])) {
        state.SkipWithError("tshark failed");
        return;
      }
    }
  }
  for (std::size_t i = 0; i < std::size(kCounts); ++i) {
    const std::string size = std::to_string(kCounts[i]);
    state.counters["soh_cpu_s_" + size] = seconds[i].soh;
    state.counters["nul_cpu_s_" + size] = seconds[i].nul;
    state.counters["soh_over_nul_" + size] = seconds[i].soh / seconds[i].nul;
  }
  const std::size_t last = std::size(kCounts) - 1;
  const double growth = (seconds[last].soh / seconds[last].nul) / (seconds[0].soh / seconds[0].nul);
  state.counters["ratio_growth"] = growth;
  state.counters["goal_growth"] = kGoalGrowth;
  state.counters["within_goal"] = growth <= kGoalGrowth;
}
BENCHMARK(BM_DissectorSohFloodMssSegments)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
