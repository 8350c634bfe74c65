// vorn-terminal for Windows under Wine beside the Linux build, both as programs in the same run,
// each figure measured on the Linux build (the reference) and on the Windows package's
// vorn-terminal.exe, and printed beside its goal with the ratio Windows / Linux:
//   terminals_cpu     1,000 terminals each sending a control frame a second for 20 s into a
//                     sink: the CPU the program says it used (its summary's "cpu"), connecting
//                     included (goal: within 1.5x of Linux), and under Wine beside it the CPU of
//                     Wine's server meanwhile, through which every socket call there goes;
//   replay_lateness   a site of 1,000 terminals (and of 10, for the wake-up alone) each writing
//                     a block a second for 10 s from the first second (and, with 1,000, from the
//                     fifth, once they have connected), played
//                     at its own speed into a sink: how late the writes left against their
//                     captured time, median and 99th percentile, as the program's summary says
//                     (goal: median within 1 ms, as on Linux);
//   replay_memory     a 1 GB capture played at --speed max into a sink: the program's peak
//                     resident memory, sampled from /proc (goal: under 100 MB; under Wine the
//                     process holds Wine's own libraries too).
// tools/bench-windows.sh runs it with VORN_WINDOWS_TERMINAL (the unpacked package's program) and
// VORN_WINE_PREFIX; without them it says so and measures nothing.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "replay/capture_files.h"
#include "support/sink.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* WhyNot() {
  if (qEnvironmentVariableIsEmpty("VORN_WINDOWS_TERMINAL") ||
      qEnvironmentVariableIsEmpty("VORN_WINE_PREFIX"))
    return "VORN_WINDOWS_TERMINAL and VORN_WINE_PREFIX are not set (tools/bench-windows.sh sets "
           "them)";
  return nullptr;
}

// The peak resident memory of the processes whose command line holds `program`, in MB, as
// /proc says it now (VmHWM: the most each has held so far).
double PeakMb(const QString& program) {
  double most = 0;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    if (pid.toLongLong() <= 0) continue;
    QFile cmdline("/proc/" + pid + "/cmdline");
    if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(program.toUtf8()))
      continue;
    QFile status("/proc/" + pid + "/status");
    if (!status.open(QIODevice::ReadOnly)) continue;
    const auto match = QRegularExpression("VmHWM:\\s+(\\d+) kB").match(status.readAll());
    if (match.hasMatch()) most = std::max(most, match.captured(1).toDouble() / 1024);
  }
  return most;
}

// The CPU seconds so far of Wine's server for the prefix (every socket call of a Windows program
// under Wine goes through it, and vorn-terminal's own figure leaves it out); 0 when none runs.
double WineServerCpu(const QString& prefix) {
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    if (pid.toLongLong() <= 0) continue;
    QFile comm("/proc/" + pid + "/comm");
    if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("wineserver")) continue;
    QFile environ("/proc/" + pid + "/environ");
    if (!environ.open(QIODevice::ReadOnly) ||
        !environ.readAll().split('\0').contains("WINEPREFIX=" + prefix.toUtf8()))
      continue;
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    // utime and stime: the 12th and 13th fields after the name's ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) continue;
    return (fields[11].toDouble() + fields[12].toDouble()) / 100.0;  // USER_HZ
  }
  return 0;
}

struct Run {
  int exit_code = -1;
  QString output;
  double peak_mb = 0;
  double server_cpu = 0;  // Wine's server's CPU during the run (Windows only)
};

// Runs vorn-terminal of one build to its end, sampling its memory.
Run Play(bool windows, const QStringList& arguments) {
  const QString program = windows ? qEnvironmentVariable("VORN_WINDOWS_TERMINAL")
                                  : QStringLiteral(VORN_TERMINAL_PROGRAM);
  QProcess process;
  if (windows) {
    process.start(
        QStringLiteral(VORN_SOURCE_DIR "/tools/windows/wine-run.sh"),
        QStringList{qEnvironmentVariable("VORN_WINE_PREFIX"), QString(), program} + arguments);
  } else {
    process.start(program, arguments);
  }
  Run run;
  const QString name = program.section('/', -1);
  const QString prefix = qEnvironmentVariable("VORN_WINE_PREFIX");
  // The server may have been started by this run: then it counts from 0. It lingers after its
  // last program ends, so the last reading while the program ran is the run's.
  const double server_before = windows ? WineServerCpu(prefix) : 0;
  while (!process.waitForFinished(50)) {
    run.output += QString::fromUtf8(process.readAllStandardOutput());
    run.peak_mb = std::max(run.peak_mb, PeakMb(name));
    if (windows) run.server_cpu = std::max(0.0, WineServerCpu(prefix) - server_before);
    if (process.state() == QProcess::NotRunning) break;
  }
  run.output += QString::fromUtf8(process.readAllStandardOutput());
  run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return run;
}

// A figure of the summary ("cpu: 1.2 s", "median 0.12ms"); -1 when it is not there.
double Figure(const QString& output, const QString& pattern) {
  const auto match = QRegularExpression(pattern).match(output);
  return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// "0.12ms" or "1.9s" or "250us" as milliseconds.
double Millis(const QString& output, const QString& label) {
  const auto match = QRegularExpression(label + " ([0-9.]+)(ns|us|ms|s)\\b").match(output);
  if (!match.hasMatch()) return -1;
  const double value = match.captured(1).toDouble();
  const QString unit = match.captured(2);
  return unit == "ns"   ? value / 1e6
         : unit == "us" ? value / 1e3
         : unit == "s"  ? value * 1e3
                        : value;
}

void Report(benchmark::State& state, const char* figure, const char* unit, double linux_value,
            double windows_value, const std::string& goal) {
  const double ratio = linux_value > 0 ? windows_value / linux_value : 0;
  state.counters["linux"] = linux_value;
  state.counters["windows"] = windows_value;
  state.counters["ratio"] = ratio;
  std::printf("%s: Linux %.3f %s, Windows under Wine %.3f %s: %.2fx; %s\n", figure, linux_value,
              unit, windows_value, unit, ratio, goal.c_str());
}

void BM_TerminalsCpu(benchmark::State& state) {
  if (const char* why = WhyNot()) return state.SkipWithError(why);
  for (auto _ : state) {
    double cpu[2] = {-1, -1}, server = 0;
    for (int windows = 0; windows < 2; ++windows) {
      Sink sink;
      const Run run = Play(windows == 1, {"--connect", "127.0.0.1:" + QString::number(sink.port()),
                                          "--terminals", "1000", "--send", "send xy 100", "--every",
                                          "1s", "--duration", "20s", "--quiet"});
      cpu[windows] = Figure(run.output, "cpu: ([0-9.]+) s");
      if (windows == 1) server = run.server_cpu;
      if (run.exit_code != 0 || cpu[windows] < 0)
        std::printf("  %s run: exit code %d\n%s", windows ? "Windows" : "Linux", run.exit_code,
                    run.output.toStdString().c_str());
    }
    const double ratio = cpu[0] > 0 ? cpu[1] / cpu[0] : 0;
    Report(state, "1,000 terminals, a frame a second each for 20 s: CPU", "s", cpu[0], cpu[1],
           std::string("goal <= 1.5x: ") + (ratio > 0 && ratio <= 1.5 ? "met" : "NOT MET"));
    // What the program's own figure leaves out under Wine.
    state.counters["wine_server"] = server;
    std::printf("  Wine's server meanwhile: %.3f s (with it, %.2fx Linux)\n", server,
                cpu[0] > 0 ? (cpu[1] + server) / cpu[0] : 0);
  }
}
BENCHMARK(BM_TerminalsCpu)->Iterations(1)->Unit(benchmark::kSecond);

// A site of `terminals` terminals on the server link, connecting in the first half second, each
// writing a 10-byte block a second for `seconds` from second `first`, their writes spread evenly
// over each second.
void WriteSite(const std::string& path, int terminals, int seconds, int first) {
  using namespace replay_test;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  const std::uint32_t link = LinkTypeOf(Framing::Raw);
  const std::string header = CaptureFile(Format::Pcap, link, {});
  std::fwrite(header.data(), 1, header.size(), file);
  constexpr std::int64_t kStart = 1'700'000'000'000'000;
  const auto put = [&](int t, std::int64_t us, std::uint32_t seq, std::uint8_t flags,
                       const std::string& payload) {
    Segment s{"10.1." + std::to_string(t / 200) + "." + std::to_string(10 + t % 200),
              4000,
              "10.0.0.1",
              30000,
              seq,
              1,
              flags,
              payload};
    const std::string record =
        CaptureFile(Format::Pcap, link, {{kStart + us, Framed(Framing::Raw, IpPacket(s)), 0}})
            .substr(header.size());
    std::fwrite(record.data(), 1, record.size(), file);
  };
  for (int t = 0; t < terminals; ++t) put(t, t * 500, 1000, kSyn, "");
  const std::string block = "\x02xy1000000\x03";
  for (int s = first; s < first + seconds; ++s) {
    for (int t = 0; t < terminals; ++t) {
      put(t, s * 1'000'000LL + t * 1'000'000LL / terminals,
          1001 + static_cast<std::uint32_t>((s - first) * block.size()), kAck | kPsh, block);
    }
  }
  std::fclose(file);
}

void BM_ReplayLateness(benchmark::State& state) {
  if (const char* why = WhyNot()) return state.SkipWithError(why);
  for (auto _ : state) {
    TempDir folder("windows_terminal_bench_");
    const std::string path = folder.File("site.pcap");
    const int terminals = static_cast<int>(state.range(0));
    const int first = static_cast<int>(state.range(1));
    WriteSite(path, terminals, 10, first);
    const QString seen[2] = {QString::fromStdString(path),
                             "Z:" + QString::fromStdString(path).replace('/', '\\')};
    double median[2] = {-1, -1}, p99[2] = {-1, -1};
    for (int windows = 0; windows < 2; ++windows) {
      Sink sink;
      const Run run =
          Play(windows == 1, {"--replay", seen[windows], "--compare", "none", "--connect",
                              "127.0.0.1:" + QString::number(sink.port()), "--listen",
                              "127.0.0.1:0", "--linger", "100ms", "--site-server-port", "30000"});
      median[windows] = Millis(run.output, "late by median");
      p99[windows] = Millis(run.output, "99th percentile");
      if (median[windows] < 0)
        std::printf("  %s run: exit code %d\n%s", windows ? "Windows" : "Linux", run.exit_code,
                    run.output.toStdString().c_str());
    }
    const std::string what = "replay of " + std::to_string(terminals) + " terminals" +
                             (first > 1 ? " writing from second " + std::to_string(first) : "") +
                             ": writes late by, ";
    Report(state, (what + "median").c_str(), "ms", median[0], median[1],
           std::string("goal <= 1 ms: ") + (median[1] >= 0 && median[1] <= 1 ? "met" : "NOT MET") +
               " under Wine");
    Report(state, (what + "99th percentile").c_str(), "ms", p99[0], p99[1], "no goal of its own");
  }
}
// 1,000 terminals as the goal says, writing from the first second; the same writing from the
// fifth, once every link has connected (under Wine 1,000 connects take seconds, and a write
// waits for its link); 10 terminals show what the wake-up alone gives.
BENCHMARK(BM_ReplayLateness)
    ->Args({1000, 1})
    ->Args({1000, 5})
    ->Args({10, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A 1 GB capture: eight terminals sending 60,000-byte segments in turn.
void WriteLargeCapture(const std::string& path, std::uint64_t bytes) {
  using namespace replay_test;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  const std::uint32_t link = LinkTypeOf(Framing::Raw);
  const std::string header = CaptureFile(Format::Pcap, link, {});
  std::fwrite(header.data(), 1, header.size(), file);
  constexpr int kTerminals = 8;
  std::vector<std::uint32_t> seq(kTerminals, 1000);
  std::int64_t us = 1'700'000'000'000'000;
  const auto put = [&](int t, std::uint8_t flags, const std::string& payload) {
    Segment s{
        "10.0.0." + std::to_string(10 + t), 4000, "10.0.0.1", 30000, seq[t], 1, flags, payload};
    seq[t] += static_cast<std::uint32_t>(payload.size()) + ((flags & kSyn) ? 1 : 0);
    const std::string record =
        CaptureFile(Format::Pcap, link, {{us, Framed(Framing::Raw, IpPacket(s)), 0}})
            .substr(header.size());
    std::fwrite(record.data(), 1, record.size(), file);
    us += 1000;
  };
  for (int t = 0; t < kTerminals; ++t) put(t, kSyn, "");
  const std::string payload(60'000, 'x');
  for (std::uint64_t sent = 0; sent < bytes; sent += payload.size())
    put(static_cast<int>(sent / payload.size() % kTerminals), kAck | kPsh, payload);
  for (int t = 0; t < kTerminals; ++t) put(t, kAck | kFin, "");
  std::fclose(file);
}

void BM_ReplayMemory(benchmark::State& state) {
  if (const char* why = WhyNot()) return state.SkipWithError(why);
  for (auto _ : state) {
    TempDir folder("windows_terminal_bench_");
    const std::string path = folder.File("large.pcap");
    WriteLargeCapture(path, 1ull << 30);
    const QString seen[2] = {QString::fromStdString(path),
                             "Z:" + QString::fromStdString(path).replace('/', '\\')};
    double peak[2] = {-1, -1};
    for (int windows = 0; windows < 2; ++windows) {
      Sink sink;
      const Run run =
          Play(windows == 1, {"--replay", seen[windows], "--speed", "max", "--compare", "none",
                              "--connect", "127.0.0.1:" + QString::number(sink.port()), "--listen",
                              "127.0.0.1:0", "--linger", "100ms"});
      peak[windows] = run.peak_mb;
      if (run.exit_code != 0)
        std::printf("  %s run: exit code %d\n%s", windows ? "Windows" : "Linux", run.exit_code,
                    run.output.toStdString().c_str());
    }
    Report(state, "replay of a 1 GB capture: peak resident memory", "MB", peak[0], peak[1],
           std::string("goal < 100 MB: ") + (peak[1] > 0 && peak[1] < 100 ? "met" : "NOT MET") +
               " under Wine (Wine's own libraries included)");
  }
}
BENCHMARK(BM_ReplayMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
