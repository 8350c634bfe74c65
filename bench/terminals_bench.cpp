// The Terminals view at the scale the console reaches. Figures, each printed beside its goal:
//   BM_CountersPerBlock          what keeping the counters adds to a read event with the window
//                                closed: TerminalLinks::Received for one block, as a share of
//                                the window's own work for the same block (both memo lines)
//                                in the same run; a ten-byte frame, 1 MiB of the bulk pattern,
//                                1 MiB of noise (goal: within noise, a few per cent);
//   BM_TenThousandRows           10,000 rows: their memory in the counters and in the open
//                                window (goal: under 30 MB), sorting them by each column and
//                                filtering them, each with the repaint (goal: under 100 ms);
//   BM_TenThousandTerminalsWithTheWindowOpen
//                                10,000 terminals (vorn-terminal in a process of its own) each
//                                sending a frame a second, in alternating phases with the window
//                                closed and open sorted by "Last seen": the window thread's CPU
//                                open over closed (goal: at most 1.2), its longest stall (goal:
//                                under 30 ms), the table's refreshes a second (goal: at most 4)
//                                and the memory opening the window took (goal: under 30 MB).
// The machine is shared: read the figures as what one run saw, not as a bound.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "conversation/link_side.h"
#include "conversation/terminal_links.h"
#include "frames/control_frame.h"
#include "memo/memo_bytes.h"
#include "support/block_bytes.h"
#include "support/console_terminal.h"
#include "support/cpu_time.h"
#include "window/form1.h"
#include "window/terminals_window.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kStallGoalMs = 30;
constexpr double kCpuRatioGoal = 1.2;
constexpr double kRefreshesGoal = 4;
constexpr double kMemoryGoalMB = 30;
constexpr double kSortFilterGoalMs = 100;

std::string ControlBytes(std::string_view code, std::string_view number) {
  const ControlFrameBytes frame = ControlFrame(code, number);
  return std::string(frame.begin(), frame.end());
}

// Runs the event loop (waiting for events, as the console's does) for the given time.
double ProcessEventsFor(int milliseconds) {
  QElapsedTimer t;
  t.start();
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
  return static_cast<double>(t.elapsed());
}

// ---- The counters' share of a read event -------------------------------------------------

// range(0): 0 a ten-byte frame, 1 the bulk pattern (1 MiB), 2 noise (1 MiB).
void BM_CountersPerBlock(benchmark::State& state) {
  const std::string block = state.range(0) == 0   ? ControlBytes("xy", "100")
                            : state.range(0) == 1 ? PatternBytes(1u << 20)
                                                  : NoiseBytes(1u << 20);
  TForm1 form;
  form.show();
  // What the window does with a block: its bytes kept once, a line in each memo showing them.
  const auto show = [&] {
    const KeptBlock kept = KeptBlock::Keep(block);
    form.Memo_ASCII->appendBlockLine({}, kept, BlockRendering::kText);
    form.Memo_HEX->appendBlockLine({}, kept, BlockRendering::kHex);
  };
  for (int i = 0; i < 100; ++i) show();  // full memos: lines leave as lines come
  TClientSocket key;
  TerminalLinks links;
  links.Opened(key.Socket(), LinkSide::Server, "127.0.0.1:40000");

  // Thread CPU time, in batches (the machine is shared: wall time would count the waits).
  const int batch = block.size() < 1024 ? 256 : 1;
  double window_s = 0, counters_s = 0;
  std::int64_t blocks = 0;
  for (auto _ : state) {
    double t0 = ThreadCpuSeconds();
    for (int i = 0; i < batch; ++i) show();
    double t1 = ThreadCpuSeconds();
    window_s += t1 - t0;
    t0 = ThreadCpuSeconds();
    for (int i = 0; i < batch; ++i) links.Received(key.Socket(), block);
    t1 = ThreadCpuSeconds();
    counters_s += t1 - t0;
    blocks += batch;
    QCoreApplication::processEvents();  // the memos' repaints
  }
  // What the frame parser did with one block, by its own counters.
  FrameStream parser;
  std::vector<FrameItem> items;
  parser.Feed(block, items);
  const double share = counters_s / window_s;
  const double n = static_cast<double>(blocks);
  state.counters["counters_ns_per_block"] = counters_s * 1e9 / n;
  state.counters["window_ns_per_block"] = window_s * 1e9 / n;
  state.counters["counters_over_window"] = share;
  static const char* const kNames[] = {"ten-byte frame", "1 MiB bulk pattern", "1 MiB noise"};
  std::printf(
      "%s: counters %.0f ns of CPU a block beside the window's memo lines %.0f ns (%.1f %%; "
      "goal: within noise); the parser: %zu items, %llu bytes through its CRC, %llu looks\n",
      kNames[state.range(0)], counters_s * 1e9 / n, window_s * 1e9 / n, share * 100, items.size(),
      static_cast<unsigned long long>(parser.Stats().crc_bytes),
      static_cast<unsigned long long>(parser.Stats().looked_at));
}
BENCHMARK(BM_CountersPerBlock)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

// ---- 10,000 rows ---------------------------------------------------------------------------

void BM_TenThousandRows(benchmark::State& state) {
  constexpr int kRows = 10'000;
  for (auto _ : state) {
    // Keys first, so their memory is not counted: sockets that never connect.
    std::vector<std::unique_ptr<TClientSocket>> keys;
    for (int i = 0; i < kRows; ++i) keys.push_back(std::make_unique<TClientSocket>());
    TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    const double rss0 = StallMeter::ResidentMB();
    TerminalLinks& links = form.Links();
    const std::string frame = ControlBytes("xy", "100");
    for (int i = 0; i < kRows; ++i) {
      TCustomWinSocket* socket = keys[static_cast<std::size_t>(i)]->Socket();
      links.Opened(socket, LinkSide::Server,
                   "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                       std::to_string(i % 256) + ":" + std::to_string(40000 + i % 20000));
      for (int f = 0; f < 1 + i % 7; ++f) links.Received(socket, frame);
    }
    const double rss_rows = StallMeter::ResidentMB();
    form.btnTerminals->click();
    TerminalsWindow* window = form.Terminals();
    ProcessEventsFor(300);
    const double rss_window = StallMeter::ResidentMB();

    double longest_sort_ms = 0;
    int slowest_column = 0;
    for (int column = 0; column < TerminalsModel::kColumnCount; ++column) {
      for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        QElapsedTimer t;
        t.start();
        window->TerminalsTable->sortByColumn(column, order);
        window->TerminalsTable->viewport()->repaint();
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (ms > longest_sort_ms) {
          longest_sort_ms = ms;
          slowest_column = column;
        }
      }
    }
    double longest_filter_ms = 0;
    for (const char* text : {"10.0.1", "", ":4", "10.0.3.7:", ""}) {
      QElapsedTimer t;
      t.start();
      window->FilterEdit->setText(QString::fromLatin1(text));
      window->TerminalsTable->viewport()->repaint();
      longest_filter_ms = std::max(longest_filter_ms, static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    // Refreshes as under the crowd: sorted by Last seen, a quarter of the terminals sent a
    // frame since the last one. CPU time of the refresh itself and of the repaint after it.
    window->TerminalsTable->sortByColumn(TerminalsModel::LastSeen, Qt::DescendingOrder);
    constexpr int kRefreshes = 20;
    double refresh_s = 0, repaint_s = 0;
    for (int r = 0; r < kRefreshes; ++r) {
      for (int i = r % 4; i < kRows; i += 4)
        links.Received(keys[static_cast<std::size_t>(i)]->Socket(), frame);
      const double t0 = ThreadCpuSeconds();
      window->Refresh();
      const double t1 = ThreadCpuSeconds();
      window->TerminalsTable->viewport()->repaint();
      const double t2 = ThreadCpuSeconds();
      refresh_s += t1 - t0;
      repaint_s += t2 - t1;
    }
    const double refresh_ms = refresh_s * 1e3 / kRefreshes;
    const double repaint_ms = repaint_s * 1e3 / kRefreshes;

    state.counters["rows_MB"] = rss_rows - rss0;
    state.counters["window_MB"] = rss_window - rss_rows;
    state.counters["memory_goal_MB"] = kMemoryGoalMB;
    state.counters["longest_sort_ms"] = longest_sort_ms;
    state.counters["longest_filter_ms"] = longest_filter_ms;
    state.counters["refresh_cpu_ms"] = refresh_ms;
    state.counters["repaint_cpu_ms"] = repaint_ms;
    state.counters["goal_ms"] = kSortFilterGoalMs;
    std::printf(
        "10,000 rows: %.1f MB in the counters, %.1f MB more with the window open (goal: "
        "under %.0f MB together: %.1f MB); longest sort %.1f ms (column %d), longest filter "
        "%.1f ms (goal: under %.0f ms each); a refresh sorted by Last seen: %.2f ms of CPU, its "
        "repaint %.2f ms\n",
        rss_rows - rss0, rss_window - rss_rows, kMemoryGoalMB, rss_window - rss0, longest_sort_ms,
        slowest_column, longest_filter_ms, kSortFilterGoalMs, refresh_ms, repaint_ms);
  }
}
BENCHMARK(BM_TenThousandRows)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- 10,000 terminals sending ------------------------------------------------------------

struct Phase {
  double waited_s = 0;  // ready to run, without a core (the machine's other work)
  double cpu_s = 0;
  double wall_s = 0;
  double longest_stall_ms = 0;
  int refreshes = 0;
};

void BM_TenThousandTerminalsWithTheWindowOpen(benchmark::State& state) {
  const int terminals = static_cast<int>(state.range(0));
  constexpr int kPhaseSeconds = 8;
  constexpr int kPairs = 2;  // closed, open, closed, open
  RaiseDescriptorLimit();
  for (auto _ : state) {
    TForm1 form;
    form.show();
    form.ServerSock->SetPort(0);
    form.ServerSock->SetActive(true);
    QTimer wake;
    wake.start(100);
    QProcess crowd;
    crowd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const int sends = 10 + 2 * kPairs * kPhaseSeconds + 20;
    crowd.start(
        QStringLiteral(VORN_TERMINAL_PROGRAM),
        {"--connect", "127.0.0.1:" + QString::number(form.ServerSock->Socket()->LocalPort()),
         "--terminals", QString::number(terminals), "--connects-at-once", "all", "--send",
         "send 60", "--every", "1s", "--count", QString::number(sends), "--link-timeout", "60s",
         "--quiet"});
    if (!crowd.waitForStarted()) {
      state.SkipWithError("vorn-terminal did not start");
      return;
    }
    const auto start = Clock::now();
    while (form.ServerSock->ActiveConnections() < terminals) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (Clock::now() - start > std::chrono::seconds(120)) {
        state.SkipWithError("not all terminals were accepted within 120 s");
        return;
      }
    }
    // Every terminal sending: a block from each. The frames are ACKs, which the console does not
    // answer: an answer would wait for its pacing although the client link is down.
    const auto sending = Clock::now();
    for (std::uint64_t blocks = 0; blocks < static_cast<std::uint64_t>(terminals);) {
      ProcessEventsFor(200);
      blocks = 0;
      form.Links().ForEachRow([&](const TerminalRow& row) { blocks += row.blocks_in; });
      if (Clock::now() - sending > std::chrono::seconds(60)) {
        state.SkipWithError("the terminals did not send within 60 s");
        return;
      }
    }

    double rss_closed = 0, rss_open = 0;
    Phase closed, open;
    int refreshes = 0;
    for (int pair = 0; pair < kPairs; ++pair) {
      for (const bool window_open : {false, true}) {
        if (window_open) {
          if (pair == 0) rss_closed = StallMeter::ResidentMB();
          form.btnTerminals->click();
          TerminalsWindow* window = form.Terminals();
          if (pair == 0) {
            window->TerminalsTable->sortByColumn(TerminalsModel::LastSeen, Qt::DescendingOrder);
            // Its memory once it has taken in every row and painted them; read at once, as
            // the memos grow meanwhile (a line a block).
            ProcessEventsFor(1000);
            rss_open = StallMeter::ResidentMB();
            QObject::connect(&window->Model(), &QAbstractItemModel::dataChanged,
                             [&refreshes] { ++refreshes; });
          }
        } else if (form.Terminals() != nullptr) {
          form.Terminals()->close();
        }
        Phase& phase = window_open ? open : closed;
        const int refreshes0 = refreshes;
        StallMeter meter;
        meter.Start();
        const double cpu0 = ThreadCpuSeconds();
        const double wait0 = ThreadRunQueueWaitSeconds();
        phase.wall_s += ProcessEventsFor(kPhaseSeconds * 1000) / 1000;
        phase.cpu_s += ThreadCpuSeconds() - cpu0;
        phase.waited_s += ThreadRunQueueWaitSeconds() - wait0;
        meter.Stop();
        phase.longest_stall_ms = std::max(phase.longest_stall_ms, meter.LongestMs());
        phase.refreshes += refreshes - refreshes0;
      }
    }
    if (form.Terminals() != nullptr) form.Terminals()->close();
    std::uint64_t blocks = 0, rows = 0;
    form.Links().ForEachRow([&](const TerminalRow& row) {
      blocks += row.blocks_in;
      ++rows;
    });
    crowd.terminate();  // its summary says what it sent
    crowd.waitForFinished(10000);
    const QString said = QString::fromUtf8(crowd.readAllStandardOutput());
    const auto summary = QRegularExpression("summary: [^\n]*").match(said);
    std::printf("vorn-terminal: %s\n",
                summary.hasMatch() ? qPrintable(summary.captured(0)) : qPrintable(said.right(400)));

    const double closed_share = closed.cpu_s / closed.wall_s;
    const double open_share = open.cpu_s / open.wall_s;
    const double ratio = open_share / closed_share;
    const double per_second = open.refreshes / open.wall_s;
    state.counters["closed_waited_share"] = closed.waited_s / closed.wall_s;
    state.counters["open_waited_share"] = open.waited_s / open.wall_s;
    state.counters["closed_core_share"] = closed_share;
    state.counters["open_core_share"] = open_share;
    state.counters["open_over_closed"] = ratio;
    state.counters["ratio_goal"] = kCpuRatioGoal;
    state.counters["closed_longest_stall_ms"] = closed.longest_stall_ms;
    state.counters["open_longest_stall_ms"] = open.longest_stall_ms;
    state.counters["stall_goal_ms"] = kStallGoalMs;
    state.counters["refreshes_per_s"] = per_second;
    state.counters["refreshes_goal"] = kRefreshesGoal;
    state.counters["open_MB"] = rss_open - rss_closed;
    state.counters["memory_goal_MB"] = kMemoryGoalMB;
    std::printf(
        "%d terminals, a frame a second each (%llu rows, %llu blocks counted): window thread "
        "%.3f of a core with the Terminals window closed, %.3f open and sorted by Last seen: "
        "%.2f x (goal: at most %.1f); longest stall %.1f ms closed, %.1f ms open (goal: under "
        "%.0f ms); %.2f refreshes a second (goal: at most %.0f); opening it took %.1f MB (goal: "
        "under %.0f MB); the window thread waited for a core %.0f %% of the time closed, %.0f %% "
        "open\n",
        terminals, static_cast<unsigned long long>(rows), static_cast<unsigned long long>(blocks),
        closed_share, open_share, ratio, kCpuRatioGoal, closed.longest_stall_ms,
        open.longest_stall_ms, kStallGoalMs, per_second, kRefreshesGoal, rss_open - rss_closed,
        kMemoryGoalMB, 100 * closed.waited_s / closed.wall_s, 100 * open.waited_s / open.wall_s);
  }
}
BENCHMARK(BM_TenThousandTerminalsWithTheWindowOpen)
    ->Arg(10000)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
