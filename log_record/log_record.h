#pragma once
// The traffic log's lines, described once for the console that writes them (traffic_log/) and
// for vorn-terminal's replay that reads them (replay/): a new event, status or field is added
// here, and both sides follow (every switch over these enums is exhaustive).
//
// A line is blank-separated fields, ending in a line feed:
//
//   TIME LINK ADDRESS:PORT EVENT [FIELD=VALUE]...
//
// TIME is UTC to the microsecond (YYYY-MM-DDThh:mm:ss.uuuuuuZ); LINK is `client` or `server`;
// ADDRESS:PORT the terminal's, `-` for a part not known, the address escaped Bare; the fields
// follow in kFields' order, each at most once, where PresenceOf says. What each one means is
// told in traffic_log/traffic_log.h.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace log_record {

inline constexpr std::size_t kTimeLength = 27;  // YYYY-MM-DDThh:mm:ss.uuuuuuZ

enum class Link : std::uint8_t { Client, Server };
enum class Event : std::uint8_t { Connect, Disconnect, Error, Recv, Sent };
// A send's outcome: every byte left, some (a paced frame cut part way), none, or none because
// a fault rule dropped the frame before it was queued.
enum class Status : std::uint8_t { Ok, Cut, Failed, Dropped };
enum class Field : std::uint8_t { Status, N, Unsent, First, Last, Hex, Frames, Fault, Text, Why };
// The fields in the order a line has them.
inline constexpr Field kFields[] = {Field::Status, Field::N,   Field::Unsent, Field::First,
                                    Field::Last,   Field::Hex, Field::Frames, Field::Fault,
                                    Field::Text,   Field::Why};
inline constexpr Link kLinks[] = {Link::Client, Link::Server};
inline constexpr Event kEvents[] = {Event::Connect, Event::Disconnect, Event::Error, Event::Recv,
                                    Event::Sent};
inline constexpr Status kStatuses[] = {Status::Ok, Status::Cut, Status::Failed, Status::Dropped};

std::string_view NameOf(Link link);
std::string_view NameOf(Event event);
std::string_view NameOf(Status status);
std::string_view NameOf(Field field);

// How a field's value is written:
//   Word    a name (the status)
//   Count   a whole number in decimal
//   Time    a time as TIME is
//   Hex     every byte as two uppercase hex digits, no separator
//   Quoted  between double quotes, escaped Quoted (see below)
enum class Value : std::uint8_t { Word, Count, Time, Hex, Quoted };
Value ValueOf(Field field);

// Where a field is written: never on that line, always, or when the record has it (first= and
// last= on paced frames; fault= when a fault rule changed or dropped the frame). status is
// what the line's status= says (only sent lines have one; it is ignored for the others).
enum class Presence : std::uint8_t { Never, Always, Optional };
Presence PresenceOf(Field field, Event event, Status status);
// Whether a reader refuses a line that lacks the field where it is Always: frames= and text=
// only describe the bytes, and the logs of earlier versions may not have them.
bool Required(Field field);

// The escapes of a value between quotes (the writer's choice of when to use each is in
// traffic_log/log_escape.h): one letter after a backslash for these bytes, \xHH (two hex
// digits) for any byte, \uXXXX for a character (its UTF-8 bytes). Bare values (an address)
// have only \xHH; their other bytes are ! to ~ but " and \.
struct LetterEscape {
  char byte;
  char letter;
};
inline constexpr LetterEscape kLetterEscapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'\t', 't'}, {'\n', 'n'}, {'\r', 'r'}};

// The reading side. Each returns nullopt on text the writer never writes.
// Microseconds since the epoch of a TIME.
std::optional<std::int64_t> ParseTime(std::string_view text);
// The bytes of a Hex value (upper or lower case digits).
std::optional<std::string> ParseHex(std::string_view hex);
// The bytes of a Bare value.
std::optional<std::string> ParseBare(std::string_view text);
// The length of the quoted value text starts with, both quotes included.
std::optional<std::size_t> QuotedLength(std::string_view text);
// The bytes of a quoted value's inside (between its quotes).
std::optional<std::string> Unescape(std::string_view inside);

// One line's fields as values. A field the line does not carry is empty (nullopt).
struct Line {
  std::int64_t time_us = 0;
  Link link = Link::Server;
  std::string address;  // empty: not known
  int port = -1;        // negative: not known
  Event event = Event::Connect;
  std::optional<Status> status;
  std::optional<std::uint64_t> n;
  std::optional<std::uint64_t> unsent;
  std::optional<std::int64_t> first_us;
  std::optional<std::int64_t> last_us;
  std::optional<std::string> bytes;  // hex=
  std::optional<std::string> frames;
  std::optional<std::string> fault;
  std::optional<std::string> text;
  std::optional<std::string> why;
};

// Why a line is not one of the log's, and where in it: `at` is the offset of the part that
// failed, `length` its length, so a message can quote that part.
struct LineError {
  std::string reason;  // "an unknown status"
  std::size_t at = 0;
  std::size_t length = 0;
};

// Reads a line without its line feed (a carriage return before it is the caller's to take
// off). Checks every rule above: each field in order, once, where it applies (and there when
// Required), its value as written, hex= of n= bytes, unsent= up to n=.
bool ParseLine(std::string_view text, Line* line, LineError* error);

// Whether a link's error code says the other end reset it, as the system the console ran on
// gives it, whichever system reads it: Linux's ECONNRESET (104) and EPIPE (32), Winsock's
// WSAECONNRESET (10054). The log's error lines and the capture's resets take the terminal's
// side for these, the console's for any other.
bool ResetByPeer(int code);

}  // namespace log_record
