/*
 * Sends queued frames byte by byte with pauses between them, driven by a caller that runs Run
 * again at the time it returned. Add puts a frame in waiting_ or refuses it; Run moves the front
 * one to active_, tests the link, sends what is due and ends the frame through EndActive. Every
 * ending goes through Report, whose handlers may change the queue, so state is put in order before
 * each report. free_at_ carries the pause owed from one frame to the next, and waiting_length_
 * must change with every frame that enters or leaves waiting_.
 */
#include "conversation/paced_queue.h"

#include <algorithm>
#include <utility>

namespace {

PacedOutcome NothingLeft(PacedResult result, std::string why = {}, bool link_failed = false) {
  PacedOutcome outcome;
  outcome.result = result;
  outcome.why = std::move(why);
  outcome.link_failed = link_failed;
  return outcome;
}

}  // namespace

PacedQueue::PacedQueue(PacedLink& link, PacingClock& clock, Finished on_finished)
    : link_(link), clock_(clock), on_finished_(std::move(on_finished)) {}

// The lead pause, a pause after every byte, and the tail pause.
std::chrono::nanoseconds PacedQueue::Length(const PacedFrame& frame) {
  const Pacing& p = frame.pacing;
  // Ten bytes with a lead of 10 ms, 1 ms per byte and a tail of 10 ms take 30 ms.
  return p.lead + static_cast<long>(frame.bytes.size()) * p.per_byte + p.tail;
}

PacedQueue::time_point PacedQueue::ActiveEnd() const {
  if (!active_) return free_at_;
  const Pacing& p = active_->entry.frame.pacing;
  const auto bytes_left = static_cast<long>(active_->entry.frame.bytes.size() - active_->next);
  // Before the tail, due is the moment of the next byte, so each unsent byte still adds its pause:
  // with 6 left at 1 ms and a 10 ms tail, the end is due + 16 ms.
  return active_->in_tail ? active_->due : active_->due + bytes_left * p.per_byte + p.tail;
}

PacedQueue::time_point PacedQueue::BusyUntil(time_point now) const {
  // free_at_ may lie in the past; an idle link is free from now, not from then.
  return std::max(ActiveEnd(), now) + waiting_length_;
}

std::string PacedQueue::RuleHoldingTheQueue() const {
  const time_point now = clock_.Now();
  std::map<std::string, std::chrono::nanoseconds> held;  // by rule: its frames' time ahead
  const auto add = [&](const PacedFrame& frame, std::chrono::nanoseconds left) {
    // A frame part way can hold the queue no longer than it has left, so only that much is blamed
    // on its rule.
    if (!frame.fault.empty() && frame.fault_time > left.zero())
      held[frame.fault] += std::min(frame.fault_time, left);
  };
  if (active_)
    add(active_->entry.frame,
        std::max<std::chrono::nanoseconds>(ActiveEnd() - now, std::chrono::nanoseconds::zero()));
  for (const Entry& entry : waiting_) add(entry.frame, Length(entry.frame));
  std::chrono::nanoseconds faulted{0};
  const std::pair<const std::string, std::chrono::nanoseconds>* most = nullptr;
  for (const auto& rule : held) {
    faulted += rule.second;
    if (most == nullptr || rule.second > most->second) most = &rule;
  }
  // The time of all rules is taken off, not just the largest: of 90 s ahead, rules with 40 s and
  // 30 s leave 20 s, and the 40 s rule is named. On a tie the first in text order wins.
  if (most == nullptr || BusyUntil(now) - now - faulted > kMaxWait) return {};
  return most->first;
}

bool PacedQueue::Add(PacedFrame frame) {
  const time_point now = clock_.Now();
  PacedResult refused;
  // Chain 0 means no chain, and also that none has ended, so it must not be compared.
  if (frame.cause.chain != 0 && frame.cause.chain == ended_chain_) {
    refused = PacedResult::ChainEnded;
  } else if (!link_.Connected()) {
    refused = PacedResult::NotConnected;
  } else if (BusyUntil(now) - now > kMaxWait) {
    refused = PacedResult::QueueFull;
    // The rest of the chain is refused too, even if room appears before it is added.
    ended_chain_ = frame.cause.chain;
  } else {
    // The length is taken before the frame is moved away.
    waiting_length_ += Length(frame);
    waiting_.push_back({std::move(frame), now});
    return true;
  }
  Report(frame, NothingLeft(refused));
  return false;
}

void PacedQueue::Start(Entry entry) {
  waiting_length_ -= Length(entry.frame);
  // Queued at 100 ms with the link free at 130 ms and a lead of 10 ms, the first byte is due at
  // 140 ms.
  const time_point due = std::max(entry.queued, free_at_) + entry.frame.pacing.lead;
  active_.emplace(Active{.entry = std::move(entry), .due = due, .times = {}});
}

std::optional<PacedQueue::time_point> PacedQueue::NextDue() const {
  if (active_) return active_->due;
  if (waiting_.empty()) return std::nullopt;
  const Entry& front = waiting_.front();
  // Must stay the same sum as in Start, or the caller would wake at another time than Run acts.
  return std::max(front.queued, free_at_) + front.frame.pacing.lead;
}

std::optional<PacedQueue::time_point> PacedQueue::Run() {
  for (;;) {
    if (!active_) {
      if (waiting_.empty()) return std::nullopt;
      Entry front = std::move(waiting_.front());
      waiting_.pop_front();
      Start(std::move(front));
    }
    Active& a = *active_;
    time_point now = clock_.Now();
    if (now < a.due) return a.due;
    if (a.in_tail) {
      // Counted from when the tail was due, not from now, so a late call does not delay the next
      // frame.
      free_at_ = a.due;
      EndActive(PacedResult::Sent);
      continue;
    }
    if (!a.tested) {
      if (!link_.Connected()) {
        free_at_ = now;  // no byte left: no pause is owed
        EndActive(PacedResult::NotConnected);
        continue;
      }
      a.tested = true;
    }
    bool taken = false;
    std::exception_ptr failure;
    // While this is set, Abandon only notes its reason, because the frame and its byte are still
    // in use here.
    sending_ = true;
    try {
      taken = link_.SendByte(a.entry.frame.bytes[a.next]);
    } catch (...) {
      failure = std::current_exception();
    }
    sending_ = false;
    // Read again because the pause runs from the moment the send returned, however long it took.
    now = clock_.Now();
    if (!taken) {
      // Whatever left is followed by the pauses it is owed before anything else may go.
      free_at_ = a.times.bytes_sent == 0 ? now : now + a.entry.frame.pacing.tail;
      EndActive(PacedResult::Failed, failure, failure ? std::string() : "not connected");
    } else {
      if (a.times.bytes_sent++ == 0) a.times.first_byte = now;
      a.times.last_byte = now;
      a.times.byte_times.push_back(now);
      a.due = now + a.entry.frame.pacing.per_byte;
      if (++a.next == a.entry.frame.bytes.size()) {
        a.in_tail = true;
        // The last byte's own pause is already in due, and the tail comes on top.
        a.due += a.entry.frame.pacing.tail;
      }
    }
    // EndActive may have destroyed the frame that a refers to, so a must not be used from here on.
    if (abandon_after_send_) AbandonNow();
  }
}

void PacedQueue::EndActive(PacedResult result, std::exception_ptr failure, std::string why,
                           bool link_failed) {
  // The frame is moved out and active_ cleared before the report, so that a handler calling Add or
  // Abandon finds no frame on the way.
  Entry entry = std::move(active_->entry);
  const bool threw = failure != nullptr;
  PacedOutcome outcome{.result = result,
                       .times = active_->times,
                       .failure = std::move(failure),
                       .why = std::move(why),
                       .link_failed = link_failed || threw};
  active_.reset();
  Report(entry.frame, outcome);
  // Only Failed ends the chain here; after NotConnected the frames behind are tested on their own.
  if (result == PacedResult::Failed) EndChain(entry.frame.cause.chain);
}

void PacedQueue::EndChain(std::uint64_t chain) {
  if (chain == 0) return;
  // Set before the reports, so that a handler adding to this chain is refused.
  ended_chain_ = chain;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->frame.cause.chain != chain) {
      ++it;
      continue;
    }
    Entry entry = std::move(*it);
    it = waiting_.erase(it);
    waiting_length_ -= Length(entry.frame);
    // The handler may change the queue: look again from the start.
    Report(entry.frame, NothingLeft(PacedResult::ChainEnded));
    it = waiting_.begin();
  }
}

void PacedQueue::Abandon(std::string why, bool link_failed) {
  abandon_after_send_ = Abandoning{std::move(why), link_failed};
  if (!sending_) AbandonNow();
}

void PacedQueue::AbandonNow() {
  // Taken out first, since a handler may call Abandon again and replace the stored reason.
  const Abandoning reason = std::move(*abandon_after_send_);
  abandon_after_send_.reset();
  const std::string& why = reason.why;
  if (active_) {
    if (active_->in_tail) {
      free_at_ = active_->due;
      EndActive(PacedResult::Sent);
    } else {
      // With bytes on the wire the tail pause is still owed before a later frame; with none sent,
      // free_at_ stays as it was.
      if (active_->times.bytes_sent != 0)
        free_at_ = clock_.Now() + active_->entry.frame.pacing.tail;
      EndActive(PacedResult::Abandoned, {}, why, reason.link_failed);
    }
  }
  // Frames that a handler queues during these reports are abandoned in the same loop.
  while (!waiting_.empty()) {
    Entry entry = std::move(waiting_.front());
    waiting_.pop_front();
    waiting_length_ -= Length(entry.frame);
    Report(entry.frame, NothingLeft(PacedResult::Abandoned, why, reason.link_failed));
  }
}

void PacedQueue::Report(const PacedFrame& frame, const PacedOutcome& outcome) {
  ++counts_[static_cast<std::size_t>(outcome.result)];
  if (on_finished_) on_finished_(frame, outcome);
  if (frame.done) frame.done(outcome);
}
