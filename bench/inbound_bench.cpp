// The inbound figures, each printed beside its goal: one terminal on a server connection
// sending back to back (bulk), 20,000 frames a second in their own segments (rate), bytes that
// are not valid code page 949 (noise), 2 GB through the console in bounded memory with Select
// All + Copy of a full memo, 500 MB all kept (no scrollback limit) with the memory it costs and
// the paint of a screen anywhere in it, and a plain loopback drain as the reference for the
// bulk rate.
//
// With assistive technology active (tools/bench.sh --accessibility runs this program under
// the AT-SPI bridge), a reader also asks the memos what a screen reader asks, every 50 ms.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QScrollBar>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "memo/memo_bytes.h"
#include "platform/cp949.h"
#include "support/block_bytes.h"
#include "support/console_terminal.h"
#include "window/form1.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMB = 1e6;

// The goals.
constexpr double kBulkGoalMBps = 150;
constexpr double kNoiseGoalMBps = 100;
constexpr double kStallGoalMs = 30;
constexpr double kCopyStallGoalMs = 1000;
constexpr double kResidentGoalMB = 400;
constexpr double kKeptGoalMBPerMB = 1.2;
constexpr double kPaintGoalMs = 10;

void Verdict(benchmark::State& state, bool met) {
  state.SetLabel(met ? "goal met" : "GOAL NOT MET");
}

// Asks the memos what a screen reader asks while the console runs: the length, the line at the
// end, the text in view. Only while assistive technology is active.
class Reader {
 public:
  explicit Reader(TForm1& form) {
    if (!QAccessible::isActive()) return;
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [&form] {
      for (QWidget* memo :
           {static_cast<QWidget*>(form.Memo_ASCII), static_cast<QWidget*>(form.Memo_HEX)}) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(memo);
        QAccessibleTextInterface* text = iface ? iface->textInterface() : nullptr;
        if (text == nullptr) continue;
        const int count = text->characterCount();
        int start = 0, end = 0;
        benchmark::DoNotOptimize(
            text->textAtOffset(std::max(0, count - 1), QAccessible::WordBoundary, &start, &end));
        benchmark::DoNotOptimize(iface->text(QAccessible::Value));
        benchmark::DoNotOptimize(text->cursorPosition());
      }
    });
    timer_.start();
  }

 private:
  QTimer timer_;
};

// What the window's read handler saw on the server link.
struct Handed {
  qint64 bytes = 0;
  qint64 events = 0;
  qint64 largest_block = 0;
  double longest_event_ms = 0;
};

// Counts the bytes the window's read handler takes on the server link, and quits `loop` once
// `expected` have been taken.
void CountHandedBytes(TForm1& form, Handed& handed, qint64 expected, QEventLoop& loop) {
  form.ServerSock->OnClientRead = [&form, &handed, expected, &loop](TObject* s,
                                                                    TCustomWinSocket* k) {
    const int before = k->ReceiveLength();
    QElapsedTimer t;
    t.start();
    LoopTrace::Note(LoopTrace::kReadStart);
    form.ServerSockClientRead(s, k);
    LoopTrace::Note(LoopTrace::kReadEnd);
    handed.longest_event_ms =
        std::max(handed.longest_event_ms, static_cast<double>(t.nsecsElapsed()) / 1e6);
    handed.bytes += before - k->ReceiveLength();
    handed.events += 1;
    handed.largest_block = std::max<qint64>(handed.largest_block, before);
    if (handed.bytes >= expected) loop.quit();
  };
}

// Sends `total` bytes of `pattern` (repeated) back to back over fd.
void SendBackToBack(int fd, const std::string& pattern, qint64 total) {
  qint64 sent = 0;
  while (sent < total) {
    const auto size = static_cast<std::size_t>(std::min<qint64>(pattern.size(), total - sent));
    const ssize_t n = ::send(fd, pattern.data(), size, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += n;
  }
}

struct Drain {
  double seconds = 0;
  double longest_stall_ms = 0;
  double longest_stall_cpu_ms = 0;
  double peak_resident_mb = 0;
  qint64 handed = 0;
  Handed events;
  double window_cpu_s = 0;   // the window thread's CPU time
  double window_wait_s = 0;  // the window thread ready to run but without a core
  LoopTrace::Gap longest_gap;
};

// The figures every drain reports besides its goals: how the stream was cut into read events,
// and what the window thread did with the time.
void DrainCounters(benchmark::State& state, const Drain& drain) {
  state.counters["read_events"] = static_cast<double>(drain.events.events);
  state.counters["largest_block_KiB"] = static_cast<double>(drain.events.largest_block) / 1024;
  state.counters["longest_event_ms"] = drain.events.longest_event_ms;
  state.counters["window_cpu_ms"] = drain.window_cpu_s * 1e3;
  state.counters["window_waited_ms"] = drain.window_wait_s * 1e3;
  state.counters["max_stall_cpu_ms"] = drain.longest_stall_cpu_ms;
  // What the longest stall was made of: the passes of the event loop that ended in it, its
  // read events, and the CPU time that went to reading and to painting.
  const LoopTrace::Gap& gap = drain.longest_gap;
  state.counters["stall_passes"] = gap.passes;
  state.counters["stall_reads"] = gap.reads;
  state.counters["stall_read_cpu_ms"] = gap.cpu_ms_after[LoopTrace::kReadStart];
  state.counters["stall_paint_cpu_ms"] = gap.cpu_ms_after[LoopTrace::kPaint];
  if (!qEnvironmentVariableIsEmpty("INBOUND_TRACE"))
    std::fprintf(stderr, "longest stall %.3f ms (CPU %.3f ms)\n%s", gap.ms, gap.cpu_ms,
                 qPrintable(gap.timeline));
}

// One terminal sends `total` bytes of `pattern` back to back while the console's event loop
// runs; returns when the read handler has taken them all.
Drain DrainThroughConsole(TForm1& form, const std::string& pattern, qint64 total) {
  Drain drain;
  const int fd = ConnectTerminal(form);
  if (fd < 0) return drain;
  QEventLoop loop;
  CountHandedBytes(form, drain.events, total, loop);
  Reader reader(form);
  const WhileSending figures =
      RunWhileTerminalSends(loop, [&] { SendBackToBack(fd, pattern, total); });
  ::close(fd);
  drain.seconds = figures.seconds;
  drain.window_cpu_s = figures.thread_cpu_s;
  drain.window_wait_s = figures.waited_s;
  drain.longest_stall_ms = figures.longest_stall_ms;
  drain.longest_stall_cpu_ms = figures.longest_stall_cpu_ms;
  drain.peak_resident_mb = figures.peak_resident_mb;
  drain.longest_gap = figures.longest_gap;
  drain.handed = drain.events.bytes;
  return drain;
}

// The reference: the same bytes drained from a loopback socket into a buffer and dropped.
void BM_Reference_LoopbackDrain200MB(benchmark::State& state) {
  constexpr qint64 kTotal = 200'000'000;
  const std::string pattern = PatternBytes(1u << 20);
  for (auto _ : state) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return state.SkipWithError("socketpair");
    const auto start = Clock::now();
    std::thread terminal([&] { SendBackToBack(pair[0], pattern, kTotal); });
    std::vector<char> buffer(1u << 20);
    qint64 got = 0;
    while (got < kTotal) {
      const ssize_t n = ::recv(pair[1], buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += n;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    terminal.join();
    ::close(pair[0]);
    ::close(pair[1]);
    state.counters["drain_MBps"] = got / seconds / kMB;
  }
}
BENCHMARK(BM_Reference_LoopbackDrain200MB)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the window does with one read event of 1 MiB (the bounded delivery), without the
// socket: the bytes kept once, a line in each memo showing them (the text line decoded for its
// length and rows), with both memos full to their scrollback. range(0): 0 the bulk pattern, 1
// noise (0x80-0xFF).
void BM_HandlerWorkPerMiBBlock(benchmark::State& state) {
  const std::string block = state.range(0) == 0 ? PatternBytes(1u << 20) : NoiseBytes(1u << 20);
  TForm1 form;
  form.show();
  const auto show = [&] {
    const KeptBlock kept = KeptBlock::Keep(block);
    form.Memo_ASCII->appendBlockLine({}, kept, BlockRendering::kText);
    form.Memo_HEX->appendBlockLine({}, kept, BlockRendering::kHex);
  };
  for (int i = 0; i < 100; ++i) show();  // full: from here on lines leave as lines come
  QCoreApplication::processEvents();
  qint64 longest_ns = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    show();
    QCoreApplication::processEvents();  // the repaint, when a frame is due
    longest_ns = std::max(longest_ns, t.nsecsElapsed());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size()));
  state.counters["MBps"] = benchmark::Counter(static_cast<double>(block.size()) / kMB,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["goal_MBps"] = state.range(0) == 0 ? kBulkGoalMBps : kNoiseGoalMBps;
  state.counters["longest_event_ms"] = static_cast<double>(longest_ns) / 1e6;
  state.counters["accessibility"] = QAccessible::isActive();
}
BENCHMARK(BM_HandlerWorkPerMiBBlock)->Arg(0)->Arg(1)->MinTime(2.0)->Unit(benchmark::kMillisecond);

// Goal 1: 200 MB back to back from one terminal, every byte handed to the hex memo.
void BM_Bulk200MB(benchmark::State& state) {
  constexpr qint64 kTotal = 200'000'000;
  const std::string pattern = PatternBytes(1u << 20);
  for (auto _ : state) {
    TForm1 form;
    form.show();
    form.m_auto_ack_flag->SetChecked(false);
    const Drain drain = DrainThroughConsole(form, pattern, kTotal);
    const double rate = drain.handed / drain.seconds / kMB;
    state.counters["handed_MB"] = drain.handed / kMB;
    state.counters["drain_MBps"] = rate;
    state.counters["goal_MBps"] = kBulkGoalMBps;
    state.counters["max_stall_ms"] = drain.longest_stall_ms;
    state.counters["goal_stall_ms"] = kStallGoalMs;
    state.counters["accessibility"] = QAccessible::isActive();
    DrainCounters(state, drain);
    Verdict(state, drain.handed == kTotal && rate >= kBulkGoalMBps &&
                       drain.longest_stall_ms <= kStallGoalMs);
  }
}
BENCHMARK(BM_Bulk200MB)->Iterations(1)->Unit(benchmark::kMillisecond);

// Goal 2: 20,000 ten-byte frames a second, each in a segment of its own, for 10 s.
void BM_Rate20kFramesPerSecondFor10s(benchmark::State& state) {
  constexpr int kFramesPerSecond = 20'000;
  constexpr int kSeconds = 10;
  constexpr qint64 kFrames = qint64{kFramesPerSecond} * kSeconds;
  const char frame[10] = {0x02, '6', '0', '1', '0', '0', '0', '0', '7', 0x03};  // never answered
  for (auto _ : state) {
    TForm1 form;
    form.show();
    const int fd = ConnectTerminal(form);
    if (fd < 0) return state.SkipWithError("connect failed");
    QEventLoop loop;
    Handed handed;
    CountHandedBytes(form, handed, kFrames * 10, loop);
    Reader reader(form);
    StallMeter meter;
    QTimer give_up;
    give_up.setSingleShot(true);
    QObject::connect(&give_up, &QTimer::timeout, &loop, &QEventLoop::quit);
    give_up.start((kSeconds + 30) * 1000);
    meter.Start();
    const double cpu0 = ThreadCpuSeconds();
    const double wait0 = ThreadRunQueueWaitSeconds();
    const auto start = Clock::now();
    std::thread terminal([&] {
      for (qint64 n = 0; n < kFrames; ++n) {
        std::this_thread::sleep_until(
            start + std::chrono::nanoseconds(n * 1'000'000'000LL / kFramesPerSecond));
        if (::send(fd, frame, sizeof frame, MSG_NOSIGNAL) != sizeof frame) return;
      }
    });
    loop.exec();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ThreadCpuSeconds() - cpu0;
    meter.Stop();
    terminal.join();
    ::close(fd);
    state.counters["frames_shown"] = static_cast<double>(handed.bytes / 10);
    state.counters["frames_sent"] = static_cast<double>(kFrames);
    state.counters["read_events"] = static_cast<double>(handed.events);
    state.counters["max_stall_ms"] = meter.LongestMs();
    state.counters["max_stall_cpu_ms"] = meter.LongestCpuMs();
    state.counters["goal_stall_ms"] = kStallGoalMs;
    state.counters["gui_thread_cpu_share"] = cpu / wall;
    state.counters["accessibility"] = QAccessible::isActive();
    state.counters["longest_event_ms"] = handed.longest_event_ms;
    state.counters["window_waited_ms"] = (ThreadRunQueueWaitSeconds() - wait0) * 1e3;
    Verdict(state, handed.bytes == kFrames * 10 && meter.LongestMs() < kStallGoalMs);
  }
}
BENCHMARK(BM_Rate20kFramesPerSecondFor10s)->Iterations(1)->Unit(benchmark::kMillisecond);

// Goal 3: 50 MB of bytes 0x80-0xFF back to back through the console, each text line decoded
// once. Checked: the last block's text line is the decoding of the bytes its hex line shows
// (each bad byte one replacement character).
void BM_Noise50MB(benchmark::State& state) {
  constexpr qint64 kTotal = 50'000'000;
  const std::string pattern = NoiseBytes((1u << 20) + 1);  // odd: pairs shift from block to block
  for (auto _ : state) {
    TForm1 form;
    form.show();
    form.m_auto_ack_flag->SetChecked(false);
    const Drain drain = DrainThroughConsole(form, pattern, kTotal);
    const double rate = drain.handed / drain.seconds / kMB;
    const QString hex = form.Memo_HEX->Lines.Strings(form.Memo_HEX->Lines.Count() - 1);
    const std::string block = QByteArray::fromHex(hex.toLatin1()).toStdString();
    const bool decoded_right =
        form.Memo_ASCII->Lines.Strings(form.Memo_ASCII->Lines.Count() - 1) == AnsiToQString(block);
    state.counters["handed_MB"] = drain.handed / kMB;
    state.counters["drain_MBps"] = rate;
    state.counters["goal_MBps"] = kNoiseGoalMBps;
    state.counters["max_stall_ms"] = drain.longest_stall_ms;
    state.counters["decoded_right"] = decoded_right;
    state.counters["accessibility"] = QAccessible::isActive();
    DrainCounters(state, drain);
    Verdict(state, drain.handed == kTotal && decoded_right && rate >= kNoiseGoalMBps);
  }
}
BENCHMARK(BM_Noise50MB)->Iterations(1)->Unit(benchmark::kMillisecond);

// Goal 4: 2 GB of noise (the text memo's costliest content: two bytes a character) through
// the console: resident memory stays under 400 MB and the window responsive; then Select All
// + Copy of each full memo stalls the event loop at most a second.
void BM_Memory2GBThenSelectAllCopy(benchmark::State& state) {
  constexpr qint64 kTotal = 2'000'000'000;
  const std::string pattern = NoiseBytes((1u << 20) + 1);
  for (auto _ : state) {
    TForm1 form;
    form.show();
    form.m_auto_ack_flag->SetChecked(false);
    const Drain drain = DrainThroughConsole(form, pattern, kTotal);
    state.counters["handed_MB"] = drain.handed / kMB;
    state.counters["drain_MBps"] = drain.handed / drain.seconds / kMB;
    state.counters["peak_resident_MB"] = drain.peak_resident_mb;
    state.counters["goal_resident_MB"] = kResidentGoalMB;
    state.counters["max_stall_ms"] = drain.longest_stall_ms;
    DrainCounters(state, drain);
    state.counters["text_memo_chars"] = form.Memo_ASCII->storage().characterCount();
    state.counters["hex_memo_chars"] = form.Memo_HEX->storage().characterCount();

    // Select All + Copy of each full memo, with the stall meter running.
    double copy_stall_ms = 0;
    for (TMemo* memo : {form.Memo_HEX, form.Memo_ASCII}) {
      StallMeter meter;
      meter.Start();
      QTimer::singleShot(20, memo, [memo] {
        memo->selectAll();
        memo->copy();
      });
      QEventLoop loop;
      QTimer::singleShot(200, &loop, &QEventLoop::quit);
      loop.exec();
      meter.Stop();
      copy_stall_ms = std::max(copy_stall_ms, meter.LongestMs());
    }
    const bool copied =
        QGuiApplication::clipboard()->text().size() == form.Memo_ASCII->storage().characterCount();
    state.counters["copy_stall_ms"] = copy_stall_ms;
    state.counters["goal_copy_stall_ms"] = kCopyStallGoalMs;
    state.counters["resident_after_copy_MB"] = StallMeter::ResidentMB();
    state.counters["accessibility"] = QAccessible::isActive();
    Verdict(state, drain.handed == kTotal && copied && drain.peak_resident_mb < kResidentGoalMB &&
                       copy_stall_ms <= kCopyStallGoalMs);
    QGuiApplication::clipboard()->clear();
  }
}
BENCHMARK(BM_Memory2GBThenSelectAllCopy)->Iterations(1)->Unit(benchmark::kMillisecond);

// Resident memory of one kind ("RssAnon", "RssFile") from /proc/self/status, in MB.
double ResidentOfKindMB(const char* kind) {
  double kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const std::size_t length = std::strlen(kind);
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, kind, length) == 0 && line[length] == ':')
        kb = std::strtod(line + length + 1, nullptr);
    }
    std::fclose(f);
  }
  return kb * 1024 / kMB;
}

// Goal 5: 500 MB of noise from one terminal with everything kept (--scrollback 0): resident
// memory from rest to the end at most 1.2 MB per MB kept, the window responsive; then a screen
// of either memo painted at places spread over the whole session (each place's lines read
// afresh: the first round also draws glyphs for the first time, the second shows the paint).
void BM_Keep500MBWithoutScrollback(benchmark::State& state) {
  constexpr qint64 kTotal = 500'000'000;
  const std::string pattern = NoiseBytes((1u << 20) + 1);
  const qint64 default_limit = MemoView::defaultScrollbackLimit();
  MemoView::setDefaultScrollbackLimit(0);
  for (auto _ : state) {
    TForm1 form;
    form.show();
    form.m_auto_ack_flag->SetChecked(false);
    QCoreApplication::processEvents();
    const double rest_mb = StallMeter::ResidentMB();
    const double rest_anon_mb = ResidentOfKindMB("RssAnon");
    const double rest_file_mb = ResidentOfKindMB("RssFile");
    // The first fifth, then the rest (a second connection): what the session adds per MB once
    // the window has drawn every glyph the noise shows.
    const Drain first = DrainThroughConsole(form, pattern, kTotal / 5);
    QCoreApplication::processEvents();
    const double fifth_mb = StallMeter::ResidentMB();
    Drain drain = DrainThroughConsole(form, pattern, kTotal - first.handed);
    QCoreApplication::processEvents();
    const double end_mb = StallMeter::ResidentMB();
    state.counters["MB_per_MB_after_first_fifth"] = (end_mb - fifth_mb) / (drain.handed / kMB);
    drain.handed += first.handed;
    drain.seconds += first.seconds;
    if (first.longest_stall_ms > drain.longest_stall_ms) drain.longest_gap = first.longest_gap;
    drain.longest_stall_ms = std::max(drain.longest_stall_ms, first.longest_stall_ms);
    drain.longest_stall_cpu_ms = std::max(drain.longest_stall_cpu_ms, first.longest_stall_cpu_ms);
    const double per_mb = (end_mb - rest_mb) / (drain.handed / kMB);
    state.counters["handed_MB"] = drain.handed / kMB;
    state.counters["rest_MB"] = rest_mb;
    state.counters["end_MB"] = end_mb;
    state.counters["peak_resident_MB"] = drain.peak_resident_mb;
    // What grew: the process's own memory, and the files it maps (fonts among them).
    state.counters["anon_growth_MB"] = ResidentOfKindMB("RssAnon") - rest_anon_mb;
    state.counters["file_growth_MB"] = ResidentOfKindMB("RssFile") - rest_file_mb;
    state.counters["MB_per_MB_kept"] = per_mb;
    state.counters["goal_MB_per_MB_kept"] = kKeptGoalMBPerMB;
    state.counters["drain_MBps"] = drain.handed / drain.seconds / kMB;
    state.counters["max_stall_ms"] = drain.longest_stall_ms;
    state.counters["goal_stall_ms"] = kStallGoalMs;
    DrainCounters(state, drain);
    state.counters["text_memo_chars"] = form.Memo_ASCII->storage().characterCount();
    state.counters["hex_memo_chars"] = form.Memo_HEX->storage().characterCount();

    // A screen painted at eleven places from the top to the end of each memo, twice round.
    double first_paint_ms = 0, paint_ms = 0;
    for (int round = 0; round < 2; ++round) {
      for (TMemo* memo : {form.Memo_ASCII, form.Memo_HEX}) {
        QScrollBar* bar = memo->verticalScrollBar();
        for (int place = 0; place <= 10; ++place) {
          bar->setValue(static_cast<int>(qint64{bar->maximum()} * place / 10));
          QElapsedTimer t;
          t.start();
          memo->viewport()->repaint();
          const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
          (round == 0 ? first_paint_ms : paint_ms) =
              std::max(round == 0 ? first_paint_ms : paint_ms, ms);
        }
      }
    }
    state.counters["first_round_paint_ms"] = first_paint_ms;
    state.counters["longest_paint_ms"] = paint_ms;
    state.counters["goal_paint_ms"] = kPaintGoalMs;
    state.counters["accessibility"] = QAccessible::isActive();
    Verdict(state, drain.handed == kTotal && per_mb <= kKeptGoalMBPerMB &&
                       drain.longest_stall_ms <= kStallGoalMs && paint_ms <= kPaintGoalMs);
  }
  MemoView::setDefaultScrollbackLimit(default_limit);
}
BENCHMARK(BM_Keep500MBWithoutScrollback)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
