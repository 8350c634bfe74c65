/*
 * Cuts a stream of byte pieces into lines at each newline and hands them to take, keeping an
 * unfinished line in partial_ between calls. A false from take stops the work at once.
 */
#include "terminal/line_reader.h"

bool LineReader::Feed(std::string_view bytes, const Take& take) {
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, newline);
    if (skipping_) {
      // Already reported: nothing of it is kept.
    } else if (partial_.size() + piece.size() > longest_) {
      // With longest_ 5, "abc" and then "def\n" make 6: the line is reported once as too long, and
      // the newline in that same piece ends the skipping.
      partial_.clear();
      skipping_ = true;
      if (!take({}, true)) return false;
    } else if (newline != std::string_view::npos && partial_.empty()) {
      if (!take(piece, false)) return false;  // a whole line in this piece: not copied
    } else {
      partial_.append(piece);
      if (newline != std::string_view::npos) {
        const std::string line = std::move(partial_);
        partial_.clear();
        if (!take(line, false)) return false;
      }
    }
    if (newline == std::string_view::npos) break;
    skipping_ = false;
    bytes.remove_prefix(newline + 1);
  }
  return true;
}

bool LineReader::Finish(const Take& take) {
  // An overlong line left partial_ empty, so the end of input does not report it again.
  const bool last_line = !partial_.empty();
  skipping_ = false;
  if (!last_line) return true;
  const std::string line = std::move(partial_);
  partial_.clear();
  return take(line, false);
}
