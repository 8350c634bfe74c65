/*
 * Turns one log line into a Line, or into a LineError saying why and where it was refused.
 * ParseLine walks the text from left to right through time, link, address:port and event, then the
 * key=value fields in the order of kFields. The NameOf overloads supply the spellings it matches,
 * ValueOf says how a field's value is read, and PresenceOf and Required say which fields the event
 * and status allow or demand. The small parsers return no value on bad input, and ParseLine turns
 * that into a reason with a position.
 */
#include "log_record/log_record.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "notation/hex_digits.h"
#include "notation/whole_number.h"

namespace log_record {

namespace {

bool Digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Digits only, at most 18 of them (fits).
std::uint64_t Number(std::string_view digits) {
  // The 0 would hide a failed parse, so callers check with Digits and bound the length before they
  // come here.
  return ParseWholeNumber<std::uint64_t>(digits, Sign::Refused).value_or(0);
}

// No digits at all read as 0, which QuotedLength relies on for its letter escapes. The length is
// the caller's to bound: past eight digits the high bits would be lost.
std::optional<unsigned> HexValue(std::string_view digits) {
  unsigned value = 0;
  for (const char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

void PutUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Reads name as one of the names of values, into *out.
template <typename E, std::size_t N>
bool Named(std::string_view name, const E (&values)[N], E* out) {
  // Matching goes through NameOf, so a name has one spelling for both directions. When nothing
  // matches, *out keeps its old value.
  for (const E value : values) {
    if (NameOf(value) == name) {
      *out = value;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view NameOf(Link link) {
  switch (link) {
    case Link::Client:
      return "client";
    case Link::Server:
      return "server";
  }
  return "";
}

std::string_view NameOf(Event event) {
  switch (event) {
    case Event::Connect:
      return "connect";
    case Event::Disconnect:
      return "disconnect";
    case Event::Error:
      return "error";
    case Event::Recv:
      return "recv";
    case Event::Sent:
      return "sent";
  }
  return "";
}

std::string_view NameOf(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::Cut:
      return "cut";
    case Status::Failed:
      return "failed";
    case Status::Dropped:
      return "dropped";
  }
  return "";
}

std::string_view NameOf(Field field) {
  switch (field) {
    case Field::Status:
      return "status";
    case Field::N:
      return "n";
    case Field::Unsent:
      return "unsent";
    case Field::First:
      return "first";
    case Field::Last:
      return "last";
    case Field::Hex:
      return "hex";
    case Field::Frames:
      return "frames";
    case Field::Fault:
      return "fault";
    case Field::Text:
      return "text";
    case Field::Why:
      return "why";
  }
  return "";
}

// Decides where ParseLine ends a value: a Quoted one runs to its closing quote and may hold
// blanks, the other kinds stop at the next blank.
Value ValueOf(Field field) {
  switch (field) {
    case Field::Status:
      return Value::Word;
    case Field::N:
    case Field::Unsent:
      return Value::Count;
    case Field::First:
    case Field::Last:
      return Value::Time;
    case Field::Hex:
      return Value::Hex;
    case Field::Frames:
    case Field::Fault:
    case Field::Text:
    case Field::Why:
      return Value::Quoted;
  }
  return Value::Word;
}

// Frames and Text may be missing even where PresenceOf says Always; ParseLine demands a field only
// when both functions agree.
bool Required(Field field) {
  return field != Field::Frames && field != Field::Text;
}

// Which fields a line may or must carry. A sent line with status=cut, for instance, has status, n,
// unsent, hex and why, may have first, last and fault, and is refused if it has frames or text.
Presence PresenceOf(Field field, Event event, Status status) {
  const bool bytes = event == Event::Recv || event == Event::Sent;
  const bool sent = event == Event::Sent;
  const bool some_left = status == Status::Ok || status == Status::Cut;
  const auto when = [](bool always) { return always ? Presence::Always : Presence::Never; };
  switch (field) {
    case Field::Status:
      return when(sent);
    case Field::N:
    case Field::Hex:
      return when(bytes);
    case Field::Unsent:
      return when(sent && status != Status::Ok);
    case Field::First:
    case Field::Last:
      return sent && some_left ? Presence::Optional : Presence::Never;
    case Field::Frames:
    case Field::Text:
      return when(event == Event::Recv);
    case Field::Fault:
      return sent ? Presence::Optional : Presence::Never;
    case Field::Why:
      // A dropped send has unsent= but no why=; only cut and failed sends give a reason.
      return when(event == Event::Error ||
                  (sent && (status == Status::Cut || status == Status::Failed)));
  }
  return Presence::Never;
}

// Gives microseconds since 1970-01-01 UTC. The length is compared first, so a shorter text is
// refused before any fixed index is read.
std::optional<std::int64_t> ParseTime(std::string_view text) {
  if (text.size() != kTimeLength || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || text[19] != '.' || text[26] != 'Z')
    return std::nullopt;
  // Digits must pass before Number runs, which would otherwise turn an unreadable part into 0.
  if (!Digits(text.substr(0, 4)) || !Digits(text.substr(5, 2)) || !Digits(text.substr(8, 2)) ||
      !Digits(text.substr(11, 2)) || !Digits(text.substr(14, 2)) || !Digits(text.substr(17, 2)) ||
      !Digits(text.substr(20, 6)))
    return std::nullopt;
  using namespace std::chrono;
  const auto number = [text](std::size_t at, std::size_t length) {
    return static_cast<int>(Number(text.substr(at, length)));
  };
  const year_month_day day{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                           std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  const int hour = number(11, 2);
  const int minute = number(14, 2);
  const int second = number(17, 2);
  // day.ok() refuses dates such as 30 February. Second 60 is let through for leap seconds and
  // counts as the first second of the next minute.
  if (!day.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // 1970-01-02T00:00:01.000005Z gives 86401 seconds and 5 microseconds, so 86401000005.
  const auto since = sys_days{day}.time_since_epoch() + hours{hour} + minutes{minute} +
                     seconds{second} + microseconds{number(20, 6)};
  return duration_cast<microseconds>(since).count();
}

// Two digits make one byte, high half first: "4F4B" gives "OK". Empty text gives an empty string,
// not a refusal.
std::optional<std::string> ParseHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigitValue(hex[2 * i]);
    const int low = HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// Reads an unquoted word of visible ASCII, where anything else, a blank or a quote included, has
// to be written as \xHH. Empty text gives an empty string, which ParseLine refuses as an address.
std::optional<std::string> ParseBare(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      // An escape takes four characters: the backslash, the x and two digits.
      if (text.size() - i < 4 || text[i + 1] != 'x') return std::nullopt;
      const auto value = HexValue(text.substr(i + 2, 2));
      if (!value) return std::nullopt;
      bytes.push_back(static_cast<char>(*value));
      // Skips three of the four characters; the loop's own step skips the last.
      i += 3;
    } else if (c < '!' || c > '~' || c == '"') {
      return std::nullopt;
    } else {
      bytes.push_back(c);
    }
  }
  return bytes;
}

// Finds where a quoted value ends without decoding it; the length counts both quotes, and whatever
// follows is ignored. Escapes are stepped over whole, so an escaped character is not taken for the
// closing quote. "a\x22b" has length 8.
std::optional<std::size_t> QuotedLength(std::string_view text) {
  if (text.empty() || text[0] != '"') return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return i + 1;
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    if (c != '\\') continue;
    if (++i >= text.size()) return std::nullopt;
    const char e = text[i];
    std::size_t digits = 0;
    if (e == 'x') {
      digits = 2;
    } else if (e == 'u') {
      digits = 4;
    } else {
      bool known = false;
      for (const LetterEscape& escape : kLetterEscapes) known = known || escape.letter == e;
      if (!known) return std::nullopt;
    }
    if (i + digits >= text.size() || !HexValue(text.substr(i + 1, digits))) return std::nullopt;
    i += digits;
  }
  return std::nullopt;
}

// Decodes the text between the quotes and gives up at the first bad character, so no partial
// result gets out. Decoded text is never longer than its source, so the reserve is enough.
std::optional<std::string> Unescape(std::string_view inside) {
  std::string bytes;
  bytes.reserve(inside.size());
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const char c = inside[i];
    if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    if (c != '\\') {
      bytes.push_back(c);
      continue;
    }
    if (++i >= inside.size()) return std::nullopt;
    const char e = inside[i];
    if (e == 'x' || e == 'u') {
      const std::size_t digits = e == 'x' ? 2 : 4;
      if (inside.size() - (i + 1) < digits) return std::nullopt;
      const auto value = HexValue(inside.substr(i + 1, digits));
      if (!value) return std::nullopt;
      if (e == 'x') {
        bytes.push_back(static_cast<char>(*value));
      } else {
        PutUtf8(bytes, *value);
      }
      i += digits;
      continue;
    }
    bool known = false;
    for (const LetterEscape& escape : kLetterEscapes) {
      if (escape.letter == e) {
        bytes.push_back(escape.byte);
        known = true;
      }
    }
    if (!known) return std::nullopt;
  }
  return bytes;
}

// Fills *line and returns true, or fills *error and returns false. A refused line can leave *line
// partly overwritten, so its contents count only after true.
bool ParseLine(std::string_view text, Line* line, LineError* error) {
  std::size_t at = 0;  // where in text the part being read begins
  // Errors point at the current value of at, so at must stand on the offending part before fail is
  // called. The length is cut to the text that remains, which lets callers pass text.size() for
  // "to the end".
  const auto fail = [&](std::string reason, std::size_t length) {
    *error = {std::move(reason), at, std::min(length, text.size() - std::min(at, text.size()))};
    return false;
  };
  // The next blank-separated word from at, without moving past it.
  const auto word = [&] {
    const std::size_t blank = text.find(' ', at);
    return text.substr(at, (blank == std::string_view::npos ? text.size() : blank) - at);
  };

  const auto time = ParseTime(text.substr(0, kTimeLength));
  if (!time) return fail("no time", kTimeLength);
  line->time_us = *time;
  at = kTimeLength;
  if (text.size() <= at || text[at] != ' ') return fail("no link", 1);
  ++at;
  if (!Named(word(), kLinks, &line->link)) return fail("no link", word().size());
  at += word().size();
  if (text.size() <= at) return fail("no address:port", 0);
  ++at;
  const std::string_view endpoint = word();
  // The last colon splits the two, so an address may hold colons itself: "::1:5000" is ::1 and
  // port 5000.
  const std::size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) return fail("no address:port", endpoint.size());
  const std::string_view address = endpoint.substr(0, colon);
  const std::string_view port = endpoint.substr(colon + 1);
  // "-" means no address and is stored as an empty string; an address left empty in the text is
  // refused instead.
  if (address == "-") {
    line->address.clear();
  } else if (auto bytes = ParseBare(address); bytes && !bytes->empty()) {
    line->address = std::move(*bytes);
  } else {
    return fail("a bad address", address.size());
  }
  at += colon + 1;
  if (port == "-") {
    line->port = -1;
  } else if (Digits(port) && port.size() <= 5 && Number(port) <= 65535) {
    // Leading zeros are fine within five digits: 00080 is port 80, while 000080 and 65536 are
    // refused.
    line->port = static_cast<int>(Number(port));
  } else {
    return fail("a bad port", port.size());
  }
  at += port.size();
  if (text.size() <= at) return fail("no event", 0);
  ++at;
  if (!Named(word(), kEvents, &line->event)) return fail("an unknown event", word().size());
  at += word().size();
  const std::size_t fields_at = at;

  // A caller may reuse one Line for many lines, so fields of the previous one must not linger.
  line->status.reset();
  line->n.reset();
  line->unsent.reset();
  line->first_us.reset();
  line->last_us.reset();
  line->bytes.reset();
  line->frames.reset();
  line->fault.reset();
  line->text.reset();
  line->why.reset();
  std::size_t next_field = 0;  // in kFields
  std::optional<std::size_t> hex_at;
  std::string_view hex;
  while (at < text.size()) {
    if (text[at] != ' ') return fail("a field not apart", 1);
    ++at;
    const std::size_t equals = text.find('=', at);
    if (equals == std::string_view::npos) return fail("a field without =", word().size());
    const std::string_view key = text.substr(at, equals - at);
    // The search starts after the last field read and never goes back, so a repeated, misplaced or
    // unknown key ends in the same refusal.
    std::size_t index = next_field;
    while (index < std::size(kFields) && NameOf(kFields[index]) != key) ++index;
    if (index == std::size(kFields)) return fail("a field out of place", key.size());
    const Field field = kFields[index];
    next_field = index + 1;
    // Whether the field applies is known once status= is read (it comes first).
    if (PresenceOf(field, line->event, line->status.value_or(Status::Ok)) == Presence::Never)
      return fail("a field the line does not carry", key.size());
    at = equals + 1;
    if (ValueOf(field) == Value::Quoted) {
      const auto length = QuotedLength(text.substr(at));
      if (!length) return fail("a bad quoted field", text.size() - at);
      // The length includes both quotes; one character in and two fewer leaves the inside.
      auto value = Unescape(text.substr(at + 1, *length - 2));
      if (!value) return fail("a bad quoted field", *length);
      switch (field) {
        case Field::Frames:
          line->frames = std::move(value);
          break;
        case Field::Fault:
          line->fault = std::move(value);
          break;
        case Field::Text:
          line->text = std::move(value);
          break;
        // Why is the one Quoted field left; a new Quoted field needs its own case or it would land
        // here.
        default:
          line->why = std::move(value);
          break;
      }
      at += *length;
      // at now stands just past the closing quote, and the next round insists on a blank there.
      continue;
    }
    const std::string_view value = word();
    switch (ValueOf(field)) {
      case Value::Word: {
        Status status = Status::Ok;
        if (!Named(value, kStatuses, &status)) return fail("an unknown status", value.size());
        line->status = status;
        break;
      }
      case Value::Count:
        // Fifteen digits stay far below the 64-bit limit, so doubling n= later can't overflow.
        if (!Digits(value) || value.size() > 15) return fail("a bad count", value.size());
        (field == Field::N ? line->n : line->unsent) = Number(value);
        break;
      case Value::Time: {
        const auto t = ParseTime(value);
        if (!t) return fail("a bad time", value.size());
        (field == Field::First ? line->first_us : line->last_us) = *t;
        break;
      }
      case Value::Hex:
        // Only noted here; decoding waits until n= is known to be present.
        hex = value;
        hex_at = at;
        break;
      case Value::Quoted:
        break;
    }
    at += value.size();
  }

  // Every field the line must carry, and the counts agreeing with the bytes.
  const Status status = line->status.value_or(Status::Ok);
  // A missing field has no place of its own, so the error marks the whole field part.
  at = fields_at;
  for (const Field field : kFields) {
    if (PresenceOf(field, line->event, status) != Presence::Always || !Required(field)) continue;
    const bool has = [&] {
      switch (field) {
        case Field::Status:
          return line->status.has_value();
        case Field::N:
          return line->n.has_value();
        case Field::Unsent:
          return line->unsent.has_value();
        case Field::First:
          return line->first_us.has_value();
        case Field::Last:
          return line->last_us.has_value();
        case Field::Hex:
          // line->bytes is still empty at this point, so the position noted while reading stands
          // for the field.
          return hex_at.has_value();
        case Field::Frames:
          return line->frames.has_value();
        case Field::Fault:
          return line->fault.has_value();
        case Field::Text:
          return line->text.has_value();
        case Field::Why:
          return line->why.has_value();
      }
      return false;
    }();
    if (!has) return fail("no " + std::string(NameOf(field)) + "=", text.size());
  }
  // PresenceOf treats the two as optional one by one; that they come as a pair is enforced here.
  if (line->first_us.has_value() != line->last_us.has_value())
    return fail("first= without last=", text.size());
  if (hex_at) {
    at = *hex_at;
    // n= has a value here because PresenceOf allows hex= and n= for the same events and the loop
    // above demanded both. With n=2, hex= must have four digits.
    if (hex.size() != *line->n * 2) return fail("hex= not n= bytes long", hex.size());
    line->bytes = ParseHex(hex);
    if (!line->bytes) {
      for (std::size_t i = 0; i < hex.size(); ++i) {
        if (HexDigitValue(hex[i]) < 0) {
          // Steps back to the start of the pair: a bad digit at index 5 marks the byte at 4 and 5.
          at = *hex_at + i - i % 2;
          return fail("a bad hex byte", 2);
        }
      }
    }
  }
  at = fields_at;
  // unsent= is allowed only on sent lines, where n= was demanded above, so n= can be read. Equal
  // counts are accepted: nothing was sent.
  if (line->unsent && *line->unsent > *line->n) return fail("unsent= more than n=", text.size());
  return true;
}

// The codes are plain numbers instead of the platform's error macros, so the answer is the same
// wherever this is built.
bool ResetByPeer(int code) {
  return code == 104 || code == 32 || code == 10054;
}

}  // namespace log_record
