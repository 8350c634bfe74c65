#pragma once
// Faults on the console's side: rules that change the console's automatic replies and door
// commands before they are queued, so a tester can see how a terminal copes with a NAK, a late
// or lost reply, a bad check character, a cut frame. Hand-sent frames and Send Data are never
// touched; with no rule enabled every byte is as it would be without this file.
//
// A rule, one a line in a file or one per --fault:
//   [on CODES] ACTION [every N | chance P] [for TERMINALS]
//   CODES      ack, nak, do, dc or any (the default), comma-separated
//   ACTION     drop | nak | delay DURATION | bad-check | cut N | twice | pause DURATION
//   TERMINALS  terminal numbers (as the received block carries them: "for 7" is "007") or peer
//              addresses ADDRESS[:PORT] (dotted IPv4), comma-separated
// Keywords and codes are taken in either case. Durations as frames/duration_text.h reads them.
//
// Which rule acts: the rules are tried in order; a rule takes a frame when its codes and
// terminals match and its trigger fires (always; every Nth frame that reached it and matched;
// or a draw below P). The first rule that takes a frame acts, and no other. "nak" only takes
// ACK frames ("60"): a negative reply, DO or DC passes it by.
//
// Pure: no Qt, no I/O, no clock. Runs repeat exactly: each rule draws from its own
// std::mt19937_64 (whose output the C++ standard fixes), seeded from the set's seed and the
// rule's place, and the probability is derived from the engine's raw output here, not by a
// standard library distribution (those differ between libraries).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "conversation/paced_send.h"

enum class FaultAction { Drop, Nak, Delay, BadCheck, Cut, Twice, Pause };

// The codes a rule is for, as bits.
enum FaultCodeBit : unsigned {
  kFaultOnAck = 1,
  kFaultOnNak = 2,
  kFaultOnDoorOpen = 4,
  kFaultOnDoorClose = 8,
  kFaultOnAny = 15,
};

// A peer a rule is for: an IPv4 address, with or without a port.
struct FaultPeer {
  std::string address;
  std::optional<int> port;
  friend bool operator==(const FaultPeer&, const FaultPeer&) = default;
};

struct FaultRule {
  std::string text;  // as written, without surrounding blanks: the log and the window show it
  unsigned codes = kFaultOnAny;
  FaultAction action = FaultAction::Drop;
  std::chrono::nanoseconds duration{0};  // delay, pause
  std::size_t cut = 0;                   // cut: the bytes that leave, 1 to 9
  std::uint64_t every = 1;               // 1: every frame
  std::optional<double> chance;          // set: each frame with this probability
  std::vector<std::string> terminals;    // three characters each, as in a frame
  std::vector<FaultPeer> peers;
  friend bool operator==(const FaultRule&, const FaultRule&) = default;
};

// Why a rule is refused, and where: position is the 1-based character at which reading
// stopped; found is the word there (empty at the end of the rule).
enum class FaultSyntax {
  Empty,             // nothing but blanks
  ExpectedCode,      // after "on": ack, nak, do, dc or any
  ExpectedAction,    // drop, nak, delay, bad-check, cut, twice or pause
  BadDuration,       // delay: a number with us, ms, s, m or h, up to kLongestDelay
  BadPause,          // pause: the same, up to kLongestPause
  BadCut,            // cut: a whole number of bytes, 1 to 9
  BadEvery,          // every: a whole number, 1 or more
  BadChance,         // chance: a number from 0 to 1
  ExpectedTerminal,  // after "for": a terminal number or an address with an optional port
  Unexpected,        // a word where every, chance, for or the end belongs
  TooMany,           // a rule past kMostFaultRules (a file's)
};

struct FaultParseError {
  FaultSyntax what;
  std::size_t position;
  std::string found;
  friend bool operator==(const FaultParseError&, const FaultParseError&) = default;
};

// The longest delay a rule takes: a reply a minute late is of no use to a terminal, and the
// reply queue refuses frames that would wait longer.
inline constexpr std::chrono::seconds kLongestDelay{60};
// The longest pause after each byte: the Send Delay Time Value field's own limit.
inline constexpr std::chrono::milliseconds kLongestPause{1000};

std::variant<FaultRule, FaultParseError> ParseFaultRule(std::string_view text);

// The most rules the console takes (a file's, the command line's, the Faults window's): every
// automatic reply tries them in order, and no test of a site needs more. Far beyond it a rule
// set costs the replies time and the console memory for nothing.
inline constexpr std::size_t kMostFaultRules = 10'000;

// The rules of a file: one a line, blank lines and everything from "#" skipped. An error's
// line is 1-based; its position counts within that line. A rule past kMostFaultRules is
// refused as TooMany, without reading further.
struct FaultFileError {
  std::size_t line;
  std::string text;  // the line, without its comment and surrounding blanks
  FaultParseError error;
};
std::variant<std::vector<FaultRule>, FaultFileError> ParseFaultFile(std::string_view contents);

// One automatic frame on its way to the queue, and whose block it answers.
struct FaultedFrame {
  std::string_view frame;              // the ten bytes as built
  std::string_view received_terminal;  // bytes 3-5 of the received block
  std::string_view peer_address;       // the peer whose block is answered
  int peer_port = -1;
};

// What becomes of a frame. With no rule acting: the frame as it was, no delay, no pause.
struct FaultOutcome {
  std::optional<std::size_t> rule;  // the index of the rule that acted
  bool dropped = false;
  std::string bytes;                  // what leaves (twice: the frame two times)
  std::chrono::nanoseconds delay{0};  // added before the frame's first byte
  std::optional<std::chrono::nanoseconds> per_byte_pause;  // in place of the usual one
};

class FaultRules {
 public:
  explicit FaultRules(std::uint64_t seed = 1) : seed_(seed) {}

  // Appends a rule, enabled; its generator is seeded from the seed and its place.
  void Add(FaultRule rule);
  void Remove(std::size_t index);
  void SetEnabled(std::size_t index, bool enabled);

  std::size_t Size() const { return rules_.size(); }
  const FaultRule& Rule(std::size_t index) const { return rules_[index].rule; }
  bool Enabled(std::size_t index) const { return rules_[index].enabled; }
  // The frames the rule has acted on.
  std::uint64_t Changed(std::size_t index) const { return rules_[index].changed; }
  bool AnyEnabled() const;

  // Decides what becomes of one automatic frame; counts and draws as it goes.
  FaultOutcome Apply(const FaultedFrame& frame);

 private:
  struct Entry {
    FaultRule rule;
    bool enabled = true;
    std::uint64_t matched = 0;  // frames that reached the rule and matched it (for every N)
    std::uint64_t changed = 0;
    std::uint64_t draw_seed = 0;
    // Made at the rule's first draw, from draw_seed: only "chance" rules draw, and an engine
    // is 2.5 KB, many times what a rule's text costs.
    std::unique_ptr<std::mt19937_64> draws;
  };
  std::uint64_t seed_;
  std::uint64_t added_ = 0;
  std::vector<Entry> rules_;
};

// The pacing a frame leaves with: the delay added to its lead pause (so the frames queued
// behind it wait for it too) and the pause in place of the per-byte one, each rounded up to
// whole milliseconds (a pause is never shorter than asked).
Pacing FaultedPacing(const Pacing& usual, const FaultOutcome& outcome);

// A draw in [0, 1) from the engine's next raw output: its top 53 bits over 2^53.
double FaultDraw(std::mt19937_64& engine);
