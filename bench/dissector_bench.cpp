// The Wireshark dissector (wireshark/vorn.lua) over floods, through tshark without a protocol
// tree (as the packet list reads a capture): the CPU time tshark takes for a capture of SOH
// bytes over the same capture of NUL bytes, written in the same run (each a terminal's stream
// to the console, in rounds, the order alternating).
//
//   window   20 segments of 65,000 bytes. Every SOH once searched for its EOT from its own
//            position to the end: 91 s against 0.9 s. Goal: linear whatever the bytes, the
//            SOH capture's CPU over the NUL capture's at most 2.
//   mss      1,200 segments of 1,460 bytes (1.75 MB). No goal: SOH bytes wait for an EOT up to
//            65,536 bytes after them, and Wireshark's TCP reassembly cannot begin a PDU inside
//            a segment it has passed, so the waiting PDU holds the whole flood so far and the
//            reassembly's own work grows with the square of the flood's length in segments.
//            Shown beside the same capture read with a dissector that does nothing but wait
//            there (reassembly_only), which is Wireshark's share.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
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

// A dissector on the link's port that only waits, as the real one does in an SOH flood: from
// 65,536 bytes before the end of what it is given, for one more segment.
constexpr char kWaitOnly[] = R"(local p = Proto("vornwait", "waits only")
function p.dissector(tvb, pinfo, tree)
  pinfo.desegment_offset = math.max(0, tvb:len() - 65536)
  pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
  return tvb:len()
end
DissectorTable.get("tcp.port"):add(30000, p)
)";

void FloodAgainstNul(benchmark::State& state, std::size_t size, int count, bool goal) {
  if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty()) {
    state.SkipWithError("tshark is not installed (tools/install-deps.sh)");
    return;
  }
  const QString dissector = QStringLiteral(VORN_SOURCE_DIR "/wireshark/vorn.lua");
  FileCapture soh_file, nul_file;
  const qint64 soh_bytes = WriteFlood(soh_file, '\x01', size, count);
  WriteFlood(nul_file, '\0', size, count);
  QTemporaryDir dir;
  const QString wait_only = dir.filePath(QStringLiteral("wait_only.lua"));
  if (!goal) {
    QFile script(wait_only);
    if (!script.open(QIODevice::WriteOnly) || script.write(kWaitOnly) < 0) {
      state.SkipWithError("cannot write the waiting dissector");
      return;
    }
  }
  double soh = 1e300, nul = 1e300, reassembly = 1e300;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // The order alternates, so a machine that grows busier or quieter favours neither.
      const bool soh_first = round % 2 == 0;
      const double a = TsharkSeconds(soh_first ? soh_file.path() : nul_file.path(), dissector);
      const double b = TsharkSeconds(soh_first ? nul_file.path() : soh_file.path(), dissector);
      if (a < 0 || b < 0) {
        state.SkipWithError("tshark failed");
        return;
      }
      soh = std::min(soh, soh_first ? a : b);
      nul = std::min(nul, soh_first ? b : a);
      if (!goal) reassembly = std::min(reassembly, TsharkSeconds(soh_file.path(), wait_only));
    }
  }
  state.counters["capture_MB"] = static_cast<double>(soh_bytes) / 1e6;
  state.counters["soh_cpu_s"] = soh;
  state.counters["nul_cpu_s"] = nul;
  state.counters["soh_over_nul"] = soh / nul;
  if (goal) {
    state.counters["goal_soh_over_nul"] = kGoalRatio;
    state.counters["within_goal"] = soh / nul <= kGoalRatio;
  } else {
    state.counters["reassembly_only_cpu_s"] = reassembly;
  }
}

void BM_DissectorSohFloodWindowSegments(benchmark::State& state) {
  FloodAgainstNul(state, 65000, 20, true);
}
BENCHMARK(BM_DissectorSohFloodWindowSegments)->Unit(benchmark::kSecond)->Iterations(1);

void BM_DissectorSohFloodMssSegments(benchmark::State& state) {
  FloodAgainstNul(state, 1460, 1200, false);
}
BENCHMARK(BM_DissectorSohFloodMssSegments)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
