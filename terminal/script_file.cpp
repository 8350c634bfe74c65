#include "terminal/script_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "connections/os_socket.h"
#include "terminal/line_reader.h"

std::string LineTooLongText() {
  return "a line longer than 16 MiB (" + std::to_string(kLongestScriptLine) +
         " bytes), the longest a script line may be";
}

std::variant<std::vector<ScriptLine>, ScriptFileError> ReadScriptFile(const std::string& path) {
  // read(), never stdio's fread: a read returns what there is, so a FIFO's first line is
  // judged as soon as it has come. A directory opens like a file and its read fails (EISDIR):
  // never an empty script.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ScriptFileError{0, OsErrorText(errno)};
  const struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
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
  char piece[65536];
  for (;;) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ScriptFileError{0, OsErrorText(errno)};
    if (n == 0) break;
    if (!reader.Feed(std::string_view(piece, static_cast<std::size_t>(n)), take)) return *refused;
  }
  if (!reader.Finish(take)) return *refused;
  return lines;
}
