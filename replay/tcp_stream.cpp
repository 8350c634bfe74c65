/*
 * Turns the segments of one direction into ordered pieces, either bytes or a count of lost ones.
 * Once started, a stream only moves forward: Give and Lose advance next_, and a segment beyond it
 * waits in held_ until Drain reaches it or SkipHole gives up the hole before it. Add and Tick
 * update last_time_us_ first, because Hold, Drain and OverLimits measure waiting by it.
 */
#include "replay/tcp_stream.h"

#include <algorithm>

namespace replay {

void TcpStream::Start(std::uint32_t seq, bool syn) {
  started_ = true;
  first_seq_ = syn ? seq + 1 : seq;
  next_ = 0;
}

std::int64_t TcpStream::PositionOf(std::uint32_t seq) const {
  // Wraps as sequence numbers do. With first_seq_ 0xFFFFFFF0 and next_ 0x20, next_seq is 0x10: seq
  // 0x08 is 8 behind, position 0x18, and seq 0x18 is 8 ahead, position 0x28.
  const auto next_seq = static_cast<std::uint32_t>(first_seq_ + static_cast<std::uint64_t>(next_));
  const std::uint32_t behind = next_seq - seq;
  if (behind <= kMaxWindow) return next_ - behind;
  return next_ + static_cast<std::int64_t>(seq - next_seq);
}

void TcpStream::Give(std::int64_t position, std::string_view bytes, std::vector<StreamPiece>* out) {
  const std::int64_t end = position + static_cast<std::int64_t>(bytes.size());
  if (end <= next_) return;
  // Overlap is trimmed from the front: 30 bytes at position 90 with next_ 100 lose 10, give 20 and
  // leave next_ at 120.
  bytes.remove_prefix(static_cast<std::size_t>(std::max<std::int64_t>(next_ - position, 0)));
  out->push_back({StreamPiece::Kind::Bytes, std::string(bytes), 0});
  next_ = end;
}

void TcpStream::Lose(std::int64_t up_to, std::vector<StreamPiece>* out) {
  if (up_to <= next_) return;
  out->push_back({StreamPiece::Kind::Lost, {}, static_cast<std::uint64_t>(up_to - next_)});
  next_ = up_to;
}

void TcpStream::Hold(std::int64_t position, std::string_view bytes) {
  if (bytes.empty()) return;
  if (held_.empty()) waiting_since_us_ = last_time_us_;
  // A new position starts as an empty string, so the sum below covers both cases: a longer copy,
  // 150 bytes over 100, adds only 50.
  std::string& held = held_[position];
  if (held.size() >= bytes.size()) return;  // a retransmission of what is held
  held_bytes_ += bytes.size() - held.size();
  held.assign(bytes);
}

void TcpStream::Drain(std::vector<StreamPiece>* out) {
  bool drained = false;
  while (!held_.empty() && held_.begin()->first <= next_) {
    auto node = held_.extract(held_.begin());
    held_bytes_ -= node.mapped().size();
    Give(node.key(), node.mapped(), out);
    drained = true;
  }
  // The next hole is waited for from now.
  if (drained && !held_.empty()) waiting_since_us_ = last_time_us_;
}

void TcpStream::SkipHole(std::vector<StreamPiece>* out) {
  if (held_.empty()) return;
  // This brings next_ up to the first held segment, so Drain removes at least one and the callers'
  // loops end.
  Lose(held_.begin()->first, out);
  Drain(out);
}

bool TcpStream::OverLimits() const {
  return held_bytes_ > limits_.max_held_bytes || held_.size() > limits_.max_held_segments ||
         (!held_.empty() && last_time_us_ - waiting_since_us_ > limits_.max_wait_us);
}

void TcpStream::Add(std::uint32_t seq, std::string_view bytes, std::uint32_t length,
                    std::int64_t time_us, std::vector<StreamPiece>* out) {
  if (!started_) Start(seq, false);
  last_time_us_ = std::max(last_time_us_, time_us);
  const std::int64_t position = PositionOf(seq);
  const std::int64_t end = position + length;
  if (end <= next_) return;  // every byte given already: a retransmission
  if (position <= next_) {
    Give(position, bytes, out);
    Lose(end, out);  // the part the capture cut off the packet
    Drain(out);
  } else {
    Hold(position, bytes);
  }
  while (OverLimits()) SkipHole(out);
}

void TcpStream::Acknowledged(std::uint32_t ack, std::vector<StreamPiece>* out) {
  if (!started_) return;
  const std::int64_t acked = PositionOf(ack);
  // With next_ 100 and a segment held at 200, ack 150 loses 50 bytes and keeps waiting, while ack
  // 250 gives up the whole hole.
  while (!held_.empty() && acked > next_) {
    if (acked < held_.begin()->first) {
      Lose(acked, out);  // part of the hole; the rest may still come
      return;
    }
    SkipHole(out);
  }
}

std::optional<std::int64_t> TcpStream::GiveUpAt() const {
  if (held_.empty()) return std::nullopt;
  // The extra microsecond is needed because OverLimits compares with a strict greater-than.
  return waiting_since_us_ + limits_.max_wait_us + 1;
}

void TcpStream::Tick(std::int64_t time_us, std::vector<StreamPiece>* out) {
  last_time_us_ = std::max(last_time_us_, time_us);
  while (OverLimits()) SkipHole(out);
}

void TcpStream::Flush(std::vector<StreamPiece>* out) {
  while (!held_.empty()) SkipHole(out);
}

void TcpStream::FlushTo(std::uint32_t end, std::vector<StreamPiece>* out) {
  if (!started_) return;
  // Worked out before Flush moves next_, which PositionOf measures from.
  const std::int64_t end_position = PositionOf(end);
  Flush(out);
  Lose(end_position, out);
}

}  // namespace replay
