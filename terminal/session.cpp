/*
 * Runs one terminal session from start-up to exit code. Run creates the connect links, opens the
 * listener, readies the command source and then hands control to the host's loop; from there the
 * work happens in callbacks. Connects go out a limited number at a time, and StartSending takes
 * effect once, when the links are up or the link timeout passes, to begin repeated sending and the
 * command runner. Received and sent frames update shared counters and histograms, which Run prints
 * as a summary after closing the links. Once ending_ is set, no new connects or repeated sends
 * begin.
 */
#include "terminal/session.h"

#include <cstdio>
#include <limits>
#include <memory>

#include "connections/os_socket.h"
#include "frames/control_frame.h"
#include "terminal/command_runner.h"
#include "terminal/event_loop.h"
#include "terminal/host.h"
#include "terminal/line_reader.h"
#include "terminal/link.h"
#include "terminal/outgoing.h"
#include "terminal/reply_matcher.h"
#include "terminal/report.h"
#include "terminal/script_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Frames due within this much of a wake-up leave together (load: fewer wake-ups).
constexpr Nanos kSendSlack = 1ms;

class Session : public LinkOwner, public CommandHost {
 public:
  Session(const Settings& settings, std::optional<Script> script, OutputSink out)
      : settings_(settings), script_(std::move(script)), host_(settings.format, std::move(out)) {
    host_.OnEnd([this] {
      ending_ = true;
      if (runner_) runner_->Stop();
    });
  }

  int Run();

  void OnLinkOpened(Link& link) override;
  void OnConnectFailed(Link& link, const std::string& why) override;
  void OnReceived(Link& link, DecodedItem item) override;
  void OnSent(Link& link, const std::vector<Written>& writes) override;
  void OnLinkClosed(Link& link, bool by_us, const std::string& how) override;

  std::vector<Link*> Select(const LinkSelector& on) override;
  void Print(const std::string& line) override { Emit(line); }
  WallTime Now() const override { return host_.Now(); }
  void CommandsDone() override;
  void Quit() override { End(); }

 private:
  // Output.
  WallTime WallAt(TimePoint t) const { return host_.WallAt(t); }
  void Emit(const std::string& line) { host_.Emit(line); }
  void FlushOutput() { host_.Flush(); }
  bool Quiet() const { return settings_.quiet; }

  // Start-up.
  void Accept(NativeSocket fd, const std::string& peer);
  void ConnectMore();
  void CheckLinksUp();
  void StartSending();
  void WatchStandardInput();
  void TakeInput(std::string_view bytes, bool at_end);
  void ScheduleFaults(Link& link);
  void SweepQuietLinks(TimePoint now, Nanos quiet);

  // --send.
  void RepeaterTick();

  void SendAnswer(Link& link);
  void End() { host_.End(); }

  const Settings settings_;
  std::optional<Script> script_;
  Host host_;
  // loop_ and steady0_ are read from host_ in their initialisers, so host_ has to stay declared
  // above them.
  EventLoop& loop_ = host_.loop();
  const TimePoint steady0_ = host_.started();
  double cpu0_ = OsProcessCpuSeconds();

  // Links are held by pointer and not erased before the session ends: timers and repeat_links_
  // keep raw Link pointers, which must survive the growth of listen_links_. A link's place in its
  // list is also the index that Select looks up.
  std::vector<std::unique_ptr<Link>> connect_links_, listen_links_;
  std::string connect_address_;  // dotted
  int next_connect_ = 0, connects_in_flight_ = 0, connects_settled_ = 0;
  bool connecting_ = false;
  std::unique_ptr<OsStandardInput> input_watcher_;

  RunCounts counts_;
  Histogram latency_, pauses_;
  ReplyMatcher matcher_;
  bool sending_started_ = false;
  bool ending_ = false;
  EventLoop::TimerId link_timeout_timer_ = 0;

  // Commands from the script or standard input.
  std::unique_ptr<CommandRunner> runner_;
  bool stdin_ends_run_ = false;
  LineReader input_{kLongestScriptLine};
  int input_line_ = 0;

  // --send.
  std::vector<Link*> repeat_links_;
  // A total of -1 means no limit. repeat_next_ counts turns over all links together, not per link.
  std::int64_t repeat_next_ = 0, repeat_total_ = -1;
  TimePoint repeat_start_{};
  EventLoop::TimerId repeat_timer_ = 0;
};

// Exit codes: 2 when the connect address gives no result, 3 when listening fails or some link
// failed to connect, 1 for failed output, expectations or commands, 0 otherwise. The order of the
// last tests makes 1 win over 3.
int Session::Run() {
  if (settings_.connect) {
    const std::optional<std::string> address = Host::ConnectAddress(*settings_.connect);
    if (!address) return 2;
    connect_address_ = *address;
  }
  if (settings_.listen &&
      !host_.Listen(*settings_.listen,
                    [this](NativeSocket fd, const std::string& peer) { Accept(fd, peer); }))
    return 3;

  if (settings_.connect) {
    for (int i = 0; i < settings_.terminals; ++i)
      connect_links_.push_back(std::make_unique<Link>(loop_, *this, Side::Connect, i,
                                                      TerminalNumber(settings_.number + i)));
  }

  // The runner is left out only for --send without a script, which is why the callbacks test it
  // for null.
  if (script_ || !settings_.send)
    runner_ = std::make_unique<CommandRunner>(loop_, *this, counts_, settings_.format, Quiet());
  if (script_) {
    for (ScriptLine& line : script_->lines)
      runner_->Add(script_->name + ":" + std::to_string(line.line), std::move(line.command));
    runner_->SourceEnded();
  } else {
    stdin_ends_run_ = !settings_.duration && !settings_.send;
    WatchStandardInput();
  }

  if (settings_.duration) loop_.At(steady0_ + *settings_.duration, [this] { End(); });
  link_timeout_timer_ = loop_.At(steady0_ + settings_.link_timeout, [this] {
    // The timer has fired, so its id is cleared before StartSending cancels whatever id is left.
    // Aborting the connects may already lead to StartSending through OnConnectFailed; the call
    // below covers the remaining cases and does nothing the second time.
    link_timeout_timer_ = 0;
    for (auto& link : connect_links_) link->AbortConnect("timed out");
    if (settings_.listen && listen_links_.empty())
      Emit(FormatLinkEvent(Now(), "listen", "waiting", "no connection yet, going on",
                           settings_.format));
    StartSending();
  });
  host_.SweepQuietLinks([this](TimePoint now, Nanos quiet) { SweepQuietLinks(now, quiet); });
  ConnectMore();
  CheckLinksUp();

  host_.Run();

  // The end: what is still undecoded is shown; the links close without further lines.
  for (auto* links : {&connect_links_, &listen_links_})
    for (auto& link : *links) link->Close(false);
  SummaryReport summary;
  summary.counts = counts_;
  summary.latency = &latency_;
  summary.pauses = &pauses_;
  summary.cpu_seconds = OsProcessCpuSeconds() - cpu0_;
  summary.wall_seconds = std::chrono::duration<double>(Clock::now() - steady0_).count();
  Emit(FormatSummary(summary, settings_.format));
  FlushOutput();

  if (host_.output_failed()) return 1;
  if (counts_.expectations_failed > 0 || counts_.commands_failed > 0) return 1;
  if (counts_.links_failed > 0) return 3;
  return 0;
}

void Session::Accept(NativeSocket fd, const std::string& peer) {
  const int index = static_cast<int>(listen_links_.size());
  listen_links_.push_back(std::make_unique<Link>(loop_, *this, Side::Listen, index,
                                                 TerminalNumber(settings_.number + index)));
  // The peer and the list entry come before Adopt, since OnLinkOpened prints the peer and
  // CheckLinksUp looks for a link in the list.
  listen_links_.back()->peer = peer;
  listen_links_.back()->Adopt(fd);
}

// Starts connects until the limit is reached, and is called again as each one settles. With 10
// links and a limit of 4, four begin at first and the fifth waits for the first result.
void Session::ConnectMore() {
  if (connecting_) return;  // a connect that failed at once calls back in here
  connecting_ = true;
  while (connects_in_flight_ < settings_.connects_at_once &&
         next_connect_ < static_cast<int>(connect_links_.size()) && !ending_) {
    // Counted before BeginConnect, because a connect that fails inside the call lowers the count
    // in OnConnectFailed; the loop then sees the free place and goes on.
    ++connects_in_flight_;
    connect_links_[static_cast<std::size_t>(next_connect_++)]->BeginConnect(
        connect_address_, settings_.connect->port);
  }
  connecting_ = false;
}

void Session::CheckLinksUp() {
  if (sending_started_) return;
  // Failed connects count as done, so one dead link does not hold back the others. A listener
  // needs just one accepted link.
  const bool connects_done = connects_settled_ == static_cast<int>(connect_links_.size());
  const bool listen_up = !settings_.listen || !listen_links_.empty();
  if (connects_done && listen_up) StartSending();
}

void Session::OnLinkOpened(Link& link) {
  ++counts_.links_opened;
  if (link.side == Side::Connect) {
    --connects_in_flight_;
    ++connects_settled_;
    if (!Quiet())
      Emit(FormatLinkEvent(Now(), link.name, "connected",
                           "to " + link.peer + " (terminal " + Printable(link.number) + ")",
                           settings_.format));
    ConnectMore();
  } else if (!Quiet()) {
    Emit(FormatLinkEvent(Now(), link.name, "accepted",
                         "from " + link.peer + " (terminal " + Printable(link.number) + ")",
                         settings_.format));
  }
  ScheduleFaults(link);
  CheckLinksUp();
}

void Session::OnConnectFailed(Link& link, const std::string& why) {
  ++counts_.links_failed;
  --connects_in_flight_;
  ++connects_settled_;
  Emit(FormatLinkEvent(Now(), link.name, "failed", "to " + link.peer + ": " + why,
                       settings_.format));
  ConnectMore();
  CheckLinksUp();
}

void Session::ScheduleFaults(Link& link) {
  Link* l = &link;
  const auto at = [&](const Trigger& t) { return link.opened_at + t.after; };
  if (settings_.stop_reading.kind == Trigger::Kind::AfterTime) {
    loop_.At(at(settings_.stop_reading), [this, l] {
      if (!l->IsOpen()) return;
      l->SetReading(false);
      Emit(FormatLinkEvent(Now(), l->name, "stopped reading", "", settings_.format));
    });
  }
  if (settings_.reset.kind == Trigger::Kind::AfterTime)
    loop_.At(at(settings_.reset), [l] { l->Close(true); });
  if (settings_.close.kind == Trigger::Kind::AfterTime)
    loop_.At(at(settings_.close), [l] { l->Close(false); });
}

// The order matters: the counters and the reply match come first, as the report needs the latency;
// then the runner, the door answer and last the faults set to a frame count.
void Session::OnReceived(Link& link, DecodedItem item) {
  counts_.bytes_received += item.bytes.size();
  switch (item.kind) {
    case ItemKind::Control:
      ++counts_.control_received;
      if (!item.check_ok) ++counts_.check_errors;
      break;
    case ItemKind::Data:
      ++counts_.data_received;
      if (!item.check_ok) ++counts_.crc_errors;
      break;
    case ItemKind::Unknown:
      ++counts_.unknown_received;
      break;
  }
  if (item.kind != ItemKind::Unknown)
    for (Nanos pause : item.pauses) pauses_.Add(pause);
  const std::optional<Nanos> latency = matcher_.Received(item);
  if (latency) latency_.Add(*latency);
  if (!Quiet()) {
    FrameReport report{WallAt(item.last), link.name, Direction::Received, &item, latency};
    Emit(FormatFrame(report, settings_.format));
  }
  const bool door =
      item.kind == ItemKind::Control && (item.code == kCodeDoorOpen || item.code == kCodeDoorClose);
  if (runner_) runner_->OnReceived(item, link.side, link.index);
  // The runner may have closed the link, and then neither an answer nor a fault applies.
  if (!link.IsOpen()) return;
  if (door && settings_.answer_doors) SendAnswer(link);

  if (item.kind == ItemKind::Unknown) return;
  const std::uint64_t n = link.frames_received;
  // Equality makes a fault fire at the exact count and not again: with frames set to 3, a count of
  // 4 no longer matches.
  auto reached = [n](const Trigger& t) {
    return t.kind == Trigger::Kind::AfterFrames && t.frames == n;
  };
  if (reached(settings_.stop_reading)) {
    link.SetReading(false);
    Emit(FormatLinkEvent(Now(), link.name, "stopped reading", "", settings_.format));
  }
  if (reached(settings_.reset)) link.Close(true);
  if (reached(settings_.close)) link.Close(false);
}

void Session::SendAnswer(Link& link) {
  const ControlFrameBytes frame = ControlFrame(kCodeAck, link.number);
  link.Send({std::string(frame.begin(), frame.end())}, Nanos(0), [this](bool sent) {
    if (!sent) ++counts_.writes_dropped;
  });
}

void Session::OnSent(Link& link, const std::vector<Written>& writes) {
  // The writes are decoded anew so that a frame cut into several writes is counted and shown once.
  // The decoder lives for this call only, so a frame must not be spread over two calls; Flush
  // turns what is left over into items.
  StreamDecoder decoder;
  std::vector<DecodedItem> items;
  std::string block;
  for (const Written& w : writes) {
    decoder.Feed(w.bytes, w.at, items);
    block += w.bytes;
  }
  decoder.Flush(items);
  counts_.bytes_sent += block.size();
  // The matcher gets the whole block with the time of its last write, the moment the block was
  // complete. writes must not be empty, because of back().
  matcher_.Sent(block, writes.back().at);
  for (const DecodedItem& item : items) {
    ++counts_.frames_sent;
    if (Quiet()) continue;
    FrameReport report{WallAt(item.last), link.name, Direction::Sent, &item, std::nullopt};
    Emit(FormatFrame(report, settings_.format));
  }
}

void Session::OnLinkClosed(Link& link, bool by_us, const std::string& how) {
  // Counted first, as the return below would skip it. Quiet hides only closes of our own; a close
  // by the other end is still reported.
  if (!by_us) ++counts_.links_lost;
  if (ending_ || (by_us && Quiet())) return;
  Emit(FormatLinkEvent(Now(), link.name, how, "", settings_.format));
}

void Session::SweepQuietLinks(TimePoint now, Nanos quiet) {
  for (auto* links : {&connect_links_, &listen_links_})
    for (auto& link : *links) link->FlushIfQuiet(now, quiet);
}

// ---- Standard input ------------------------------------------------------------------------

void Session::WatchStandardInput() {
  input_watcher_ = std::make_unique<OsStandardInput>(
      loop_, [this](std::string_view bytes) { TakeInput(bytes, false); },
      [this] { TakeInput({}, true); });
}

void Session::TakeInput(std::string_view bytes, bool at_end) {
  const LineReader::Take take = [this](std::string_view line, bool too_long) {
    // The number lives in the session because lines arrive over many calls; refused lines use up a
    // number too.
    const std::string where = "stdin:" + std::to_string(++input_line_);
    auto parsed = too_long ? ParseError{LineTooLongText()} : ParseCommand(line);
    if (auto* e = std::get_if<ParseError>(&parsed)) {
      // A typing slip does not end an interactive run; it counts as a failed command.
      ++counts_.commands_failed;
      std::fprintf(stderr, "%s: %s\n", where.c_str(), e->message.c_str());
    } else if (auto* c = std::get_if<Command>(&parsed)) {
      if (runner_) runner_->Add(where, std::move(*c));
    }
    return true;
  };
  input_.Feed(bytes, take);
  if (!at_end) return;
  // Hands over a last line that has no line end before the runner is told that no more will come.
  input_.Finish(take);
  if (runner_) runner_->SourceEnded();
}

// ---- Commands ------------------------------------------------------------------------------

void Session::StartSending() {
  if (sending_started_ || ending_) return;
  sending_started_ = true;
  loop_.Cancel(link_timeout_timer_);
  // Shown even when quiet: a load run starts here.
  std::size_t open = 0;
  for (auto* links : {&connect_links_, &listen_links_})
    for (auto& link : *links) open += link->IsOpen();
  Emit(FormatLinkEvent(
      Now(), "all", "up",
      std::to_string(open) + " open, " + std::to_string(counts_.links_failed) + " failed",
      settings_.format));
  FlushOutput();
  if (settings_.send) {
    // The list is fixed now: links accepted later do not join the repeated sending.
    for (auto& link : settings_.connect ? connect_links_ : listen_links_)
      repeat_links_.push_back(link.get());
    const auto n = static_cast<std::int64_t>(repeat_links_.size());
    // The count is per link: 5 frames on 3 links make a total of 15. With neither count nor
    // interval each link gets one turn; with an interval alone the total stays -1.
    if (settings_.count) {
      // More than can be counted (many accepted listen links) is as good as endless.
      if (__builtin_mul_overflow(*settings_.count, n, &repeat_total_))
        repeat_total_ = std::numeric_limits<std::int64_t>::max();
    } else if (!settings_.every) {
      repeat_total_ = n;
    }
    repeat_start_ = Clock::now();
    RepeaterTick();
  }
  if (runner_) runner_->Start();
}

void Session::RepeaterTick() {
  repeat_timer_ = 0;
  const auto n = static_cast<std::int64_t>(repeat_links_.size());
  const Nanos every = settings_.every.value_or(Nanos(0));
  const TimePoint now = Clock::now();
  while (n > 0 && (repeat_total_ < 0 || repeat_next_ < repeat_total_) && !ending_) {
    // Terminal i of n sends at i/n of each interval: the load spreads evenly.
    const std::int64_t round = repeat_next_ / n, position = repeat_next_ % n;
    // With an interval of 100 ms and 4 links, repeat_next_ = 6 is round 1, position 2, due 150 ms
    // after the start. Due times come from the start and not from the last send, so delays do not
    // add up, and overdue turns go out in the same call.
    const TimePoint due = repeat_start_ + every * round + ShareOf(every, position, n);
    if (due > now + kSendSlack) {
      repeat_timer_ = loop_.At(due, [this] { RepeaterTick(); });
      return;
    }
    Link* link = repeat_links_[static_cast<std::size_t>(position)];
    // A closed link loses its turn, but the turn still counts, so the others keep their times and
    // the total is reached.
    if (link->IsOpen()) {
      const SendCommand& send = *settings_.send;
      link->Send(CutIntoWrites(FrameBytes(send.frame, link->number), send.delivery),
                 send.delivery.pause, [this](bool sent) {
                   if (!sent) ++counts_.writes_dropped;
                 });
    }
    ++repeat_next_;
  }
  // All sent: go on reading for a while, then end, unless a script decides the end.
  if (!script_) loop_.At(Clock::now() + settings_.linger, [this] { End(); });
}

// Returns only open links, so the result may be empty. Default takes the connect side if one is
// configured; Default and Side both give the first open link, so the choice moves on when that one
// closes.
std::vector<Link*> Session::Select(const LinkSelector& on) {
  std::vector<Link*> chosen;
  auto first_open = [&](const std::vector<std::unique_ptr<Link>>& links) {
    for (auto& link : links)
      if (link->IsOpen()) {
        chosen.push_back(link.get());
        return;
      }
  };
  switch (on.scope) {
    case LinkSelector::Scope::Default:
      first_open(settings_.connect ? connect_links_ : listen_links_);
      break;
    case LinkSelector::Scope::Side:
      first_open(on.side == Side::Connect ? connect_links_ : listen_links_);
      break;
    case LinkSelector::Scope::One: {
      auto& links = on.side == Side::Connect ? connect_links_ : listen_links_;
      if (on.index < static_cast<int>(links.size()) &&
          links[static_cast<std::size_t>(on.index)]->IsOpen())
        chosen.push_back(links[static_cast<std::size_t>(on.index)].get());
      break;
    }
    case LinkSelector::Scope::All:
      for (auto* links : {&connect_links_, &listen_links_})
        for (auto& link : *links)
          if (link->IsOpen()) chosen.push_back(link.get());
      break;
  }
  return chosen;
}

void Session::CommandsDone() {
  // Typed commands running dry do not end a run that has a duration or repeated sending; the end
  // of a script does.
  if (script_ || stdin_ends_run_) End();
}

}  // namespace

int RunSession(const Settings& settings, std::optional<Script> script, const OutputSink& out) {
  Session session(settings, std::move(script), out);
  return session.Run();
}
