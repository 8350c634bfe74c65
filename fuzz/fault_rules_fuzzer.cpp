// Fault rules as an operator types them, over any text (a file's contents: one rule a line).
// A refusal points into the line: its position lies within it (or one past its end) and the
// word it names stands there. A rule that is taken reads the same again from its own text, and
// what it does to an ACK keeps to what its action allows.
#include <string>
#include <variant>

#include "conversation/fault_rules.h"
#include "frames/control_frame.h"
#include "fuzz/fuzz_check.h"

namespace {

void CheckRule(const FaultRule& rule) {
  const auto again = ParseFaultRule(rule.text);
  FUZZ_CHECK(std::holds_alternative<FaultRule>(again));
  FUZZ_CHECK(std::get<FaultRule>(again) == rule);

  const ControlFrameBytes ack = ControlFrame(kCodeAck, "100");
  const std::string frame(ack.begin(), ack.end());
  FaultRules rules;
  rules.Add(rule);
  for (int i = 0; i < 3; ++i) {
    const FaultOutcome outcome = rules.Apply({frame, "100", "10.0.0.5", 4000});
    if (!outcome.rule) {
      FUZZ_CHECK(outcome.bytes == frame && !outcome.dropped);
      continue;
    }
    switch (rule.action) {
      case FaultAction::Drop:
        FUZZ_CHECK(outcome.dropped && outcome.bytes.empty());
        break;
      case FaultAction::Cut:
        FUZZ_CHECK(outcome.bytes == frame.substr(0, rule.cut));
        break;
      case FaultAction::Twice:
        FUZZ_CHECK(outcome.bytes == frame + frame);
        break;
      case FaultAction::Delay:
        FUZZ_CHECK(outcome.bytes == frame && outcome.delay == rule.duration);
        break;
      case FaultAction::Pause:
        FUZZ_CHECK(outcome.bytes == frame && outcome.per_byte_pause == rule.duration);
        break;
      case FaultAction::Nak:
      case FaultAction::BadCheck:
        FUZZ_CHECK(outcome.bytes.size() == frame.size() && outcome.bytes != frame);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsBytes(data, size);
  const std::string_view line = text.substr(0, text.find('\n'));
  const auto parsed = ParseFaultRule(line);
  if (const auto* error = std::get_if<FaultParseError>(&parsed)) {
    FUZZ_CHECK(error->position >= 1 && error->position <= line.size() + 1);
    FUZZ_CHECK(line.substr(error->position - 1, error->found.size()) == error->found);
  } else {
    CheckRule(std::get<FaultRule>(parsed));
  }
  const auto file = ParseFaultFile(text);
  if (const auto* rules = std::get_if<std::vector<FaultRule>>(&file)) {
    for (const FaultRule& rule : *rules) CheckRule(rule);
  }
  return 0;
}
