#pragma once
// The command line of vorn-terminal, parsed with Qt's own parser into a plain settings value.
//
// Adding an option is one field in Settings and one row in the option table of options.cpp:
// its name, its line of help, the name of its value (none for a switch), its default, the runs
// it belongs to (any, all but --replay, --replay only), what a refused value is told it is not,
// and how the value is taken. What only the options together can judge ("--count above 1 needs
// --every") follows the table.
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>

#include "replay/replay_source.h"
#include "terminal/command.h"
#include "terminal/replay_schedule.h"
#include "terminal/report.h"

struct Endpoint {
  std::string host;  // a dotted IPv4 address or "localhost"; empty: all local addresses
  int port = 0;
};

// When a fault is played: after a time from the link's opening, or after that many frames
// received on it.
struct Trigger {
  enum class Kind { Never, AfterTime, AfterFrames };
  Kind kind = Kind::Never;
  Nanos after{0};
  std::uint64_t frames = 0;
};

struct Settings {
  std::optional<Endpoint> connect;
  std::optional<Endpoint> listen;
  int terminals = 1;
  // Connects under way at once; more wait until these are done. The default keeps a console
  // with a short listen queue from being flooded with handshakes it would drop; "all" (as
  // many as terminals) connects every terminal at once, as fast as the system lets it.
  int connects_at_once = 256;
  int number = 100;
  std::optional<SendCommand> send;
  std::optional<std::int64_t> count;  // none: once, or endlessly with every
  std::optional<Nanos> every;
  Nanos linger{std::chrono::seconds(1)};
  std::optional<std::string> script;
  std::optional<Nanos> duration;
  bool answer_doors = false;
  Trigger stop_reading, reset, close;
  OutputFormat format = OutputFormat::Text;
  bool quiet = false;
  Nanos link_timeout{std::chrono::seconds(10)};

  // --replay FILE: plays a site's capture or traffic log (terminal/replay_player.h); both
  // links are then opened, each at its default unless given.
  std::optional<std::string> replay;
  replay::SourceOptions site;
  Speed speed;
  bool compare = true;  // --compare none: only plays
};

struct ParsedOptions {
  enum class Outcome { Run, Help, Version, Error };
  Outcome outcome = Outcome::Run;
  Settings settings;
  std::string text;  // Help: the help text; Error: the message
};

// arguments as main gets them, the program's name first.
ParsedOptions ParseOptions(const QStringList& arguments);
