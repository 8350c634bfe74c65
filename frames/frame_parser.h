#pragma once
// What received bytes hold: control frames, data frames, pieces of frames cut at the edge of a
// block, and bytes that are none of these. The parser only describes; it decides nothing
// (the console's replies look at bytes 1-2 and 3-5 of a block whatever it holds), and shows
// nothing: the texts made of its items are frame_texts.h's (the log's and the Terminals
// view's) and vorn-terminal's report's.
//
// What counts as a frame, and what as damage to one:
//   control frame  STX, any eight bytes, ETX at offset 9. A wrong check character or a "00"
//                  field that is something else is damage to a control frame (check_ok,
//                  filler_ok). An STX whose tenth byte is not ETX starts no frame: it is a byte
//                  that is not a frame, and the search goes on from the byte after it (a frame
//                  starting inside those ten bytes is still found).
//   data frame     SOH, then the first EOT after it, at least kMinDataFrameSize bytes in all and
//                  at most kDataFrameWindow bytes after the SOH. The four bytes before the EOT
//                  are the CRC text, the bytes between the SOH and them the payload (the
//                  address-and-command text and the data text have no separator, so they are
//                  one payload). A CRC text that is not the payload's (wrong digits, lower-case
//                  digits, or not hex at all) is damage (check_ok). An SOH whose first EOT comes
//                  too early, too late or never starts no frame.
//   bytes          everything else, in runs, every byte kept (never dropped or guessed at).
// Two frames in one block are two items; the items of a block cover it exactly, in order.
//
// Every step is bounded by construction: each byte is looked at a fixed number of times (the
// search for an EOT never goes back over bytes it has passed), so parsing is linear in the
// input whatever it holds (a flood of SOH bytes included). ParseStats counts the steps.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frames/control_frame.h"
#include "frames/data_frame.h"

// How far after an SOH its EOT is looked for: an SOH followed by this many bytes without an
// EOT starts no frame.
inline constexpr std::size_t kDataFrameWindow = 65536;

enum class FrameItemKind : std::uint8_t {
  Control,  // a whole control frame, right or damaged
  Data,     // a whole data frame, right or damaged
  Part,     // a frame cut at the edge of the block (see PartKind); not decoded
  Bytes,    // bytes that are not a frame
};

enum class PartKind : std::uint8_t {
  ControlStart,  // an STX with fewer than ten bytes left in the block
  DataStart,     // an SOH with no EOT in the rest of the block (and the window not used up)
  End,           // block form only: the bytes before the first ETX (within the first nine
                 // bytes) or EOT at the start of a block, with no STX or SOH before it
};

// One item. The views point into what was parsed: the block, or the stream's own buffer (valid
// until its next Feed or Finish).
struct FrameItem {
  FrameItemKind kind = FrameItemKind::Bytes;
  PartKind part = PartKind::ControlStart;  // Part only
  std::uint64_t offset = 0;                // of its first byte, from the start of the input
  std::string_view bytes;                  // every byte of it, as it came

  // Control: bytes 1-2, 3-5 and 6-7, and the check character at offset 8.
  std::string_view code, number, filler;
  char check = 0;
  // Data: the text between SOH and the CRC text, and the CRC text.
  std::string_view payload, crc_text;

  bool check_ok = false;   // Control: the check character; Data: the CRC text
  bool filler_ok = false;  // Control: the "00" field is "00"
  // What the check character (one byte) or the CRC text (four digits) should have been.
  std::string expected;
};

// Work counters: lets a test see that the work is bounded without timing anything.
struct ParseStats {
  std::uint64_t bytes_in = 0;   // bytes given to the parser
  std::uint64_t looked_at = 0;  // times a byte was looked at (start bytes, ETX, EOT search)
  std::uint64_t crc_bytes = 0;  // bytes that went through a CRC
  std::uint64_t moved = 0;      // bytes moved within the stream's buffer
};

// Block form: one block on its own, no state across blocks. A frame begun at the end of the
// block is a Part (ControlStart or DataStart) running to the block's end; the end of a frame
// begun in an earlier block, at the start of this one, is a Part (End).
std::vector<FrameItem> ParseBlock(std::string_view block, ParseStats* stats = nullptr);
// The same, appended to items (whose room is reused).
void ParseBlock(std::string_view block, std::vector<FrameItem>& items, ParseStats* stats = nullptr);
// The same without a list: each item in order, valid only during the call. What a block of
// any size holds, in memory that does not grow with it.
using FrameItemSink = std::function<void(const FrameItem&)>;
void ForEachFrameItem(std::string_view block, const FrameItemSink& each,
                      ParseStats* stats = nullptr);
// The same, stopping early: `each` is called no more once it returns false, and nothing that
// begins at or past stop_at is looked for (a run of bytes that are not a frame is cut there).
// Returns where it stopped: the block's size, or stop_at when it was reached. What the log's
// bounded text (frame_texts.h) parses with.
using FrameItemSinkUntil = std::function<bool(const FrameItem&)>;
std::size_t ScanFrameItems(std::string_view block, const FrameItemSinkUntil& each,
                           ParseStats* stats = nullptr,
                           std::size_t stop_at = std::string_view::npos);

// Incremental form, for bytes that arrive read by read: feed the bytes, get the items they
// complete. Bytes that may still become a frame (from an STX or SOH on) wait, at most
// kDataFrameWindow of them; bytes that are not a frame are reported at the end of the
// Feed that brought them. Item offsets count from the first byte ever fed.
class FrameStream {
 public:
  void Feed(std::string_view bytes, std::vector<FrameItem>& out);
  // Reports what waits (a frame begun but not finished) as one Part, and empties the stream.
  void Finish(std::vector<FrameItem>& out);

  std::size_t Pending() const { return buffer_.size() - start_; }
  // The offset of the first byte that waits (= of the next item).
  std::uint64_t Position() const { return base_ + start_; }
  const ParseStats& Stats() const { return stats_; }

 private:
  // Places what waits; at the end of the input (final) a frame begun is a Part.
  void Place(bool final, std::vector<FrameItem>& out);

  std::string buffer_;
  std::size_t start_ = 0;   // bytes before it are reported; dropped from the buffer in bulk
  std::uint64_t base_ = 0;  // the offset of buffer_[0]
  std::uint64_t eot_from_ = 0, eot_at_ = 0;  // no EOT in [eot_from_, eot_at_); offsets
  ParseStats stats_;
};
