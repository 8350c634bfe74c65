/*
 * Opens listening sockets, and carries one TCP connection through connecting, reading, writing and
 * closing without blocking the event loop. Readiness arrives in OnReady, which settles a pending
 * connect, pushes out the rest of a stalled write, then reads and decodes for the owner. Outgoing
 * writes move through Pump, which stops when the socket is full or a pause is not over, and is
 * called again from OnReady or the pause timer. An open link that fails or is closed goes through
 * End, which reports what is left before the closing itself.
 */
#include "terminal/link.h"

#include <cstdio>

#include "connections/os_socket.h"
#include "frames/quoted.h"
#include "notation/dotted_ipv4.h"

// Compares exactly and looks nothing up: LOCALHOST, like other names, gives nullopt.
std::optional<std::string> DottedAddress(const std::string& host) {
  if (host.empty()) return "0.0.0.0";
  if (host == "localhost") return "127.0.0.1";
  if (IsDottedIPv4(host)) return host;
  return std::nullopt;
}

NativeSocket ListenOn(const Endpoint& at, std::string& listening) {
  const std::optional<std::string> address = DottedAddress(at.host);
  if (!address) {
    std::fprintf(stderr, "vorn-terminal: --listen: %s is not a dotted IPv4 address\n",
                 Quoted(at.host).c_str());
    return kInvalidSocket;
  }
  const NativeSocket listener = OsCreateTcpSocket();
  std::string bound;
  int port = 0;
  if (listener == kInvalidSocket || !OsSetReuseAddress(listener) ||
      !OsBindIPv4(listener, *address, at.port) || !OsListen(listener, OsMaxListenBacklog()) ||
      !OsLocalName(listener, bound, port)) {
    // The reason is read before OsClose, which may change the last error. The chain above stops at
    // its first failing step, so the text belongs to that step.
    const std::string error = OsErrorText(OsLastError());
    OsClose(listener);
    std::fprintf(stderr, "vorn-terminal: cannot listen on %s:%d: %s\n", address->c_str(), at.port,
                 error.c_str());
    return kInvalidSocket;
  }
  listening = *address + ":" + std::to_string(port);
  return listener;
}

namespace {

// The bytes the system took, or -1 (OsLastError tells why; would-block: no room now).
long SendSome(NativeSocket fd, const char* bytes, std::size_t count) {
  long n;
  do {
    n = OsSend(fd, bytes, count);
  } while (n < 0 && OsInterrupted(OsLastError()));
  return n;
}

// The bytes read, 0 at the end of the stream, -1 (OsLastError tells why).
long ReadSome(NativeSocket fd, char* bytes, std::size_t count) {
  long n;
  do {
    n = OsRecv(fd, bytes, count);
  } while (n < 0 && OsInterrupted(OsLastError()));
  return n;
}

}  // namespace

Link::Link(EventLoop& loop, LinkOwner& owner, Side side, int index, std::string number)
    : side(side),
      index(index),
      name(LinkName(side, index)),
      number(std::move(number)),
      loop_(loop),
      owner_(owner) {}

Link::~Link() {
  // The timer's callback holds this object, so it must go first. Nothing is reported from here:
  // sends still queued do not get their done call.
  loop_.Cancel(pause_timer_);
  if (fd_ != kInvalidSocket) {
    loop_.Unwatch(fd_, key_);
    OsClose(fd_);
  }
}

void Link::BeginConnect(const std::string& address, int port) {
  peer = address + ":" + std::to_string(port);
  // Nagle off: each write leaves as its own segment, as the pieces of a split frame must.
  fd_ = OsCreateTcpSocket();
  if (fd_ != kInvalidSocket) OsSetNoDelay(fd_);
  if (fd_ == kInvalidSocket || OsConnectIPv4(fd_, address, port) == OsConnectResult::Failed) {
    const std::string error = OsErrorText(OsLastError());
    OsClose(fd_);
    fd_ = kInvalidSocket;
    state_ = State::Closed;
    owner_.OnConnectFailed(*this, error);
    return;
  }
  // Any result but Failed waits in this state; OnReady opens the link once the socket is reported
  // ready without an error.
  state_ = State::Connecting;
  UpdateWatch();
}

void Link::Adopt(NativeSocket fd) {
  fd_ = fd;
  state_ = State::Open;
  opened_at = std::chrono::steady_clock::now();
  UpdateWatch();
  owner_.OnLinkOpened(*this);
}

void Link::AbortConnect(const std::string& why) {
  // Only a pending connect can be aborted. The owner hears OnConnectFailed and no OnLinkClosed,
  // since the link was never open.
  if (state_ != State::Connecting) return;
  loop_.Unwatch(fd_, key_);
  OsClose(fd_);
  fd_ = kInvalidSocket;
  state_ = State::Closed;
  owner_.OnConnectFailed(*this, why);
}

void Link::UpdateWatch() {
  if (fd_ == kInvalidSocket) return;
  const bool connecting = state_ == State::Connecting;
  // A pending connect shows its outcome as writability. Afterwards writability is asked for only
  // while unsent_ holds bytes, as a socket with room would otherwise wake the loop again and
  // again.
  loop_.Watch(fd_, key_, !connecting && reading_, connecting || !unsent_.empty(), this);
}

void Link::OnReady(bool readable, bool writable) {
  if (state_ == State::Connecting) {
    const int result = OsPendingError(fd_);
    if (result != 0) {
      AbortConnect(OsErrorText(result));
      return;
    }
    state_ = State::Open;
    opened_at = std::chrono::steady_clock::now();
    UpdateWatch();
    owner_.OnLinkOpened(*this);
    return;
  }
  if (writable && !unsent_.empty()) {
    const long n = SendSome(fd_, unsent_.data(), unsent_.size());
    if (n < 0 && !OsWouldBlock(OsLastError())) {
      End(false, false, "send failed: " + OsErrorText(OsLastError()));
      return;
    }
    // A would-block leaves n at -1 and unsent_ as it was, to be tried at the next wake-up.
    if (n > 0) unsent_.erase(0, static_cast<std::size_t>(n));
    if (unsent_.empty()) {
      FinishWrite(std::chrono::steady_clock::now());
      UpdateWatch();
      Pump();
    }
  }
  // The state is checked again because Pump, or a callback it made, may have closed the link just
  // above.
  if (readable && reading_ && state_ == State::Open) ReadAvailable();
}

void Link::ReadAvailable() {
  static char buffer[64 * 1024];
  std::vector<DecodedItem> items;
  // A few reads a wake-up at most, so one busy link does not starve the others.
  for (int reads = 0; reads < 8 && state_ == State::Open && reading_; ++reads) {
    const long n = ReadSome(fd_, buffer, sizeof buffer);
    if (n > 0) {
      items.clear();
      decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                    std::chrono::steady_clock::now(), items);
      Report(items);
      // A read that does not fill the buffer has most likely emptied the socket, so another call
      // is spared. Anything that came since is reported at the next wait.
      if (static_cast<std::size_t>(n) < sizeof buffer) return;
      continue;
    }
    const int code = n == 0 ? 0 : OsLastError();
    if (n == 0) {
      End(false, false, "closed by the other end");
    } else if (OsConnectionReset(code)) {
      End(false, false, "reset by the other end");
    } else if (!OsWouldBlock(code)) {
      End(false, false, "read failed: " + OsErrorText(code));
    }
    return;
  }
}

void Link::Report(std::vector<DecodedItem>& items) {
  for (DecodedItem& item : items) {
    if (item.kind != ItemKind::Unknown) ++frames_received;
    owner_.OnReceived(*this, std::move(item));
    if (state_ != State::Open) return;  // the owner ended the link on this item
  }
}

void Link::Send(std::vector<std::string> writes, Nanos pause, std::function<void(bool)> done) {
  if (state_ != State::Open || jobs_.size() >= kMaxQueuedSends || writes.empty()) {
    done(false);
    return;
  }
  jobs_.push_back(Job{std::move(writes), pause, 0, {}, std::move(done)});
  // With others ahead, the job waits its turn: the Pump that finishes the front job goes on to it.
  if (jobs_.size() == 1) Pump();
}

void Link::FinishWrite(TimePoint at) {
  Job& job = jobs_.front();
  job.written.push_back({job.writes[job.next], at});
  ++job.next;
  last_write_ = at;
}

void Link::Pump() {
  while (state_ == State::Open && !jobs_.empty() && unsent_.empty() && pause_timer_ == 0) {
    Job& job = jobs_.front();
    if (job.next == job.writes.size()) {
      // The job leaves the queue before the callbacks run, since they may call Send or Close on
      // this link. The loop condition then looks at everything afresh.
      Job finished = std::move(job);
      jobs_.pop_front();
      owner_.OnSent(*this, finished.written);
      finished.done(true);
      continue;
    }
    // No pause comes before the first write. Later ones count from the moment the system had taken
    // the previous write whole, not from when it was first tried.
    if (job.next > 0 && job.pause.count() > 0) {
      const TimePoint due = last_write_ + job.pause;
      if (std::chrono::steady_clock::now() < due) {
        pause_timer_ = loop_.At(due, [this] {
          // Cleared first, because Pump does nothing while a timer is set.
          pause_timer_ = 0;
          Pump();
        });
        return;
      }
    }
    const std::string& bytes = job.writes[job.next];
    const long n = SendSome(fd_, bytes.data(), bytes.size());
    if (n < 0 && !OsWouldBlock(OsLastError())) {
      End(false, false, "send failed: " + OsErrorText(OsLastError()));
      return;
    }
    // Would-block counts as nothing taken. If 4 of 10 bytes go, the other 6 wait in unsent_, and
    // OnReady calls FinishWrite once they are gone.
    const auto taken = static_cast<std::size_t>(std::max(n, 0L));
    if (taken < bytes.size()) {
      unsent_ = bytes.substr(taken);
      UpdateWatch();
      return;
    }
    FinishWrite(std::chrono::steady_clock::now());
  }
}

void Link::SetReading(bool reading) {
  if (reading_ == reading) return;
  reading_ = reading;
  UpdateWatch();
}

void Link::Close(bool reset) {
  if (state_ == State::Open) End(true, reset, reset ? "reset" : "closed");
}

void Link::FlushIfQuiet(TimePoint now, Nanos quiet) {
  if (state_ != State::Open || !decoder_.HasPending() || now - decoder_.LastArrival() < quiet)
    return;
  std::vector<DecodedItem> items;
  decoder_.Flush(items);
  Report(items);
}

void Link::End(bool by_us, bool reset, const std::string& how) {
  // Closed before anything is reported, so nothing reported can end or use it again.
  state_ = State::Closed;
  std::vector<DecodedItem> items;
  decoder_.Flush(items);
  // Not through Report, which would stop after the first item now that the state is Closed.
  for (DecodedItem& item : items) owner_.OnReceived(*this, std::move(item));
  loop_.Cancel(pause_timer_);
  loop_.Unwatch(fd_, key_);
  if (reset) {
    OsCloseWithReset(fd_);
  } else {
    OsClose(fd_);
  }
  fd_ = kInvalidSocket;
  unsent_.clear();
  std::deque<Job> failed = std::move(jobs_);
  jobs_.clear();
  for (Job& job : failed) job.done(false);
  // The last call, after the items and the failed sends. Callers such as Report and Pump still
  // read state_ when this returns, so the owner must not destroy the link inside it.
  owner_.OnLinkClosed(*this, by_us, how);
}
