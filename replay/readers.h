#pragma once
// The two readers behind OpenSource, over a file already open: a disk file, or memory for the
// fuzz targets (fmemopen). name: how messages name the file. Each takes the FILE and closes it.
//
// Memory: a capture reader holds one packet (libpcap's buffer for pcap, one block of at most
// kMaxPcapngBlock for pcapng), per conversation its state and
// the out-of-order segments it waits to put in order (TcpStream's limits: at most 1 MiB a
// direction, and 8 MiB for every conversation together, the oldest hole given up first), the
// conversations that ended in the last two minutes of capture time (so their
// last ACKs open nothing new), and the events of one packet. A log reader holds one line (at
// most kMaxLogLine) and the conversations open. Neither ever buffers the file.
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "replay/replay_source.h"

namespace replay {

// What both readers share: the events of what was read so far, handed out one by one; each
// reader's ReadMore reads one packet or line (setting done_ at the end or on a failure).
class QueuedSource : public Source {
 public:
  std::optional<Event> Next() override {
    while (events_.empty() && !done_) ReadMore();
    if (events_.empty()) return std::nullopt;
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  std::vector<std::string> TakeWarnings() override { return std::exchange(warnings_, {}); }
  std::optional<std::string> Failure() const override { return failure_; }
  SourceCounts Counts() const override { return counts_; }

 protected:
  virtual void ReadMore() = 0;

  std::deque<Event> events_;
  std::vector<std::string> warnings_;
  std::optional<std::string> failure_;
  SourceCounts counts_;
  bool done_ = false;
};

enum class FileKind { Capture, Log, Neither };
// What a file's first bytes (up to its first line feed, or 64 bytes) say it is: a pcap or pcapng
// magic number, or the start of a traffic log line.
FileKind KindOf(std::string_view first_bytes);
// Whether text begins as a traffic log line does: its time and its link.
bool StartsLikeLogLine(std::string_view text);

// Sniffs the file's first bytes, then reads it as what they say.
Opened OpenStream(std::FILE* file, const std::string& name, const SourceOptions& options);

// A capture: pcap read by libpcap, pcapng by PcapngReader (every pcapng file, so a file is
// read one way whatever its interfaces), each packet decoded by its own interface's link type.
// Refused when it cannot be opened or its first interface's link type is not one a site plays
// from; the packets of a later pcapng interface of such a type are skipped (counted as not TCP,
// a warning said once). A hole is given up as capture time passes (the time of
// any conversation's packet), not only at its own conversation's next packet. A new SYN on the
// ports of a conversation that has not ended ends it first: closed where a FIN had begun to
// close it, otherwise reset by the side that opened anew. A packet stamped more than an hour
// after the one before it, with the one after it back near that time (or none after it), is a
// stamping fault: played at the time of the packet before it, with a warning said once. Packets are
// stamped in microseconds since the first; packets a little out of time order (several interfaces)
// are stamped no earlier than the one before. A packet cut by the end of the file is a warning; any
// other packet or block that cannot be read stops reading (Failure, naming the packet and why).
Opened OpenCapture(std::FILE* file, const std::string& name, const SourceOptions& options);

// A traffic log, played as the console's capture of the same traffic reads: connect opens (a
// line of a connection with no connect opens it too: the log began while it stood); recv is
// Data from the terminal; sent Data from the console, only the bytes that left (none for
// failed or dropped); a connect for a connection already open ends it first, as a disconnect
// would; disconnect is the terminal's Close and then the console's, or, after an error on the
// connection, a Reset (by the terminal when the system said the peer reset it or the pipe
// broke, by the console otherwise); lines without a terminal (the server's own errors) play
// nothing. Lines longer than kMaxLogLine are refused.
inline constexpr std::size_t kMaxLogLine = 64u << 20;
Opened OpenLog(std::FILE* file, const std::string& name);

}  // namespace replay
