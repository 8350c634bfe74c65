#pragma once
// A site to play back: the terminals' TCP conversations with the console as a capture (pcap or
// pcapng) or the console's traffic log recorded them, read as one stream of events in time order,
// a packet or a line at a time, so a file of any size plays in bounded memory.
//
// A conversation is one TCP connection between the console and a terminal:
//   Link::Server  a terminal connected to the console's server port;
//   Link::Client  the console connected to a terminal (its client link).
// In a capture the console's ports say which is which (SourceOptions); in a log, its LINK field.
//
// Memory: the file is never buffered. A capture's source holds one packet, each conversation's
// state and the out-of-order segments waiting for a hole to fill (at most 1 MiB a direction,
// replay/tcp_stream.h, and 8 MiB for all conversations together), and the conversations ended in
// the last two minutes of capture time; a log's source one line and the conversations open. So a 1
// GB file plays in the memory its busiest moment needs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace replay {

enum class Link { Server, Client };

// Who wrote an event's bytes, or closed or reset the connection.
enum class Side { Terminal, Console };

enum class EventKind {
  Open,   // the conversation begins: its SYN, or its first packet when the file missed the start
  Data,   // bytes in stream order: each byte once, retransmissions and overlaps removed
  Close,  // a FIN (a log's disconnect)
  Reset,  // an RST
};

struct Event {
  std::int64_t time_us = 0;        // since the file's first packet or line
  std::uint32_t conversation = 0;  // 1, 2, ... in the order conversations first appear
  Link link = Link::Server;
  EventKind kind = EventKind::Data;
  Side side = Side::Terminal;
  std::string terminal;  // the terminal's captured address and port: "10.0.0.9:4000",
                         // "[2001:db8::9]:4000"
  std::string bytes;     // Data only: the new bytes of one captured segment (or log line)
};

struct SourceOptions {
  std::uint16_t site_server_port = 30000;  // the captured console's server port
  std::uint16_t site_client_port = 5000;   // the port the captured console connected to
};

// What was read, for the summary.
struct SourceCounts {
  std::uint64_t packets = 0;    // packets (or lines) read
  std::uint64_t not_tcp = 0;    // packets that were not TCP, ignored
  std::uint64_t other_tcp = 0;  // TCP packets of neither link (other ports), ignored
  std::uint64_t gaps = 0;       // conversations with bytes the capture lost
};

class Source {
 public:
  virtual ~Source() = default;
  // The next event in time order, or nullopt at the end of the file (or where reading stopped:
  // see Failure()).
  virtual std::optional<Event> Next() = 0;
  // Warnings found since the last call, each said once: a gap ("10.0.0.9:4000: 120 bytes the
  // capture lost from the terminal at +1.250s, skipped"), a file cut in the middle of a packet or
  // line (naming the packet or line where it ends).
  virtual std::vector<std::string> TakeWarnings() = 0;
  // Set when reading stopped on a fault the file cannot be played past (a log line that is not
  // the log's, naming its line number and quoting it short and escaped): exit status 2.
  virtual std::optional<std::string> Failure() const = 0;
  virtual SourceCounts Counts() const = 0;
};

// Opens `path` and tells a capture from a log by its content, never by its name. On failure
// `source` is null and `error` names the file and why (neither a capture nor a log; a link type
// not known, named; not readable): exit status 2.
struct Opened {
  std::unique_ptr<Source> source;
  std::string error;
};
Opened OpenSource(const std::string& path, const SourceOptions& options);

}  // namespace replay
