// A capture read a packet at a time (pcap with libpcap, pcapng with the project's own reader, as
// libpcap refuses interfaces of different link types in one file), into conversation events: each
// packet's segment goes to its conversation's stream, and what comes out in order becomes events at
// the packet's time.
#include <pcap/pcap.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "replay/packet_decoder.h"
#include "replay/pcapng_reader.h"
#include "replay/readers.h"
#include "replay/tcp_stream.h"

namespace replay {

namespace {

// How long an ended conversation is remembered (capture time), so its last ACKs and
// retransmitted FINs open no new one.
constexpr std::int64_t kEndedKeptUs = 120'000'000;
// What the streams of every conversation may hold beyond holes, together: past it the oldest
// hole is given up, so many conversations waiting at once cost no more than a few.
constexpr std::size_t kMaxHeldTotal = 8u << 20;
// A packet stamped this much after the one before it, with the one after it back near the time
// before, is a stamping fault (a clock set wrong for one packet), not an hour of silence.
constexpr std::int64_t kStampJumpUs = 3'600'000'000;

std::optional<LinkLayer> LinkLayerOf(int dlt) {
  switch (dlt) {
    case DLT_EN10MB:
      return LinkLayer::Ethernet;
    case DLT_LINUX_SLL:
      return LinkLayer::LinuxCooked;
    case DLT_LINUX_SLL2:
      return LinkLayer::LinuxCooked2;
    case DLT_RAW:
      return LinkLayer::RawIp;
    case DLT_IPV4:
      return LinkLayer::RawIpv4;
    case DLT_IPV6:
      return LinkLayer::RawIpv6;
    case DLT_NULL:
      return LinkLayer::Null;
    case DLT_LOOP:
      return LinkLayer::Loop;
    default:
      return std::nullopt;
  }
}

// A pcapng interface's link type (the file's LINKTYPE_ numbers, which differ from libpcap's
// DLT_ ones for raw IP).
std::optional<LinkLayer> LinkLayerOfLinkType(std::uint32_t link_type) {
  constexpr std::uint32_t kLinkTypeRaw = 101;
  constexpr std::uint32_t kLinkTypeRawOld = 12;  // what some older writers put for raw IP
  constexpr std::uint32_t kLinkTypeLoop = 108;
  switch (link_type) {
    case kLinkTypeRaw:
    case kLinkTypeRawOld:
      return LinkLayer::RawIp;
    case kLinkTypeLoop:
      return LinkLayer::Loop;
    case DLT_EN10MB:
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
    case DLT_IPV4:
    case DLT_IPV6:
    case DLT_NULL:
      return LinkLayerOf(static_cast<int>(link_type));
    default:
      return std::nullopt;
  }
}

std::string UnplayedLinkType(std::uint32_t link_type) {
  const char* link_name = pcap_datalink_val_to_name(static_cast<int>(link_type));
  std::string text = "link type " + std::to_string(link_type);
  if (link_name != nullptr) text += std::string(" (") + link_name + ")";
  return text + " is not one a site plays from (Ethernet, Linux cooked v1 or v2, raw IP, loopback)";
}

// Where a capture's packets come from: libpcap for pcap, PcapngReader for pcapng.
struct RawPacket {
  std::int64_t stamp = 0;  // microseconds since the epoch
  std::string_view bytes;  // until the next read
  std::uint32_t link_type = 0;
  std::optional<LinkLayer> link;  // none: a link type not played
};
enum class ReadStatus { Packet, End, Cut, Failed };
class PacketReader {
 public:
  virtual ~PacketReader() = default;
  // On Failed, *why says what.
  virtual ReadStatus Next(RawPacket* packet, std::string* why) = 0;
};

class PcapReader final : public PacketReader {
 public:
  PcapReader(pcap_t* pcap, LinkLayer link) : pcap_(pcap), link_(link) {}
  ~PcapReader() override { pcap_close(pcap_); }
  ReadStatus Next(RawPacket* packet, std::string* why) override {
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    const int status = pcap_next_ex(pcap_, &header, &data);
    if (status == PCAP_ERROR_BREAK) return ReadStatus::End;
    if (status != 1) {
      *why = pcap_geterr(pcap_);
      // A capture stopped by killing its writer.
      return why->find("truncated") != std::string::npos ? ReadStatus::Cut : ReadStatus::Failed;
    }
    // A damaged file may say any time: kept within 2^42 s (139,000 years) of the epoch, so every
    // difference of two fits.
    constexpr std::int64_t kMaxSeconds = std::int64_t{1} << 42;
    const std::int64_t seconds =
        std::clamp<std::int64_t>(header->ts.tv_sec, -kMaxSeconds, kMaxSeconds);
    packet->stamp = seconds * 1'000'000 + header->ts.tv_usec % 1'000'000;
    packet->bytes = std::string_view(reinterpret_cast<const char*>(data), header->caplen);
    packet->link = link_;
    return ReadStatus::Packet;
  }

 private:
  pcap_t* pcap_;
  LinkLayer link_;
};

class PcapngPacketReader final : public PacketReader {
 public:
  explicit PcapngPacketReader(std::unique_ptr<PcapngReader> reader) : reader_(std::move(reader)) {}
  ReadStatus Next(RawPacket* packet, std::string* why) override {
    PcapngReader::Packet read;
    switch (reader_->Next(&read, why)) {
      case PcapngReader::Status::Packet:
        break;
      case PcapngReader::Status::End:
        return ReadStatus::End;
      case PcapngReader::Status::Cut:
        return ReadStatus::Cut;
      case PcapngReader::Status::Failed:
        return ReadStatus::Failed;
    }
    packet->stamp = read.stamp_us;
    packet->bytes = read.bytes;
    packet->link_type = read.link_type;
    packet->link = LinkLayerOfLinkType(read.link_type);
    return ReadStatus::Packet;
  }

 private:
  std::unique_ptr<PcapngReader> reader_;
};

std::string Seconds(std::int64_t time_us) {
  char text[32];
  std::snprintf(text, sizeof text, "+%lld.%03llds", static_cast<long long>(time_us / 1'000'000),
                static_cast<long long>(time_us % 1'000'000 / 1000));
  return text;
}

struct Key {
  Endpoint console;
  Endpoint terminal;
  friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
  std::size_t operator()(const Key& key) const {
    std::size_t h = 1469598103934665603ull;
    const auto mix = [&h](const Endpoint& e) {
      for (const auto b : e.address) h = (h ^ b) * 1099511628211ull;
      h = (h ^ e.port) * 1099511628211ull;
      h = (h ^ static_cast<std::size_t>(e.ipv6)) * 1099511628211ull;
    };
    mix(key.console);
    mix(key.terminal);
    return h;
  }
};

struct Conversation {
  Key key;
  std::uint32_t number = 0;
  Link link = Link::Server;
  std::string terminal;
  TcpStream from_terminal;
  TcpStream from_console;
  std::uint32_t syn_seq = 0;  // the opening SYN's sequence number, when one was seen
  bool syn_seen = false;
  bool fin_terminal = false;
  bool fin_console = false;
  bool ended = false;
  bool gap_said = false;
  std::int64_t ended_us = 0;
  // What its streams hold beyond holes, and when the first of their holes is given up (as
  // entered in CaptureSource::holes_).
  std::size_t held = 0;
  std::optional<std::int64_t> give_up_at;

  TcpStream& From(Side side) { return side == Side::Terminal ? from_terminal : from_console; }
  bool& Fin(Side side) { return side == Side::Terminal ? fin_terminal : fin_console; }
};

Side Other(Side side) {
  return side == Side::Terminal ? Side::Console : Side::Terminal;
}

class CaptureSource final : public QueuedSource {
 public:
  CaptureSource(std::unique_ptr<PacketReader> reader, std::string name,
                const SourceOptions& options)
      : reader_(std::move(reader)), name_(std::move(name)), options_(options) {}

 private:
  void ReadMore() override { ReadPacket(); }
  // The next packet (its bytes the reader's, until the next read); false at the end of the file
  // or where it cannot be read (said).
  bool ReadRaw(RawPacket* packet);
  void ReadPacket();
  void PlayPacket(std::int64_t stamp, std::string_view packet, std::optional<LinkLayer> link,
                  std::uint32_t link_type);
  void Segment(const TcpSegment& segment, std::int64_t time_us);
  void Play(Conversation& c, const TcpSegment& segment, Side from, std::int64_t time_us);
  Conversation* Find(const Key& key, Link link, const TcpSegment& segment, Side from,
                     std::int64_t time_us);
  void Emit(Conversation& c, EventKind kind, Side side, std::int64_t time_us,
            std::string bytes = {});
  // Events of the pieces a stream gave out.
  void Pieces(Conversation& c, Side side, std::int64_t time_us);
  void End(Conversation& c, std::int64_t time_us);
  void Finish();
  void Forget(std::int64_t time_us);
  using Open = std::unordered_map<Key, std::unique_ptr<Conversation>, KeyHash>;
  void Erase(Open::iterator it);
  // After a conversation's streams changed: what they hold, in the total and in holes_.
  void Track(Conversation& c);
  // Gives up the holes waited for long enough by time_us, in the order they became due,
  // whichever conversation they are in; then, while all the streams together hold more than
  // kMaxHeldTotal, the oldest holes.
  void GiveUpHoles(std::int64_t time_us);

  std::unique_ptr<PacketReader> reader_;
  std::string name_;
  SourceOptions options_;
  bool started_ = false;
  std::int64_t origin_us_ = 0;
  std::int64_t latest_stamp_ = 0;  // the latest stamp played, since the epoch
  // A packet stamped more than kStampJumpUs after latest_stamp_, until the next one tells
  // whether time jumped or the stamp is wrong.
  struct HeldPacket {
    std::int64_t stamp = 0;
    std::string bytes;
    std::uint64_t number = 0;
    std::optional<LinkLayer> link;
    std::uint32_t link_type = 0;
  };
  std::optional<HeldPacket> held_;
  bool stamp_fault_said_ = false;
  std::int64_t last_us_ = 0;
  std::uint32_t conversations_ = 0;
  Open open_;
  // The conversations holding bytes beyond a hole, by when their first hole is given up.
  std::set<std::pair<std::int64_t, Conversation*>> holes_;
  std::size_t held_total_ = 0;
  std::int64_t played_us_ = 0;  // the time of the last event given
  // Ended conversations by when they ended, to forget them in that order.
  std::deque<std::pair<Key, std::uint32_t>> ended_;
  std::vector<StreamPiece> pieces_;
  bool unplayed_link_said_ = false;
};

bool CaptureSource::ReadRaw(RawPacket* packet) {
  std::string why;
  const ReadStatus status = reader_->Next(packet, &why);
  if (status == ReadStatus::End) return false;
  if (status != ReadStatus::Packet) {
    const std::string at = std::to_string(counts_.packets + 1);
    if (status == ReadStatus::Cut) {
      // A capture stopped by killing its writer: what came before the cut plays.
      warnings_.push_back(name_ + " ends in the middle of packet " + at + ": played up to the " +
                          "packet before it");
    } else {
      failure_ = name_ + ": packet " + at + " could not be read: " + why;
    }
    return false;
  }
  ++counts_.packets;
  return true;
}

void CaptureSource::ReadPacket() {
  RawPacket packet;
  const bool read = ReadRaw(&packet);
  const std::int64_t stamp = packet.stamp;
  if (held_) {
    // The packet after a jump tells: back near the time before it, the jump was a stamping
    // fault (so is one at the end of the file); near the jump or beyond, time went on.
    const std::uint64_t number = held_->number;
    const bool fault = !read || stamp - latest_stamp_ <= kStampJumpUs;
    if (fault && !stamp_fault_said_) {
      stamp_fault_said_ = true;
      warnings_.push_back(name_ + ": packet " + std::to_string(number) + " is stamped " +
                          Seconds(held_->stamp - latest_stamp_) +
                          " after the packet before it, far from the packets around it: " +
                          "played at their time (a stamping fault; said once)");
    }
    const HeldPacket held = std::move(*held_);
    held_.reset();
    PlayPacket(fault ? latest_stamp_ : held.stamp, held.bytes, held.link, held.link_type);
  } else if (read && started_ && stamp - latest_stamp_ > kStampJumpUs) {
    held_ = HeldPacket{stamp, std::string(packet.bytes), counts_.packets, packet.link,
                       packet.link_type};
    return;
  }
  if (!read) return Finish();
  PlayPacket(stamp, packet.bytes, packet.link, packet.link_type);
}

void CaptureSource::PlayPacket(std::int64_t stamp, std::string_view packet,
                               std::optional<LinkLayer> link, std::uint32_t link_type) {
  if (!started_) {
    started_ = true;
    origin_us_ = stamp;
    latest_stamp_ = stamp;
  }
  latest_stamp_ = std::max(latest_stamp_, stamp);
  // Packets a capture took from several interfaces may be a little out of time order: events
  // never go back in time.
  last_us_ = std::max(last_us_, stamp - origin_us_);
  GiveUpHoles(last_us_);
  Forget(last_us_);
  if (!link) {
    // A pcapng interface of a link type not played: its packets are skipped, said once for the
    // file (a damaged file could name thousands of types).
    if (!unplayed_link_said_) {
      unplayed_link_said_ = true;
      warnings_.push_back(name_ + ": " + UnplayedLinkType(link_type) +
                          ": the packets of its interfaces, and of any other such, are skipped " +
                          "(said once)");
    }
    ++counts_.not_tcp;
    return;
  }
  TcpSegment segment;
  if (DecodePacket(*link, packet, &segment) != Decoded::Tcp) {
    ++counts_.not_tcp;
    return;
  }
  Segment(segment, last_us_);
}

void CaptureSource::Segment(const TcpSegment& segment, std::int64_t time_us) {
  Key key;
  Link link;
  Side from;
  if (segment.destination.port == options_.site_server_port) {
    key = {segment.destination, segment.source};
    link = Link::Server;
    from = Side::Terminal;
  } else if (segment.source.port == options_.site_server_port) {
    key = {segment.source, segment.destination};
    link = Link::Server;
    from = Side::Console;
  } else if (segment.destination.port == options_.site_client_port) {
    key = {segment.source, segment.destination};
    link = Link::Client;
    from = Side::Console;
  } else if (segment.source.port == options_.site_client_port) {
    key = {segment.destination, segment.source};
    link = Link::Client;
    from = Side::Terminal;
  } else {
    ++counts_.other_tcp;
    return;
  }
  Conversation* c = Find(key, link, segment, from, time_us);
  if (c == nullptr) return;
  Play(*c, segment, from, time_us);
  Track(*c);
  GiveUpHoles(time_us);
}

void CaptureSource::Play(Conversation& conversation, const TcpSegment& segment, Side from,
                         std::int64_t time_us) {
  Conversation* c = &conversation;

  const bool syn = (segment.flags & kSyn) != 0;
  TcpStream& stream = c->From(from);
  if (!stream.Started()) stream.Start(segment.seq, syn);
  const std::uint32_t first = segment.seq + (syn ? 1 : 0);

  if ((segment.flags & kRst) != 0) {
    // What either side held plays before the reset; an RST's own payload (a reason some
    // systems send) is not stream data.
    c->from_terminal.Flush(&pieces_);
    Pieces(*c, Side::Terminal, time_us);
    c->from_console.Flush(&pieces_);
    Pieces(*c, Side::Console, time_us);
    Emit(*c, EventKind::Reset, from, time_us);
    return End(*c, time_us);
  }
  if (segment.payload_length > 0) {
    stream.Add(first, segment.payload, segment.payload_length, time_us, &pieces_);
    Pieces(*c, from, time_us);
  }
  TcpStream& other = c->From(Other(from));
  if ((segment.flags & kAck) != 0) {
    other.Acknowledged(segment.ack, &pieces_);
    Pieces(*c, Other(from), time_us);
  }
  other.Tick(time_us, &pieces_);
  Pieces(*c, Other(from), time_us);
  stream.Tick(time_us, &pieces_);
  Pieces(*c, from, time_us);
  if ((segment.flags & kFin) != 0 && !c->Fin(from)) {
    c->Fin(from) = true;
    stream.FlushTo(first + segment.payload_length, &pieces_);
    Pieces(*c, from, time_us);
    Emit(*c, EventKind::Close, from, time_us);
    if (c->fin_terminal && c->fin_console) End(*c, time_us);
  }
}

Conversation* CaptureSource::Find(const Key& key, Link link, const TcpSegment& segment, Side from,
                                  std::int64_t time_us) {
  const bool opening = (segment.flags & (kSyn | kAck | kRst)) == kSyn;
  auto it = open_.find(key);
  if (it != open_.end()) {
    Conversation& c = *it->second;
    // A new SYN on the same ports: the connection before it ended, or ended unseen. A SYN
    // the conversation began with, sent again, is none.
    const TcpStream& sender = c.From(from);
    const bool same_start = c.syn_seen ? c.syn_seq == segment.seq
                                       : !sender.Started() || sender.FirstSeq() == segment.seq + 1;
    const bool fresh = opening && (c.ended || !same_start);
    if (!fresh) return c.ended ? nullptr : &c;
    if (!c.ended) {
      c.from_terminal.Flush(&pieces_);
      Pieces(c, Side::Terminal, time_us);
      c.from_console.Flush(&pieces_);
      Pieces(c, Side::Console, time_us);
      // The connection it replaces ends first: closed where a FIN had begun to close it,
      // otherwise reset by the side that opened anew (it gave the old connection up).
      if (c.fin_terminal || c.fin_console) {
        if (!c.fin_terminal) Emit(c, EventKind::Close, Side::Terminal, time_us);
        if (!c.fin_console) Emit(c, EventKind::Close, Side::Console, time_us);
      } else {
        Emit(c, EventKind::Reset, from, time_us);
      }
    }
    Erase(it);
  }
  auto c = std::make_unique<Conversation>();
  c->key = key;
  c->number = ++conversations_;
  c->link = link;
  c->terminal = EndpointText(key.terminal);
  // Who opened: the SYN's sender; the side that sent the SYN-ACK answered; otherwise the side
  // that connects on this link.
  Side opener = link == Link::Server ? Side::Terminal : Side::Console;
  if ((segment.flags & kSyn) != 0) opener = (segment.flags & kAck) != 0 ? Other(from) : from;
  if (opening) {
    c->syn_seen = true;
    c->syn_seq = segment.seq;
  }
  Conversation& made = *c;
  open_[key] = std::move(c);
  Emit(made, EventKind::Open, opener, time_us);
  return &made;
}

void CaptureSource::Emit(Conversation& c, EventKind kind, Side side, std::int64_t time_us,
                         std::string bytes) {
  played_us_ = std::max(played_us_, time_us);
  events_.push_back(Event{time_us, c.number, c.link, kind, side, c.terminal, std::move(bytes)});
}

void CaptureSource::Pieces(Conversation& c, Side side, std::int64_t time_us) {
  for (StreamPiece& piece : pieces_) {
    if (piece.kind == StreamPiece::Kind::Bytes) {
      Emit(c, EventKind::Data, side, time_us, std::move(piece.bytes));
      continue;
    }
    if (c.gap_said) continue;
    c.gap_said = true;
    ++counts_.gaps;
    warnings_.push_back(c.terminal + ": " + std::to_string(piece.lost) +
                        " bytes the capture lost from the " +
                        (side == Side::Terminal ? "terminal" : "console") + " at " +
                        Seconds(time_us) + ", skipped");
  }
  pieces_.clear();
}

void CaptureSource::End(Conversation& c, std::int64_t time_us) {
  c.ended = true;
  c.ended_us = time_us;
  c.from_terminal = TcpStream();
  c.from_console = TcpStream();
  Track(c);
  ended_.emplace_back(c.key, c.number);
}

void CaptureSource::Erase(Open::iterator it) {
  Conversation& c = *it->second;
  c.from_terminal = TcpStream();
  c.from_console = TcpStream();
  Track(c);
  open_.erase(it);
}

void CaptureSource::Track(Conversation& c) {
  const std::size_t held = c.from_terminal.HeldBytes() + c.from_console.HeldBytes();
  held_total_ = held_total_ - c.held + held;
  c.held = held;
  const std::optional<std::int64_t> terminal = c.from_terminal.GiveUpAt();
  const std::optional<std::int64_t> console = c.from_console.GiveUpAt();
  std::optional<std::int64_t> at = terminal ? terminal : console;
  if (terminal && console) at = std::min(*terminal, *console);
  if (at == c.give_up_at) return;
  if (c.give_up_at) holes_.erase({*c.give_up_at, &c});
  c.give_up_at = at;
  if (at) holes_.insert({*at, &c});
}

void CaptureSource::GiveUpHoles(std::int64_t time_us) {
  while (!holes_.empty() && holes_.begin()->first <= time_us) {
    Conversation& c = *holes_.begin()->second;
    // Played when the wait ran out, never before what was played already.
    const std::int64_t at = std::max(holes_.begin()->first, played_us_);
    c.from_terminal.Tick(at, &pieces_);
    Pieces(c, Side::Terminal, at);
    c.from_console.Tick(at, &pieces_);
    Pieces(c, Side::Console, at);
    Track(c);
  }
  while (held_total_ > kMaxHeldTotal && !holes_.empty()) {
    Conversation& c = *holes_.begin()->second;
    // The stream whose hole is the older one.
    const auto terminal = c.from_terminal.GiveUpAt();
    const auto console = c.from_console.GiveUpAt();
    const Side side =
        terminal && (!console || *terminal <= *console) ? Side::Terminal : Side::Console;
    c.From(side).GiveUpHole(&pieces_);
    Pieces(c, side, time_us);
    Track(c);
  }
}

void CaptureSource::Forget(std::int64_t time_us) {
  while (!ended_.empty()) {
    const auto it = open_.find(ended_.front().first);
    if (it != open_.end() && it->second->number == ended_.front().second) {
      if (time_us - it->second->ended_us < kEndedKeptUs) return;
      Erase(it);
    }
    ended_.pop_front();
  }
}

void CaptureSource::Finish() {
  done_ = true;
  holes_.clear();
  // The bytes still held play at the end, their holes said.
  for (auto& [key, c] : open_) {
    if (c->ended) continue;
    c->from_terminal.Flush(&pieces_);
    Pieces(*c, Side::Terminal, last_us_);
    c->from_console.Flush(&pieces_);
    Pieces(*c, Side::Console, last_us_);
  }
}

}  // namespace

Opened OpenCapture(std::FILE* file, const std::string& name, const SourceOptions& options) {
  // pcapng by its section header's type (the same in either byte order); libpcap for pcap.
  unsigned char magic[4] = {};
  const bool pcapng = std::fread(magic, 1, sizeof magic, file) == sizeof magic &&
                      magic[0] == 0x0A && magic[1] == 0x0D && magic[2] == 0x0D && magic[3] == 0x0A;
  if (std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return {nullptr, name + " could not be read from its start again"};
  }
  if (pcapng) {
    auto reader = std::make_unique<PcapngReader>(file);
    std::string why;
    if (!reader->Open(&why))
      return {nullptr, name + " is not a pcapng capture that can be read: " + why};
    if (!LinkLayerOfLinkType(reader->FirstLinkType()))
      return {nullptr, name + ": " + UnplayedLinkType(reader->FirstLinkType())};
    return {std::make_unique<CaptureSource>(std::make_unique<PcapngPacketReader>(std::move(reader)),
                                            name, options),
            {}};
  }
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_t* pcap = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_MICRO, error);
  if (pcap == nullptr) {
    std::fclose(file);
    return {nullptr, name + " is not a capture libpcap can read: " + error};
  }
  const int dlt = pcap_datalink(pcap);
  const std::optional<LinkLayer> link = LinkLayerOf(dlt);
  if (!link) {
    pcap_close(pcap);
    return {nullptr, name + ": " + UnplayedLinkType(static_cast<std::uint32_t>(dlt))};
  }
  return {std::make_unique<CaptureSource>(std::make_unique<PcapReader>(pcap, *link), name, options),
          {}};
}

}  // namespace replay
