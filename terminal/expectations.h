#pragma once
// What "expect" looks at. Every item received waits in the pool until an expectation takes
// it; an expectation takes the first waiting item that matches, so the replies to one send
// can be expected in any order, and "expect nothing" fails on anything still waiting or
// arriving within its time: a frame nobody expected is never overlooked.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "terminal/command.h"
#include "terminal/stream_decoder.h"

struct ReceivedItem {
  DecodedItem item;
  Side side = Side::Connect;
  int index = 0;  // which link of that side
};

// True when the link is one the selector names. Scope::Default names every link.
bool LinkMatches(const LinkSelector& on, Side side, int index);

// A control frame matches its code, its number when one is given, and a right check character
// (a wrong one with bad-check); a data frame its payload and CRC text likewise; bytes their
// exact unknown bytes.
bool ItemMatches(const FrameSpec& want, const DecodedItem& got);

class ExpectationPool {
 public:
  // Past this many waiting items the oldest leave (a long interactive run with no expect).
  static constexpr std::size_t kMaxWaiting = 100'000;

  void Add(ReceivedItem received);
  // The first waiting item the expectation matches, taken out of the pool. For "expect
  // nothing", the first waiting item on the links it names (which is a failure).
  std::optional<ReceivedItem> Take(const ExpectCommand& expect);
  std::size_t Waiting() const { return waiting_.size(); }

 private:
  std::deque<ReceivedItem> waiting_;
};
