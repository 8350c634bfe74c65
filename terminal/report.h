#pragma once
// What vorn-terminal prints: one line per frame, link event and expectation, and a summary
// at the end; as readable text, or as JSON Lines (one object a line) for scripts. Text fields
// show bytes outside printable ASCII as \xHH (and a backslash as \\), so every line is plain
// ASCII whatever arrived; the hex of every byte is in the JSON as well.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/stats.h"
#include "terminal/stream_decoder.h"

using WallTime = std::chrono::system_clock::time_point;

enum class OutputFormat { Text, Json };
enum class Direction { Received, Sent };

// Printable ASCII as it is, everything else as \xHH.
std::string Printable(std::string_view bytes);
// Text someone wrote (a command line, a file name) as written, but every byte outside
// printable ASCII as \xHH: no control byte reaches the operator's terminal. Unlike Printable
// a backslash stays one, so "data \"\xB0\"" reads as it was typed.
std::string AsWritten(std::string_view text);
// Two uppercase hex digits a byte, separated by blanks ("02 36 30").
std::string SpacedHex(std::string_view bytes);
// A JSON string literal, quotes included.
std::string JsonString(std::string_view text);
// A number with at most three decimals and no trailing zeros ("1.5", "12", "0.125").
std::string Number(double value);
// "05:13:09.123456" (UTC).
std::string ClockText(WallTime at);
// "2026-12-16T05:13:09.123456Z".
std::string IsoTime(WallTime at);

struct FrameReport {
  WallTime at;  // when its last byte arrived or left
  std::string link;
  Direction direction = Direction::Received;
  const DecodedItem* item = nullptr;
  std::optional<Nanos> latency;
};

// Each returns one line, newline included.
std::string FormatFrame(const FrameReport& report, OutputFormat format);
// A link event: "connected", "accepted", "closed", ... with its detail (address, error text).
std::string FormatLinkEvent(WallTime at, std::string_view link, std::string_view event,
                            std::string_view detail, OutputFormat format);

struct ExpectationReport {
  WallTime at;
  std::string where;  // "check.vt:4", "stdin:2"
  std::string text;   // the expect line as written
  bool met = false;
  std::optional<Nanos> after;         // met: how long after the expectation began
  std::string link;                   // the link of the frame that met it, or that broke "nothing"
  const DecodedItem* item = nullptr;  // that frame, if any
  bool unfinished = false;            // not met: the run ended before it was decided
};
std::string FormatExpectation(const ExpectationReport& report, OutputFormat format);

// A command that could not be carried out (no link to send on, ...).
std::string FormatCommandError(WallTime at, std::string_view where, std::string_view text,
                               std::string_view why, OutputFormat format);

struct SummaryReport {
  RunCounts counts;
  const Histogram* latency = nullptr;
  const Histogram* pauses = nullptr;
  double cpu_seconds = 0, wall_seconds = 0;
};
// Several lines in text, one object in JSON.
std::string FormatSummary(const SummaryReport& summary, OutputFormat format);
