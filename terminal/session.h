#pragma once
// One run of vorn-terminal: opens the links, runs the commands (script, standard input or
// --send), prints what passes, and ends with the summary.
#include <optional>
#include <string>
#include <vector>

#include "terminal/command.h"
#include "terminal/host.h"
#include "terminal/options.h"

struct Script {
  std::string name;  // for reports: "check.vt"
  std::vector<ScriptLine> lines;
};

// Runs until the run's end (the script's last line, quit, end of input, --duration, the last
// --send plus --linger, or SIGINT/SIGTERM) and returns the exit code: 0, 1 when an
// expectation failed, a command could not be carried out or out failed, 2 when --connect's
// host is no address, 3 when a link could not be opened. Its lines go to out.
int RunSession(const Settings& settings, std::optional<Script> script, const OutputSink& out);
