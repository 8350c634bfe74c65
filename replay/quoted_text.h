#pragma once
// Text a reader refuses, as its message shows it: between double quotes, escaped and cut, so a
// message stays one short line whatever the file held. Printable ASCII stays (\" and \\ for the
// quote and the backslash); \t \n \r; every other byte \xHH. Past max_bytes bytes the text is
// cut and "..." follows.
#include <cstddef>
#include <string>
#include <string_view>

namespace replay {

inline constexpr std::size_t kQuotedBytes = 40;

// "\"abc\"", "\"\\x00\\x01...\"".
std::string QuotedShort(std::string_view bytes, std::size_t max_bytes = kQuotedBytes);

}  // namespace replay
