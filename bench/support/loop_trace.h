#pragma once
// A timeline of the window thread's event loop while a benchmark runs: where each pass of the
// loop ends (the dispatcher about to wait), each tick of the stall meter, each read event of
// the window's read handler, and each socket activation, posted call, timer and paint the loop
// delivers, with the thread's CPU time at each. What it is for: telling what the longest gap
// between two ticks was made of (how many passes, how much of it reading, painting or
// waiting for a core).
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "support/cpu_time.h"

class LoopTrace : public QObject {
 public:
  enum Kind { kPassEnd, kTick, kReadStart, kReadEnd, kSocket, kPosted, kTimer, kPaint, kKinds };

  // The trace the meter and the read handler report to while one runs (at most one at a time).
  static LoopTrace*& Active() {
    static LoopTrace* active = nullptr;
    return active;
  }
  static void Note(Kind kind) {
    if (LoopTrace* t = Active()) t->Add(kind);
  }

  void Start() {
    marks_.clear();
    marks_.reserve(1 << 20);
    clock_.start();
    Active() = this;
    QCoreApplication::instance()->installEventFilter(this);
    pass_ = QObject::connect(QAbstractEventDispatcher::instance(),
                             &QAbstractEventDispatcher::aboutToBlock, [this] { Add(kPassEnd); });
  }
  void Stop() {
    QObject::disconnect(pass_);
    QCoreApplication::instance()->removeEventFilter(this);
    if (Active() == this) Active() = nullptr;
  }

  // What the longest gap between two ticks held: the time and CPU from each mark to the next,
  // added up by the kind of the earlier mark, and the passes that ended in it.
  struct Gap {
    double ms = 0;
    double cpu_ms = 0;
    int passes = 0;
    int reads = 0;
    std::array<double, kKinds> ms_after{};      // wall time from a mark of each kind to the next
    std::array<double, kKinds> cpu_ms_after{};  // the same in the thread's CPU time
    QString timeline;                           // every mark, for reading by eye
  };
  Gap LongestGap() const {
    Gap gap;
    std::size_t from = marks_.size(), to = marks_.size();
    qint64 longest = -1;
    std::size_t last_tick = marks_.size();
    for (std::size_t i = 0; i < marks_.size(); ++i) {
      if (marks_[i].kind != kTick) continue;
      if (last_tick != marks_.size() && marks_[i].ns - marks_[last_tick].ns > longest) {
        longest = marks_[i].ns - marks_[last_tick].ns;
        from = last_tick;
        to = i;
      }
      last_tick = i;
    }
    if (from >= to) return gap;
    static constexpr const char* kNames[] = {"pass end", "tick",   "read",  "read end",
                                             "socket",   "posted", "timer", "paint"};
    gap.ms = static_cast<double>(marks_[to].ns - marks_[from].ns) / 1e6;
    gap.cpu_ms = (marks_[to].cpu_s - marks_[from].cpu_s) * 1e3;
    for (std::size_t i = from; i < to; ++i) {
      const Mark& m = marks_[i];
      const double ms = static_cast<double>(marks_[i + 1].ns - m.ns) / 1e6;
      const double cpu_ms = (marks_[i + 1].cpu_s - m.cpu_s) * 1e3;
      gap.ms_after[m.kind] += ms;
      gap.cpu_ms_after[m.kind] += cpu_ms;
      gap.passes += m.kind == kPassEnd;
      gap.reads += m.kind == kReadStart;
      gap.timeline += QString::asprintf("  %8.3f ms  %-8s  %6.3f ms, CPU %6.3f ms\n",
                                        static_cast<double>(m.ns - marks_[from].ns) / 1e6,
                                        kNames[m.kind], ms, cpu_ms);
    }
    return gap;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::SockAct:
        Add(kSocket);
        break;
      case QEvent::MetaCall:
        Add(kPosted);
        break;
      case QEvent::Timer:
        Add(kTimer);
        break;
      case QEvent::UpdateRequest:
        if (watched->isWidgetType()) Add(kPaint);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  struct Mark {
    qint64 ns;
    double cpu_s;
    Kind kind;
  };
  void Add(Kind kind) { marks_.push_back({clock_.nsecsElapsed(), ThreadCpuSeconds(), kind}); }

  QElapsedTimer clock_;
  std::vector<Mark> marks_;
  QMetaObject::Connection pass_;
};
