#pragma once
// Fault rules (fault_rules.h) on the road of the console's frames to the paced queue: an
// automatic reply or door command is changed, or dropped, before it is queued; a hand-sent
// frame passes untouched (Send Data never comes this way). With no rule enabled every frame
// is queued exactly as it came, and the rules are not consulted (nothing is counted).
#include <functional>
#include <string>
#include <string_view>

#include "conversation/fault_rules.h"
#include "conversation/paced_queue.h"

// The terminal number a received block carries, as a FrameCause keeps it: bytes 3-5, zero
// bytes past the block's end.
std::string AnsweredNumber(std::string_view block);

// Hands the frame to `add` (PacedSender::Add, or PacedQueue::Add in tests) as the rules make
// it: for an automatic frame, the first rule that takes it (matched on its code, the number
// and the peer of its cause) changes its bytes or its pacing and is named in frame.fault; a
// frame that rule drops is not added, and on_dropped is told (the frame as it came, and the
// rule's text) instead. A dropped or changed frame ends nothing: the frames after it in its
// chain are queued as ever (a DC still follows a dropped DO). Returns add's result; false for
// a dropped frame.
using DroppedFrame = std::function<void(const PacedFrame& as_built, const std::string& rule)>;
bool AddThroughFaults(PacedFrame frame, FaultRules& rules,
                      const std::function<bool(PacedFrame)>& add, const DroppedFrame& on_dropped);
