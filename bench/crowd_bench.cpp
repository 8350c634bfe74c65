// The console with 10,000 terminals connected at once, played by vorn-terminal in a process of
// its own (the console's descriptors and memory are then its own alone), every terminal's
// connect started at once, as fast as the system lets it (--connects-at-once all). Figures,
// each printed beside its goal:
//   accept_s      from vorn-terminal's start until all terminals are accepted and their connect
//                 lines shown (goal: within 10 s);
//   rss_mb        the console's resident memory with all of them connected, and rss_kb_each
//                 what each terminal costs over the idle console;
//   core_share    the console thread's CPU time over wall time while each terminal sends a
//                 frame a second (goal: under a quarter of one core); bytes_shown and
//                 read_events against frames_sent (vorn-terminal's own count; its summary
//                 line also gives the bytes sent).
// The machine is shared: read the figures as what one run saw, not as a bound.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "connections/socket_components.h"
#include "support/cpu_time.h"
#include "window/form1.h"

namespace {

using Clock = std::chrono::steady_clock;

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void BM_TenThousandTerminals(benchmark::State& state) {
  const int terminals = static_cast<int>(state.range(0));
  constexpr int kSeconds = 10;
  RaiseDescriptorLimit();  // as the console's start-up does
  for (auto _ : state) {
    TForm1 form;
    form.show();
    form.ServerSock->SetPort(0);
    form.ServerSock->SetActive(true);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    const double rss_idle = ResidentMiB();
    // Frames are counted from here: a terminal may send its first while the console is still
    // accepting the last ones. Read events are counted in the text memo, which has no line for
    // a terminal's connect or disconnect (the hex memo has: a console running late would count
    // disconnects as frames).
    const int text_lines_idle = form.Memo_ASCII->Lines.Count();
    const int hex_lines_idle = form.Memo_HEX->Lines.Count();
    const auto read_events = [&] { return form.Memo_ASCII->Lines.Count() - text_lines_idle; };

    QTimer wake;  // the loop below blocks for events; this one comes every 100 ms at least
    wake.start(100);
    QProcess crowd;
    crowd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto start = Clock::now();
    crowd.start(
        QStringLiteral(VORN_TERMINAL_PROGRAM),
        {"--connect", "127.0.0.1:" + QString::number(form.ServerSock->Socket()->LocalPort()),
         "--terminals", QString::number(terminals), "--connects-at-once", "all", "--send",
         "send 60", "--every", "1s", "--count", QString::number(kSeconds), "--link-timeout", "60s",
         "--quiet"});
    if (!crowd.waitForStarted()) {
      state.SkipWithError("vorn-terminal did not start");
      return;
    }
    while (form.ServerSock->ActiveConnections() < terminals ||
           form.Memo_HEX->Lines.Count() < terminals) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (Clock::now() - start > std::chrono::seconds(120)) {
        state.SkipWithError("not all terminals were accepted within 120 s");
        return;
      }
    }
    const double accept_s = std::chrono::duration<double>(Clock::now() - start).count();
    const double rss_connected = ResidentMiB();

    // Each terminal sends a frame a second, shown in both memos as its read event arrives.
    // Once every terminal has gone, nothing more will be shown.
    const long frames = static_cast<long>(terminals) * kSeconds;
    const double cpu0 = ThreadCpuSeconds();
    const auto wall0 = Clock::now();
    while (read_events() < frames && form.ServerSock->ActiveConnections() > 0 &&
           Clock::now() - wall0 < std::chrono::seconds(kSeconds + 60))
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = ThreadCpuSeconds() - cpu0;
    crowd.waitForFinished(60000);
    // Its "all up" line and the first line of its summary ("summary: N sent ...").
    const QString said = QString::fromUtf8(crowd.readAllStandardOutput());
    const auto up = QRegularExpression(" all up ([^\n]*)").match(said);
    const auto summary = QRegularExpression("summary: (\\d+) sent[^\n]*").match(said);
    const QString crowd_said = (up.hasMatch() ? "all up " + up.captured(1) : "no all-up line") +
                               "; " + (summary.hasMatch() ? summary.captured(0) : "no summary");
    const long frames_sent = summary.hasMatch() ? summary.captured(1).toLong() : 0;
    // The bytes shown: a read event's hex line holds two digits a byte (a late console may
    // have taken two frames of a terminal in one event); the connection lines are left out.
    long bytes_shown = 0;
    for (int i = hex_lines_idle; i < form.Memo_HEX->Lines.Count(); ++i) {
      const QString line = form.Memo_HEX->Lines.Strings(i);
      if (!line.contains(QStringLiteral("Client from"))) bytes_shown += line.size() / 2;
    }

    state.counters["accept_s"] = accept_s;
    state.counters["accept_goal_s"] = 10;
    state.counters["rss_mb"] = rss_connected;
    state.counters["rss_kb_each"] = (rss_connected - rss_idle) * 1024 / terminals;
    state.counters["core_share"] = cpu / wall;
    state.counters["core_share_goal"] = 0.25;
    state.counters["frames_sent"] = static_cast<double>(frames_sent);
    state.counters["read_events"] = read_events();
    state.counters["bytes_shown"] = static_cast<double>(bytes_shown);
    std::printf(
        "%d terminals: accepted and shown in %.2f s (goal 10 s); resident %.0f MiB "
        "(%.1f KiB a terminal); %.3f of a core at a frame a second each (goal 0.25), "
        "%ld bytes shown in %d read events; vorn-terminal: %s\n",
        terminals, accept_s, rss_connected, (rss_connected - rss_idle) * 1024 / terminals,
        cpu / wall, bytes_shown, read_events(), crowd_said.toUtf8().constData());
  }
}
BENCHMARK(BM_TenThousandTerminals)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
