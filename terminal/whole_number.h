#pragma once
// The one rule for whole numbers as people type them on vorn-terminal's command line and in its
// commands: decimal digits, with a leading "+" or "-" only where a negative value makes sense;
// no blanks, no other base, nothing after the digits. "-0" is no port and " 5" no count.
#include <cstdint>
#include <optional>
#include <string_view>

enum class Sign { Refused, Allowed };

// nullopt for any other text, and for a value beyond the signed 64-bit range.
std::optional<std::int64_t> ParseWholeNumber(std::string_view text, Sign sign);
