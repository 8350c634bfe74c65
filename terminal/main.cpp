// vorn-terminal: plays door-controller terminals over TCP against the console, or checks a
// terminal or console against a script of expectations.
#include <QStringList>

#include <cerrno>
#include <cstdio>

#include "connections/os_socket.h"
#include "frames/quoted.h"
#include "replay/replay_source.h"
#include "terminal/options.h"
#include "terminal/os_host.h"
#include "terminal/replay_player.h"
#include "terminal/report.h"
#include "terminal/script_file.h"
#include "terminal/session.h"
#include "vorn_version.h"

namespace {

constexpr int kBadArguments = 2;
// A path is worth more of its length than a refused word: the end names the file.
constexpr std::size_t kQuotedPathChars = 200;

int Replay(const Settings& settings) {
  replay::Opened opened = replay::OpenSource(*settings.replay, settings.site);
  if (!opened.source) {
    std::fprintf(stderr, "vorn-terminal: %s\n", opened.error.c_str());
    return kBadArguments;
  }
  OsRaiseDescriptorLimit();
  return RunReplay(settings, *opened.source, OsWriteStandardOutput).exit_code;
}

// Help and version text, checked: a standard output that cannot be written is an error.
int PrintAndEnd(const std::string& text) {
  // fputs itself writes what does not fit the buffer, so its own result counts too.
  if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "vorn-terminal: standard output: %s\n", OsErrorText(errno).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away ("vorn-terminal --help | head -1") makes a write fail with EPIPE
  // instead of killing the program: every write here checks its result.
  OsIgnoreBrokenPipe();
  QStringList arguments;
  for (const std::string& argument : OsArguments(argc, argv))
    arguments << QString::fromStdString(argument);
  const ParsedOptions parsed = ParseOptions(arguments);
  switch (parsed.outcome) {
    case ParsedOptions::Outcome::Help:
      return PrintAndEnd(parsed.text);
    case ParsedOptions::Outcome::Version:
      return PrintAndEnd("vorn-terminal " VORN_VERSION "\n");
    case ParsedOptions::Outcome::Error:
      std::fprintf(stderr, "vorn-terminal: %s\n(vorn-terminal --help shows the options)\n",
                   parsed.text.c_str());
      return kBadArguments;
    case ParsedOptions::Outcome::Run:
      break;
  }

  if (parsed.settings.replay) return Replay(parsed.settings);

  std::optional<Script> script;
  if (parsed.settings.script) {
    const std::string& path = *parsed.settings.script;
    auto lines = ReadScriptFile(path);
    if (auto* e = std::get_if<ScriptFileError>(&lines)) {
      if (e->line == 0) {
        std::fprintf(stderr, "vorn-terminal: cannot read the script %s: %s\n",
                     Quoted(path, kQuotedPathChars).c_str(), e->message.c_str());
      } else {
        std::fprintf(stderr, "%s:%d: %s\n", AsWritten(path).c_str(), e->line, e->message.c_str());
      }
      return kBadArguments;
    }
    script = Script{path, std::get<std::vector<ScriptLine>>(std::move(lines))};
  }

  // Ten thousand terminals need ten thousand descriptors; the usual soft limit is 1,024.
  OsRaiseDescriptorLimit();
  return RunSession(parsed.settings, std::move(script), OsWriteStandardOutput);
}
