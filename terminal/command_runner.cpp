/*
 * Runs queued commands one at a time as a small state machine. Add(), SourceEnded(), Start() and
 * each completion call Advance(), which takes the next line into current_ while state_ is Ready. A
 * send, a wait or an expectation moves state_ away from Ready; the link's callback, the timer or a
 * matching item sets it back and calls Advance() again. Received items go through pool_, and
 * outcomes go to counts_ and to host_ as printed lines.
 */
#include "terminal/command_runner.h"

#include <memory>

#include "terminal/outgoing.h"

using Clock = std::chrono::steady_clock;

CommandRunner::CommandRunner(EventLoop& loop, CommandHost& host, RunCounts& counts,
                             OutputFormat format, bool quiet)
    : loop_(loop), host_(host), counts_(counts), format_(format), quiet_(quiet) {}

CommandRunner::~CommandRunner() {
  loop_.Cancel(timer_);
}

void CommandRunner::Add(std::string where, Command command) {
  queue_.push_back({std::move(where), std::move(command)});
  Advance();
}

void CommandRunner::SourceEnded() {
  source_ended_ = true;
  Advance();
}

void CommandRunner::Start() {
  started_ = true;
  Advance();
}

void CommandRunner::Stop() {
  if (stopped_) return;
  stopped_ = true;
  loop_.Cancel(timer_);
  auto unfinished = [this](const Line& line) {
    ++counts_.expectations_failed;
    ++counts_.expectations_unfinished;
    ReportExpectation(line, false, true, nullptr);
  };
  // An expectation under way has already left queue_, so current_ is counted on its own. A send or
  // a wait under way adds nothing here.
  if (state_ == State::Expecting) unfinished(current_);
  for (const Line& line : queue_)
    if (line.command.kind == Command::Kind::Expect) unfinished(line);
}

void CommandRunner::OnReceived(const DecodedItem& item, Side side, int index) {
  pool_.Add({item, side, index});
  if (state_ == State::Expecting && !stopped_) TryExpect();
}

void CommandRunner::Advance() {
  if (advancing_) return;  // a command that finished at once: the loop below goes on
  advancing_ = true;
  // state_ is read again after each command: a Reset leaves it Ready and the loop goes on, while a
  // Wait ends the loop until its timer calls Advance().
  while (started_ && !stopped_ && state_ == State::Ready && !queue_.empty()) {
    current_ = std::move(queue_.front());
    queue_.pop_front();
    Execute(current_);
  }
  advancing_ = false;
  // Reached from whichever comes last: the source's end, Start() or the completion of the last
  // command. An empty source is therefore done once it has both started and ended.
  if (started_ && !stopped_ && state_ == State::Ready && queue_.empty() && source_ended_)
    host_.CommandsDone();
}

void CommandRunner::Execute(const Line& line) {
  const Command& c = line.command;
  switch (c.kind) {
    case Command::Kind::Send:
      ExecuteSend(line);
      return;
    case Command::Kind::Wait:
      state_ = State::Waiting;
      timer_ = loop_.At(Clock::now() + c.wait, [this] {
        timer_ = 0;
        state_ = State::Ready;
        Advance();
      });
      return;
    case Command::Kind::Expect:
      state_ = State::Expecting;
      expect_start_ = Clock::now();
      timer_ = loop_.At(expect_start_ + c.expect.within, [this] {
        timer_ = 0;
        // Time is up: a frame did not come (failed), or nothing came (met).
        FinishExpect(current_.command.expect.nothing, nullptr);
      });
      // A matching item may already be in the pool. The timer is set first because FinishExpect()
      // cancels it, so a match found here leaves no timer behind.
      TryExpect();
      return;
    case Command::Kind::Reset:
    case Command::Kind::Close:
    case Command::Kind::StopReading:
    case Command::Kind::ResumeReading: {
      const std::vector<Link*> links = host_.Select(c.on);
      if (links.empty()) {
        Failed(line.where, c.text, "no open link");
        return;
      }
      for (Link* link : links) {
        if (c.kind == Command::Kind::Reset) link->Close(true);
        if (c.kind == Command::Kind::Close) link->Close(false);
        if (c.kind == Command::Kind::StopReading || c.kind == Command::Kind::ResumeReading) {
          const bool reading = c.kind == Command::Kind::ResumeReading;
          link->SetReading(reading);
          if (!quiet_)
            host_.Print(FormatLinkEvent(host_.Now(), link->name,
                                        reading ? "resumed reading" : "stopped reading", "",
                                        format_));
        }
      }
      return;
    }
    case Command::Kind::Quit:
      host_.Quit();
      return;
  }
}

void CommandRunner::ExecuteSend(const Line& line) {
  const SendCommand& send = line.command.send;
  const std::vector<Link*> links = host_.Select(send.on);
  if (links.empty()) {
    Failed(line.where, line.command.text, "no open link to send on");
    return;
  }
  state_ = State::Sending;
  // One more than the links, released after the loop: a send that completes at once must not
  // let the next command start while this one is still being handed out.
  auto outstanding = std::make_shared<std::size_t>(links.size() + 1);
  // Shared by the callbacks of all the links: one failed link fails the command, and the error is
  // reported once, when the count reaches 0.
  auto failed = std::make_shared<bool>(false);
  auto one_done = [this, outstanding, failed, where = line.where, text = line.command.text] {
    if (--*outstanding > 0) return;
    state_ = State::Ready;
    if (*failed) Failed(where, text, "the link closed before the send left");
    Advance();
  };
  for (Link* link : links) {
    link->Send(CutIntoWrites(FrameBytes(send.frame, link->number), send.delivery),
               send.delivery.pause, [failed, one_done](bool sent) {
                 if (!sent) *failed = true;
                 one_done();
               });
  }
  // Releases the extra count. With two links that both finish inside Send, the count goes 3, 2, 1
  // and reaches 0 only here, so Advance() runs once, after both links have been handed their
  // bytes.
  one_done();
}

void CommandRunner::TryExpect() {
  const ExpectCommand& expect = current_.command.expect;
  std::optional<ReceivedItem> taken = pool_.Take(expect);
  if (!taken) return;
  // For "expect nothing" a taken item is the failure; it is passed on so the report can show it.
  FinishExpect(!expect.nothing, &*taken);
}

void CommandRunner::FinishExpect(bool met, const ReceivedItem* item) {
  loop_.Cancel(timer_);
  // Set before the report: a Stop() reached from Print would otherwise count this expectation
  // again, as unfinished.
  state_ = State::Ready;
  if (met) {
    ++counts_.expectations_met;
  } else {
    ++counts_.expectations_failed;
  }
  ReportExpectation(current_, met, false, item);
  Advance();
}

void CommandRunner::ReportExpectation(const Line& line, bool met, bool unfinished,
                                      const ReceivedItem* item) {
  if (met && quiet_) return;
  ExpectationReport report;
  report.at = host_.Now();
  report.where = line.where;
  report.text = line.command.text;
  report.met = met;
  report.unfinished = unfinished;
  // The queued lines that Stop() reports never set expect_start_, so a time is given only for a
  // met expectation.
  if (met) report.after = Clock::now() - expect_start_;
  if (item) {
    report.link = LinkName(item->side, item->index);
    report.item = &item->item;
  }
  host_.Print(FormatExpectation(report, format_));
}

void CommandRunner::Failed(const std::string& where, const std::string& text,
                           const std::string& why) {
  ++counts_.commands_failed;
  host_.Print(FormatCommandError(host_.Now(), where, text, why, format_));
}
