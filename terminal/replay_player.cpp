#include "terminal/replay_player.h"

#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "connections/os_socket.h"
#include "frames/frame_parser.h"
#include "frames/quoted.h"
#include "terminal/event_loop.h"
#include "terminal/host.h"
#include "terminal/link.h"
#include "terminal/replay_compare.h"
#include "terminal/replay_schedule.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How much is read at the start to see whether the file has a client link: counted in bytes
// (an event's own and its bytes'), so a file of large blocks costs no more than one of small.
constexpr std::size_t kStartLookaheadBytes = 4u << 20;
// Bytes handed to connections (or waiting for one to open) but not yet taken by the system:
// past this no more of the file is read until the console has read some.
constexpr std::size_t kMaxQueuedBytes = 4u << 20;
// Writes handed to one connection at most (its own queue refuses more); the rest wait.
constexpr std::size_t kMaxInFlight = Link::kMaxQueuedSends / 2;
// Events played in one wake-up at most, so accepts and reads go on at --speed max.
constexpr int kBatch = 512;
// Events due within this much of a wake-up are played in it.
constexpr Nanos kSlack = 20us;
// How often a client link whose terminal has closed looks again for the answers still due.
constexpr Nanos kAnswerRecheck = 5ms;

class Player : public LinkOwner {
 public:
  Player(const Settings& settings, replay::Source& source, const ReplayOutput& out)
      : settings_(settings), source_(source), host_(settings.format, out) {
    host_.OnEnd([this] { ending_ = true; });
  }

  ReplayResult Run();

  void OnLinkOpened(Link& link) override;
  void OnConnectFailed(Link& link, const std::string& why) override;
  void OnReceived(Link& link, DecodedItem item) override;
  void OnSent(Link& link, const std::vector<Written>& writes) override;
  void OnLinkClosed(Link& link, bool by_us, const std::string& how) override;

 private:
  // A terminal's action waiting for its connection to open.
  struct Pending {
    replay::EventKind kind;
    std::string bytes;
    TimePoint due;
  };
  struct Conversation {
    std::uint32_t id = 0;
    replay::Link kind = replay::Link::Server;
    std::string name;              // "server 10.0.0.9:4000"
    std::size_t client_index = 0;  // Client: its place among the file's client conversations
    std::unique_ptr<Link> owned;   // Server: the connection to the console
    Link* link = nullptr;          // the connection it plays on, once there is one
    bool failed = false;           // its connection could not be opened, or is gone
    std::deque<Pending> pending;   // waiting for the connection
    std::deque<std::pair<TimePoint, std::size_t>> in_flight;  // writes handed to the link
    std::optional<bool> closing;  // reset?: the terminal's end, played after its writes
    FrameStream console;          // the captured console's bytes on it
    std::int64_t last_console_us = 0;
    bool told_unplayed = false;
  };

  WallTime Now() const { return host_.Now(); }
  void Emit(const std::string& line) { host_.Emit(line); }
  void Flush() { host_.Flush(); }
  void Fail(const std::string& why);

  void Accept(NativeSocket fd, const std::string& peer);
  void StartClock(const std::string& why);
  bool Fill();  // at least one event read ahead; false at the end of the file
  void TakeWarnings();
  void Pump();
  void Play(replay::Event& event, TimePoint due);
  void Open(const replay::Event& event);
  void Act(Conversation& c, replay::EventKind kind, std::string bytes, TimePoint due);
  void Drain(Conversation& c);  // hands waiting actions to the connection, in order
  void CloseWhenWritten(Conversation& c);
  void TryClose(std::uint32_t id, TimePoint give_up);
  void ConsoleBytes(Conversation& c, const std::string& bytes, std::int64_t time_us);
  void ConsoleItems(Conversation& c, std::vector<FrameItem>& items, std::int64_t time_us);
  AnswerMatcher& MatcherOf(std::size_t client_index);
  void Report(std::size_t client_index);
  void Bind(Conversation& c, Link& link);
  void Release(Link& link);
  void Forget(Conversation& c);
  void CheckPlayed();
  void Unqueue(std::size_t bytes);  // bytes taken by the system, or dropped
  void DropPending(Conversation& c);
  void Sweep(TimePoint now, Nanos quiet);
  void End() { host_.End(); }

  const Settings& settings_;
  replay::Source& source_;
  Host host_;
  EventLoop& loop_ = host_.loop();
  ReplayResult result_;
  ReplayCounts& counts_ = result_.counts;
  bool read_failed_ = false;

  std::string connect_address_;

  std::deque<replay::Event> ahead_;
  bool file_ended_ = false;
  bool started_ = false, ending_ = false;
  bool played_ = false;     // every event of the file has been handed on
  bool lingering_ = false;  // and written: the run ends after --linger
  TimePoint start_{};
  EventLoop::TimerId pump_timer_ = 0, start_timer_ = 0;
  bool held_ = false;  // reading waits for the queued bytes to drain
  std::size_t queued_bytes_ = 0;

  std::unordered_map<std::uint32_t, std::unique_ptr<Conversation>> conversations_;
  std::uint32_t highest_ = 0;  // the highest conversation seen: lower ones missing have ended
  std::unordered_map<Link*, Conversation*> by_link_;
  std::vector<std::unique_ptr<Link>> accepted_;           // the console's client links, in order
  std::vector<std::string> client_names_;                 // of the file's client conversations
  std::deque<Conversation*> waiting_for_client_;          // client conversations with no link yet
  std::vector<std::unique_ptr<Link>> closed_links_;       // destroyed after the wake-up
  std::vector<std::unique_ptr<AnswerMatcher>> matchers_;  // by client index
  std::vector<bool> reported_;                            // a link's first difference is shown
  AnswerClassifier classifier_;
};

void Player::Fail(const std::string& why) {
  read_failed_ = true;
  std::fprintf(stderr, "vorn-terminal: %s\n", why.c_str());
  End();
}

ReplayResult Player::Run() {
  const std::optional<std::string> address = Host::ConnectAddress(*settings_.connect);
  if (!address) {
    result_.exit_code = 2;
    return std::move(result_);
  }
  connect_address_ = *address;
  if (!host_.Listen(*settings_.listen,
                    [this](NativeSocket fd, const std::string& peer) { Accept(fd, peer); })) {
    result_.exit_code = 3;
    return std::move(result_);
  }

  // Whether the file has a client link to wait for: seen in its first events, or not at all.
  bool client_seen = false;
  std::size_t ahead_bytes = 0;
  while (!client_seen && ahead_bytes < kStartLookaheadBytes && !file_ended_) {
    std::optional<replay::Event> e = source_.Next();
    TakeWarnings();
    if (!e) {
      file_ended_ = true;
      if (auto f = source_.Failure()) Fail(*f);
      break;
    }
    client_seen = e->link == replay::Link::Client;
    ahead_bytes += sizeof(replay::Event) + e->terminal.size() + e->bytes.size();
    ahead_.push_back(std::move(*e));
  }
  result_.most_read_ahead = ahead_.size();
  if (!read_failed_) {
    if (!client_seen) {
      StartClock("the file has no client link");
    } else if (!accepted_.empty()) {
      StartClock("the console's client link is connected");
    } else {
      start_timer_ = loop_.At(Clock::now() + settings_.link_timeout, [this] {
        start_timer_ = 0;
        StartClock("no client link from the console within the link timeout; playing without it");
      });
    }
  }
  host_.SweepQuietLinks([this](TimePoint now, Nanos quiet) { Sweep(now, quiet); });
  Flush();
  host_.Run([this] { closed_links_.clear(); });

  // The end: what is still undecoded is compared; the links close without further lines.
  for (auto& [id, c] : conversations_) {
    std::vector<FrameItem> items;
    c->console.Finish(items);
    ConsoleItems(*c, items, c->last_console_us);
    if (c->owned) c->owned->Close(false);
  }
  for (auto& link : accepted_) link->Close(false);
  if (settings_.compare && !read_failed_) {
    for (std::size_t i = 0; i < matchers_.size(); ++i) {
      if (i >= client_names_.size()) {
        // A client link the file does not have (a capture of the server port alone): what
        // came on it has nothing to be compared with.
        const std::size_t frames = matchers_[i]->Waiting();
        counts_.not_compared += frames;
        if (frames > 0)
          Emit(FormatReplayEvent(
              Now(), "client link " + std::to_string(i + 1),
              "not in the file; received on it, not compared: " + std::to_string(frames),
              settings_.format));
        continue;
      }
      matchers_[i]->Finish();
      Report(i);
      counts_.answers_expected += matchers_[i]->Expected();
      counts_.answers_matched += matchers_[i]->Matched();
      counts_.differing += matchers_[i]->Differing();
      counts_.never_came += matchers_[i]->NeverCame();
      counts_.not_expected += matchers_[i]->NotExpected();
    }
  }
  const replay::SourceCounts file = source_.Counts();
  counts_.packets = file.packets;
  counts_.not_tcp = file.not_tcp;
  counts_.other_tcp = file.other_tcp;
  counts_.gaps = file.gaps;
  counts_.untimed = settings_.speed.max;
  Emit(FormatReplaySummary(counts_, result_.lateness, settings_.compare, settings_.format));
  Flush();

  if (read_failed_) {
    result_.exit_code = 2;
  } else if (host_.output_failed() || (settings_.compare && counts_.Differences() > 0)) {
    result_.exit_code = 1;
  } else if (counts_.links_failed > 0) {
    result_.exit_code = 3;
  }
  return std::move(result_);
}

void Player::Accept(NativeSocket fd, const std::string& peer) {
  const int index = static_cast<int>(accepted_.size());
  accepted_.push_back(std::make_unique<Link>(loop_, *this, Side::Listen, index, ""));
  Link& link = *accepted_.back();
  link.peer = peer;
  link.Adopt(fd);
}

void Player::StartClock(const std::string& why) {
  if (started_ || ending_) return;
  started_ = true;
  loop_.Cancel(start_timer_);
  start_ = Clock::now();
  Emit(FormatReplayEvent(Now(), "clock started", why, settings_.format));
  Pump();
}

void Player::TakeWarnings() {
  for (const std::string& w : source_.TakeWarnings())
    Emit(FormatReplayEvent(Now(), "warning", w, settings_.format));
}

bool Player::Fill() {
  if (!ahead_.empty()) return true;
  if (file_ended_ || read_failed_) return false;
  std::optional<replay::Event> e = source_.Next();
  TakeWarnings();
  if (!e) {
    file_ended_ = true;
    if (auto f = source_.Failure()) Fail(*f);
    return false;
  }
  ahead_.push_back(std::move(*e));
  return true;
}

void Player::Pump() {
  pump_timer_ = 0;
  if (!started_ || ending_) return;
  const TimePoint now = Clock::now();
  for (int played = 0; !ending_; ++played) {
    if (!Fill()) break;
    const TimePoint due = start_ + DueAfter(ahead_.front().time_us, settings_.speed);
    if (due > now + kSlack) {
      pump_timer_ = loop_.At(due, [this] { Pump(); });
      return;
    }
    if (queued_bytes_ > kMaxQueuedBytes) {
      held_ = true;  // resumed as writes leave (OnSent) or are dropped
      return;
    }
    if (played == kBatch) {
      pump_timer_ = loop_.At(now, [this] { Pump(); });
      return;
    }
    replay::Event event = std::move(ahead_.front());
    ahead_.pop_front();
    Play(event, due);
  }
  if (ending_ || read_failed_) return;
  if (!played_) {
    played_ = true;
    // A frame the captured console left unfinished at the end of the file is what it is.
    for (auto& [id, c] : conversations_) {
      std::vector<FrameItem> items;
      c->console.Finish(items);
      ConsoleItems(*c, items, c->last_console_us);
    }
    CheckPlayed();
  }
}

void Player::CheckPlayed() {
  if (!played_ || lingering_ || ending_ || queued_bytes_ > 0) return;
  lingering_ = true;
  loop_.At(Clock::now() + settings_.linger, [this] { End(); });
}

void Player::Unqueue(std::size_t bytes) {
  queued_bytes_ -= bytes;
  if (held_ && queued_bytes_ <= kMaxQueuedBytes / 2) {
    held_ = false;
    if (pump_timer_ == 0) pump_timer_ = loop_.At(Clock::now(), [this] { Pump(); });
  }
  CheckPlayed();
}

void Player::DropPending(Conversation& c) {
  std::size_t bytes = 0;
  for (const Pending& p : c.pending) {
    if (p.kind == replay::EventKind::Data) ++counts_.writes_dropped;
    bytes += p.bytes.size();
  }
  c.pending.clear();
  Unqueue(bytes);
}

void Player::Open(const replay::Event& event) {
  auto c = std::make_unique<Conversation>();
  c->id = event.conversation;
  c->kind = event.link;
  c->name = std::string(event.link == replay::Link::Server ? "server " : "client ") +
            AsWritten(event.terminal);
  Conversation& conv = *c;
  conversations_[event.conversation] = std::move(c);
  highest_ = std::max(highest_, event.conversation);
  if (event.link == replay::Link::Server) {
    ++counts_.server_links;
    conv.owned = std::make_unique<Link>(loop_, *this, Side::Connect,
                                        static_cast<int>(event.conversation), "");
    by_link_[conv.owned.get()] = &conv;
    Link* link = conv.owned.get();
    // A connect the console never takes or refuses is given up like the other modes' links.
    loop_.At(Clock::now() + settings_.link_timeout, [this, link, id = event.conversation] {
      if (conversations_.contains(id) && conversations_[id]->owned.get() == link)
        link->AbortConnect("timed out");
    });
    link->BeginConnect(connect_address_, settings_.connect->port);  // may forget conv
    return;
  } else {
    ++counts_.client_links;
    conv.client_index = client_names_.size();
    client_names_.push_back(conv.name);
    MatcherOf(conv.client_index);
    if (conv.client_index < accepted_.size()) {
      Bind(conv, *accepted_[conv.client_index]);
    } else {
      waiting_for_client_.push_back(&conv);
    }
  }
}

void Player::Play(replay::Event& event, TimePoint due) {
  auto it = conversations_.find(event.conversation);
  if (it == conversations_.end()) {
    if (event.conversation <= highest_) {  // it has ended here: its connection is gone
      if (event.side == replay::Side::Terminal && event.kind == replay::EventKind::Data)
        ++counts_.writes_dropped;
      return;
    }
    Open(event);
    it = conversations_.find(event.conversation);
    if (event.kind == replay::EventKind::Open || it == conversations_.end()) return;
  }
  Conversation& c = *it->second;
  if (event.side == replay::Side::Console) {
    if (event.kind == replay::EventKind::Data) ConsoleBytes(c, event.bytes, event.time_us);
    return;
  }
  if (event.kind == replay::EventKind::Data) {
    if (settings_.compare) classifier_.Block(event.bytes, event.time_us);
    Act(c, event.kind, std::move(event.bytes), due);
  } else if (event.kind != replay::EventKind::Open) {
    Act(c, event.kind, {}, due);
  }
}

void Player::Act(Conversation& c, replay::EventKind kind, std::string bytes, TimePoint due) {
  if (c.failed || c.closing) {
    if (kind == replay::EventKind::Data) ++counts_.writes_dropped;
    return;
  }
  if (c.kind == replay::Link::Client && !c.link) {
    // The console has not (yet) made the connection this conversation plays on.
    if (kind == replay::EventKind::Data) ++counts_.writes_dropped;
    if (!c.told_unplayed) {
      c.told_unplayed = true;
      Emit(FormatReplayEvent(Now(), c.name,
                             "no connection from the console to play it on; its writes are "
                             "dropped until there is one",
                             settings_.format));
    }
    return;
  }
  queued_bytes_ += bytes.size();
  c.pending.push_back({kind, std::move(bytes), due});
  Drain(c);
}

void Player::Drain(Conversation& c) {
  const std::uint32_t id = c.id;
  while (!c.pending.empty() && c.link && c.link->IsOpen() && c.in_flight.size() < kMaxInFlight) {
    Pending p = std::move(c.pending.front());
    c.pending.pop_front();
    if (p.kind != replay::EventKind::Data) {
      // The terminal's end: after the writes before it, never from within the link's own call.
      c.closing = p.kind == replay::EventKind::Reset;
      DropPending(c);
      CloseWhenWritten(c);
      return;
    }
    const std::size_t size = p.bytes.size();
    c.in_flight.emplace_back(p.due, size);
    c.link->Send({std::move(p.bytes)}, Nanos(0), [this, id, size](bool sent) {
      if (sent) return;  // counted in OnSent
      ++counts_.writes_dropped;
      if (auto it = conversations_.find(id);
          it != conversations_.end() && !it->second->in_flight.empty())
        it->second->in_flight.pop_front();
      Unqueue(size);
    });
    if (!conversations_.contains(id)) return;  // the write failed and ended it
  }
}

void Player::CloseWhenWritten(Conversation& c) {
  if (!c.closing || !c.in_flight.empty()) return;
  const std::uint32_t id = c.id;
  const TimePoint give_up = Clock::now() + settings_.linger;
  loop_.At(Clock::now(), [this, id, give_up] { TryClose(id, give_up); });
}

void Player::TryClose(std::uint32_t id, TimePoint give_up) {
  const auto it = conversations_.find(id);
  if (it == conversations_.end()) return;
  Conversation& c = *it->second;
  if (!c.link || !c.link->IsOpen() || !c.in_flight.empty()) return;
  // On the client link the terminal closed after the answers it had: the console under test
  // may be a little slower, and its answers are not cut short for that (up to --linger).
  const bool answers_due = settings_.compare && c.kind == replay::Link::Client &&
                           MatcherOf(c.client_index).Outstanding() > 0;
  const TimePoint now = Clock::now();
  if (answers_due && now < give_up) {
    loop_.At(std::min(give_up, now + kAnswerRecheck),
             [this, id, give_up] { TryClose(id, give_up); });
    return;
  }
  c.link->Close(*c.closing);
}

void Player::ConsoleBytes(Conversation& c, const std::string& bytes, std::int64_t time_us) {
  std::vector<FrameItem> items;
  c.console.Feed(bytes, items);
  c.last_console_us = time_us;
  ConsoleItems(c, items, time_us);
}

void Player::ConsoleItems(Conversation& c, std::vector<FrameItem>& items, std::int64_t time_us) {
  if (!settings_.compare) return;
  for (const FrameItem& item : items) {
    if (c.kind == replay::Link::Server) {
      ++counts_.not_compared;
      continue;
    }
    const std::optional<std::int64_t> block = classifier_.ConsoleFrame(item.bytes, time_us);
    if (!block) {
      ++counts_.not_compared;
      continue;
    }
    MatcherOf(c.client_index).Expect(std::string(item.bytes), time_us, *block);
    Report(c.client_index);
  }
}

AnswerMatcher& Player::MatcherOf(std::size_t client_index) {
  while (matchers_.size() <= client_index) {
    matchers_.push_back(std::make_unique<AnswerMatcher>());
    reported_.push_back(false);
  }
  return *matchers_[client_index];
}

void Player::Report(std::size_t client_index) {
  for (const Difference& d : matchers_[client_index]->TakeDifferences()) {
    if (reported_[client_index]) continue;
    reported_[client_index] = true;
    const std::string name =
        client_index < client_names_.size()
            ? client_names_[client_index]
            : "client link " + std::to_string(client_index + 1) + " (not in the file)";
    Emit(FormatDifference(name, d, settings_.format));
  }
}

void Player::Bind(Conversation& c, Link& link) {
  c.link = &link;
  by_link_[&link] = &c;
  if (!link.IsOpen()) {
    c.failed = true;
    DropPending(c);
    return;
  }
  Drain(c);
}

void Player::OnLinkOpened(Link& link) {
  if (link.side == Side::Listen) {
    Emit(FormatLinkEvent(Now(), "client", "accepted", "from " + link.peer, settings_.format));
    const std::size_t index = static_cast<std::size_t>(link.index);
    if (!waiting_for_client_.empty() && waiting_for_client_.front()->client_index == index) {
      Conversation* c = waiting_for_client_.front();
      waiting_for_client_.pop_front();
      Bind(*c, link);
    }
    StartClock("the console's client link is connected");
    return;
  }
  const auto it = by_link_.find(&link);
  if (it != by_link_.end()) Bind(*it->second, link);
}

void Player::OnConnectFailed(Link& link, const std::string& why) {
  ++counts_.links_failed;
  const auto it = by_link_.find(&link);
  if (it == by_link_.end()) return;
  Conversation& c = *it->second;
  Emit(FormatLinkEvent(Now(), c.name, "failed", "to " + link.peer + ": " + why, settings_.format));
  c.failed = true;
  DropPending(c);
  Forget(c);
}

void Player::OnReceived(Link& link, DecodedItem item) {
  if (link.side == Side::Connect) {
    if (item.kind != ItemKind::Unknown) ++counts_.received_on_server;
    return;
  }
  if (!settings_.compare) return;
  const auto index = static_cast<std::size_t>(link.index);
  MatcherOf(index).Receive(std::move(item.bytes));
  Report(index);
}

void Player::OnSent(Link& link, const std::vector<Written>& writes) {
  const auto it = by_link_.find(&link);
  if (it == by_link_.end()) return;
  Conversation& c = *it->second;
  if (c.in_flight.empty()) return;
  const auto [due, size] = c.in_flight.front();
  c.in_flight.pop_front();
  ++counts_.blocks_written;
  counts_.bytes_written += size;
  if (!settings_.speed.max) result_.lateness.Add(std::max(Nanos(0), writes.back().at - due));
  const std::uint32_t id = c.id;
  Drain(c);
  if (conversations_.contains(id)) CloseWhenWritten(c);
  Unqueue(size);
}

void Player::OnLinkClosed(Link& link, bool by_us, const std::string& how) {
  const auto it = by_link_.find(&link);
  if (it == by_link_.end()) return;
  Conversation& c = *it->second;
  if (!by_us && !ending_) {
    ++counts_.links_lost;
    Emit(FormatLinkEvent(Now(), c.name, how, "", settings_.format));
  }
  c.failed = true;
  DropPending(c);
  if (!ending_) Forget(c);
}

void Player::Forget(Conversation& c) {
  // Client conversations stay: their answers are compared to the end.
  if (c.kind == replay::Link::Client) return;
  by_link_.erase(c.owned.get());
  closed_links_.push_back(std::move(c.owned));
  std::vector<FrameItem> items;
  c.console.Finish(items);
  ConsoleItems(c, items, c.last_console_us);
  conversations_.erase(c.id);
  CheckPlayed();
}

void Player::Sweep(TimePoint now, Nanos quiet) {
  for (auto& link : accepted_) link->FlushIfQuiet(now, quiet);
}

}  // namespace

ReplayResult RunReplay(const Settings& settings, replay::Source& source, const ReplayOutput& out) {
  Player player(settings, source, out);
  return player.Run();
}
