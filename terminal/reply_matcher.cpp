/*
 * Sent queues block times oldest first; Received pairs each run of control replies with the front
 * of that queue, keeping the run's state between calls.
 */
#include "terminal/reply_matcher.h"

#include "frames/control_frame.h"

int ReplyRank(std::string_view code) {
  if (code == kCodeDoorOpen) return 1;
  if (code == kCodeDoorClose) return 2;
  return 0;
}

void ReplyMatcher::Sent(std::string_view block, TimePoint at) {
  const std::string_view code = block.size() >= kCodeOffset + kCodeSize
                                    ? block.substr(kCodeOffset, kCodeSize)
                                    : std::string_view();
  if (code == kCodeAck || code == kCodeNak) return;
  if (open_.size() == kMaxOpen) open_.pop_front();
  open_.push_back(at);
}

std::optional<Nanos> ReplyMatcher::Received(const DecodedItem& item) {
  if (item.kind != ItemKind::Control) return std::nullopt;
  const int rank = ReplyRank(item.code);
  // Ranks must rise within a run: 0, 1, 2 share one block, but 1 after 1 starts another.
  if (rank <= last_rank_ || !answering_) {
    answering_.reset();
    while (!open_.empty() && item.last - open_.front() > kGiveUp) open_.pop_front();
    // A block sent after the frame began cannot have caused it, so it stays queued.
    if (!open_.empty() && open_.front() <= item.first) {
      answering_ = open_.front();
      open_.pop_front();
    }
  }
  last_rank_ = rank;
  if (!answering_) return std::nullopt;
  return item.last - *answering_;
}
