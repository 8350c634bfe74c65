#pragma once
// The texts the operator reads about fault rules, in the language shown: why a rule is
// refused (the command line and the Faults window say it alike).
#include <QString>
#include <string_view>

#include "conversation/fault_rules.h"

// "cannot read the fault rule 'on do smash' at character 7: expected drop, nak, delay,
// bad-check, cut, twice or pause, not 'smash'" (the rule and the word quoted, escaped and cut).
QString FaultRefusalText(std::string_view rule, const FaultParseError& error);
