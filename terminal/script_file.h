#pragma once
// A --script file, read a piece at a time and judged line by line as it comes: a file that is
// no script (a traffic log, /dev/zero) is refused at its first bad line, having read no more
// than that line, and no line is held longer than kLongestScriptLine.
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "terminal/command.h"

// The longest line a script (or standard input) may have: far beyond any command, room for a
// data frame of megabytes, and a bound on what a file without line ends can take.
inline constexpr std::size_t kLongestScriptLine = std::size_t{16} << 20;

// The refusal of a line past kLongestScriptLine, as reports show it after "NAME:LINE: ".
std::string LineTooLongText();

struct ScriptFileError {
  // The file cannot be read (line 0: message is the system's reason), or its line `line` is
  // refused (message says why).
  int line = 0;
  std::string message;
};

std::variant<std::vector<ScriptLine>, ScriptFileError> ReadScriptFile(const std::string& path);
