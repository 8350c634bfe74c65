#pragma once
// The console's command line, parsed with Qt's own parser (QCommandLineParser). Without
// options the console starts as it always has.
//
// Adding an option is one field in CommandLineOptions and one row in the option table of
// command_line.cpp: its name, its line of help, the name of its value, and how the value is
// taken into the options (or why it is refused).
#include <QString>
#include <QStringList>

#include "platform/memo_lines.h"

struct CommandLineOptions {
  // Characters each memo keeps (--scrollback N, in Mi characters); 0 for no limit.
  qint64 scrollback_chars = MemoLines::kDefaultLimit;
};

struct ParsedCommandLine {
  enum class Outcome { Run, Help, Version, Error };
  Outcome outcome = Outcome::Run;
  CommandLineOptions options;
  // The help or version text (for standard output), or the error (for standard error).
  QString text;
  // The exit code when the console does not run: 0 after help or version, 2 after an error.
  int exit_code = 0;
};

// The console's version, as --version shows it.
inline constexpr char kConsoleVersion[] = VORN_VERSION;

// The exit code of a command line the console refuses.
inline constexpr int kBadCommandLineExitCode = 2;

// Parses the arguments (the first is the program). Needs the application object.
ParsedCommandLine ParseCommandLine(const QStringList& arguments);
