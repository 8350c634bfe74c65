/*
 * Parses the command language of the terminal, a line at a time, into a Command, a Blank or a
 * ParseError. ParseCommand splits the line into tokens, puts them in a Reader and lets the first
 * word choose how the rest is read. The parsers share that Reader and take words from its front,
 * so the frame's own fields come first and a keyword ends them and begins the options. ParseScript
 * runs the same parser over each line of a text, adds line numbers and stops at the first error.
 */
#include "terminal/command.h"

#include <limits>

#include "frames/control_frame.h"
#include "frames/quoted.h"
#include "notation/hex_digits.h"
#include "notation/whole_number.h"

namespace {

// The quoted flag outlives the quotes so that a text equal to a keyword can still be data: in data
// "on" the word is the payload, not the start of a link option.
struct Token {
  std::string text;
  bool quoted = false;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splits a line into words; a quoted word keeps its blanks and turns escapes into bytes.
std::variant<std::vector<Token>, ParseError> Tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    // A # starts a comment only where a word could start: "a #b" ends after a, but "a#b" is one
    // word.
    if (i == line.size() || line[i] == '#') return tokens;
    Token token;
    // A quote opens a quoted text only as the first character of a word; in a"b it is an ordinary
    // character.
    if (line[i] == '"') {
      token.quoted = true;
      ++i;
      while (true) {
        if (i == line.size()) return ParseError{"a quoted text is not closed"};
        const char c = line[i++];
        if (c == '"') break;
        if (c != '\\') {
          token.text += c;
          continue;
        }
        if (i == line.size()) return ParseError{"a quoted text is not closed"};
        const char e = line[i++];
        if (e == '"' || e == '\\') {
          // Both digits must be there before they are read, so \x4 at the end of the line falls
          // through to the unknown escape error. \x41 gives 4 * 16 + 1 = 65, the letter A.
          token.text += e;
        } else if (e == 'x' && i + 1 < line.size() && HexDigitValue(line[i]) >= 0 &&
                   HexDigitValue(line[i + 1]) >= 0) {
          token.text += static_cast<char>(HexDigitValue(line[i]) * 16 + HexDigitValue(line[i + 1]));
          i += 2;
        } else {
          return ParseError{"unknown escape: \\ before " + Quoted(std::string_view(&e, 1)) +
                            " (use \\xHH, \\\" or \\\\)"};
        }
      }
      // Without this check "ab"cd would pass as two words. A comment may follow the closing quote
      // directly.
      if (i < line.size() && !IsBlank(line[i]) && line[i] != '#')
        return ParseError{"a blank must follow a quoted text"};
    } else {
      while (i < line.size() && !IsBlank(line[i])) token.text += line[i++];
    }
    tokens.push_back(std::move(token));
  }
}

// Reads tokens from the front; the parse of one command.
class Reader {
 public:
  explicit Reader(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
  bool Done() const { return next_ == tokens_.size(); }
  const Token& Peek() const { return tokens_[next_]; }
  // Returns a copy and moves on. Like Peek it does not check the range, so callers test Done
  // first.
  Token Take() { return tokens_[next_++]; }
  // True when the next word is the keyword, unquoted.
  bool AtKeyword(std::string_view word) const {
    return !Done() && !Peek().quoted && Peek().text == word;
  }
  // Holds the option words of send and expect together, since ParseFrameFields serves both. A word
  // that belongs to the other command still ends the fields, and the option loop then refuses it:
  // "send 60 within 1s" fails on within.
  bool AtAnyKeyword() const {
    static constexpr std::string_view kKeywords[] = {"bad-check", "twice", "split", "paced",
                                                     "pause",     "on",    "within"};
    for (std::string_view k : kKeywords)
      if (AtKeyword(k)) return true;
    return false;
  }

 private:
  std::vector<Token> tokens_;
  std::size_t next_ = 0;
};

// Offsets and link indexes: digits only, within an int.
std::optional<int> ParseCount(std::string_view text) {
  const auto value = ParseWholeNumber(text, Sign::Refused);
  // The range is checked before the cast, so 2147483648 is refused rather than narrowed to some
  // other int.
  if (!value || *value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*value);
}

std::variant<LinkSelector, ParseError> ParseLink(std::string_view text) {
  LinkSelector on;
  if (text == "all") {
    on.scope = LinkSelector::Scope::All;
    return on;
  }
  // With no dot, find gives npos and substr takes the whole text as the side. So "listen" selects
  // by side, while "listen.2" selects the one link with index 2.
  const std::size_t dot = text.find('.');
  const std::string_view side = text.substr(0, dot);
  if (side == "connect") {
    on.side = Side::Connect;
  } else if (side == "listen") {
    on.side = Side::Listen;
  } else {
    return ParseError{"unknown link " + Quoted(text) +
                      " (connect, listen, connect.N, listen.N or all)"};
  }
  if (dot == std::string_view::npos) {
    on.scope = LinkSelector::Scope::Side;
    return on;
  }
  const auto index = ParseCount(text.substr(dot + 1));
  if (!index || *index < 0) return ParseError{"unknown link " + Quoted(text)};
  on.scope = LinkSelector::Scope::One;
  on.index = *index;
  return on;
}

std::variant<std::string, ParseError> ParseHexBytes(std::string_view text) {
  std::string bytes;
  // An even length is what keeps text[i + 1] in range below. Empty text passes and yields no
  // bytes; ParseFrameFields refuses a frame whose words gave none at all.
  if (text.size() % 2 != 0)
    return ParseError{Quoted(text) + " is not hex bytes (two digits a byte)"};
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigitValue(text[i]), low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0)
      return ParseError{Quoted(text) + " is not hex bytes (two digits a byte)"};
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// The parameter after is the word that wanted the duration, used only in the message. Whether the
// duration was quoted makes no difference.
std::variant<Nanos, ParseError> TakeDuration(Reader& in, std::string_view after) {
  if (in.Done()) return ParseError{"'" + std::string(after) + "' needs a duration (100ms, 1s)"};
  const Token token = in.Take();
  const auto d = ParseDuration(token.text);
  if (!d) return ParseError{Quoted(token.text) + " is not a duration (write 100ms, 1.5s, 250us)"};
  return *d;
}

// What follows the verb of send/expect: the frame's own fields.
std::optional<ParseError> ParseFrameFields(Reader& in, std::string_view verb, FrameSpec& frame,
                                           bool expectation) {
  // In a send the verb names the kind; in an expectation the word after "expect" does.
  const bool data = expectation && in.AtKeyword("data");
  const bool bytes = expectation && in.AtKeyword("bytes");
  if (verb == "data" || data) {
    if (data) in.Take();
    frame.kind = FrameKind::Data;
    if (in.Done() || in.AtAnyKeyword()) return ParseError{"data needs an address and command text"};
    frame.payload = in.Take().text;
    // The two words are joined with nothing between them: data A1 "GO" gives the payload A1GO. A
    // third word is left for the option loop, which refuses it unless it is an option.
    if (!in.Done() && !in.AtAnyKeyword()) frame.payload += in.Take().text;
    return std::nullopt;
  }
  if (verb == "raw" || bytes) {
    if (bytes) in.Take();
    frame.kind = FrameKind::Raw;
    // Hex may be spread over several words, so "02 41 03" and "024103" give the same three bytes,
    // but each word must hold whole pairs: "0 2" is refused.
    while (!in.Done() && !in.AtAnyKeyword()) {
      const Token token = in.Take();
      auto parsed = ParseHexBytes(token.text);
      if (auto* e = std::get_if<ParseError>(&parsed)) return *e;
      frame.payload += std::get<std::string>(parsed);
    }
    if (frame.payload.empty()) return ParseError{"no bytes given (write hex: 02 41 03)"};
    return std::nullopt;
  }
  frame.kind = FrameKind::Control;
  if (in.Done()) return ParseError{"a command code of two characters is missing"};
  const Token code = in.Take();
  if (code.text.size() != 2)
    return ParseError{Quoted(code.text) + " is not a command code (two characters: 60, DO, lo)"};
  frame.code = code.text;
  // The number is optional: in "send 60 on connect" the word on is a keyword, so it is left for
  // the option loop and no number is read.
  if (!in.Done() && !in.AtAnyKeyword()) {
    const Token number = in.Take();
    frame.number = ParseTerminalNumber(number.text);
    if (!frame.number)
      return ParseError{Quoted(number.text) +
                        " is not a terminal number (-99 to 999, or three characters)"};
  }
  return std::nullopt;
}

std::optional<ParseError> ParseSplit(const std::string& text, std::vector<std::size_t>& at) {
  std::size_t start = 0;
  // The test is <= so that the empty piece after a trailing comma, as in "3,", still reaches
  // ParseCount. For "3,7" start goes 0, 2, 4 and the loop ends, because a missing comma counts as
  // one at the end of the text.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const auto value = ParseCount(std::string_view(text).substr(start, comma - start));
    // Each offset must be greater than the last one already in the list, which also holds across
    // repeated options: "split 3 split 7" equals "split 3,7", and "split 7 split 3" is refused.
    if (!value || *value <= 0 || (!at.empty() && static_cast<std::size_t>(*value) <= at.back()))
      return ParseError{"split takes rising offsets greater than 0 (split 4 or split 3,7)"};
    at.push_back(static_cast<std::size_t>(*value));
    start = comma + 1;
  }
  return std::nullopt;
}

std::optional<ParseError> ParseSend(Reader& in, std::string_view verb, SendCommand& send) {
  if (auto e = ParseFrameFields(in, verb, send.frame, false)) return e;
  while (!in.Done()) {
    const Token word = in.Take();
    if (word.quoted) return ParseError{"unexpected text " + Quoted(word.text)};
    if (word.text == "bad-check") {
      send.frame.bad_check = true;
    } else if (word.text == "twice") {
      send.delivery.twice = true;
    } else if (word.text == "split") {
      if (in.Done()) return ParseError{"split needs offsets (split 4 or split 3,7)"};
      if (auto e = ParseSplit(in.Take().text, send.delivery.split_at)) return e;
    } else if (word.text == "paced" || word.text == "pause") {
      // Both words store their duration in the same field, so the later one wins, but byte_by_byte
      // stays set once paced was seen: "paced 10ms pause 1s" goes byte by byte with a pause of 1s.
      auto d = TakeDuration(in, word.text);
      if (auto* e = std::get_if<ParseError>(&d)) return *e;
      send.delivery.pause = std::get<Nanos>(d);
      if (word.text == "paced") send.delivery.byte_by_byte = true;
    } else if (word.text == "on") {
      if (in.Done()) return ParseError{"'on' needs a link (connect, listen, all)"};
      auto on = ParseLink(in.Take().text);
      if (auto* e = std::get_if<ParseError>(&on)) return *e;
      send.on = std::get<LinkSelector>(on);
    } else {
      return ParseError{"unknown word " + Quoted(word.text) +
                        " (bad-check, twice, split, paced, pause, on)"};
    }
  }
  // Checked after the loop because the two options may come in either order.
  if (send.delivery.byte_by_byte && !send.delivery.split_at.empty())
    return ParseError{"paced and split do not go together"};
  return std::nullopt;
}

std::optional<ParseError> ParseExpect(Reader& in, ExpectCommand& expect) {
  if (in.AtKeyword("nothing")) {
    in.Take();
    expect.nothing = true;
  } else {
    // "expect" matches neither verb that ParseFrameFields knows, so the next word decides: data,
    // bytes, or else a command code.
    if (auto e = ParseFrameFields(in, "expect", expect.frame, true)) return e;
  }
  while (!in.Done()) {
    const Token word = in.Take();
    // After nothing there is no frame to have a bad check, so bad-check falls through to the
    // unknown word error.
    if (!word.quoted && word.text == "bad-check" && !expect.nothing) {
      expect.frame.bad_check = true;
    } else if (!word.quoted && word.text == "on") {
      if (in.Done()) return ParseError{"'on' needs a link (connect, listen, all)"};
      auto on = ParseLink(in.Take().text);
      if (auto* e = std::get_if<ParseError>(&on)) return *e;
      expect.on = std::get<LinkSelector>(on);
    } else if (!word.quoted && word.text == "within") {
      auto d = TakeDuration(in, "within");
      if (auto* e = std::get_if<ParseError>(&d)) return *e;
      expect.within = std::get<Nanos>(d);
    } else {
      return ParseError{"unknown word " + Quoted(word.text) + " (bad-check, on, within)"};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string LinkName(Side side, int index) {
  // Gives the form that ParseLink reads back, such as "connect.0".
  return (side == Side::Connect ? "connect." : "listen.") + std::to_string(index);
}

std::optional<std::string> ParseTerminalNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The number is tried first, so text that reads as one must be in range and is never taken as
  // three plain characters: "1000" is refused, while "abc" is not a number and is kept as it
  // stands.
  if (const auto value = ParseWholeNumber(text, Sign::Allowed)) {
    if (*value < -99 || *value > 999) return std::nullopt;
    return TerminalNumber(static_cast<int>(*value));
  }
  if (text.size() == 3) return std::string(text);
  return std::nullopt;
}

std::variant<Command, Blank, ParseError> ParseCommand(std::string_view line) {
  auto tokens = Tokenize(line);
  if (auto* e = std::get_if<ParseError>(&tokens)) return *e;
  Reader in(std::get<std::vector<Token>>(std::move(tokens)));
  if (in.Done()) return Blank{};
  Command command;
  // A token was found, so the line has a character that is not blank and first is a real position.
  // The text is kept as typed, with its quotes, escapes and any trailing comment.
  const std::size_t first = line.find_first_not_of(" \t");
  std::string_view text = line.substr(first);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  command.text = std::string(text);

  const Token verb = in.Take();
  // The branches below may leave command half filled when they set this; it is returned only if no
  // error was set.
  std::optional<ParseError> error;
  using Kind = Command::Kind;
  if (verb.quoted) {
    error = ParseError{"a command starts with a word (send, data, raw, wait, expect, ...)"};
  } else if (verb.text == "send" || verb.text == "data" || verb.text == "raw") {
    command.kind = Kind::Send;
    error = ParseSend(in, verb.text, command.send);
  } else if (verb.text == "wait") {
    command.kind = Kind::Wait;
    auto d = TakeDuration(in, "wait");
    if (auto* e = std::get_if<ParseError>(&d)) {
      error = *e;
    } else {
      command.wait = std::get<Nanos>(d);
      if (!in.Done()) error = ParseError{"wait takes one duration"};
    }
  } else if (verb.text == "expect") {
    command.kind = Kind::Expect;
    error = ParseExpect(in, command.expect);
  } else if (verb.text == "reset" || verb.text == "close" || verb.text == "stop-reading" ||
             verb.text == "resume-reading") {
    command.kind = verb.text == "reset"          ? Kind::Reset
                   : verb.text == "close"        ? Kind::Close
                   : verb.text == "stop-reading" ? Kind::StopReading
                                                 : Kind::ResumeReading;
    if (in.AtKeyword("on")) {
      in.Take();
      if (in.Done()) {
        error = ParseError{"'on' needs a link (connect, listen, all)"};
      } else {
        auto on = ParseLink(in.Take().text);
        if (auto* e = std::get_if<ParseError>(&on)) {
          error = *e;
        } else {
          command.on = std::get<LinkSelector>(on);
        }
      }
    }
    // Skipped when the link was already refused, so the first error is the one reported.
    if (!error && !in.Done()) error = ParseError{verb.text + " takes only 'on LINK'"};
  } else if (verb.text == "quit") {
    command.kind = Kind::Quit;
    if (!in.Done()) error = ParseError{"quit takes nothing more"};
  } else {
    error = ParseError{"unknown command " + Quoted(verb.text) +
                       " (send, data, raw, wait, expect, reset, close, stop-reading, "
                       "resume-reading, quit)"};
  }
  if (error) return *error;
  return command;
}

std::variant<SendCommand, ParseError> ParseSendCommand(std::string_view line) {
  auto parsed = ParseCommand(line);
  if (auto* e = std::get_if<ParseError>(&parsed)) return *e;
  // data and raw lines have the kind Send too, so they are accepted. A blank or comment line gets
  // the error below like any other command.
  if (auto* c = std::get_if<Command>(&parsed); c && c->kind == Command::Kind::Send) return c->send;
  return ParseError{"not a sending command (send CODE, data TEXT, raw HEX)"};
}

std::optional<ScriptError> AddScriptLine(std::vector<ScriptLine>& lines, int number,
                                         std::string_view text) {
  auto parsed = ParseCommand(text);
  if (auto* e = std::get_if<ParseError>(&parsed)) return ScriptError{number, e->message};
  // A blank or comment line adds nothing to the list, yet ParseScript has counted it, so the
  // numbers stored match the lines of the text.
  if (auto* c = std::get_if<Command>(&parsed)) lines.push_back({number, std::move(*c)});
  return std::nullopt;
}

std::variant<std::vector<ScriptLine>, ScriptError> ParseScript(std::string_view text) {
  std::vector<ScriptLine> lines;
  int number = 0;
  std::size_t start = 0;
  // A final line feed starts no extra line: "a\nb\n" gives two, with start going 0, 2, 4. Lines
  // ending in \r\n parse the same way, as \r counts as a blank.
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (auto error = AddScriptLine(lines, ++number, text.substr(start, end - start))) return *error;
    start = end + 1;
  }
  return lines;
}
