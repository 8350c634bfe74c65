#pragma once
// Refused text as an error message shows it: between single quotes, escaped and cut, so a
// message stays one short line of plain text whatever it refuses. Control bytes, DEL, the C1
// controls and bytes that are not UTF-8 show as \xHH (a backslash as \\), so no escape
// sequence reaches the operator's terminal and a NUL cannot cut the message; readable UTF-8
// (Korean text too) stays as it is. Past max_chars characters the text is cut and "..."
// follows: a ten-megabyte word gives a line, not ten megabytes. Pure: no Qt, no I/O.
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t kQuotedChars = 40;

// "'100'", "'\x1B[2J'", "'aaaa...'" (each escape and each UTF-8 character counts as one).
std::string Quoted(std::string_view text, std::size_t max_chars = kQuotedChars);
