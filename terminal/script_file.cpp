/*
 * Feeds a file's pieces through a LineReader and collects its script lines, stopping at the first
 * one refused; lines are numbered from 1.
 */
#include "terminal/script_file.h"

#include <optional>

#include "terminal/line_reader.h"
#include "terminal/os_host.h"

std::string LineTooLongText() {
  return "a line longer than 16 MiB (" + std::to_string(kLongestScriptLine) +
         " bytes), the longest a script line may be";
}

std::variant<std::vector<ScriptLine>, ScriptFileError> ReadScriptFile(const std::string& path) {
  std::vector<ScriptLine> lines;
  int number = 0;
  std::optional<ScriptFileError> refused;
  const LineReader::Take take = [&](std::string_view text, bool too_long) {
    ++number;
    if (too_long) {
      refused = ScriptFileError{number, LineTooLongText()};
    } else if (auto error = AddScriptLine(lines, number, text)) {
      refused = ScriptFileError{number, std::move(error->message)};
    }
    return !refused;
  };
  LineReader reader(kLongestScriptLine);
  std::string why;
  const bool read = OsReadPieces(
      path, [&](std::string_view piece) { return reader.Feed(piece, take); }, why);
  // The refusal comes first, whatever the stopped read returned, so its line number is kept.
  if (refused) return *refused;
  if (!read) return ScriptFileError{0, why};
  // A last line without a line end is judged only here, and can still be refused.
  if (!reader.Finish(take)) return *refused;
  return lines;
}
