#pragma once
// The texts the operator reads about fault rules, in the language shown: why a rule is
// refused (the command line and the Faults window say it alike).
#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/fault_rules.h"

// "cannot read the fault rule 'on do smash' at character 7: expected drop, nak, delay,
// bad-check, cut, twice or pause, not 'smash'" (the rule and the word quoted, escaped and cut).
QString FaultRefusalText(std::string_view rule, const FaultParseError& error);

// The rule "Add fault for selected" proposes for the terminals at these ends ("ADDRESS:PORT";
// one that is not known, "-", is left out; each once, in the order given): "drop for
// 10.0.0.5:4000,10.0.0.6:4001", a rule the parser takes; empty when none is known.
std::string FaultRuleForPeers(const std::vector<std::string>& endpoints);
