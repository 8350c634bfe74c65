#pragma once
// Reply latency: which frame this program sent a received frame answers. The console answers
// each block it reads, in the order it reads them, with at most one "60" or "51" followed by
// "DO" and then "DC" as it is set (all over its client link, whichever link the block came in
// on). So: a received control frame that cannot continue the current run of replies (a "60"
// or "51", or a "DO" after a "DO" or "DC", ...) starts a new run, which answers the oldest
// sent block still unanswered; the frames of a run all count from that block. Blocks whose
// bytes 1-2 are "60" or "51" are never answered and are not waited for; blocks unanswered
// for ten seconds are given up, so a console with automatic replies off does not skew later
// figures.
#include <deque>
#include <optional>
#include <string_view>

#include "terminal/stream_decoder.h"

// A reply's place in a run: the acknowledgement or refusal (0), then door open (1), then door
// close (2).
int ReplyRank(std::string_view code);

class ReplyMatcher {
 public:
  static constexpr std::chrono::seconds kGiveUp{10};
  static constexpr std::size_t kMaxOpen = 1'000'000;

  // A block whose last byte was handed to the system at `at`.
  void Sent(std::string_view block, TimePoint at);
  // A frame received complete; the time from the block it answers to its last byte, or
  // nullopt when it answers nothing this program sent.
  std::optional<Nanos> Received(const DecodedItem& item);

 private:
  std::deque<TimePoint> open_;
  std::optional<TimePoint> answering_;  // the block the current run of replies answers
  int last_rank_ = -1;                  // where in a run the last reply stood
};
