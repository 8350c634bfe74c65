#pragma once
// A pcapng file read a block at a time: every section (either byte order), its interfaces each
// with its own link type, time resolution (if_tsresol) and offset (if_tsoffset), and the
// packets of enhanced, simple and obsolete packet blocks; other blocks are skipped. Unlike
// libpcap, interfaces of different link types in one file are read: each packet says its own.
// Plain C++ over a FILE: no libpcap.
//
// Damaged input is refused with a reason naming the block's offset (a length that overruns the
// file's bound or its block, a block shorter than its header, an interface out of range, a
// section of another major version); a file that ends part way through a block is Cut.
// Memory: one block (at most kMaxPcapngBlock) and the interfaces of the current section.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace replay {

// The largest block read (as libpcap bounds them): a packet of 16 MiB and its header.
inline constexpr std::uint32_t kMaxPcapngBlock = 16u << 20;

class PcapngReader {
 public:
  // Takes the file, positioned at its section header, and closes it.
  explicit PcapngReader(std::FILE* file) : file_(file) {}
  ~PcapngReader();
  PcapngReader(const PcapngReader&) = delete;
  PcapngReader& operator=(const PcapngReader&) = delete;

  // Reads the section header and the blocks up to the first interface; false with *why when
  // the file is no pcapng this reads or has no interface before its first packet.
  bool Open(std::string* why);
  // The first interface's link type (after Open).
  std::uint32_t FirstLinkType() const { return first_link_type_; }

  struct Packet {
    std::int64_t stamp_us = 0;    // since the epoch; a simple packet block's is the packet before's
    std::uint32_t link_type = 0;  // its interface's (LINKTYPE_ numbers)
    std::string_view bytes;       // the captured bytes, valid until the next call
  };
  enum class Status { Packet, End, Cut, Failed };
  // The next packet; End at the end of the file, Cut where it ends part way through a block,
  // Failed (with *why) where a block is damaged. After anything but Packet, reading is over.
  Status Next(Packet* packet, std::string* why);

 private:
  enum class Block { Section, Interface, Packet, Other, End, Cut, Failed };
  Block ReadBlock(Packet* packet, std::string* why);
  Block ReadSection(std::string_view body, std::string* why);
  Block ReadInterface(std::string_view body, std::string* why);
  Block PacketOf(std::uint32_t interface, std::uint64_t ticks, std::uint32_t captured,
                 std::string_view data, Packet* packet, std::string* why);
  std::uint16_t U16(std::string_view bytes, std::size_t at) const;
  std::uint32_t U32(std::string_view bytes, std::size_t at) const;
  std::string At() const;  // "the block at byte N"

  struct Interface {
    std::uint32_t link_type = 0;
    std::uint32_t snap_length = 0;
    std::uint64_t units_per_second = 1'000'000;
    std::int64_t offset_seconds = 0;
  };

  std::FILE* file_;
  bool big_endian_ = false;
  bool section_seen_ = false;
  std::uint64_t block_at_ = 0;  // where the block being read starts
  std::uint64_t next_at_ = 0;
  std::string block_;
  std::vector<Interface> interfaces_;
  bool have_first_ = false;
  std::uint32_t first_link_type_ = 0;
  std::int64_t last_stamp_us_ = 0;
};

}  // namespace replay
