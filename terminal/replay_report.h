#pragma once
// What vorn-terminal --replay prints: the first difference of each client link, the file's
// warnings, and the summary; as text or as JSON Lines like the other modes (report.h). Pure.
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/replay_compare.h"
#include "terminal/report.h"
#include "terminal/stats.h"

struct ReplayCounts {
  std::uint64_t server_links = 0, client_links = 0;  // captured conversations played
  std::uint64_t links_failed = 0;                    // connections that could not be opened
  std::uint64_t links_lost = 0;                      // closed by the console before the file did
  std::uint64_t blocks_written = 0, bytes_written = 0;
  std::uint64_t writes_dropped = 0;  // writes whose connection had failed or was gone
  std::uint64_t answers_expected = 0, answers_matched = 0;
  std::uint64_t differing = 0, never_came = 0, not_expected = 0;
  std::uint64_t not_compared = 0;        // hand-sent frames, and everything on server links
  std::uint64_t received_on_server = 0;  // frames the console under test sent on server links
  std::uint64_t packets = 0, not_tcp = 0, other_tcp = 0, gaps = 0;  // what the file held
  bool untimed = false;  // --speed max: no schedule to be late for

  std::uint64_t Differences() const { return differing + never_came + not_expected; }
};

// "differ client 10.0.0.9:5000 answer 3 at +0.512s: expected 60 100 (02 36 30 ...), got 51
// 100 (02 35 31 ...)"; for an answer that never came "..., never came"; for a frame not
// expected "differ client 10.0.0.9:5000: got 51 100 (...), not expected".
std::string FormatDifference(std::string_view link, const Difference& d, OutputFormat format);
// "+0.512s": a captured time.
std::string CapturedTime(std::int64_t time_us);
// A line of the replay's own: the clock's start, a link the console opened or closed, a
// warning of the file ("warning: ...").
std::string FormatReplayEvent(WallTime at, std::string_view event, std::string_view detail,
                              OutputFormat format);
// Several lines in text, one object in JSON. compared: false with --compare none.
std::string FormatReplaySummary(const ReplayCounts& c, const Histogram& lateness, bool compared,
                                OutputFormat format);
