#pragma once
// The command language of vorn-terminal: the lines typed on standard input and the lines of a
// script file. One line is one command; "#" starts a comment; texts with blanks, or texts that
// read like a keyword, go in double quotes, where \xHH, \" and \\ stand for a byte.
//
//   send CODE [NUMBER] [MODIFIERS]      a control frame ("send DO", "send lo 110")
//   data ADDR_CMD [DATA] [MODIFIERS]    a data frame: the texts joined, CRC text appended
//   raw HEX... [MODIFIERS]              bytes as they are ("raw 02 41 03", "raw 024103")
//     modifiers: bad-check (a wrong check character; a wrong CRC text for data), twice (two
//     copies in one write), split N[,N...] (one write per piece, cut at those offsets),
//     paced DURATION (one write per byte, DURATION apart), pause DURATION (between the writes
//     of split), on LINK
//   wait DURATION
//   expect CODE [NUMBER] [bad-check] [on LINK] [within DURATION]
//   expect data ADDR_CMD [DATA] [bad-check] [on LINK] [within DURATION]
//   expect bytes HEX... [on LINK] [within DURATION]
//   expect nothing [on LINK] [within DURATION]
//   reset | close | stop-reading | resume-reading [on LINK]
//   quit
//
// LINK is connect, listen (the first open link of that side), connect.N, listen.N or all.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "terminal/duration.h"

// The two ways a link comes about: this program connected to the console's server, or the
// console's client link connected to this program's listening port.
enum class Side { Connect, Listen };

// The name a link is shown by: "connect.0", "listen.2".
std::string LinkName(Side side, int index);

struct LinkSelector {
  enum class Scope { Default, Side, One, All };
  Scope scope = Scope::Default;
  Side side = Side::Connect;  // Scope::Side and Scope::One
  int index = 0;              // Scope::One

  friend bool operator==(const LinkSelector&, const LinkSelector&) = default;
};

enum class FrameKind { Control, Data, Raw };

struct FrameSpec {
  FrameKind kind = FrameKind::Control;
  std::string code;                   // Control: two characters
  std::optional<std::string> number;  // Control: three characters; none: the link's own
                                      // (in an expectation: any number)
  std::string payload;                // Data: address and command, then the data; Raw: bytes
  bool bad_check = false;

  friend bool operator==(const FrameSpec&, const FrameSpec&) = default;
};

// How the bytes of one send go out.
struct Delivery {
  bool twice = false;
  std::vector<std::size_t> split_at;  // offsets at which a new write starts
  bool byte_by_byte = false;
  Nanos pause{0};  // between one write and the next

  friend bool operator==(const Delivery&, const Delivery&) = default;
};

struct SendCommand {
  FrameSpec frame;
  Delivery delivery;
  LinkSelector on;
};

struct ExpectCommand {
  bool nothing = false;  // "expect nothing"
  FrameSpec frame;       // Raw: unknown bytes
  LinkSelector on;       // Default: any link
  Nanos within{std::chrono::seconds(1)};
};

struct Command {
  enum class Kind { Send, Wait, Expect, Reset, Close, StopReading, ResumeReading, Quit };
  Kind kind = Kind::Quit;
  SendCommand send;      // Kind::Send
  ExpectCommand expect;  // Kind::Expect
  Nanos wait{0};         // Kind::Wait
  LinkSelector on;       // Reset, Close, StopReading, ResumeReading
  std::string text;      // the line as written, for reports
};

struct Blank {};  // an empty line or a comment
struct ParseError {
  std::string message;
};

std::variant<Command, Blank, ParseError> ParseCommand(std::string_view line);

// A line holding only a sending command (send, data or raw), as --send takes it.
std::variant<SendCommand, ParseError> ParseSendCommand(std::string_view line);

// A terminal number as typed: an integer from -99 to 999 in the frame's form ("7" -> "007",
// "-5" -> "-05"), or any three characters as they are. nullopt for anything else.
std::optional<std::string> ParseTerminalNumber(std::string_view text);

// A whole script: its commands with their line numbers (counted from 1), or the first bad
// line. Blank lines and comments are left out.
struct ScriptLine {
  int line = 0;
  Command command;
};
struct ScriptError {
  int line = 0;
  std::string message;
};
std::variant<std::vector<ScriptLine>, ScriptError> ParseScript(std::string_view text);
// One line of a script, numbered: its command appended to lines (nothing for a blank line or a
// comment), or why it is refused.
std::optional<ScriptError> AddScriptLine(std::vector<ScriptLine>& lines, int number,
                                         std::string_view text);
