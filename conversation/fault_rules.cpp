/*
 * Turns the text of fault rules into FaultRule values and applies them to automatic frames.
 * Parsing walks a Reader over the text word by word and stops at the first mistake, returning its
 * kind, position and word. Apply then offers a frame to the enabled rules in order: Matches checks
 * code and target, the rule's counter or random draw decides whether it fires, and the first to
 * fire shapes the outcome. Counters and generators live in the entries, so the result depends on
 * the frames that came before. FaultedPacing turns the outcome's delay and pause into the pacing
 * for sending.
 */
#include "conversation/fault_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "frames/control_frame.h"
#include "frames/duration_text.h"
#include "notation/dotted_ipv4.h"
#include "notation/whole_number.h"

namespace {

// The carriage return counts as blank, so lines ending in CR LF parse like those ending in LF.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A word: the longest run of characters that are neither blank nor a comma.
struct Word {
  std::string_view text;
  std::size_t position = 0;  // 1-based; one past the end of the rule when text is empty
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Stops in front of a comma without taking it, so an empty word means either the end of the text
  // or a comma next. Callers that need to tell the two apart ask Comma().
  Word Next() {
    SkipBlanks();
    const std::size_t start = at_;
    while (at_ < text_.size() && !IsBlank(text_[at_]) && text_[at_] != ',') ++at_;
    return Word{text_.substr(start, at_ - start), start + 1};
  }
  Word Peek() {
    const std::size_t saved = at_;
    Word word = Next();
    at_ = saved;
    return word;
  }
  // Takes a comma (and the blanks before it) when one comes next.
  bool Comma() {
    const std::size_t saved = at_;
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == ',') {
      ++at_;
      return true;
    }
    // Without a comma the skipped blanks are given back, so a failed try leaves the reader exactly
    // where it was.
    at_ = saved;
    return false;
  }

 private:
  void SkipBlanks() {
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
  }
  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<unsigned> CodeBits(std::string_view word) {
  const std::string lower = Lower(word);
  if (lower == "ack") return kFaultOnAck;
  if (lower == "nak") return kFaultOnNak;
  if (lower == "do") return kFaultOnDoorOpen;
  if (lower == "dc") return kFaultOnDoorClose;
  if (lower == "any") return kFaultOnAny;
  return std::nullopt;
}

std::optional<int> Octet(std::string_view text, int highest) {
  // Five characters are enough for 65535; the length check turns away longer text such as "008080"
  // before it is converted.
  if (text.empty() || text.size() > 5) return std::nullopt;
  const auto value = ParseWholeNumber<std::uint64_t>(text, Sign::Refused);
  if (!value || *value > static_cast<std::uint64_t>(highest)) return std::nullopt;
  return static_cast<int>(*value);
}

// A dotted IPv4 address with an optional ":PORT".
std::optional<FaultPeer> PeerOf(std::string_view word) {
  FaultPeer peer;
  std::string_view address = word;
  if (const auto colon = word.find(':'); colon != std::string_view::npos) {
    const auto port = Octet(word.substr(colon + 1), 65535);
    if (!port || *port == 0) return std::nullopt;
    peer.port = *port;
    address = word.substr(0, colon);
  }
  // Without leading zeros, as every other address the console takes: "127.000.000.001" would
  // never match the peer's "127.0.0.1".
  if (!IsDottedIPv4(address)) return std::nullopt;
  peer.address = std::string(address);
  return peer;
}

// A terminal number as a field would hold it: at most three characters, an optional minus
// sign and digits; kept as a frame carries it ("7" -> "007").
std::optional<std::string> TerminalOf(std::string_view word) {
  if (word.empty() || word.size() > kNumberSize) return std::nullopt;
  const bool negative = word.front() == '-';
  const auto digits =
      ParseWholeNumber<std::uint64_t>(negative ? word.substr(1) : word, Sign::Refused);
  if (!digits) return std::nullopt;
  // The length check above leaves at most three digits, so the value is 999 at most and the
  // narrowing loses nothing.
  const auto value = static_cast<std::int32_t>(*digits);
  return TerminalNumber(negative ? -value : value);
}

FaultParseError Refuse(FaultSyntax what, const Word& word) {
  return FaultParseError{what, word.position, std::string(word.text)};
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Reads the clauses in their fixed order, with `word` holding the next unread word between them.
// An absent optional clause leaves `word` alone for the next test, and whatever is left at the end
// is refused.
std::variant<FaultRule, FaultParseError> ParseRule(std::string_view text) {
  FaultRule rule;
  rule.text = std::string(Trimmed(text));
  Reader reader(text);
  Word word = reader.Next();
  if (word.text.empty()) return Refuse(FaultSyntax::Empty, word);

  if (Lower(word.text) == "on") {
    // Clears the default of all four codes before collecting the named ones: "on ack, dc" gives 1
    // | 8 = 9.
    rule.codes = 0;
    do {
      const Word code = reader.Next();
      const auto bits = CodeBits(code.text);
      if (!bits) return Refuse(FaultSyntax::ExpectedCode, code);
      rule.codes |= *bits;
    } while (reader.Comma());
    word = reader.Next();
  }

  const std::string action = Lower(word.text);
  // Shared by delay and pause, which differ only in limit and error: "delay 60s" and "pause 1s"
  // are just accepted, "delay 61s" and "pause 2s" are not.
  const auto duration = [&](FaultAction which) -> std::optional<FaultParseError> {
    rule.action = which;
    const bool delay = which == FaultAction::Delay;
    const Word value = reader.Next();
    const auto parsed = ParseDuration(Lower(value.text));
    if (!parsed || (delay && *parsed > kLongestDelay) || (!delay && *parsed > kLongestPause))
      return Refuse(delay ? FaultSyntax::BadDuration : FaultSyntax::BadPause, value);
    rule.duration = *parsed;
    return std::nullopt;
  };
  if (action == "drop") {
    rule.action = FaultAction::Drop;
  } else if (action == "nak") {
    rule.action = FaultAction::Nak;
  } else if (action == "bad-check") {
    rule.action = FaultAction::BadCheck;
  } else if (action == "twice") {
    rule.action = FaultAction::Twice;
  } else if (action == "delay" || action == "pause") {
    if (auto error = duration(action == "delay" ? FaultAction::Delay : FaultAction::Pause))
      return *error;
  } else if (action == "cut") {
    rule.action = FaultAction::Cut;
    const Word value = reader.Next();
    const auto bytes = ParseWholeNumber<std::uint64_t>(value.text, Sign::Refused);
    // At least one byte leaves, and at least one does not.
    if (!bytes || *bytes < 1 || *bytes > kControlFrameSize - 1)
      return Refuse(FaultSyntax::BadCut, value);
    rule.cut = static_cast<std::size_t>(*bytes);
  } else {
    return Refuse(FaultSyntax::ExpectedAction, word);
  }

  word = reader.Next();
  if (Lower(word.text) == "every") {
    const Word value = reader.Next();
    const auto n = ParseWholeNumber<std::uint64_t>(value.text, Sign::Refused);
    // Zero must not get through: Apply takes the match count modulo this number.
    if (!n || *n < 1) return Refuse(FaultSyntax::BadEvery, value);
    rule.every = *n;
    word = reader.Next();
  } else if (Lower(word.text) == "chance") {
    const Word value = reader.Next();
    double p = -1;
    // The fixed format takes no exponent, so "5e-1" stops at the "e" and fails the test that the
    // whole word was read. The range test is written negated so that "nan", which from_chars
    // accepts, is refused too.
    const auto [end, ec] = std::from_chars(value.text.data(), value.text.data() + value.text.size(),
                                           p, std::chars_format::fixed);
    if (value.text.empty() || ec != std::errc() || end != value.text.data() + value.text.size() ||
        !(p >= 0 && p <= 1))
      return Refuse(FaultSyntax::BadChance, value);
    rule.chance = p;
    word = reader.Next();
  }

  if (Lower(word.text) == "for") {
    do {
      const Word target = reader.Next();
      // A terminal number is tried first. The two forms cannot be confused, as a dotted address is
      // longer than three characters.
      if (auto terminal = TerminalOf(target.text)) {
        rule.terminals.push_back(*terminal);
      } else if (auto peer = PeerOf(target.text)) {
        rule.peers.push_back(*peer);
      } else {
        return Refuse(FaultSyntax::ExpectedTerminal, target);
      }
    } while (reader.Comma());
    word = reader.Next();
  }

  if (!word.text.empty()) return Refuse(FaultSyntax::Unexpected, word);
  // An empty word may still have a comma behind it, so "drop," is caught here. The word's position
  // is already that of the comma.
  if (reader.Comma()) return Refuse(FaultSyntax::Unexpected, Word{",", word.position});
  return rule;
}

// The address as a rule names it: an IPv4 address that reaches an IPv6 socket is written
// "::ffff:10.0.0.5".
std::string_view PlainIPv4(std::string_view address) {
  constexpr std::string_view kMapped = "::ffff:";
  if (address.substr(0, kMapped.size()) == kMapped) address.remove_prefix(kMapped.size());
  return address;
}

// Gives 0 for a frame too short to hold a code or with a code other than these four. Matches then
// rejects it even for a rule on any code, so such a frame passes unchanged.
unsigned CodeBitOf(std::string_view frame) {
  if (frame.size() < kCodeOffset + kCodeSize) return 0;
  const std::string_view code = frame.substr(kCodeOffset, kCodeSize);
  if (code == kCodeAck) return kFaultOnAck;
  if (code == kCodeNak) return kFaultOnNak;
  if (code == kCodeDoorOpen) return kFaultOnDoorOpen;
  if (code == kCodeDoorClose) return kFaultOnDoorClose;
  return 0;
}

bool Matches(const FaultRule& rule, const FaultedFrame& frame) {
  const unsigned bit = CodeBitOf(frame.frame);
  if ((rule.codes & bit) == 0) return false;
  if (rule.action == FaultAction::Nak && bit != kFaultOnAck) return false;
  // Terminals and peers are alternatives: one hit in either list is enough, and a rule with both
  // lists empty takes frames from everywhere.
  if (rule.terminals.empty() && rule.peers.empty()) return true;
  if (std::find(rule.terminals.begin(), rule.terminals.end(), frame.received_terminal) !=
      rule.terminals.end())
    return true;
  const std::string_view address = PlainIPv4(frame.peer_address);
  return std::any_of(rule.peers.begin(), rule.peers.end(), [&](const FaultPeer& peer) {
    return peer.address == address && (!peer.port || *peer.port == frame.peer_port);
  });
}

}  // namespace

std::variant<FaultRule, FaultParseError> ParseFaultRule(std::string_view text) {
  return ParseRule(text);
}

std::variant<std::vector<FaultRule>, FaultFileError> ParseFaultFile(std::string_view contents) {
  std::vector<FaultRule> rules;
  std::size_t line_number = 0;
  while (!contents.empty()) {
    ++line_number;
    const std::size_t end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    contents = end == std::string_view::npos ? std::string_view() : contents.substr(end + 1);
    line = line.substr(0, line.find('#'));
    if (Trimmed(line).empty()) continue;
    // Tested only once a line is known to hold a rule, so comments and blank lines after the last
    // permitted rule do no harm.
    if (rules.size() == kMostFaultRules) {
      return FaultFileError{line_number, std::string(Trimmed(line)),
                            FaultParseError{FaultSyntax::TooMany, 1, {}}};
    }
    // The line goes in untrimmed, so the error's position counts leading blanks: in "  drip" the
    // word is at 3, although the reported text starts with it.
    auto parsed = ParseFaultRule(line);
    if (auto* error = std::get_if<FaultParseError>(&parsed))
      return FaultFileError{line_number, std::string(Trimmed(line)), *error};
    rules.push_back(std::get<FaultRule>(std::move(parsed)));
  }
  return rules;
}

Pacing FaultedPacing(const Pacing& usual, const FaultOutcome& outcome) {
  using std::chrono::ceil;
  using std::chrono::milliseconds;
  Pacing pacing = usual;
  // Rounding up turns a delay of 500us into 1 ms; a usual lead of 3 ms becomes 4 ms.
  pacing.lead += ceil<milliseconds>(outcome.delay);
  // A pause of zero still replaces the usual one; only an unset pause leaves it.
  if (outcome.per_byte_pause) pacing.per_byte = ceil<milliseconds>(*outcome.per_byte_pause);
  return pacing;
}

// Shifting by 11 keeps 53 of the 64 bits, which a double holds exactly. The largest result is
// (2^53 - 1) / 2^53, so a chance of 1 fires on each draw and a chance of 0 on none.
double FaultDraw(std::mt19937_64& engine) {
  return static_cast<double>(engine() >> 11) * 0x1.0p-53;
}

void FaultRules::Add(FaultRule rule) {
  // added_ is not lowered by Remove, so a seed offset is not reused. With seed 1 the first two
  // rules get 1 and 2; after removing one, the next still gets 3.
  Entry entry{std::move(rule), true, 0, 0, seed_ + added_++, nullptr};
  rules_.push_back(std::move(entry));
}

// The index must be below Size(). Later rules move down by one with their counts and generators,
// so indexes kept from earlier, such as FaultOutcome::rule, may name another rule.
void FaultRules::Remove(std::size_t index) {
  rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(index));
}

void FaultRules::SetEnabled(std::size_t index, bool enabled) {
  // The counts and the generator stay, so a rule switched on again resumes its "every" count where
  // it stopped.
  rules_[index].enabled = enabled;
}

bool FaultRules::AnyEnabled() const {
  return std::any_of(rules_.begin(), rules_.end(), [](const Entry& e) { return e.enabled; });
}

FaultOutcome FaultRules::Apply(const FaultedFrame& frame) {
  FaultOutcome outcome;
  outcome.bytes = std::string(frame.frame);
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    Entry& entry = rules_[i];
    if (!entry.enabled || !Matches(entry.rule, frame)) continue;
    const FaultRule& rule = entry.rule;
    if (rule.chance && !entry.draws)
      entry.draws = std::make_unique<std::mt19937_64>(entry.draw_seed);
    // A rule counts only frames that earlier rules let by. With "drop every 2" ahead of "nak every
    // 2", ACKs 2 and 4 are dropped, while ACK 3 is the second to reach the later rule and becomes
    // a NAK.
    const bool fires =
        rule.chance ? FaultDraw(*entry.draws) < *rule.chance : ++entry.matched % rule.every == 0;
    if (!fires) continue;
    ++entry.changed;
    outcome.rule = i;
    switch (rule.action) {
      case FaultAction::Drop:
        outcome.dropped = true;
        outcome.bytes.clear();
        break;
      case FaultAction::Nak: {
        // Matches lets only ACK frames get here; the new frame keeps the number the ACK carried.
        const ControlFrameBytes nak =
            ControlFrame(kCodeNak, outcome.bytes.substr(kNumberOffset, kNumberSize));
        outcome.bytes.assign(nak.begin(), nak.end());
        break;
      }
      case FaultAction::Delay:
        outcome.delay = rule.duration;
        break;
      case FaultAction::BadCheck:
        // Flipping the lowest bit guarantees a different character: '3' (0x33) becomes '2' (0x32).
        if (outcome.bytes.size() > kCheckOffset)
          outcome.bytes[kCheckOffset] = static_cast<char>(outcome.bytes[kCheckOffset] ^ 0x01);
        break;
      case FaultAction::Cut:
        // The minimum keeps resize from padding a shorter frame with zero bytes.
        outcome.bytes.resize(std::min(rule.cut, outcome.bytes.size()));
        break;
      case FaultAction::Twice:
        outcome.bytes += frame.frame;
        break;
      case FaultAction::Pause:
        outcome.per_byte_pause = rule.duration;
        break;
    }
    return outcome;
  }
  return outcome;
}
