// What `--log` and `--pcap` cost the inbound floods, measured as ratios in one run: the same
// flood through the real window without a traffic log, with one on a real file, and with a
// capture on a real file instead, back to back, in rounds (the order rotating, so a machine that
// grows busier or quieter favours no side). The capture is held to the log's goals.
//
//   bulk  200 MB back to back from one terminal on a server connection: the drain rate with
//         the log against the rate without (goal: at least 0.90, logging costs at most 10 %),
//         the logged rate beside the flood's own goal of 150 MB/s, and the CPU the same bytes
//         took with the log over without: the window thread's (what logging adds to the loop)
//         and the whole process's (the log's writer thread too);
//   rate  20,000 ten-byte frames a second, each in a segment of its own, for 10 s: the window
//         thread's CPU with the log against without (goal: at most 1.10), every frame shown
//         either way; the whole process's CPU beside it (the log's writer thread, and the
//         terminal's sending thread, which is the same on both sides).
//
// Each line also gives the longest stall of the event loop on every side and whether every
// byte reached the log and the capture.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/console_terminal.h"
#include "support/file_capture.h"
#include "support/file_log.h"
#include "traffic_log/traffic_log.h"
#include "window/form1.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMB = 1e6;
constexpr double kGoalBulkRatio = 0.90;
constexpr double kGoalBulkMBps = 150;  // the flood figure itself, beside the logged rate
constexpr double kGoalCpuRatio = 1.10;

enum class Recording { None, Log, Capture };

struct Run {
  double seconds = 0;
  qint64 handed = 0;
  double thread_cpu = 0;
  double process_cpu = 0;
  double longest_stall_ms = 0;
  qint64 log_bytes = 0;
};

// One terminal connects to a fresh window's server; `send` runs on a thread of its own with the
// terminal's descriptor while the window's event loop takes everything (`expected` bytes).
Run Flood(Recording recording, qint64 expected, bool auto_ack,
          const std::function<void(int fd)>& send) {
  Run run;
  std::unique_ptr<FileLog> file;
  std::unique_ptr<FileCapture> pcap;
  TForm1 form;
  form.show();
  form.m_auto_ack_flag->SetChecked(auto_ack);
  if (recording == Recording::Log) {
    file = std::make_unique<FileLog>();
    form.SetTrafficLog(file->log());
  } else if (recording == Recording::Capture) {
    pcap = std::make_unique<FileCapture>();
    form.SetTrafficCapture(pcap->capture());
  }
  const int fd = ConnectTerminal(form);
  if (fd < 0) return run;
  QEventLoop loop;
  std::atomic<qint64> handed{0};
  form.ServerSock->OnClientRead = [&](TObject* s, TCustomWinSocket* k) {
    const int before = k->ReceiveLength();
    form.ServerSockClientRead(s, k);
    handed += before - k->ReceiveLength();
    if (handed >= expected) loop.quit();
  };
  const double process0 = ProcessCpuSeconds();
  const WhileSending figures = RunWhileTerminalSends(loop, [&] { send(fd); });
  ::close(fd);
  run.seconds = figures.seconds;
  run.thread_cpu = figures.thread_cpu_s;
  run.longest_stall_ms = figures.longest_stall_ms;
  run.handed = handed;
  if (file) {
    form.SetTrafficLog(nullptr);
    run.log_bytes = file->Close();  // the writer's last work counts too
  }
  if (pcap) {
    form.SetTrafficCapture(nullptr);
    run.log_bytes = pcap->Close();
  }
  run.process_cpu = ProcessCpuSeconds() - process0;
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void SendBackToBack(int fd, qint64 total) {
  std::string pattern(1u << 20, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 131 + i / 7);
  qint64 sent = 0;
  while (sent < total) {
    const auto size = static_cast<std::size_t>(std::min<qint64>(pattern.size(), total - sent));
    const ssize_t n = ::send(fd, pattern.data(), size, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += n;
  }
}

// 200 MB back to back, three rounds: the drain rate with the log, and with the capture, over
// the rate without.
void BM_Bulk200MB_LoggedOverPlain(benchmark::State& state) {
  constexpr qint64 kTotal = 200'000'000;
  constexpr int kPairs = 3;
  for (auto _ : state) {
    std::vector<double> ratios, plain_rates, logged_rates, loop_cpu_ratios, process_cpu_ratios;
    std::vector<double> capture_ratios, captured_rates, capture_loop_cpu_ratios,
        capture_process_cpu_ratios;
    double plain_stall = 0, logged_stall = 0, captured_stall = 0;
    bool all_handed = true, all_logged = true, all_captured = true;
    for (int pair = 0; pair < kPairs; ++pair) {
      Run plain, logged, captured;
      const Recording order[3] = {Recording::None, Recording::Log, Recording::Capture};
      for (int i = 0; i < 3; ++i) {
        const Recording recording = order[(i + pair) % 3];
        Run& run = recording == Recording::Log       ? logged
                   : recording == Recording::Capture ? captured
                                                     : plain;
        run = Flood(recording, kTotal, false, [](int fd) { SendBackToBack(fd, kTotal); });
      }
      const double plain_rate = plain.handed / plain.seconds / kMB;
      const double logged_rate = logged.handed / logged.seconds / kMB;
      plain_rates.push_back(plain_rate);
      logged_rates.push_back(logged_rate);
      ratios.push_back(logged_rate / plain_rate);
      // CPU per byte: the window thread's own (what logging adds to the loop), and the whole
      // process's (the log's writer thread too, on cores the loop and the terminal share).
      loop_cpu_ratios.push_back(logged.thread_cpu / plain.thread_cpu);
      process_cpu_ratios.push_back(logged.process_cpu / plain.process_cpu);
      plain_stall = std::max(plain_stall, plain.longest_stall_ms);
      logged_stall = std::max(logged_stall, logged.longest_stall_ms);
      all_handed = all_handed && plain.handed == kTotal && logged.handed == kTotal &&
                   captured.handed == kTotal;
      // Every byte as two hex digits, on lines of ~1 MiB blocks.
      all_logged = all_logged && logged.log_bytes > 2 * kTotal;
      // Every byte, in packets with their headers.
      all_captured = all_captured && captured.log_bytes > kTotal;
      const double captured_rate = captured.handed / captured.seconds / kMB;
      captured_rates.push_back(captured_rate);
      capture_ratios.push_back(captured_rate / plain_rate);
      capture_loop_cpu_ratios.push_back(captured.thread_cpu / plain.thread_cpu);
      capture_process_cpu_ratios.push_back(captured.process_cpu / plain.process_cpu);
      captured_stall = std::max(captured_stall, captured.longest_stall_ms);
    }
    const double capture_ratio = Median(capture_ratios);
    state.counters["captured_MBps"] = Median(captured_rates);
    state.counters["capture_ratio"] = capture_ratio;
    state.counters["capture_loop_cpu_ratio"] = Median(capture_loop_cpu_ratios);
    state.counters["capture_process_cpu_ratio"] = Median(capture_process_cpu_ratios);
    state.counters["captured_stall_ms"] = captured_stall;
    state.counters["all_captured"] = all_captured;
    const double ratio = Median(ratios);
    state.counters["plain_MBps"] = Median(plain_rates);
    state.counters["logged_MBps"] = Median(logged_rates);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio"] = ratio;
    state.counters["goal_ratio"] = kGoalBulkRatio;
    state.counters["loop_cpu_ratio"] = Median(loop_cpu_ratios);
    state.counters["process_cpu_ratio"] = Median(process_cpu_ratios);
    state.counters["goal_MBps"] = kGoalBulkMBps;
    state.counters["plain_stall_ms"] = plain_stall;
    state.counters["logged_stall_ms"] = logged_stall;
    state.counters["all_logged"] = all_logged;
    const bool log_met = all_handed && all_logged && ratio >= kGoalBulkRatio;
    const bool capture_met = all_handed && all_captured && capture_ratio >= kGoalBulkRatio;
    state.SetLabel(std::string("log: ") + (log_met ? "goal met" : "GOAL NOT MET") +
                   "; capture: " + (capture_met ? "goal met" : "GOAL NOT MET"));
  }
}
BENCHMARK(BM_Bulk200MB_LoggedOverPlain)->Iterations(1)->Unit(benchmark::kMillisecond);

// 20,000 frames a second for 10 s, one round: the window thread's CPU with the log, and with
// the capture, over without.
void BM_Rate20kFramesPerSecond_LoggedOverPlain(benchmark::State& state) {
  constexpr int kFramesPerSecond = 20'000;
  constexpr int kSeconds = 10;
  constexpr qint64 kFrames = qint64{kFramesPerSecond} * kSeconds;
  const auto send = [](int fd) {
    const char frame[10] = {0x02, '6', '0', '1', '0', '0', '0', '0', '7', 0x03};  // not answered
    const auto start = Clock::now();
    for (qint64 n = 0; n < kFrames; ++n) {
      std::this_thread::sleep_until(
          start + std::chrono::nanoseconds(n * 1'000'000'000LL / kFramesPerSecond));
      if (::send(fd, frame, sizeof frame, MSG_NOSIGNAL) != sizeof frame) return;
    }
  };
  for (auto _ : state) {
    const Run plain = Flood(Recording::None, kFrames * 10, true, send);
    const Run logged = Flood(Recording::Log, kFrames * 10, true, send);
    const Run captured = Flood(Recording::Capture, kFrames * 10, true, send);
    state.counters["plain_thread_cpu_share"] = plain.thread_cpu / plain.seconds;
    state.counters["logged_thread_cpu_share"] = logged.thread_cpu / logged.seconds;
    const double ratio = logged.thread_cpu / plain.thread_cpu;
    state.counters["thread_cpu_ratio"] = ratio;
    state.counters["goal_ratio"] = kGoalCpuRatio;
    state.counters["process_cpu_ratio"] = logged.process_cpu / plain.process_cpu;
    state.counters["plain_stall_ms"] = plain.longest_stall_ms;
    state.counters["logged_stall_ms"] = logged.longest_stall_ms;
    state.counters["frames_shown"] = static_cast<double>(logged.handed / 10);
    state.counters["log_MB"] = logged.log_bytes / kMB;
    const double capture_ratio = captured.thread_cpu / plain.thread_cpu;
    state.counters["captured_thread_cpu_share"] = captured.thread_cpu / captured.seconds;
    state.counters["capture_thread_cpu_ratio"] = capture_ratio;
    state.counters["capture_process_cpu_ratio"] = captured.process_cpu / plain.process_cpu;
    state.counters["captured_stall_ms"] = captured.longest_stall_ms;
    state.counters["capture_MB"] = captured.log_bytes / kMB;
    const bool shown = plain.handed == kFrames * 10 && logged.handed == kFrames * 10;
    const bool captured_shown = captured.handed == kFrames * 10;
    // Every byte in the file (blocks of several frames are one packet), with headers besides.
    const bool all_captured = captured.log_bytes > kFrames * 10;
    state.counters["all_captured"] = all_captured;
    state.SetLabel(std::string("log: ") +
                   (shown && ratio <= kGoalCpuRatio ? "goal met" : "GOAL NOT MET") + "; capture: " +
                   (captured_shown && all_captured && capture_ratio <= kGoalCpuRatio
                        ? "goal met"
                        : "GOAL NOT MET"));
  }
}
BENCHMARK(BM_Rate20kFramesPerSecond_LoggedOverPlain)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
