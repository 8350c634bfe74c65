#pragma once
// One direction of a TCP conversation put back in stream order: segments placed by sequence
// number (modulo 2^32, so a stream may run past 4 GiB), retransmitted and overlapping bytes given
// once, and bytes the capture never held (lost) skipped once it is clear they will not come.
//
// A segment that arrives after a hole is held until the hole fills, and only until then: the hole
// is given up, its bytes counted lost, when the other side acknowledges beyond it (it had them,
// the capture did not), at the stream's FIN or RST or the end of the file (Flush), or when the
// held segments pass Limits (bytes, segments, or capture time waited). So a stream holds at most
// Limits::max_held_bytes plus one segment, whatever the capture's size.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace replay {

// What a stream gives out, in stream order.
struct StreamPiece {
  enum class Kind { Bytes, Lost };
  Kind kind = Kind::Bytes;
  std::string bytes;       // Bytes: the new bytes of one segment
  std::uint64_t lost = 0;  // Lost: how many bytes the capture did not hold
};

class TcpStream {
 public:
  struct Limits {
    std::size_t max_held_bytes = 1 << 20;
    std::size_t max_held_segments = 512;
    // Capture time a hole is waited for: a retransmission after a real loss comes within a few
    // retransmission timeouts; bytes only the capture lost never come.
    std::int64_t max_wait_us = 10'000'000;
  };

  TcpStream() = default;
  explicit TcpStream(Limits limits) : limits_(limits) {}

  bool Started() const { return started_; }
  // The sequence number of the stream's first byte (once started).
  std::uint32_t FirstSeq() const { return first_seq_; }
  // The first packet seen from this side: seq is its sequence number; after a SYN (syn) the
  // stream's first byte is the next one, otherwise this one (a conversation whose start the
  // capture missed begins where it was first seen).
  void Start(std::uint32_t seq, bool syn);

  // A segment's payload: seq its first byte's sequence number, bytes what the capture holds of
  // it, length the payload's whole length (more than bytes.size() when the capture cut the
  // packet: the rest is lost). Appends what is now in order to *out.
  void Add(std::uint32_t seq, std::string_view bytes, std::uint32_t length, std::int64_t time_us,
           std::vector<StreamPiece>* out);
  // The other side acknowledged every byte before ack: holes before it, while a later segment
  // is held, will never fill.
  void Acknowledged(std::uint32_t ack, std::vector<StreamPiece>* out);
  // Gives up holes held longer than Limits::max_wait_us by time_us.
  void Tick(std::int64_t time_us, std::vector<StreamPiece>* out);
  // No more bytes will come (a FIN at sequence number end, an RST, the end of the file): what is
  // held is given out, the holes between as lost, and with end, the bytes up to it.
  void Flush(std::vector<StreamPiece>* out);
  void FlushTo(std::uint32_t end, std::vector<StreamPiece>* out);

  // When the first hole will have been waited for longer than Limits::max_wait_us (a Tick at
  // that time gives it up); none while nothing is held.
  std::optional<std::int64_t> GiveUpAt() const;
  // Gives up the first hole now (what holds the held bytes is needed elsewhere).
  void GiveUpHole(std::vector<StreamPiece>* out) { SkipHole(out); }

  std::size_t HeldBytes() const { return held_bytes_; }
  std::size_t HeldSegments() const { return held_.size(); }

 private:
  // The stream position of a sequence number: behind the next byte only as far as a
  // retransmission can be (within the largest window TCP allows, 2^30 bytes), ahead otherwise,
  // so a jump forward of up to 2^32 - 2^30 - 1 bytes is a hole, not old bytes sent again.
  std::int64_t PositionOf(std::uint32_t seq) const;
  void Give(std::int64_t position, std::string_view bytes, std::vector<StreamPiece>* out);
  void Lose(std::int64_t up_to, std::vector<StreamPiece>* out);
  // Gives out the held segments the stream has reached.
  void Drain(std::vector<StreamPiece>* out);
  // Gives up the first hole.
  void SkipHole(std::vector<StreamPiece>* out);
  void Hold(std::int64_t position, std::string_view bytes);
  bool OverLimits() const;

  static constexpr std::uint32_t kMaxWindow = 1u << 30;

  Limits limits_;
  bool started_ = false;
  std::uint32_t first_seq_ = 0;               // the sequence number of position 0
  std::int64_t next_ = 0;                     // the position of the next byte to give out
  std::map<std::int64_t, std::string> held_;  // by position, beyond a hole
  std::size_t held_bytes_ = 0;
  std::int64_t waiting_since_us_ = 0;  // when the first hole began to be waited for
  std::int64_t last_time_us_ = 0;
};

}  // namespace replay
