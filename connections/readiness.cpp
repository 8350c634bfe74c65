#include "connections/readiness.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <unordered_map>

// One poller for all notifiers of the thread. Each socket is registered with the directions
// its enabled notifiers want, under a key that is new for every registration, so events that
// were pending for a socket closed meanwhile (whose descriptor number may already be reused)
// are recognised as stale and dropped.
class Reactor {
 public:
  static Reactor& Instance() {
    static Reactor* reactor = new Reactor;  // lives as long as the process
    return *reactor;
  }

  void Attach(ReadinessNotifier* n) {
    Entry& e = entries_[n->socket_];
    ReadinessNotifier*& slot = n->type_ == ReadinessNotifier::Read ? e.reader : e.writer;
    if (slot != nullptr) slot->attached_ = false;  // a closed socket's leftover
    slot = n;
    Update(n->socket_);
  }

  void Detach(ReadinessNotifier* n) {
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
    const bool read = e.reader != nullptr && e.reader->enabled_;
    const bool write = e.writer != nullptr && e.writer->enabled_;
    if (!EnsurePoller()) return;
    if (!read && !write) {
      // Errors and hang-ups are reported even for no direction: unregister instead.
      if (e.key != 0) OsPollerControl(poller_, OsPollerOp::Remove, socket, false, false, 0);
      if (e.key != 0) keys_.erase(e.key);
      e.key = 0;
      if (e.reader == nullptr && e.writer == nullptr) entries_.erase(it);
      return;
    }
    if (e.key != 0 && e.read == read && e.write == write) return;
    e.read = read;
    e.write = write;
    if (e.key != 0 && OsPollerControl(poller_, OsPollerOp::Modify, socket, read, write, e.key))
      return;
    // Not registered yet, or the descriptor was closed and reopened behind our back.
    if (e.key != 0) keys_.erase(e.key);
    e.key = ++last_key_;
    keys_[e.key] = socket;
    if (!OsPollerControl(poller_, OsPollerOp::Add, socket, read, write, e.key) &&
        OsAlreadyRegistered(OsLastError()))
      OsPollerControl(poller_, OsPollerOp::Modify, socket, read, write, e.key);
  }

 private:
  struct Entry {
    ReadinessNotifier* reader = nullptr;
    ReadinessNotifier* writer = nullptr;
    std::uint64_t key = 0;  // 0: not registered
    bool read = false;
    bool write = false;
  };

  bool EnsurePoller() {
    if (poller_ == kInvalidSocket) poller_ = OsPollerCreate();
    if (poller_ == kInvalidSocket) return false;
    if (notifier_.isNull() && QCoreApplication::instance() != nullptr) {
      // Owned by the application, so it goes before the event dispatcher does.
      notifier_ = new QSocketNotifier(poller_, QSocketNotifier::Read, QCoreApplication::instance());
      QObject::connect(notifier_.data(), &QSocketNotifier::activated, notifier_.data(),
                       [this] { Dispatch(); });
    }
    return true;
  }

  // Runs the notifiers of the sockets that are ready. A notifier may close sockets, open new
  // ones, or run a nested event loop in which this runs again: every event is looked up
  // afresh before it is delivered.
  void Dispatch() {
    OsPollEvent events[256];
    const int n = OsPollerWait(poller_, events, 256);
    for (int i = 0; i < n; ++i) {
      if (events[i].readable) Deliver(events[i].key, ReadinessNotifier::Read);
      if (events[i].writable) Deliver(events[i].key, ReadinessNotifier::Write);
    }
  }

  void Deliver(std::uint64_t key, ReadinessNotifier::Type type) {
    const auto k = keys_.find(key);
    if (k == keys_.end()) return;  // stale: unregistered since
    const Entry& e = entries_.at(k->second);
    ReadinessNotifier* n = type == ReadinessNotifier::Read ? e.reader : e.writer;
    if (n == nullptr || !n->enabled_) return;
    ++deliveries_[k->second];
    // A copy: the notifier may be destroyed while its function runs.
    const std::function<void()> on_ready = n->on_ready_;
    on_ready();
  }

  friend std::uint64_t ReadinessDeliveries(NativeSocket socket);

  NativeSocket poller_ = kInvalidSocket;
  std::unordered_map<NativeSocket, std::uint64_t> deliveries_;
  QPointer<QSocketNotifier> notifier_;
  std::unordered_map<NativeSocket, Entry> entries_;
  std::unordered_map<std::uint64_t, NativeSocket> keys_;
  std::uint64_t last_key_ = 0;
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
