#pragma once
// vorn-terminal --replay: plays the terminals' side of a site's file against the console.
//
// The clock starts once the console has connected its client link to --listen (at once when
// the file shows no client link in its first events, or after --link-timeout, with a line
// saying so). Every captured server-link conversation becomes a connection to --connect,
// opened at its Open time; the client-link conversations are played, in order, on the
// connections the console makes to --listen. Each of the terminal's Data events is one write
// (Nagle off) at its captured time scaled by --speed; its Close closes, its Reset resets, at
// their times and after the writes before them. What the captured console sent is never
// written: on the client link it is the answers expected (terminal/replay_compare.h).
//
// The file is read as the schedule needs it, with a bounded read-ahead, and no more is read
// while the writes handed to the system but not yet taken pass a bound: a file of any size
// plays in bounded memory, at --speed max as fast as the console reads.
#include <functional>
#include <string_view>

#include "replay/replay_source.h"
#include "terminal/host.h"
#include "terminal/options.h"
#include "terminal/replay_report.h"
#include "terminal/stats.h"

// Where the replay's lines go; false once they can no longer be written (the run then ends).
using ReplayOutput = OutputSink;

struct ReplayResult {
  // 0 every expected answer matched; 1 a difference (or the output failed); 2 the file could
  // not be read to its end; 3 a link could not be opened.
  int exit_code = 0;
  ReplayCounts counts;
  Histogram lateness;               // of each write's last byte against its schedule
  std::size_t most_read_ahead = 0;  // events read from the file but not yet played, at most
};

ReplayResult RunReplay(const Settings& settings, replay::Source& source, const ReplayOutput& out);
