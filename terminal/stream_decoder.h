#pragma once
// Turns the bytes of one connection, as they arrive read by read, into frames: control frames
// (STX, ten bytes, ETX), data frames (SOH ... EOT) and, for everything else, unknown bytes that
// are reported as they are, never dropped. What is a frame is the shared parser's rule
// (frames/frame_parser.h); this adds time. A frame may come in any number of reads (the
// console writes its control frames a byte at a time), so the decoder keeps the moment each
// read returned and reports for each frame the pauses between the reads it came in. Linear in
// the bytes fed, whatever they hold.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "frames/frame_parser.h"
#include "terminal/duration.h"

using TimePoint = std::chrono::steady_clock::time_point;

enum class ItemKind { Control, Data, Unknown };

struct DecodedItem {
  ItemKind kind = ItemKind::Unknown;
  std::string bytes;  // every byte of it, as it came

  // Control: bytes 1-2, 3-5 and 6-7. Data: the text between SOH and the CRC text.
  std::string code, number, filler;
  std::string payload, crc_text;
  bool check_ok = false;       // Control: check character; Data: CRC text
  std::string expected_check;  // what the check character or CRC text should have been

  // Unknown: a frame that had begun but never ended (the stream ended or went quiet).
  bool incomplete = false;

  TimePoint first, last;      // when the reads with its first and its last byte returned
  std::vector<Nanos> pauses;  // between the reads it came in; empty when it came in one
};

class StreamDecoder {
 public:
  // How far after an SOH its EOT is looked for; an SOH with no EOT within this many bytes is
  // unknown.
  static constexpr std::size_t kMaxDataFrame = kDataFrameWindow;

  // Takes the bytes of one read that returned at `at` and appends every item it completes.
  // Unknown bytes are reported at the end of the read that brought them.
  void Feed(std::string_view bytes, TimePoint at, std::vector<DecodedItem>& out);
  // Reports what is left (the start of a frame that never ended) as incomplete unknown bytes:
  // at the end of the stream, or when the link has gone quiet.
  void Flush(std::vector<DecodedItem>& out);

  bool HasPending() const { return frames_.Pending() > 0; }
  TimePoint LastArrival() const { return last_arrival_; }
  // The parser's work counters (a test checks that they stay linear in the bytes fed).
  const ParseStats& Stats() const { return frames_.Stats(); }

 private:
  // Adds the times to the parser's items and moves them to out.
  void Report(std::vector<DecodedItem>& out);

  FrameStream frames_;
  std::vector<FrameItem> parsed_;
  // Where each read's bytes start in the stream, and when that read returned; only the reads
  // whose bytes are not all reported yet, and the one before them.
  struct Mark {
    std::uint64_t offset;
    TimePoint at;
  };
  std::deque<Mark> marks_;
  TimePoint last_arrival_{};
};

// The decoded form of a whole byte string that arrived at one moment (what this program
// writes is reported through the same decoder).
std::vector<DecodedItem> DecodeAll(std::string_view bytes, TimePoint at);
