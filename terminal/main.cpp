// vorn-terminal: plays door-controller terminals over TCP against the console, or checks a
// terminal or console against a script of expectations.
#include <QStringList>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "connections/os_socket.h"
#include "terminal/options.h"
#include "terminal/session.h"
#include "vorn_version.h"

namespace {

constexpr int kBadArguments = 2;

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const ParsedOptions parsed = ParseOptions(arguments);
  switch (parsed.outcome) {
    case ParsedOptions::Outcome::Help:
      std::fputs(parsed.text.c_str(), stdout);
      return 0;
    case ParsedOptions::Outcome::Version:
      std::puts("vorn-terminal " VORN_VERSION);
      return 0;
    case ParsedOptions::Outcome::Error:
      std::fprintf(stderr, "vorn-terminal: %s\n(vorn-terminal --help shows the options)\n",
                   parsed.text.c_str());
      return kBadArguments;
    case ParsedOptions::Outcome::Run:
      break;
  }

  std::optional<Script> script;
  if (parsed.settings.script) {
    const std::string& path = *parsed.settings.script;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "vorn-terminal: cannot read the script '%s'\n", path.c_str());
      return kBadArguments;
    }
    std::ostringstream text;
    text << file.rdbuf();
    auto lines = ParseScript(text.str());
    if (auto* e = std::get_if<ScriptError>(&lines)) {
      std::fprintf(stderr, "%s:%d: %s\n", path.c_str(), e->line, e->message.c_str());
      return kBadArguments;
    }
    script = Script{path, std::get<std::vector<ScriptLine>>(std::move(lines))};
  }

  // Ten thousand terminals need ten thousand descriptors; the usual soft limit is 1,024.
  OsRaiseDescriptorLimit();
  return RunSession(parsed.settings, std::move(script));
}
