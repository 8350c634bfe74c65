#pragma once
// One TCP connection of the simulator, on either side: it connects (or is handed an accepted
// socket), decodes what it reads, and writes what it is given in order, honouring the pauses
// between the writes of one send. It never blocks: a write the system does not take whole
// waits for room, and a pause waits on a timer while every other link goes on.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "terminal/command.h"
#include "terminal/event_loop.h"
#include "terminal/options.h"
#include "terminal/stream_decoder.h"

class Link;

// The dotted address an endpoint's host stands for ("localhost", or empty for all local
// addresses); nullopt for anything that is not a dotted IPv4 address (the console takes no
// names either).
std::optional<std::string> DottedAddress(const std::string& host);

// A listening socket on `at`, with address reuse (a port whose last connections are in
// TIME_WAIT) and the largest backlog; `listening` gets the "ADDRESS:PORT" it listens on (the
// port the system picked for port 0). On failure it says why on standard error and returns -1.
NativeSocket ListenOn(const Endpoint& at, std::string& listening);

// A write as it left: its bytes and the moment the system had taken the last of them.
struct Written {
  std::string bytes;
  TimePoint at;
};

class LinkOwner {
 public:
  virtual ~LinkOwner() = default;
  virtual void OnLinkOpened(Link& link) = 0;
  virtual void OnConnectFailed(Link& link, const std::string& why) = 0;
  virtual void OnReceived(Link& link, DecodedItem item) = 0;
  virtual void OnSent(Link& link, const std::vector<Written>& writes) = 0;
  // by_us: this program closed or reset it; otherwise how the other end or the network did.
  virtual void OnLinkClosed(Link& link, bool by_us, const std::string& how) = 0;
};

class Link : public EventLoop::Watcher {
 public:
  // A send that waits behind this many others is refused: the other end has stopped reading.
  static constexpr std::size_t kMaxQueuedSends = 1000;

  Link(EventLoop& loop, LinkOwner& owner, Side side, int index, std::string number);
  ~Link() override;

  // Connects to a dotted IPv4 address.
  void BeginConnect(const std::string& address, int port);
  void Adopt(NativeSocket fd);  // an accepted connection: open at once

  enum class State { Idle, Connecting, Open, Closed };
  State state() const { return state_; }
  bool IsOpen() const { return state_ == State::Open; }

  // Queues one send: the writes in order, `pause` apart. done(true) once the last byte has
  // been handed to the system; done(false) when the link closes first or the send is refused.
  void Send(std::vector<std::string> writes, Nanos pause, std::function<void(bool)> done);

  void SetReading(bool reading);
  // Closes from this end (reset: with an RST); what was not yet decoded is reported first.
  void Close(bool reset);
  void AbortConnect(const std::string& why);
  // Reports the start of a frame that never ended once the link has been quiet this long.
  void FlushIfQuiet(TimePoint now, Nanos quiet);

  const Side side;
  const int index;
  const std::string name;
  const std::string number;  // this terminal's number, as frames carry it
  TimePoint opened_at{};
  std::uint64_t frames_received = 0;
  std::string peer;  // the other end's address, for reports

 private:
  struct Job {
    std::vector<std::string> writes;
    Nanos pause{0};
    std::size_t next = 0;
    std::vector<Written> written;
    std::function<void(bool)> done;
  };

  void OnReady(bool readable, bool writable) override;
  void ReadAvailable();
  void Pump();
  void FinishWrite(TimePoint at);
  void UpdateWatch();
  void Report(std::vector<DecodedItem>& items);
  // Ends the link: flushes the decoder, fails the queued sends, closes the descriptor.
  void End(bool by_us, bool reset, const std::string& how);

  EventLoop& loop_;
  LinkOwner& owner_;
  State state_ = State::Idle;
  NativeSocket fd_ = kInvalidSocket;
  EventLoop::Key key_ = 0;
  bool reading_ = true;
  StreamDecoder decoder_;
  std::deque<Job> jobs_;
  std::string unsent_;  // the rest of the current write, waiting for room
  TimePoint last_write_{};
  EventLoop::TimerId pause_timer_ = 0;
};
