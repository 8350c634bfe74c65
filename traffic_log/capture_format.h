#pragma once
// The traffic of both links as a packet capture in pcapng, the format Wireshark and tshark open
// directly: apart from the file it goes to and the thread that writes it, so it can be checked
// on its own.
//
// Each connection is a TCP conversation between the real addresses and ports of the console
// and the terminal, as raw IPv4 packets (link type LINKTYPE_RAW), so "Follow TCP Stream", a
// dissector and the time columns work as on a capture taken on the wire:
//   connect     SYN, SYN-ACK, ACK, the side that connected first (the console on the client
//               link, the terminal on the server link)
//   recv        the block as segments from the terminal (at most kMaxSegment bytes each)
//   sent        the bytes that left as one segment from the console; a paced frame one
//               segment per byte, each at the time that byte was handed to the system
//   disconnect  FIN from the terminal, FIN from the console, ACK; after an error on the
//               connection an RST instead (from the terminal for a reset by the peer, else from
//               the console), with the error text as the packet's comment
// Sequence and acknowledgement numbers run per conversation; every segment acknowledges all
// the other side sent; the SYNs offer a window scale so the window never fills. IPv4 and TCP
// checksums are correct. Times are microseconds (the format's default resolution). Bytes that
// never left, errors without a connection and the server's own failures carry no packet.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "traffic_log/traffic_log_format.h"

class CaptureEncoder {
 public:
  // TCP payload per segment: what one IPv4 packet holds after the IPv4 and TCP headers.
  static constexpr std::size_t kMaxSegment = 65535 - 20 - 20;

  // application: written in the file's section header (shb_userappl).
  explicit CaptureEncoder(std::string application);

  // The section header and the one interface: the first bytes of every capture file.
  void AppendHeader(LogBuffer& out) const;
  // The packets of the event; nothing for events that carry no traffic.
  void Append(LogBuffer& out, const TrafficRecord& record);

  // Conversations open now (a connect seen, its disconnect not yet): memory grows with the
  // connections that stand, not with the traffic.
  std::size_t OpenConversations() const { return conversations_.size(); }

 private:
  struct End {
    uint32_t address = 0;  // host order
    uint16_t port = 0;
    uint32_t next_seq = 0;  // the sequence number of its next byte
  };
  struct Conversation {
    End console;
    End terminal;
    uint16_t ip_id = 0;
    int error_code = 0;  // the last error on the connection, 0: none
    bool failed = false;
    std::string error_text;
  };
  enum class From { Console, Terminal };
  enum Flags : uint8_t { kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10 };

  Conversation& Find(const TrafficRecord& record, bool* created);
  void Packet(LogBuffer& out, Conversation& c, From from, uint8_t flags, std::string_view payload,
              std::chrono::system_clock::time_point time, std::string_view comment = {});
  void Segments(LogBuffer& out, Conversation& c, From from, std::string_view bytes,
                std::chrono::system_clock::time_point time);

  std::string application_;
  std::unordered_map<std::string, Conversation> conversations_;
  uint32_t started_ = 0;  // conversations so far: spreads their initial sequence numbers
};
