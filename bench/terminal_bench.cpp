// Many terminals from vorn-terminal: what the simulator itself costs as a load generator, and
// what the console costs under the load it makes. vorn-terminal runs as a child process; its
// CPU time is read from /proc between two moments of the steady load (connecting is left out).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connections/os_loopback.h"
#include "platform/application.h"
#include "support/sink.h"
#include "window/form1.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kToolGoal = 0.5;  // of one core, 10,000 terminals at a frame a second each

void RaiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// User and system CPU seconds of a process so far.
double ProcessCpu(qint64 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Starts vorn-terminal with N terminals sending "60" once a second each (the console answers
// nothing to "60", so the figure is the load alone) for the given seconds.
void StartLoad(QProcess& tool, int port, int terminals, int seconds) {
  tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  tool.start(QStringLiteral(VORN_TERMINAL_PROGRAM),
             {"--connect", "127.0.0.1:" + QString::number(port), "--terminals",
              QString::number(terminals), "--send", "send 60", "--every", "1s", "--duration",
              QString::number(seconds) + "s", "--link-timeout", "60s", "--quiet"});
  tool.waitForStarted();
}

// Waits for the tool's "all up" line, handling the console's events meanwhile when there is a
// console.
bool WaitForLinksUp(QProcess& tool, std::string& line, bool run_events) {
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  std::string out;
  while (Clock::now() < deadline && tool.state() == QProcess::Running) {
    if (run_events) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } else {
      tool.waitForReadyRead(50);
    }
    out += tool.readAllStandardOutput().toStdString();
    const auto at = out.find(" all up ");
    if (at != std::string::npos) {
      line = out.substr(at, out.find('\n', at) - at);
      return true;
    }
  }
  return false;
}

// vorn-terminal's own CPU share with N terminals sending a frame a second each into a sink:
// measured over the middle of the run, after every link is up.
void BM_TerminalLoadIntoSink(benchmark::State& state) {
  RaiseDescriptorLimit();
  const int terminals = static_cast<int>(state.range(0));
  constexpr int kSeconds = 12, kWindow = 8;
  for (auto _ : state) {
    Sink sink;
    QProcess tool;
    StartLoad(tool, sink.port(), terminals, kSeconds + 30);
    std::string up;
    if (!WaitForLinksUp(tool, up, false)) {
      state.SkipWithError("the terminals did not come up");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every terminal into its rhythm
    const double cpu0 = ProcessCpu(tool.processId());
    const std::uint64_t bytes0 = sink.bytes();
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kWindow));
    const double cpu = ProcessCpu(tool.processId()) - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double frames = static_cast<double>(sink.bytes() - bytes0) / 10.0;
    tool.kill();
    tool.waitForFinished();
    state.counters["core_share"] = cpu / wall;
    state.counters["goal"] = kToolGoal;
    state.counters["share_vs_goal"] = cpu / wall / kToolGoal;
    state.counters["frames_per_s"] = frames / wall;
  }
}
BENCHMARK(BM_TerminalLoadIntoSink)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The console's server with N terminals from vorn-terminal, each sending a frame a second:
// the share of one core the console's thread spends, and the tool's own share beside it.
void BM_ConsoleUnderTerminals(benchmark::State& state) {
  RaiseDescriptorLimit();
  const int terminals = static_cast<int>(state.range(0));
  constexpr int kWindow = 5;
  for (auto _ : state) {
    TForm1 form;
    form.show();
    form.ServerSock->SetPort(0);
    form.ServerSock->SetActive(true);
    QProcess tool;
    StartLoad(tool, form.ServerSock->Socket()->LocalPort(), terminals, 90);
    std::string up;
    if (!WaitForLinksUp(tool, up, true)) {
      state.SkipWithError("the terminals did not come up");
      return;
    }
    const auto settle = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const int lines0 = form.Memo_HEX->Lines.Count();
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    const double tool0 = ProcessCpu(tool.processId());
    const auto wall0 = Clock::now();
    while (Clock::now() < wall0 + std::chrono::seconds(kWindow))
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) * 1e-9;
    const double tool_cpu = ProcessCpu(tool.processId()) - tool0;
    tool.kill();
    tool.waitForFinished();
    state.counters["console_share"] = cpu / wall;
    state.counters["tool_share"] = tool_cpu / wall;
    state.counters["frames_shown_per_s"] = (form.Memo_HEX->Lines.Count() - lines0) / wall;
  }
}
BENCHMARK(BM_ConsoleUnderTerminals)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
