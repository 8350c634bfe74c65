/*
 * Reads the number out of a received block and puts automatic frames through the fault rules
 * before handing them on.
 */
#include "conversation/reply_frames.h"

#include <utility>

#include "frames/control_frame.h"

std::string AnsweredNumber(std::string_view block) {
  std::string number(kNumberSize, '\0');
  for (std::size_t i = 0; i < kNumberSize && kNumberOffset + i < block.size(); ++i)
    number[i] = block[kNumberOffset + i];
  return number;
}

bool AddThroughFaults(PacedFrame frame, FaultRules& rules,
                      const std::function<bool(PacedFrame)>& add, const DroppedFrame& on_dropped) {
  // This must come before Apply, so frames that are not automatic do not reach the rules.
  if (frame.cause.origin != FrameOrigin::Automatic || !rules.AnyEnabled())
    return add(std::move(frame));
  FaultOutcome outcome =
      rules.Apply({frame.bytes, frame.cause.number, frame.cause.address, frame.cause.port});
  if (!outcome.rule) return add(std::move(frame));
  const std::string& rule = rules.Rule(*outcome.rule).text;
  if (outcome.dropped) {
    if (on_dropped) on_dropped(frame, rule);
    return false;
  }
  // Taken before the bytes and pacing change, since fault_time is the difference between the two
  // lengths; a rule that shortens the frame makes it negative.
  const std::chrono::nanoseconds as_built = PacedQueue::Length(frame);
  frame.bytes = std::move(outcome.bytes);
  frame.pacing = FaultedPacing(frame.pacing, outcome);
  frame.fault = rule;
  frame.fault_time = PacedQueue::Length(frame) - as_built;
  return add(std::move(frame));
}
