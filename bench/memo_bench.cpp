// Cost of the memos: appending the lines of a received block (its text and its hex), a 2 MB
// hex line appended then painted (next to QPlainTextEdit doing the same), re-wrapping a view
// that holds 200,000 lines, a sustained 20,000 reads per second against the event loop, and the
// first paint of a screen of characters never drawn before.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "memo/memo_bytes.h"
#include "memo/memo_view.h"
#include "support/block_bytes.h"

namespace {

// The window's memo size.
constexpr int kMemoWidth = 649;
constexpr int kMemoHeight = 161;

QString HexOf(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toHex().toUpper());
}

// A 10-byte frame (STX, "A1234567", ETX) as the memos show it.
const QByteArray kFrame = QByteArray::fromHex("02413132333435363703");
const QString kFrameText = QString::fromLatin1(kFrame);
const QString kFrameHex = HexOf(kFrame);

template <typename View>
std::unique_ptr<View> ShownView(int width = kMemoWidth, int height = kMemoHeight) {
  auto view = std::make_unique<View>();
  view->resize(width, height);
  view->show();
  QApplication::processEvents();
  return view;
}

QString HugeHexLine(int bytes) {
  QByteArray block(bytes, '\0');
  for (int i = 0; i < bytes; ++i) block[i] = static_cast<char>(i * 7 + 3);
  return HexOf(block);
}

// The first paint of a screen of noise (code page 949 text, Hangul and Hanja at random) with a
// font that has drawn nothing yet: every character looked up, every glyph made, as in a fresh
// window. Each iteration takes a font size not used before, so nothing is cached. The longest
// stall while keeping a session was this paint.
void BM_MemoViewFirstPaintOfNoise(benchmark::State& state) {
  const std::string noise = NoiseBytes(64u << 10);
  int pixelSize = 13;
  double longest_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto view = ShownView<MemoView>();
    QFont font = view->font();
    font.setPixelSize(pixelSize++);
    view->setFont(font);
    view->appendBlockLine({}, KeptBlock::Keep(noise), BlockRendering::kText);
    state.ResumeTiming();
    QElapsedTimer t;
    t.start();
    view->viewport()->repaint();
    longest_ms = std::max(longest_ms, static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  state.counters["longest_paint_ms"] = longest_ms;
  state.counters["goal_stall_ms"] = 30;
}
BENCHMARK(BM_MemoViewFirstPaintOfNoise)->Iterations(8)->Unit(benchmark::kMillisecond);

// One read event: its text line in one memo, its hex line in the other. range(0) is how many
// reads go by between two turns of the event loop (0: never, the append cost alone).
void BM_MemoViewAppendFrameLines(benchmark::State& state) {
  auto text = ShownView<MemoView>();
  auto hex = ShownView<MemoView>();
  const int readsPerTurn = static_cast<int>(state.range(0));
  int sinceTurn = 0;
  for (auto _ : state) {
    text->appendLine(kFrameText);
    hex->appendLine(kFrameHex);
    if (readsPerTurn > 0 && ++sinceTurn == readsPerTurn) {
      sinceTurn = 0;
      QApplication::processEvents();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["lines_held"] = static_cast<double>(text->lineCount() + hex->lineCount());
}
BENCHMARK(BM_MemoViewAppendFrameLines)->Arg(0)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);

// The same reads into QPlainTextEdit, for scale (bounded: it slows down as it grows).
void BM_PlainTextEditAppendFrameLines(benchmark::State& state) {
  auto text = ShownView<QPlainTextEdit>();
  auto hex = ShownView<QPlainTextEdit>();
  text->setReadOnly(true);
  hex->setReadOnly(true);
  for (auto _ : state) {
    text->appendPlainText(kFrameText);
    hex->appendPlainText(kFrameHex);
    QApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainTextEditAppendFrameLines)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// A block's hex line (twice range(0) characters, no blank) appended and the view painted.
void BM_MemoViewHugeHexLineAppendAndPaint(benchmark::State& state) {
  const QString line = HugeHexLine(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto view = ShownView<MemoView>();
    view->appendLine(QStringLiteral("Connect to Server"));
    state.ResumeTiming();
    view->appendLine(line);
    benchmark::DoNotOptimize(view->grab());
    state.PauseTiming();
    view.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * line.size());
}
BENCHMARK(BM_MemoViewHugeHexLineAppendAndPaint)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

// The same in QPlainTextEdit wrapping at the widget's width, for scale. The 1 MB block takes
// minutes there; filter it out (--benchmark_filter) when that is not the point.
void BM_PlainTextEditHugeHexLineAppendAndPaint(benchmark::State& state) {
  const QString line = HugeHexLine(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto view = ShownView<QPlainTextEdit>();
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->appendPlainText(QStringLiteral("Connect to Server"));
    state.ResumeTiming();
    view->appendPlainText(line);
    benchmark::DoNotOptimize(view->grab());
    state.PauseTiming();
    view.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * line.size());
}
BENCHMARK(BM_PlainTextEditHugeHexLineAppendAndPaint)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Re-wrapping 200,000 lines (the text and hex of 100,000 frames of varied size) to a new
// width, then painting.
void BM_MemoViewResize200kLines(benchmark::State& state) {
  auto view = ShownView<MemoView>();
  for (int i = 0; i < 100'000; ++i) {
    const QByteArray frame = kFrame.repeated(1 + i % 8);
    view->appendLine(QString::fromLatin1(frame));
    view->appendLine(HexOf(frame));
  }
  QApplication::processEvents();
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;
    view->resize(wide ? kMemoWidth + 200 : kMemoWidth, kMemoHeight);
    benchmark::DoNotOptimize(view->grab());
  }
  state.counters["lines_held"] = view->lineCount();
  state.counters["rows"] = view->wrappedRowCount();
}
BENCHMARK(BM_MemoViewResize200kLines)->Unit(benchmark::kMillisecond);

// 20 reads every millisecond for a second with the event loop running: the longest gap
// between two timer turns shows whether painting and appending ever stall the loop.
void BM_MemoViewSustained20kReadsPerSecond(benchmark::State& state) {
  for (auto _ : state) {
    auto text = ShownView<MemoView>();
    auto hex = ShownView<MemoView>();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QElapsedTimer clock;
    qint64 last = 0, longest = 0, reads = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, now - last);
      last = now;
      const qint64 due = now / 50'000;  // one read per 50 us
      for (; reads < due; ++reads) {
        text->appendLine(kFrameText);
        hex->appendLine(kFrameHex);
      }
    });
    clock.start();
    timer.start();
    while (clock.elapsed() < 1000) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    timer.stop();
    state.counters["reads"] = static_cast<double>(reads);
    state.counters["longest_gap_ms"] = static_cast<double>(longest) / 1e6;
  }
}
BENCHMARK(BM_MemoViewSustained20kReadsPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

// Select All + Copy of a memo full to its default scrollback (64 Mi characters): range(0) 0 for
// hex lines of a 1 MiB block (one byte a character), 1 for Korean text lines (UTF-16). Goal:
// done, clipboard included, within a second.
void BM_MemoViewSelectAllCopyFullMemo(benchmark::State& state) {
  auto view = ShownView<MemoView>();
  const QString line = state.range(0) == 0 ? HugeHexLine(1 << 20)
                                           : QString::fromUtf8("출입문 열림 ").repeated(1 << 17);
  while (view->storage().characterCount() + line.size() < MemoLines::kDefaultLimit) {
    view->appendLine(line);
  }
  view->appendLine(line);  // full: the oldest lines start to leave
  QApplication::processEvents();
  for (auto _ : state) {
    view->selectAll();
    view->copy();
    state.PauseTiming();
    QGuiApplication::clipboard()->clear();
    state.ResumeTiming();
  }
  state.counters["chars"] = static_cast<double>(view->storage().characterCount());
  state.counters["goal_ms"] = 1000;
}
BENCHMARK(BM_MemoViewSelectAllCopyFullMemo)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
