#pragma once
// Text cut into lines as it arrives in pieces, no line longer than a bound: a line that grows
// past it is reported as too long the moment it does, and the rest of it is skipped unstored,
// so input without line ends (/dev/zero, a file of one huge line) costs at most the bound.
// Pure.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class LineReader {
 public:
  // Called once for each line, in order: its text without the '\n', or too_long (text empty)
  // once the line has passed the bound. Returning false stops the reading.
  using Take = std::function<bool(std::string_view text, bool too_long)>;

  explicit LineReader(std::size_t longest) : longest_(longest) {}

  // Takes the next piece; false when take stopped the reading.
  bool Feed(std::string_view bytes, const Take& take);
  // The end of the input: a last line without its '\n' is taken too.
  bool Finish(const Take& take);

 private:
  std::size_t longest_;
  std::string partial_;    // the line so far, never longer than longest_
  bool skipping_ = false;  // the rest of a line already reported too long
};
