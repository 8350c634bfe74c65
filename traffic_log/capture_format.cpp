/*
 * Turns traffic records into a pcapng stream that reads like captured TCP conversations, making up
 * the IP and TCP headers around the recorded bytes. AppendHeader must come first: it writes the
 * section and interface blocks that the packet blocks rely on. Append then maps records to
 * packets: Find looks up or creates the conversation, Segments cuts long data, and Packet builds
 * headers, checksums and the block. conversations_ keeps both ends' next sequence numbers between
 * calls, so records must come in the order they happened.
 */
#include "traffic_log/capture_format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log_record/log_record.h"
#include "notation/dotted_ipv4.h"

namespace {

// Its bytes are the same in either order, so readers recognise the block before they know the byte
// order.
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kLinkTypeRaw = 101;  // the packet starts with its IPv4 header
constexpr uint16_t kOptEnd = 0;
constexpr uint16_t kOptComment = 1;
constexpr uint16_t kShbUserAppl = 4;
constexpr uint16_t kIfName = 2;
constexpr uint16_t kIfTsResol = 9;
constexpr uint16_t kEpbFlags = 2;
// Directions are the console's: what the terminal sends is inbound.
constexpr uint32_t kInbound = 1;
constexpr uint32_t kOutbound = 2;
constexpr std::size_t kIpHeader = 20;
constexpr std::size_t kTcpHeader = 20;
// On SYNs: MSS, NOP, window scale 14 (the largest), so a window of 1 GiB never fills.
constexpr unsigned char kSynOptions[] = {2, 4, 0xFF, 0xD7, 1, 3, 3, 14};
constexpr uint16_t kWindow = 0xFFFF;

// Rounds up to a multiple of four, as pcapng aligns its fields: 5 gives 8, 4 stays 4.
std::size_t Padded(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

// Block fields go in the host's order: the byte-order magic tells readers which that is.
template <typename T>
void Put(LogBuffer& out, T value) {
  char* at = out.Reserve(sizeof value);
  std::memcpy(at, &value, sizeof value);
  out.Commit(at + sizeof value);
}

void PutPadding(LogBuffer& out, std::size_t n) {
  static constexpr char kZeros[4] = {};
  out.Append(std::string_view(kZeros, Padded(n) - n));
}

void PutOption(LogBuffer& out, uint16_t code, std::string_view value) {
  Put(out, code);
  // The length leaves out the padding; readers round it up themselves.
  Put(out, static_cast<uint16_t>(value.size()));
  out.Append(value);
  PutPadding(out, value.size());
}

// Must match what PutOption writes, since a block's size goes out before its options: a 14-byte
// value takes 4 + 16 = 20 bytes.
std::size_t OptionSize(std::string_view value) {
  return 4 + Padded(value.size());
}

// Network order, into a header being built.
void Put16(unsigned char* at, uint16_t v) {
  at[0] = static_cast<unsigned char>(v >> 8);
  at[1] = static_cast<unsigned char>(v);
}
void Put32(unsigned char* at, uint32_t v) {
  Put16(at, static_cast<uint16_t>(v >> 16));
  Put16(at + 2, static_cast<uint16_t>(v));
}

// The ones' complement sum of 16-bit words, added in the host's order (the sum is the same in
// either order once its bytes are stored the way they were read, RFC 1071). Even sizes except
// for the last piece summed.
uint64_t Sum(const unsigned char* p, std::size_t n, uint64_t acc) {
  // A 32-bit word adds the same as its two 16-bit halves once folded, because 65536 leaves 1
  // modulo 65535. The carries collect in the upper bits of acc until PutChecksum folds them.
  for (; n >= 4; p += 4, n -= 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    acc += w;
  }
  if (n >= 2) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    acc += w;
    p += 2;
    n -= 2;
  }
  // An odd last byte is summed as if a zero followed it, so an odd piece in the middle would shift
  // the bytes after it.
  if (n == 1) {
    const unsigned char last[2] = {*p, 0};
    uint16_t w;
    std::memcpy(&w, last, 2);
    acc += w;
  }
  return acc;
}

// Stores the complement of the folded sum at `at`, in the order it was summed.
void PutChecksum(unsigned char* at, uint64_t acc) {
  while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
  // A sum of 0x1FFFE, for example, folds to 0xFFFF and is stored as 0.
  const auto sum = static_cast<uint16_t>(~acc);
  std::memcpy(at, &sum, 2);
}

// Dotted IPv4 in host order; 0 for anything else.
uint32_t AddressOf(std::string_view text) {
  return ParseDottedIPv4(text).value_or(0);
}

uint16_t PortOf(int port) {
  // The header field has 16 bits; a port outside its range becomes 0 instead of wrapping to some
  // other port.
  return port >= 0 && port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
}

// A comment is UTF-8: bytes beyond ASCII (code page 949 text) become '?'.
std::string CommentOf(std::string_view text) {
  // Control characters below 0x20 are replaced as well, line breaks included; the length stays the
  // same.
  std::string comment(text);
  for (char& c : comment)
    if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20) c = '?';
  return comment;
}

// A conversation is its link and the terminal's end: the console's end is fixed by those.
std::string KeyOf(const TrafficRecord& record) {
  std::string key;
  key.reserve(record.address.size() + 8);
  // The letter keeps a client and a server conversation with the same remote address and port
  // apart.
  key.push_back(record.link == LinkSide::Client ? 'c' : 's');
  key += record.address;
  key.push_back(':');
  key += std::to_string(record.port);
  return key;
}

}  // namespace

CaptureEncoder::CaptureEncoder(std::string application) : application_(std::move(application)) {}

void CaptureEncoder::AppendHeader(LogBuffer& out) const {
  // 28 covers the fixed fields and both copies of the size: 4 + 4 + 4 + 2 + 2 + 8 + 4.
  const uint32_t shb_size =
      static_cast<uint32_t>(28 + OptionSize(application_) + 4 /* end of options */);
  Put(out, kSectionHeader);
  Put(out, shb_size);
  Put(out, kByteOrderMagic);
  Put(out, uint16_t{1});  // version 1.0
  Put(out, uint16_t{0});
  Put(out, int64_t{-1});  // section length: not given
  PutOption(out, kShbUserAppl, application_);
  Put(out, kOptEnd);
  Put(out, uint16_t{0});
  // The size stands at both ends of a block, so a reader can also step backwards through the file.
  Put(out, shb_size);

  const std::string_view name = "vorn-comm-test";
  const char microseconds = 6;
  // This comes to 20 + 20 + 8 + 4 = 52: the name's 14 bytes are padded to 16, the single
  // resolution byte to 4.
  const uint32_t idb_size = static_cast<uint32_t>(
      20 + OptionSize(name) + OptionSize(std::string_view(&microseconds, 1)) + 4);
  Put(out, kInterfaceDescription);
  Put(out, idb_size);
  Put(out, kLinkTypeRaw);
  Put(out, uint16_t{0});
  Put(out, uint32_t{0});  // no snapshot length: every byte is kept
  PutOption(out, kIfName, name);
  PutOption(out, kIfTsResol, std::string_view(&microseconds, 1));
  Put(out, kOptEnd);
  Put(out, uint16_t{0});
  Put(out, idb_size);
}

CaptureEncoder::Conversation& CaptureEncoder::Find(const TrafficRecord& record, bool* created) {
  // A conversation first met through its data, without a Connect record, starts here too and
  // simply has no handshake packets.
  auto [it, inserted] = conversations_.try_emplace(KeyOf(record));
  *created = inserted;
  if (inserted) {
    Conversation& c = it->second;
    c.console.address = AddressOf(record.local_address);
    c.console.port = PortOf(record.local_port);
    c.terminal.address = AddressOf(record.address);
    c.terminal.port = PortOf(record.port);
    // Far apart and different for each conversation, as a system's would be.
    ++started_;
    // Unsigned multiplication wraps modulo 2^32, just as sequence numbers do.
    c.console.next_seq = started_ * 0x9E3779B1u;
    c.terminal.next_seq = ~c.console.next_seq * 0x85EBCA77u;
  }
  return it->second;
}

// Writes one packet and moves its sender's sequence number on. The IP length field has 16 bits, so
// a payload may be at most 65535 - 40 = 65495 bytes without SYN options; longer data has to come
// through Segments.
void CaptureEncoder::Packet(LogBuffer& out, Conversation& c, From from, uint8_t flags,
                            std::string_view payload, std::chrono::system_clock::time_point time,
                            std::string_view comment) {
  End& source = from == From::Console ? c.console : c.terminal;
  const End& destination = from == From::Console ? c.terminal : c.console;
  const std::size_t options = (flags & kSyn) != 0 ? sizeof kSynOptions : 0;
  const std::size_t tcp_size = kTcpHeader + options;
  const std::size_t packet_size = kIpHeader + tcp_size + payload.size();

  // Zeroed, so that both checksum fields count as 0 in the sums that later fill them.
  unsigned char headers[kIpHeader + kTcpHeader + sizeof kSynOptions] = {};
  unsigned char* ip = headers;
  ip[0] = 0x45;
  Put16(ip + 2, static_cast<uint16_t>(packet_size));
  Put16(ip + 4, c.ip_id++);
  Put16(ip + 6, 0x4000);  // don't fragment
  ip[8] = 64;
  ip[9] = 6;  // TCP
  Put32(ip + 12, source.address);
  Put32(ip + 16, destination.address);
  PutChecksum(ip + 10, Sum(ip, kIpHeader, 0));

  unsigned char* tcp = headers + kIpHeader;
  Put16(tcp, source.port);
  Put16(tcp + 2, destination.port);
  Put32(tcp + 4, source.next_seq);
  const bool acks = (flags & kAck) != 0;
  // Acknowledges everything the other end has sent so far; only the opening SYN has nothing to
  // acknowledge.
  Put32(tcp + 8, acks ? destination.next_seq : 0);
  // The header length goes in the upper four bits, in 32-bit words: 20 bytes give 0x50, the 28 of
  // a SYN 0x70.
  tcp[12] = static_cast<unsigned char>((tcp_size / 4) << 4);
  tcp[13] = flags;
  Put16(tcp + 14, kWindow);
  std::memcpy(tcp + kTcpHeader, kSynOptions, options);
  // TCP's checksum also covers the addresses, protocol and length; these 12 bytes are summed but
  // never written out.
  unsigned char pseudo[12] = {};
  Put32(pseudo, source.address);
  Put32(pseudo + 4, destination.address);
  pseudo[9] = 6;
  Put16(pseudo + 10, static_cast<uint16_t>(tcp_size + payload.size()));
  uint64_t sum = Sum(pseudo, sizeof pseudo, 0);
  sum = Sum(tcp, tcp_size, sum);
  sum = Sum(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), sum);
  PutChecksum(tcp + 16, sum);

  // SYN and FIN each use up one sequence number. This comes after the header is built, which needs
  // the number from before.
  source.next_seq += static_cast<uint32_t>(payload.size()) + ((flags & kSyn) != 0 ? 1 : 0) +
                     ((flags & kFin) != 0 ? 1 : 0);

  const std::size_t options_size =
      8 /* flags */ + (comment.empty() ? 0 : OptionSize(comment)) + 4 /* end */;
  // A SYN without a comment takes 28 + 48 + 12 + 4 = 92 bytes.
  const auto block_size = static_cast<uint32_t>(28 + Padded(packet_size) + options_size + 4);
  const auto micros = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count());
  Put(out, kEnhancedPacket);
  Put(out, block_size);
  Put(out, uint32_t{0});  // the interface
  // The upper half of the time goes first, whatever the host's byte order.
  Put(out, static_cast<uint32_t>(micros >> 32));
  Put(out, static_cast<uint32_t>(micros));
  Put(out, static_cast<uint32_t>(packet_size));
  // Captured and original length, equal because no packet is cut short.
  Put(out, static_cast<uint32_t>(packet_size));
  out.Append(std::string_view(reinterpret_cast<const char*>(headers), kIpHeader + tcp_size));
  out.Append(payload);
  PutPadding(out, packet_size);
  Put(out, kEpbFlags);
  Put(out, uint16_t{4});
  Put(out, from == From::Console ? kOutbound : kInbound);
  if (!comment.empty()) PutOption(out, kOptComment, comment);
  Put(out, kOptEnd);
  Put(out, uint16_t{0});
  Put(out, block_size);
}

// The pieces all carry the record's one time; empty input writes no packet.
void CaptureEncoder::Segments(LogBuffer& out, Conversation& c, From from, std::string_view bytes,
                              std::chrono::system_clock::time_point time) {
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kMaxSegment);
    Packet(out, c, from, kPsh | kAck, piece, time);
    bytes.remove_prefix(piece.size());
  }
}

void CaptureEncoder::Append(LogBuffer& out, const TrafficRecord& record) {
  if (record.port < 0 || record.address.empty()) return;  // no connection to speak of
  bool created = false;
  switch (record.kind) {
    case TrafficRecord::Kind::Connect: {
      Conversation& c = Find(record, &created);
      if (!created) {
        // A connection that ended unseen: this one starts afresh.
        conversations_.erase(KeyOf(record));
        // Goes one level deep only: with the key erased, Find creates the conversation this time.
        Append(out, record);
        return;
      }
      // On the client link the console opened the connection, otherwise the terminal did.
      const From opener = record.link == LinkSide::Client ? From::Console : From::Terminal;
      const From answerer = opener == From::Console ? From::Terminal : From::Console;
      Packet(out, c, opener, kSyn, {}, record.time);
      Packet(out, c, answerer, kSyn | kAck, {}, record.time);
      Packet(out, c, opener, kAck, {}, record.time);
      return;
    }
    case TrafficRecord::Kind::Received:
      Segments(out, Find(record, &created), From::Terminal, record.bytes, record.time);
      return;
    case TrafficRecord::Kind::Sent: {
      // Only bytes that went out are shown: 10 with 3 unsent leave 7. The min keeps the
      // subtraction from wrapping when unsent is larger than the record.
      const std::size_t left = record.bytes.size() - std::min(record.unsent, record.bytes.size());
      if (left == 0) return;
      Conversation& c = Find(record, &created);
      if (!record.paced) {
        Segments(out, c, From::Console, std::string_view(record.bytes).substr(0, left),
                 record.time);
        return;
      }
      for (std::size_t i = 0; i < left; ++i) {
        // Paced bytes get a packet each, at their own times; bytes beyond the end of byte_times
        // take the record's time.
        const auto time = i < record.byte_times.size() ? record.byte_times[i] : record.time;
        Packet(out, c, From::Console, kPsh | kAck, std::string_view(record.bytes).substr(i, 1),
               time);
      }
      return;
    }
    case TrafficRecord::Kind::Error: {
      // Looks up without creating, so an error outside a known conversation leaves no trace. The
      // error is only kept here; Disconnect writes it as a reset.
      const auto it = conversations_.find(KeyOf(record));
      if (it == conversations_.end()) return;
      it->second.failed = true;
      it->second.error_code = record.error_code;
      it->second.error_text = CommentOf(record.text);
      return;
    }
    case TrafficRecord::Kind::Disconnect: {
      const auto it = conversations_.find(KeyOf(record));
      if (it == conversations_.end()) return;
      Conversation& c = it->second;
      if (c.failed) {
        // A reset by the peer is drawn as coming from the terminal, any other error as the console
        // giving up.
        const bool by_terminal = log_record::ResetByPeer(c.error_code);
        Packet(out, c, by_terminal ? From::Terminal : From::Console, kRst | kAck, {}, record.time,
               c.error_text);
      } else {
        // Each FIN moves its sender's number on, so the console's FIN acknowledges the terminal's,
        // and the last ACK the console's.
        Packet(out, c, From::Terminal, kFin | kAck, {}, record.time);
        Packet(out, c, From::Console, kFin | kAck, {}, record.time);
        Packet(out, c, From::Terminal, kAck, {}, record.time);
      }
      // Comes last because c refers into this entry; the next Connect with the same key starts
      // with new numbers.
      conversations_.erase(it);
      return;
    }
  }
}
