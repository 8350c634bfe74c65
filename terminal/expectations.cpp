/*
 * Keeps received items in arrival order and picks the one an expectation asks for, testing its
 * link first and then its content.
 */
#include "terminal/expectations.h"

bool LinkMatches(const LinkSelector& on, Side side, int index) {
  switch (on.scope) {
    case LinkSelector::Scope::Default:
    case LinkSelector::Scope::All:
      return true;
    case LinkSelector::Scope::Side:
      return on.side == side;
    case LinkSelector::Scope::One:
      return on.side == side && on.index == index;
  }
  return false;
}

bool ItemMatches(const FrameSpec& want, const DecodedItem& got) {
  switch (want.kind) {
    case FrameKind::Control:
      // The check test holds when exactly one flag is true: a right check with bad_check false, or
      // a wrong one with it true.
      return got.kind == ItemKind::Control && got.code == want.code &&
             (!want.number || got.number == *want.number) && got.check_ok != want.bad_check;
    case FrameKind::Data:
      return got.kind == ItemKind::Data && got.payload == want.payload &&
             got.check_ok != want.bad_check;
    case FrameKind::Raw:
      return got.kind == ItemKind::Unknown && got.bytes == want.payload;
  }
  return false;
}

void ExpectationPool::Add(ReceivedItem received) {
  if (waiting_.size() == kMaxWaiting) waiting_.pop_front();
  waiting_.push_back(std::move(received));
}

std::optional<ReceivedItem> ExpectationPool::Take(const ExpectCommand& expect) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (!LinkMatches(expect.on, it->side, it->index)) continue;
    // For "expect nothing" the content is not compared, so the first item on a matching link is
    // taken.
    if (!expect.nothing && !ItemMatches(expect.frame, it->item)) continue;
    ReceivedItem taken = std::move(*it);
    waiting_.erase(it);
    return taken;
  }
  return std::nullopt;
}
