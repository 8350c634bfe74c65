#include "terminal/options.h"

#include <QCommandLineParser>
#include <limits>

#include "frames/quoted.h"
#include "notation/whole_number.h"

namespace {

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

std::optional<std::int64_t> ParseInteger(const QString& text, Sign sign = Sign::Refused) {
  return ParseWholeNumber(text.toStdString(), sign);
}

std::optional<int> ParsePort(const QString& text, bool zero_allowed) {
  const auto port = ParseInteger(text);
  if (!port || *port < (zero_allowed ? 0 : 1) || *port > 65535) return std::nullopt;
  return static_cast<int>(*port);
}

std::optional<Endpoint> ParseEndpoint(const QString& text, bool listening) {
  const qsizetype colon = text.lastIndexOf(':');
  Endpoint e;
  const auto port = ParsePort(colon < 0 ? text : text.mid(colon + 1), listening);
  if (!port) return std::nullopt;
  e.port = *port;
  e.host = colon < 0 ? (listening ? "" : "127.0.0.1") : text.left(colon).toStdString();
  if (colon >= 0 && e.host.empty() && !listening) return std::nullopt;
  return e;
}

std::optional<Trigger> ParseTrigger(const QString& text) {
  Trigger t;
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

ParsedOptions Error(const QString& message) {
  ParsedOptions parsed;
  parsed.outcome = ParsedOptions::Outcome::Error;
  parsed.text = message.toStdString();
  return parsed;
}

}  // namespace

ParsedOptions ParseOptions(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Plays one or many door-controller terminals over TCP against the console (or checks a "
      "terminal or console against expectations). Every frame received is printed decoded.");
  const QCommandLineOption help({"h", "help"}, "Shows this help.");
  const QCommandLineOption version("version", "Shows the version.");
  const QCommandLineOption connect(
      "connect", "Connects to the console's server at HOST:PORT (default 127.0.0.1:30000).",
      "HOST:PORT");
  const QCommandLineOption listen(
      "listen",
      "Listens on [ADDRESS:]PORT for the console's client link (default 5000; 0 picks "
      "a free port and prints it).",
      "PORT");
  const QCommandLineOption terminals(
      "terminals", "Opens N connections to the console's server, each its own terminal.", "N", "1");
  const QCommandLineOption connects_at_once(
      "connects-at-once",
      "How many of the terminals' connects may be under way at once (default 256, which a "
      "console with a short listen queue can take); all: every terminal connects at once, as "
      "fast as the system lets it.",
      "N|all", "256");
  const QCommandLineOption number(
      "number", "The first terminal's number; each further terminal counts up (default 100).", "N",
      "100");
  const QCommandLineOption send(
      "send",
      "A send, data or raw command that every connect link sends (once, --count times or "
      "--every interval).",
      "COMMAND");
  const QCommandLineOption count("count", "How many times --send goes out from each terminal.",
                                 "N");
  const QCommandLineOption every(
      "every", "The interval of --send; with many terminals the sends spread evenly over it.",
      "DURATION");
  const QCommandLineOption linger(
      "linger", "How long to go on reading after the last --send (default 1s).", "DURATION", "1s");
  const QCommandLineOption script("script", "Runs the commands of FILE, then ends.", "FILE");
  const QCommandLineOption duration("duration", "Ends the run after DURATION.", "DURATION");
  const QCommandLineOption doors(
      "doors",
      "answer: answers the door commands DO and DC with 60; silent (default): answers "
      "nothing.",
      "answer|silent", "silent");
  const QCommandLineOption stop_reading(
      "stop-reading-after",
      "Stops reading a link after a time (500ms, 2s) or a count of frames received (3).", "WHEN");
  const QCommandLineOption reset("reset-after", "Resets a link (RST) after a time or a count.",
                                 "WHEN");
  const QCommandLineOption close("close-after", "Closes a link after a time or a count.", "WHEN");
  const QCommandLineOption json("json", "Prints JSON Lines instead of text.");
  const QCommandLineOption quiet(
      "quiet",
      "Prints no frame lines and no link openings: failures, lost links, the \"all up\" "
      "line and the summary.");
  const QCommandLineOption link_timeout(
      "link-timeout", "How long to wait for every link before sending anyway (default 10s).",
      "DURATION", "10s");
  const QCommandLineOption replay(
      "replay",
      "Plays the terminals' side of a site's capture (pcap, pcapng) or the console's traffic "
      "log against the console, with its timing, and compares the console's answers with the "
      "captured ones.",
      "FILE");
  const QCommandLineOption site_server_port(
      "site-server-port", "--replay: the captured console's server port (default 30000).", "N",
      "30000");
  const QCommandLineOption site_client_port(
      "site-client-port",
      "--replay: the port the captured console's client link connected to (default 5000).", "N",
      "5000");
  const QCommandLineOption speed(
      "speed", "--replay: how fast to play (2: twice as fast; max: no waits, order kept).", "X|max",
      "1");
  const QCommandLineOption compare(
      "compare", "--replay: answers (default) compares the answers; none only plays.",
      "answers|none", "answers");
  parser.addOptions({help,
                     version,
                     connect,
                     listen,
                     terminals,
                     connects_at_once,
                     number,
                     send,
                     count,
                     every,
                     linger,
                     script,
                     duration,
                     doors,
                     stop_reading,
                     reset,
                     close,
                     json,
                     quiet,
                     link_timeout,
                     replay,
                     site_server_port,
                     site_client_port,
                     speed,
                     compare});

  if (!parser.parse(arguments)) {
    // Qt's own text names every unknown option as typed, however long and whatever it holds.
    if (!parser.unknownOptionNames().isEmpty())
      return Error("unknown option " + QuotedValue(parser.unknownOptionNames().first()));
    return Error(parser.errorText());
  }
  if (parser.isSet(help)) {
    ParsedOptions parsed;
    parsed.outcome = ParsedOptions::Outcome::Help;
    QString text = parser.helpText();
    const qsizetype usage_end = text.indexOf('\n');
    text.replace(0, usage_end, "Usage: vorn-terminal [options]");
    parsed.text = text.toStdString() + kExamples;
    return parsed;
  }
  if (parser.isSet(version)) {
    ParsedOptions parsed;
    parsed.outcome = ParsedOptions::Outcome::Version;
    return parsed;
  }
  if (!parser.positionalArguments().isEmpty())
    return Error("unexpected argument " + QuotedValue(parser.positionalArguments().first()));

  ParsedOptions parsed;
  Settings& s = parsed.settings;
  auto bad = [](const QCommandLineOption& option, const QString& value, const QString& want) {
    return Error("--" + option.names().last() + ": " + QuotedValue(value) + " is not " + want);
  };
  if (parser.isSet(connect)) {
    const auto e = ParseEndpoint(parser.value(connect), false);
    if (!e) return bad(connect, parser.value(connect), "HOST:PORT (127.0.0.1:30000)");
    s.connect = e;
  }
  if (parser.isSet(listen)) {
    const auto e = ParseEndpoint(parser.value(listen), true);
    if (!e) return bad(listen, parser.value(listen), "a port (5000) or ADDRESS:PORT");
    s.listen = e;
  }
  if (parser.isSet(replay)) {
    s.replay = parser.value(replay).toStdString();
    // The file decides what is played: the other modes' sending and faults have no place.
    for (const QCommandLineOption* other :
         {&terminals, &connects_at_once, &number, &send, &count, &every, &script, &duration, &doors,
          &stop_reading, &reset, &close, &quiet}) {
      if (parser.isSet(*other))
        return Error("--" + other->names().last() + " cannot go with --replay");
    }
    if (!s.connect) s.connect = Endpoint{"127.0.0.1", 30000};
    if (!s.listen) s.listen = Endpoint{"", 5000};
    for (const auto& [option, port] : {std::pair{&site_server_port, &s.site.site_server_port},
                                       std::pair{&site_client_port, &s.site.site_client_port}}) {
      const auto p = ParsePort(parser.value(*option), false);
      if (!p) return bad(*option, parser.value(*option), "a port (1 to 65535)");
      *port = static_cast<std::uint16_t>(*p);
    }
    const auto parsed_speed = ParseSpeed(parser.value(speed).toStdString());
    if (!parsed_speed)
      return bad(speed, parser.value(speed), "a factor above 0 (0.5, 1, 2, 100) or max");
    s.speed = *parsed_speed;
    if (parser.value(compare) == "none") {
      s.compare = false;
    } else if (parser.value(compare) != "answers") {
      return bad(compare, parser.value(compare), "answers or none");
    }
  } else {
    for (const QCommandLineOption* only :
         {&site_server_port, &site_client_port, &speed, &compare}) {
      if (parser.isSet(*only)) return Error("--" + only->names().last() + " needs --replay");
    }
  }
  if (!s.connect && !s.listen) {
    s.connect = Endpoint{"127.0.0.1", 30000};
    s.listen = Endpoint{"", 5000};
  }
  const auto n = ParseInteger(parser.value(terminals));
  if (!n || *n < 1 || *n > 100000) return bad(terminals, parser.value(terminals), "1 to 100000");
  s.terminals = static_cast<int>(*n);
  if (s.terminals > 1 && !s.connect) return Error("--terminals needs --connect");
  if (parser.value(connects_at_once) == "all") {
    s.connects_at_once = s.terminals;
  } else {
    const auto at_once = ParseInteger(parser.value(connects_at_once));
    if (!at_once || *at_once < 1 || *at_once > 100000)
      return bad(connects_at_once, parser.value(connects_at_once), "1 to 100000 or all");
    s.connects_at_once = static_cast<int>(*at_once);
  }
  const auto first = ParseInteger(parser.value(number), Sign::Allowed);
  if (!first || *first < -99 || *first > 999)
    return bad(number, parser.value(number), "-99 to 999");
  s.number = static_cast<int>(*first);
  if (parser.isSet(send)) {
    auto parsed_send = ParseSendCommand(parser.value(send).toStdString());
    if (auto* e = std::get_if<ParseError>(&parsed_send))
      return Error("--send: " + QString::fromStdString(e->message));
    s.send = std::get<SendCommand>(parsed_send);
  }
  if (parser.isSet(count)) {
    const auto c = ParseInteger(parser.value(count));
    if (!c || *c < 1) return bad(count, parser.value(count), "a count of 1 or more");
    s.count = *c;
  }
  auto duration_of = [&](const QCommandLineOption& option) -> std::optional<Nanos> {
    return ParseDuration(parser.value(option).toStdString());
  };
  const QString duration_form = "a duration (100ms, 1s, 2m)";
  if (parser.isSet(every)) {
    s.every = duration_of(every);
    if (!s.every || s.every->count() == 0) return bad(every, parser.value(every), duration_form);
  }
  if ((s.count || s.every) && !s.send) return Error("--count and --every need --send");
  if (s.count && *s.count > 1 && !s.every) return Error("--count above 1 needs --every");
  // The run counts its sends and times them from its start in signed 64-bit numbers.
  if (s.count && *s.count > std::numeric_limits<std::int64_t>::max() / s.terminals)
    return Error("--count " + parser.value(count) + " times --terminals " +
                 parser.value(terminals) + " is more sends than can be counted");
  if (s.count && s.every && *s.count > kLongestDuration / *s.every)
    return Error("--count " + parser.value(count) + " times --every " + parser.value(every) +
                 " is longer than 146 years");
  if (const auto l = duration_of(linger)) {
    s.linger = *l;
  } else {
    return bad(linger, parser.value(linger), duration_form);
  }
  if (parser.isSet(script)) s.script = parser.value(script).toStdString();
  if (parser.isSet(duration)) {
    s.duration = duration_of(duration);
    if (!s.duration) return bad(duration, parser.value(duration), duration_form);
  }
  if (parser.value(doors) == "answer") {
    s.answer_doors = true;
  } else if (parser.value(doors) != "silent") {
    return bad(doors, parser.value(doors), "answer or silent");
  }
  const std::pair<const QCommandLineOption*, Trigger*> triggers[] = {
      {&stop_reading, &s.stop_reading}, {&reset, &s.reset}, {&close, &s.close}};
  for (const auto& [option, trigger] : triggers) {
    if (!parser.isSet(*option)) continue;
    const auto t = ParseTrigger(parser.value(*option));
    if (!t)
      return bad(*option, parser.value(*option), "a time (500ms, 2s) or a count of frames (3)");
    *trigger = *t;
  }
  if (parser.isSet(json)) s.format = OutputFormat::Json;
  s.quiet = parser.isSet(quiet);
  if (const auto t = duration_of(link_timeout)) {
    s.link_timeout = *t;
  } else {
    return bad(link_timeout, parser.value(link_timeout), duration_form);
  }
  return parsed;
}
