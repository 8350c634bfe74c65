/*
 * Walks a pcapng file block by block and turns its packet blocks into a link type, a microsecond
 * stamp and a view of the bytes. Open and Next both loop over ReadBlock, which checks a block's
 * framing, loads its body into block_ and hands it to the section, interface or packet code. The
 * byte order and the interface table belong to the current section, so a packet is read with what
 * earlier blocks set. Open runs first and stops just after the first interface; Next carries on
 * from there. A packet's bytes point into block_, which the next read overwrites.
 */
#include "replay/pcapng_reader.h"

#include <algorithm>

namespace replay {

namespace {

enum BlockType : std::uint32_t {
  // Reads the same in either byte order, so a section is recognised before its order is known.
  kSectionHeader = 0x0A0D0D0A,
  kInterfaceDescription = 1,
  kObsoletePacket = 2,
  kSimplePacket = 3,
  kEnhancedPacket = 6,
};
enum InterfaceOption : std::uint16_t { kEndOfOptions = 0, kTimeResolution = 9, kTimeOffset = 14 };
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
// Each block's type and length before its body, its length again after.
constexpr std::uint32_t kBlockFraming = 12;
// What comes before the data in an enhanced (and an obsolete) packet block.
constexpr std::size_t kPacketHeader = 20;
// Interface ids are 32 bits in an enhanced packet block: a section holds at most this many, so
// a file of nothing but interface blocks cannot grow the reader without bound.
constexpr std::size_t kMaxInterfaces = 1u << 16;
// Stamps are kept within 2^42 s (139,000 years) of the epoch, as the pcap path keeps them, so
// every difference of two fits.
constexpr std::int64_t kMaxSeconds = std::int64_t{1} << 42;

std::int64_t ClampSeconds(std::int64_t seconds) {
  return std::clamp(seconds, -kMaxSeconds, kMaxSeconds);
}

}  // namespace

PcapngReader::~PcapngReader() {
  std::fclose(file_);
}

std::uint16_t PcapngReader::U16(std::string_view bytes, std::size_t at) const {
  const auto b0 = static_cast<unsigned char>(bytes[at]);
  const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
  return static_cast<std::uint16_t>(big_endian_ ? (b0 << 8) | b1 : (b1 << 8) | b0);
}

// U16 already orders each pair, so only the place of the halves differs: 12 34 56 78 is 0x12345678
// big-endian and 0x78563412 little-endian. The caller makes sure the four bytes exist.
std::uint32_t PcapngReader::U32(std::string_view bytes, std::size_t at) const {
  const std::uint32_t low = U16(bytes, at + (big_endian_ ? 2 : 0));
  const std::uint32_t high = U16(bytes, at + (big_endian_ ? 0 : 2));
  return (high << 16) | low;
}

std::string PcapngReader::At() const {
  return "the block at byte " + std::to_string(block_at_);
}

bool PcapngReader::Open(std::string* why) {
  Packet packet;
  for (;;) {
    switch (ReadBlock(&packet, why)) {
      case Block::Interface:
        return true;
      case Block::Section:
      case Block::Other:
        continue;
      case Block::Packet:  // not reached: a packet of no interface is Failed
        *why = At() + " is a packet before any interface description";
        return false;
      case Block::End:
      case Block::Cut:
        *why = "it ends before any interface description";
        return false;
      case Block::Failed:
        return false;
    }
  }
}

// Sections and interfaces met between packets update the reader on the way, so a packet may use an
// interface described late in the file.
PcapngReader::Status PcapngReader::Next(Packet* packet, std::string* why) {
  for (;;) {
    switch (ReadBlock(packet, why)) {
      case Block::Packet:
        return Status::Packet;
      case Block::Section:
      case Block::Interface:
      case Block::Other:
        continue;
      case Block::End:
        return Status::End;
      case Block::Cut:
        return Status::Cut;
      case Block::Failed:
        return Status::Failed;
    }
  }
}

PcapngReader::Block PcapngReader::ReadBlock(Packet* packet, std::string* why) {
  // Stays at this block's start until the next call, so every message names where the damaged
  // block begins.
  block_at_ = next_at_;
  char head[12];
  std::size_t got = std::fread(head, 1, 8, file_);
  // A file that stops exactly between blocks is End; one to seven stray bytes make it Cut below.
  if (got == 0 && std::feof(file_)) return Block::End;
  // Short of what a block says: the file ends there, or could not be read further.
  const auto short_read = [&] {
    if (!std::ferror(file_)) return Block::Cut;
    *why = At() + " could not be read";
    return Block::Failed;
  };
  if (got < 8) return short_read();
  std::string_view header(head, 8);
  const bool section = U32(header, 0) == kSectionHeader;
  std::uint32_t framing = 8;
  if (section) {
    // The byte order is the section's own, told by the magic number after the length.
    if (std::fread(head + 8, 1, 4, file_) < 4) return short_read();
    header = std::string_view(head, 12);
    // U32 follows big_endian_, so each order is tried on the magic number. This must be settled
    // before the length is read.
    big_endian_ = false;
    if (U32(header, 8) != kByteOrderMagic) {
      big_endian_ = true;
      if (U32(header, 8) != kByteOrderMagic) {
        *why = At() + " is a section header without the byte-order magic number";
        return Block::Failed;
      }
    }
    framing = 12;
  } else if (!section_seen_) {
    *why = At() + " comes before any section header";
    return Block::Failed;
  }
  const std::uint32_t type = U32(header, 0);
  const std::uint32_t length = U32(header, 4);
  // Checked before the buffer is sized: the minimum leaves room for the trailing length, and the
  // maximum caps what a damaged length can allocate.
  if (length < kBlockFraming || length % 4 != 0 || length > kMaxPcapngBlock) {
    *why = At() + " says it is " + std::to_string(length) + " bytes long: " +
           (length > kMaxPcapngBlock ? "more than a capture's blocks hold (16 MiB)"
            : length % 4 != 0        ? "not a multiple of 4"
                                     : "less than its own type and lengths");
    return Block::Failed;
  }
  // 12 bytes already read, 12 of versions and section length, 4 of trailing length. ReadSection
  // relies on this and does not check the body's size itself.
  if (section && length < kBlockFraming + 16) {
    *why = At() + " is a section header of " + std::to_string(length) +
           " bytes, shorter than its header (28)";
    return Block::Failed;
  }
  // The body, and the trailing length.
  block_.resize(length - framing);
  if (std::fread(block_.data(), 1, block_.size(), file_) < block_.size()) return short_read();
  next_at_ = block_at_ + length;
  const std::string_view rest(block_);
  if (U32(rest, rest.size() - 4) != length) {
    *why = At() + " ends with the length " + std::to_string(U32(rest, rest.size() - 4)) +
           ", not the " + std::to_string(length) + " it begins with";
    return Block::Failed;
  }
  // The body: after the block's length (a section header's after its magic number), before
  // the trailing length.
  const std::string_view body = rest.substr(0, rest.size() - 4);
  // header_length counts body bytes only, so the framing is added to compare like with like: an
  // enhanced packet block needs 20 + 12 = 32.
  const auto too_short = [&](const char* what, std::size_t header_length) {
    *why = At() + " is " + what + " of " + std::to_string(length) +
           " bytes, shorter than its header (" + std::to_string(kBlockFraming + header_length) +
           ")";
    return Block::Failed;
  };
  switch (type) {
    case kSectionHeader:
      return ReadSection(body, why);
    case kInterfaceDescription:
      if (body.size() < 8) return too_short("an interface description", 8);
      return ReadInterface(body, why);
    case kEnhancedPacket: {
      if (body.size() < kPacketHeader) return too_short("an enhanced packet block", kPacketHeader);
      // The stamp is two 32-bit halves, the high one first in either byte order.
      const std::uint64_t ticks = (std::uint64_t{U32(body, 4)} << 32) | U32(body, 8);
      return PacketOf(U32(body, 0), ticks, U32(body, 12), body.substr(kPacketHeader), packet, why);
    }
    case kObsoletePacket: {
      if (body.size() < kPacketHeader) return too_short("an obsolete packet block", kPacketHeader);
      const std::uint64_t ticks = (std::uint64_t{U32(body, 4)} << 32) | U32(body, 8);
      // Laid out like an enhanced packet, but the interface id has only 16 bits; the two bytes
      // after it are a drop count, left unread.
      return PacketOf(U16(body, 0), ticks, U32(body, 12), body.substr(kPacketHeader), packet, why);
    }
    case kSimplePacket: {
      if (body.size() < 4) return too_short("a simple packet block", 4);
      if (interfaces_.empty()) {
        *why = At() + " is a simple packet, and its section has no interface";
        return Block::Failed;
      }
      // No captured length: the original one, within the interface's snapshot length and the
      // block. No time either: the packet before's.
      const Interface& interface = interfaces_.front();
      // An original length of 1500 under a snapshot length of 96 gives 96; a snapshot length of 0
      // sets no limit.
      std::size_t captured = std::min<std::size_t>(U32(body, 0), body.size() - 4);
      if (interface.snap_length != 0)
        captured = std::min<std::size_t>(captured, interface.snap_length);
      packet->stamp_us = last_stamp_us_;
      packet->link_type = interface.link_type;
      packet->bytes = body.substr(4, captured);
      return Block::Packet;
    }
    default:
      return Block::Other;
  }
}

PcapngReader::Block PcapngReader::ReadSection(std::string_view body, std::string* why) {
  // body: the byte-order magic was read with the header, so it starts at the versions.
  const std::uint16_t major = U16(body, 0);
  const std::uint16_t minor = U16(body, 2);
  if (major != 1) {
    *why = At() + " begins a section of version " + std::to_string(major) + "." +
           std::to_string(minor) + ", not 1";
    return Block::Failed;
  }
  section_seen_ = true;
  // Interface ids start again at 0 in each section: with the old table kept, a packet would take
  // another section's link type and clock. The first link type and the last stamp do carry over.
  interfaces_.clear();
  return Block::Section;
}

PcapngReader::Block PcapngReader::ReadInterface(std::string_view body, std::string* why) {
  if (interfaces_.size() >= kMaxInterfaces) {
    *why = At() + " describes a section's interface " + std::to_string(interfaces_.size()) +
           ", more than a section holds here (" + std::to_string(kMaxInterfaces) + ")";
    return Block::Failed;
  }
  Interface interface;
  interface.link_type = U16(body, 0);
  interface.snap_length = U32(body, 4);
  std::size_t at = 8;
  // The list ends at its end marker or with the body. The body's size and every step are multiples
  // of 4, so at never passes the end and the subtraction below cannot wrap. If an option is
  // repeated, the last one wins.
  while (at + 4 <= body.size()) {
    const std::uint16_t code = U16(body, at);
    const std::uint16_t size = U16(body, at + 2);
    at += 4;
    if (code == kEndOfOptions) break;
    if (size > body.size() - at) {
      *why = At() + ": option " + std::to_string(code) + " of " + std::to_string(size) +
             " bytes overruns its block";
      return Block::Failed;
    }
    const std::string_view value = body.substr(at, size);
    // The size leaves out the padding: a value of 1 byte moves on 4, one of 5 bytes moves on 8.
    at += (size + 3u) / 4u * 4u;
    if (code == kTimeResolution && !value.empty()) {
      // 10^-n seconds, or 2^-n where the top bit is set: within 64 bits of units a second.
      const auto resolution = static_cast<unsigned char>(value[0]);
      const bool binary = (resolution & 0x80) != 0;
      const unsigned exponent = resolution & 0x7F;
      // 10^19 and 2^63 are the largest such powers that 64 unsigned bits hold. A byte of 9 gives
      // 10^9 units a second, 0x8A gives 2^10 = 1024.
      if (exponent > (binary ? 63u : 19u)) {
        *why = At() + ": a time resolution of " + (binary ? "2^-" : "10^-") +
               std::to_string(exponent) + " s, finer than a stamp of 64 bits can count";
        return Block::Failed;
      }
      std::uint64_t units = 1;
      for (unsigned i = 0; i < exponent; ++i) units *= binary ? 2 : 10;
      interface.units_per_second = units;
    } else if (code == kTimeOffset && value.size() == 8) {
      // One 64-bit number in the section's order, so its halves swap with the byte order, unlike
      // those of a packet's stamp.
      const std::uint64_t offset =
          (std::uint64_t{U32(value, big_endian_ ? 0 : 4)} << 32) | U32(value, big_endian_ ? 4 : 0);
      interface.offset_seconds = ClampSeconds(static_cast<std::int64_t>(offset));
    }
  }
  // Set once for the whole file, as interfaces_ is emptied at each new section.
  if (!have_first_) {
    have_first_ = true;
    first_link_type_ = interface.link_type;
  }
  interfaces_.push_back(interface);
  return Block::Interface;
}

PcapngReader::Block PcapngReader::PacketOf(std::uint32_t interface, std::uint64_t ticks,
                                           std::uint32_t captured, std::string_view data,
                                           Packet* packet, std::string* why) {
  if (interface >= interfaces_.size()) {
    *why = At() + " is a packet of interface " + std::to_string(interface) + ", and its section " +
           (interfaces_.empty() ? std::string("has none")
                                : "has " + std::to_string(interfaces_.size()));
    return Block::Failed;
  }
  // data runs to the end of the block, with padding and options after the packet, so this bounds
  // the packet by its block and the substr below drops the rest.
  if (captured > data.size()) {
    *why = At() + " is a packet of " + std::to_string(captured) + " captured bytes, overrunning " +
           "its block (" + std::to_string(data.size()) + " bytes for them)";
    return Block::Failed;
  }
  const Interface& from = interfaces_[interface];
  const std::uint64_t units = from.units_per_second;
  // Whole seconds are split off first, so only a fraction of a second is scaled. At 10^9 units a
  // second, 1,700,000,000,123,456,789 ticks are 1,700,000,000 s and 123,456,789 units, which the
  // second branch turns into 123,456 microseconds.
  const std::uint64_t whole = ticks / units;
  const std::uint64_t part = ticks % units;
  std::int64_t micros = 0;
  if (units == 1'000'000) {
    micros = static_cast<std::int64_t>(part);
  } else if (units > 1'000'000 && units % 1'000'000 == 0) {
    micros = static_cast<std::int64_t>(part / (units / 1'000'000));
  } else if (1'000'000 % units == 0) {
    micros = static_cast<std::int64_t>(part * (1'000'000 / units));
  } else {
    // For units that neither divide a million nor are a multiple of it, such as 1024, where a part
    // of 512 gives 500,000. Floating point, because with fine units the product can pass 64 bits.
    micros = static_cast<std::int64_t>(static_cast<long double>(part) * 1'000'000 / units);
  }
  // The count is limited before it turns signed, since at one unit a second it can use all 64
  // bits. The offset is within 2^42 too, so the sum cannot overflow, and the outer clamp keeps the
  // product with a million near 4.4 * 10^18 at most, inside 64 bits.
  const std::int64_t seconds = ClampSeconds(
      ClampSeconds(static_cast<std::int64_t>(std::min<std::uint64_t>(whole, kMaxSeconds))) +
      from.offset_seconds);
  packet->stamp_us = seconds * 1'000'000 + micros;
  // A simple packet block that follows has no time of its own and takes this one.
  last_stamp_us_ = packet->stamp_us;
  packet->link_type = from.link_type;
  packet->bytes = data.substr(0, captured);
  return Block::Packet;
}

}  // namespace replay
