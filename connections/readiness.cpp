#include "connections/readiness.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <deque>
#include <unordered_map>
#include <vector>

// One poller for all notifiers of the thread. Each socket is registered with the directions
// its enabled notifiers want; the poller's keys tell events that were pending for a socket
// closed meanwhile (whose descriptor number may already be reused) and drop them.
//
// Work is served in slices: the ready events of one wait on the poller (and the deliveries
// posted before it) are queued, and each pass of the event loop runs them until kDispatchSlice
// has gone by. What is left waits for the next pass, which a posted continuation guarantees;
// the poller is waited on again only once the queue is empty, so every ready socket gets its
// turn before any socket gets a second one.
//
// After a pass that ran work, the next look at the poller is that continuation too, and a
// word from the poller's notifier meanwhile turns the notifier off until it runs: a pass of the
// loop is then one that also sent what was posted meanwhile (timers, paints). Windows' event
// loop handles window messages, socket notices among them, until none is left before it sends
// posted events again, and re-arms a notifier whose socket is still readable with a fresh
// notice at once: a notifier left on while sockets stay ready would keep it from ever getting
// there.
//
// Standing aside: a pass that ran notifiers for kStandAsideAfter or longer is followed by a zero
// timer rather than the continuation; until it fires nothing is delivered. Timers that came due
// meanwhile fire with it (Qt's timers fire in the order they came due), so between two firings
// of a timer there is at most one long pass, not two: the GLib event loop puts timers that have
// just run behind every ready socket until posted events have been delivered.
class Reactor {
 public:
  static Reactor& Instance() {
    static Reactor* reactor = new Reactor;  // lives as long as the process
    return *reactor;
  }

  void Attach(ReadinessNotifier* n) {
    n->id_ = ++last_id_;
    notifiers_[n->id_] = n;
    Entry& e = entries_[n->socket_];
    ReadinessNotifier*& slot = n->type_ == ReadinessNotifier::Read ? e.reader : e.writer;
    if (slot != nullptr) slot->attached_ = false;  // a closed socket's leftover
    slot = n;
    Update(n->socket_);
  }

  void Detach(ReadinessNotifier* n) {
    notifiers_.erase(n->id_);
    if (!n->attached_) return;
    const auto it = entries_.find(n->socket_);
    if (it == entries_.end()) return;
    ReadinessNotifier*& slot =
        n->type_ == ReadinessNotifier::Read ? it->second.reader : it->second.writer;
    if (slot == n) slot = nullptr;
    Update(n->socket_);
  }

  // Brings the poller in line with the socket's notifiers.
  void Update(NativeSocket socket) {
    const auto it = entries_.find(socket);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    if (!EnsurePoller()) return;
    poller_.Watch(socket, e.key, e.reader != nullptr && e.reader->enabled_,
                  e.writer != nullptr && e.writer->enabled_);
    if (e.key == 0 && e.reader == nullptr && e.writer == nullptr) entries_.erase(it);
  }

  void Post(ReadinessNotifier* n) {
    posted_.push_back(n->id_);
    EnsurePoller();
    ScheduleContinuation();
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct Entry {
    ReadinessNotifier* reader = nullptr;
    ReadinessNotifier* writer = nullptr;
    OsPoller::Key key = 0;  // 0: not registered
  };

  // One delivery waiting for its turn: a ready event from the poller (by registration key),
  // or a posted one (by notifier id).
  struct Work {
    std::uint64_t key_or_id;
    bool posted;
    bool readable;
    bool writable;
  };

  bool EnsurePoller() {
    if (poller_.Descriptor() == kInvalidSocket) return false;
    if (notifier_.isNull() && QCoreApplication::instance() != nullptr) {
      // Owned by the application, so it goes before the event dispatcher does.
      notifier_ = new QSocketNotifier(poller_.Descriptor(), QSocketNotifier::Read,
                                      QCoreApplication::instance());
      QObject::connect(notifier_.data(), &QSocketNotifier::activated, notifier_.data(),
                       [this] { Dispatch(false); });
      resume_ = new QTimer(notifier_.data());
      resume_->setSingleShot(true);
      resume_->setInterval(0);
      QObject::connect(resume_.data(), &QTimer::timeout, notifier_.data(), [this] { Resume(); });
    }
    return true;
  }

  // Until the zero timer fires, nothing is delivered. False without an event loop to stand
  // aside for.
  bool StandAside() {
    if (notifier_.isNull() || resume_.isNull()) return false;
    standing_aside_ = true;
    Listen(false);
    resume_->start();
    return true;
  }

  void Resume() {
    standing_aside_ = false;
    Listen(true);
    if (!queue_.empty() || !posted_.empty()) ScheduleContinuation();
  }

  // The next pass of the event loop comes back here even if no socket turns ready.
  void ScheduleContinuation() {
    if (continuation_scheduled_ || notifier_.isNull()) return;
    continuation_scheduled_ = true;
    QMetaObject::invokeMethod(
        notifier_.data(),
        [this] {
          continuation_scheduled_ = false;
          Dispatch(true);
        },
        Qt::QueuedConnection);
  }

  // The poller's notifier on or off (see the top of this file). On again before work runs, so
  // a handler's nested event loop (a message box) still hears of ready sockets.
  void Listen(bool on) {
    if (!notifier_.isNull() && notifier_->isEnabled() != on) notifier_->setEnabled(on);
  }

  void Refill() {
    OsPollEvent events[256];
    const int n = poller_.Wait(events, 256, std::chrono::nanoseconds(0));
    for (int i = 0; i < n; ++i)
      queue_.push_back({events[i].key, false, events[i].readable, events[i].writable});
    for (const std::uint64_t id : posted_) queue_.push_back({id, true, true, false});
    posted_.clear();
  }

  // Runs queued work until the slice is over. A notifier may close sockets, open new ones, or
  // run a nested event loop in which this runs again: every delivery is taken off the queue
  // before it runs and looked up afresh.
  void Dispatch(bool continuation) {
    if (!continuation && continuation_scheduled_) {
      Listen(false);  // the continuation goes on, and turns it on again
      return;
    }
    if (standing_aside_) {
      Listen(false);  // Resume goes on with the queue
      return;
    }
    Listen(true);
    if (queue_.empty()) Refill();
    if (queue_.empty()) return;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + kDispatchSlice;
    while (!queue_.empty()) {
      const Work work = queue_.front();
      queue_.pop_front();
      if (work.posted) {
        DeliverPosted(work.key_or_id);
      } else {
        if (work.readable) Deliver(work.key_or_id, ReadinessNotifier::Read);
        if (work.writable) Deliver(work.key_or_id, ReadinessNotifier::Write);
      }
      if (Clock::now() >= end) break;
    }
    if (Clock::now() - start >= kStandAsideAfter && StandAside()) return;
    ScheduleContinuation();
  }

  void Deliver(std::uint64_t key, ReadinessNotifier::Type type) {
    const NativeSocket socket = poller_.SocketOf(key);
    if (socket == kInvalidSocket) return;  // stale: unregistered since
    const Entry& e = entries_.at(socket);
    ReadinessNotifier* n = type == ReadinessNotifier::Read ? e.reader : e.writer;
    if (n == nullptr || !n->enabled_) return;
    Run(n);
  }

  void DeliverPosted(std::uint64_t id) {
    const auto it = notifiers_.find(id);
    if (it != notifiers_.end()) Run(it->second);  // else destroyed since
  }

  void Run(ReadinessNotifier* n) {
    ++deliveries_[n->socket_];
    // A copy: the notifier may be destroyed while its function runs.
    const std::function<void()> on_ready = n->on_ready_;
    on_ready();
  }

  friend std::uint64_t ReadinessDeliveries(NativeSocket socket);

  OsPoller poller_;
  std::unordered_map<NativeSocket, std::uint64_t> deliveries_;
  QPointer<QSocketNotifier> notifier_;
  QPointer<QTimer> resume_;  // ends standing aside
  std::unordered_map<NativeSocket, Entry> entries_;
  std::unordered_map<std::uint64_t, ReadinessNotifier*> notifiers_;
  std::uint64_t last_id_ = 0;
  std::deque<Work> queue_;
  std::vector<std::uint64_t> posted_;  // for the next refill
  bool continuation_scheduled_ = false;
  bool standing_aside_ = false;  // until resume_ fires, after a long pass
};

std::uint64_t ReadinessDeliveries(NativeSocket socket) {
  const auto& counts = Reactor::Instance().deliveries_;
  const auto it = counts.find(socket);
  return it == counts.end() ? 0 : it->second;
}

ReadinessNotifier::ReadinessNotifier(NativeSocket socket, Type type, std::function<void()> on_ready)
    : socket_(socket), type_(type), on_ready_(std::move(on_ready)) {
  Reactor::Instance().Attach(this);
}

ReadinessNotifier::~ReadinessNotifier() {
  Reactor::Instance().Detach(this);
}

void ReadinessNotifier::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (attached_) Reactor::Instance().Update(socket_);
}

void ReadinessNotifier::PostReady() {
  Reactor::Instance().Post(this);
}
