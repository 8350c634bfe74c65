/*
 * Turns the command line into Settings, or into a help, version or error outcome for main to act
 * on. One table drives it all: each row gives an option's help, its default, the kind of run it
 * belongs to and a function that stores its value. ParseOptions registers the rows with Qt,
 * refuses options that do not fit the run, then takes the values in table order. Only after that
 * are the default links filled in and the combinations checked, since both depend on the finished
 * settings. The first problem found ends the parsing with its message.
 */
#include "terminal/options.h"

#include <QCommandLineParser>
#include <functional>
#include <limits>
#include <vector>

#include "frames/quoted.h"
#include "notation/whole_number.h"

namespace {

// Printed after Qt's list of options. Being a raw string, it keeps its line breaks and the
// backslashes of the shell examples as they stand. The defaults, command forms and exit codes are
// written out by hand here, so a change to any of them has to be repeated in this text.
const char kExamples[] = R"(
Sides of the link:
  --connect reaches the console's server (its "Server Port"); --listen is where the console's
  client link ("Client IP/Port", "Connect Client") connects. The console answers every block
  over its client link, so with both links the replies to frames sent on connect.0 arrive on
  listen.0. With neither option both are opened at their defaults, as a real site has them.
  Sending starts once every link is up (at most --link-timeout after the start).

Commands (typed on standard input, or one a line in a --script file; # starts a comment):
  send CODE [NUMBER]        control frame: send 60, send DO 100, send lo 110, send AB -05
  data ADDR_CMD [DATA]      data frame, CRC text appended: data 011xFM Y
  raw HEX...                bytes as they are: raw 02 36 30 31 30 30 30 30 37 03
    after any of these: bad-check, twice, split 4[,7], paced 1ms, pause 20ms, on LINK
  wait DURATION             wait 100ms
  expect CODE [NUMBER] [bad-check] [on LINK] [within DURATION]    expect 60 100 within 50ms
  expect data ADDR_CMD [DATA] | expect bytes HEX... | expect nothing [within DURATION]
  reset | close | stop-reading | resume-reading [on LINK]
  quit
  LINK: connect or listen (the first open link of that side), connect.N, listen.N or all.
  A send without "on" goes out on the first open connect link (listen link when there is no
  --connect). NUMBER defaults to the link's own terminal number; in an expectation a missing
  NUMBER matches any. Received frames wait until an expectation takes them; "expect nothing"
  fails on any frame waiting or arriving.
  DURATION: 250us, 100ms, 1.5s, 2m, 1h.

Examples:
  Interactive: both links at their defaults; type commands, read the replies:
    vorn-terminal
    > send xy 100
  A script as a conformance check (exit code 1 when an expectation fails):
    vorn-terminal --connect 127.0.0.1:30000 --listen 5000 --script check.vt
      check.vt:  send xy 100
                 expect 60 100 within 100ms
                 send 60 100
                 expect nothing within 500ms
  Repeated sending, once or as load (10,000 terminals, a frame a second each, quiet):
    vorn-terminal --connect 127.0.0.1:30000 --send "send 60" --count 5 --every 200ms
    vorn-terminal --connect 127.0.0.1:30000 --terminals 10000 --send "send 60" --every 1s \
                  --duration 60s --quiet
  Ten thousand terminals reconnecting all at once after an outage, each then sending ten frames:
    vorn-terminal --connect 127.0.0.1:30000 --terminals 10000 --connects-at-once all \
                  --send "send 60" --every 1s --count 10 --quiet
  A terminal that answers door commands, then drops its link after ten frames:
    vorn-terminal --listen 5000 --doors answer --reset-after 10 --duration 1h
  Broken frames on purpose:
    vorn-terminal --send "send 60 100 bad-check"     wrong check character
    vorn-terminal --send "send xy 100 split 4 pause 20ms"    one frame in two writes
    vorn-terminal --send "send xy 100 twice"         two frames in one write
    vorn-terminal --send "send xy 100 paced 1ms"     a byte at a time, as the console sends
  A site played back against the console under test, its answers compared with the captured
  ones (a capture or the console's own --log; the console connects its client link to 5000):
    vorn-terminal --replay site.pcapng --connect 127.0.0.1:30000 --listen 5000
    vorn-terminal --replay console.log --speed max --compare none
  Output for scripts: add --json for JSON Lines (one object a line; "type" is frame, link,
  expect, command or summary).

Exit codes: 0 all well; 1 an expectation failed or never finished (the run ended first),
  a command could not be carried out, a replayed answer differed, or standard output could not
  be written; 2 bad arguments, a bad script line (the message names the line), a script or a
  replayed file that cannot be read; 3 a link could not be opened.
)";

// These complete the sentence "VALUE is not ..." in a refusal, so they read as a noun with its
// article.
constexpr char kDurationForm[] = "a duration (100ms, 1s, 2m)";
constexpr char kTriggerForm[] = "a time (500ms, 2s) or a count of frames (3)";

// A sign is refused unless the caller allows it, as only --number does.
std::optional<std::int64_t> ParseInteger(const QString& text, Sign sign = Sign::Refused) {
  return ParseWholeNumber(text.toStdString(), sign);
}

// Port 0 asks the system to pick one, which makes sense for listening but not for connecting. The
// range is checked before the cast to int.
std::optional<int> ParsePort(const QString& text, bool zero_allowed) {
  const auto port = ParseInteger(text);
  if (!port || *port < (zero_allowed ? 0 : 1) || *port > 65535) return std::nullopt;
  return static_cast<int>(*port);
}

// Splits at the last colon, and text without one is a port alone: 5000 listens on all addresses,
// while 30000 connects to 127.0.0.1. The host is not checked here, only stored; for a listening
// endpoint ListenOn refuses one that is not a dotted address.
std::optional<Endpoint> ParseEndpoint(const QString& text, bool listening) {
  const qsizetype colon = text.lastIndexOf(':');
  Endpoint e;
  const auto port = ParsePort(colon < 0 ? text : text.mid(colon + 1), listening);
  if (!port) return std::nullopt;
  e.port = *port;
  e.host = colon < 0 ? (listening ? "" : "127.0.0.1") : text.left(colon).toStdString();
  // An empty host as in :5000 means all local addresses when listening, but names nothing to
  // connect to.
  if (colon >= 0 && e.host.empty() && !listening) return std::nullopt;
  return e;
}

std::optional<Trigger> ParseTrigger(const QString& text) {
  Trigger t;
  // A bare whole number is a count of frames, so it is tried first: 3 means after three frames, 2s
  // after two seconds. A 0 is refused at once and never tried as a duration.
  if (const auto frames = ParseInteger(text)) {
    if (*frames < 1) return std::nullopt;
    t.kind = Trigger::Kind::AfterFrames;
    t.frames = static_cast<std::uint64_t>(*frames);
    return t;
  }
  const auto after = ParseDuration(text.toStdString());
  if (!after) return std::nullopt;
  t.kind = Trigger::Kind::AfterTime;
  t.after = *after;
  return t;
}

// Refused text in a message: escaped and cut (see quoted.h).
QString QuotedValue(const QString& value) {
  return QString::fromStdString(Quoted(value.toStdString()));
}

// Builds a fresh result, so settings half filled before the refusal are dropped. main prints the
// text and exits with 2.
ParsedOptions Error(const QString& message) {
  ParsedOptions parsed;
  parsed.outcome = ParsedOptions::Outcome::Error;
  parsed.text = message.toStdString();
  return parsed;
}

// Which runs an option belongs to: a --replay takes what it plays from its file, so the other
// modes' sending and faults have no place there, and the replay's own options none elsewhere.
enum class Mode { Any, NotReplay, Replay };

// Takes an option's value into the settings. False refuses it: with `why` left empty the
// refusal says what the option wants ("--NAME: 'VALUE' is not WANTS"), else "--NAME: WHY".
using Take = std::function<bool(const QString& value, Settings& s, std::string& why)>;

// Everything ParseOptions knows about one option; a new option needs a row here and, if it depends
// on others, a check in CheckTogether.
struct OptionRow {
  const char* name;
  const char* help;
  const char* value_name;  // null: a switch
  // Taken when the option is not given (its settings' default); null: nothing is taken.
  const char* default_value;
  // Checked only for options really given; a row of the other mode does not get its default taken
  // either.
  Mode mode;
  // May be null only when take cannot refuse the value or fills in why itself, as --send does;
  // otherwise the refusal would have nothing to say.
  const char* wants;  // what a refused value is told it is not
  // Also run on default_value, so a default must pass the same checks as a typed value.
  Take take;
};

Take EndpointInto(std::optional<Endpoint> Settings::*field, bool listening) {
  return [=](const QString& value, Settings& s, std::string&) {
    // A refused value empties the field, which does no harm because Error starts from new
    // settings. The same goes for OptionalDurationInto.
    s.*field = ParseEndpoint(value, listening);
    return (s.*field).has_value();
  };
}

// A whole number from least to most into an int field.
Take IntegerInto(int Settings::*field, std::int64_t least, std::int64_t most, Sign sign) {
  return [=](const QString& value, Settings& s, std::string&) {
    const auto n = ParseInteger(value, sign);
    // Compared as 64-bit numbers before the cast. Cast first, 4294967297 would become 1 in a
    // 32-bit int and pass as a valid count.
    if (!n || *n < least || *n > most) return false;
    s.*field = static_cast<int>(*n);
    return true;
  };
}

Take DurationInto(Nanos Settings::*field) {
  return [=](const QString& value, Settings& s, std::string&) {
    const auto d = ParseDuration(value.toStdString());
    if (d) s.*field = *d;
    return d.has_value();
  };
}

Take OptionalDurationInto(std::optional<Nanos> Settings::*field, bool zero_allowed) {
  return [=](const QString& value, Settings& s, std::string&) {
    s.*field = ParseDuration(value.toStdString());
    // The value is stored before zero is judged. --every refuses zero because CheckTogether
    // divides by it; --duration allows it.
    return (s.*field).has_value() && (zero_allowed || (s.*field)->count() != 0);
  };
}

Take TriggerInto(Trigger Settings::*field) {
  return [=](const QString& value, Settings& s, std::string&) {
    const auto t = ParseTrigger(value);
    if (t) s.*field = *t;
    return t.has_value();
  };
}

// For plain switches, whose row has no value name. It cannot refuse, so such a row needs no wants
// text.
Take SwitchOn(bool Settings::*field) {
  return [=](const QString&, Settings& s, std::string&) {
    s.*field = true;
    return true;
  };
}

// One of two words: `yes` sets the field, `no` clears it.
Take WordInto(bool Settings::*field, const char* yes, const char* no) {
  return [=](const QString& value, Settings& s, std::string&) {
    // The match is exact, case included: Answer is refused where answer is taken.
    if (value != QLatin1String(yes) && value != QLatin1String(no)) return false;
    s.*field = value == QLatin1String(yes);
    return true;
  };
}

Take SitePortInto(std::uint16_t replay::SourceOptions::*field) {
  return [=](const QString& value, Settings& s, std::string&) {
    const auto p = ParsePort(value, false);
    // The field lies in the nested site settings, which main hands to the replay source. ParsePort
    // has already kept the value within 1 to 65535, so it fits 16 bits.
    if (p) s.site.*field = static_cast<std::uint16_t>(*p);
    return p.has_value();
  };
}

// The options in the order --help shows them and they are taken: --connects-at-once after
// --terminals, whose count "all" stands for.
const std::vector<OptionRow>& OptionTable() {
  // Built at the first call and kept, so the loops in ParseOptions walk the same rows in the same
  // order.
  static const std::vector<OptionRow> rows = {
      {"connect", "Connects to the console's server at HOST:PORT (default 127.0.0.1:30000).",
       "HOST:PORT", nullptr, Mode::Any, "HOST:PORT (127.0.0.1:30000)",
       EndpointInto(&Settings::connect, false)},
      {"listen",
       "Listens on [ADDRESS:]PORT for the console's client link (default 5000; 0 picks a free "
       "port and prints it).",
       "PORT", nullptr, Mode::Any, "a port (5000) or ADDRESS:PORT",
       EndpointInto(&Settings::listen, true)},
      {"terminals", "Opens N connections to the console's server, each its own terminal.", "N", "1",
       Mode::NotReplay, "1 to 100000", IntegerInto(&Settings::terminals, 1, 100000, Sign::Refused)},
      {"connects-at-once",
       "How many of the terminals' connects may be under way at once (default 256, which a "
       "console with a short listen queue can take); all: every terminal connects at once, as "
       "fast as the system lets it.",
       "N|all", "256", Mode::NotReplay, "1 to 100000 or all",
       [](const QString& value, Settings& s, std::string& why) {
         // A number goes through the same check as --terminals, with a Take made and called on the
         // spot.
         if (value != "all")
           return IntegerInto(&Settings::connects_at_once, 1, 100000, Sign::Refused)(value, s, why);
         // The --terminals row has been taken by now, given or not: --terminals 10000 makes this
         // 10000, and without it the default of 1 applies.
         s.connects_at_once = s.terminals;
         return true;
       }},
      {"number", "The first terminal's number; each further terminal counts up (default 100).", "N",
       "100", Mode::NotReplay, "-99 to 999",
       IntegerInto(&Settings::number, -99, 999, Sign::Allowed)},
      {"send",
       "A send, data or raw command that every connect link sends (once, --count times or "
       "--every interval).",
       "COMMAND", nullptr, Mode::NotReplay, nullptr,
       [](const QString& value, Settings& s, std::string& why) {
         // Parsed here so that a malformed command stops the program before any link is opened.
         auto parsed = ParseSendCommand(value.toStdString());
         if (auto* e = std::get_if<ParseError>(&parsed)) {
           // The command parser's own message says what is wrong with the command, and this row
           // has no wants text to fall back on.
           why = e->message;
           return false;
         }
         s.send = std::get<SendCommand>(parsed);
         return true;
       }},
      {"count", "How many times --send goes out from each terminal.", "N", nullptr, Mode::NotReplay,
       "a count of 1 or more",
       [](const QString& value, Settings& s, std::string&) {
         const auto c = ParseInteger(value);
         // No upper limit here, since it depends on --terminals and --every; CheckTogether applies
         // it.
         if (!c || *c < 1) return false;
         s.count = *c;
         return true;
       }},
      {"every", "The interval of --send; with many terminals the sends spread evenly over it.",
       "DURATION", nullptr, Mode::NotReplay, kDurationForm,
       OptionalDurationInto(&Settings::every, false)},
      {"linger", "How long to go on reading after the last --send (default 1s).", "DURATION", "1s",
       Mode::Any, kDurationForm, DurationInto(&Settings::linger)},
      {"script", "Runs the commands of FILE, then ends.", "FILE", nullptr, Mode::NotReplay, nullptr,
       [](const QString& value, Settings& s, std::string&) {
         // Only the path is kept. main reads the file and reports an unreadable one or a bad line.
         s.script = value.toStdString();
         return true;
       }},
      {"duration", "Ends the run after DURATION.", "DURATION", nullptr, Mode::NotReplay,
       kDurationForm, OptionalDurationInto(&Settings::duration, true)},
      {"doors",
       "answer: answers the door commands DO and DC with 60; silent (default): answers "
       "nothing.",
       "answer|silent", "silent", Mode::NotReplay, "answer or silent",
       WordInto(&Settings::answer_doors, "answer", "silent")},
      {"stop-reading-after",
       "Stops reading a link after a time (500ms, 2s) or a count of frames received (3).", "WHEN",
       nullptr, Mode::NotReplay, kTriggerForm, TriggerInto(&Settings::stop_reading)},
      {"reset-after", "Resets a link (RST) after a time or a count.", "WHEN", nullptr,
       Mode::NotReplay, kTriggerForm, TriggerInto(&Settings::reset)},
      {"close-after", "Closes a link after a time or a count.", "WHEN", nullptr, Mode::NotReplay,
       kTriggerForm, TriggerInto(&Settings::close)},
      {"json", "Prints JSON Lines instead of text.", nullptr, nullptr, Mode::Any, nullptr,
       [](const QString&, Settings& s, std::string&) {
         s.format = OutputFormat::Json;
         return true;
       }},
      {"quiet",
       "Prints no frame lines and no link openings: failures, lost links, the \"all up\" line "
       "and the summary.",
       nullptr, nullptr, Mode::NotReplay, nullptr, SwitchOn(&Settings::quiet)},
      {"link-timeout", "How long to wait for every link before sending anyway (default 10s).",
       "DURATION", "10s", Mode::Any, kDurationForm, DurationInto(&Settings::link_timeout)},
      {"replay",
       "Plays the terminals' side of a site's capture (pcap, pcapng) or the console's traffic "
       "log against the console, with its timing, and compares the console's answers with the "
       "captured ones.",
       "FILE", nullptr, Mode::Any, nullptr,
       [](const QString& value, Settings& s, std::string&) {
         // Having a value here is what makes main start a replay instead of a session.
         s.replay = value.toStdString();
         return true;
       }},
      {"site-server-port", "--replay: the captured console's server port (default 30000).", "N",
       "30000", Mode::Replay, "a port (1 to 65535)",
       SitePortInto(&replay::SourceOptions::site_server_port)},
      {"site-client-port",
       "--replay: the port the captured console's client link connected to (default 5000).", "N",
       "5000", Mode::Replay, "a port (1 to 65535)",
       SitePortInto(&replay::SourceOptions::site_client_port)},
      {"speed", "--replay: how fast to play (2: twice as fast; max: no waits, order kept).",
       "X|max", "1", Mode::Replay, "a factor above 0, at most 1000000 (0.5, 1, 2, 100), or max",
       [](const QString& value, Settings& s, std::string&) {
         const auto speed = ParseSpeed(value.toStdString());
         if (speed) s.speed = *speed;
         return speed.has_value();
       }},
      {"compare", "--replay: answers (default) compares the answers; none only plays.",
       "answers|none", "answers", Mode::Replay, "answers or none",
       WordInto(&Settings::compare, "answers", "none")},
  };
  return rows;
}

// What no single option can judge alone: how the options go together.
std::optional<QString> CheckTogether(const Settings& s, const QCommandLineParser& parser) {
  // Runs after the default links are filled in, so --terminals 5 alone passes, while --terminals 5
  // --listen 5000 has no connect side and is refused.
  if (s.terminals > 1 && !s.connect) return "--terminals needs --connect";
  if ((s.count || s.every) && !s.send) return "--count and --every need --send";
  // A count of 1 needs no interval, as there is no second send to time.
  if (s.count && *s.count > 1 && !s.every) return "--count above 1 needs --every";
  // The run counts its sends and times them from its start in signed 64-bit numbers.
  if (s.count && *s.count > std::numeric_limits<std::int64_t>::max() / s.terminals)
    return "--count " + parser.value("count") + " times --terminals " + parser.value("terminals") +
           " is more sends than can be counted";
  // Like the check above, this divides the limit instead of multiplying the values, because the
  // product could itself overflow. With 100000 terminals, a count above 92233720368547 is already
  // refused there. The division here is sound because --every cannot be zero.
  if (s.count && s.every && *s.count > kLongestDuration / *s.every)
    return "--count " + parser.value("count") + " times --every " + parser.value("every") +
           " is longer than 146 years";
  return std::nullopt;
}

}  // namespace

// The list starts with the program's name, as Qt expects. Nothing is printed and the program is
// not ended from here; each outcome goes back to the caller.
ParsedOptions ParseOptions(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Plays one or many door-controller terminals over TCP against the console (or checks a "
      "terminal or console against expectations). Every frame received is printed decoded.");
  const QCommandLineOption help({"h", "help"}, "Shows this help.");
  const QCommandLineOption version("version", "Shows the version.");
  parser.addOptions({help, version});
  for (const OptionRow& row : OptionTable()) {
    // A value name tells Qt that the option takes a value. The defaults are not handed to Qt: they
    // stay in the table and are taken further down.
    parser.addOption(row.value_name == nullptr
                         ? QCommandLineOption(row.name, row.help)
                         : QCommandLineOption(row.name, row.help, row.value_name));
  }

  // Comes before the look at --help, so an unknown option is an error even beside it.
  if (!parser.parse(arguments)) {
    // Qt's own text names every unknown option as typed, however long and whatever it holds.
    if (!parser.unknownOptionNames().isEmpty())
      return Error("unknown option " + QuotedValue(parser.unknownOptionNames().first()));
    // What remains is mostly an option left without its value, which Qt's message names.
    return Error(parser.errorText());
  }
  // Looked at before any value is judged, so --help --count 0 still shows the help. Given together
  // with --version, help wins.
  if (parser.isSet(help)) {
    ParsedOptions parsed;
    parsed.outcome = ParsedOptions::Outcome::Help;
    QString text = parser.helpText();
    const qsizetype usage_end = text.indexOf('\n');
    // Qt's first line holds the program's name as it was started; this puts a fixed one in its
    // place. The line break at usage_end is kept.
    text.replace(0, usage_end, "Usage: vorn-terminal [options]");
    parsed.text = text.toStdString() + kExamples;
    return parsed;
  }
  if (parser.isSet(version)) {
    ParsedOptions parsed;
    // The text stays empty: main holds the version string and prints it.
    parsed.outcome = ParsedOptions::Outcome::Version;
    return parsed;
  }
  if (!parser.positionalArguments().isEmpty())
    return Error("unexpected argument " + QuotedValue(parser.positionalArguments().first()));

  const bool replaying = parser.isSet("replay");
  // Both mode checks come before any value is taken, so --replay FILE --count 0 is told that
  // --count cannot go with --replay, not that 0 is a bad count.
  for (const OptionRow& row : OptionTable()) {
    if (row.mode == Mode::NotReplay && replaying && parser.isSet(row.name))
      return Error("--" + QString(row.name) + " cannot go with --replay");
  }
  for (const OptionRow& row : OptionTable()) {
    if (row.mode == Mode::Replay && !replaying && parser.isSet(row.name))
      return Error("--" + QString(row.name) + " needs --replay");
  }

  ParsedOptions parsed;
  Settings& s = parsed.settings;
  for (const OptionRow& row : OptionTable()) {
    // After the checks above, a row skipped here was not given. Its default is skipped too, so the
    // field keeps the value Settings starts with.
    if ((row.mode == Mode::NotReplay && replaying) || (row.mode == Mode::Replay && !replaying))
      continue;
    const bool given = parser.isSet(row.name);
    // Without a default the field is left as Settings has it; for an optional one that is how
    // later code sees that the option was not given.
    if (!given && row.default_value == nullptr) continue;
    // A value option given more than once: its last value counts.
    const QString value = !given                      ? QString(row.default_value)
                          : row.value_name == nullptr ? QString()
                                                      : parser.value(row.name);
    // Fresh for each row, since an empty why is what selects the wants wording below.
    std::string why;
    // The first refusal in table order is the one reported, whatever order was typed: with --every
    // 0 --count 0 the message is about --count.
    if (row.take(value, s, why)) continue;
    if (!why.empty()) return Error("--" + QString(row.name) + ": " + QString::fromStdString(why));
    return Error("--" + QString(row.name) + ": " + QuotedValue(value) + " is not " + row.wants);
  }
  // With neither link given, both are opened at their defaults, as a real site has them; a
  // replay opens both, each at its default unless given, since the file may hold both.
  if (replaying || (!s.connect && !s.listen)) {
    // Outside a replay, giving one side alone leaves the other unset, so --listen 5000 opens no
    // connect link.
    if (!s.connect) s.connect = Endpoint{"127.0.0.1", 30000};
    // The empty host stands for all local addresses; DottedAddress turns it into 0.0.0.0.
    if (!s.listen) s.listen = Endpoint{"", 5000};
  }
  // Has to follow the defaults above, because it asks whether there is a connect side.
  if (auto why = CheckTogether(s, parser)) return Error(*why);
  return parsed;
}
