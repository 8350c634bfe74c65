#pragma once
// What the console shows of the frame parser's items (frame_parser.h), in its two formats: the
// traffic log's frames= field, and the Terminals view's Last frame and Check texts. Apart from
// the parser, so a format changes without touching how frames are found (vorn-terminal shows
// the same items its own way, terminal/report.h).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "frames/frame_parser.h"

// The traffic log's text for a block's items, items apart by "; " (raw bytes: the log escapes
// them):
//   CODE NUMBER [filler=XX] check=ok|bad     a control frame ("AB 100 check=bad")
//   data PAYLOAD crc=ok|bad                  a data frame ("data 011xFMY crc=ok"), the payload
//                                            cut after 32 characters as in SummarizeFrames
//   control frame cut after N of 10 bytes    a Part (ControlStart)
//   data frame cut after N bytes             a Part (DataStart)
//   end of a cut frame, N bytes              a Part (End)
//   N bytes not a frame                      bytes (the log's hex= field has every one)
// A run of equal texts is written once, with " xN" after it ("60 100 check=ok x6553"). At
// most kLoggedTexts texts, of items that begin in the first kLoggedBytes of the block, are
// written; the bytes from the next item on follow as "and N more bytes" (the log's hex= has
// them all). So the field, and the work to write it, stay bounded for a block of any size
// (the console reads blocks of up to 1 MiB; a flood must not cost the log more than its hex).
// An empty block gives the empty text.
inline constexpr std::size_t kLoggedTexts = 16;
inline constexpr std::size_t kLoggedBytes = 64 * 1024;
std::string FramesLogText(const std::vector<FrameItem>& items);
// The same, appended to text; from a block's items, or parsed from the block as it goes (and
// parsed only as far as it is written: a run of bytes that are not a frame is cut at
// kLoggedBytes, where the items hold it whole).
void AppendFramesLogText(std::string& text, const std::vector<FrameItem>& items);
void AppendFramesLogText(std::string& text, std::string_view block);
// One item's text.
void AppendFrameLogText(std::string& text, const FrameItem& item);

// What a block held, in two short texts for a table:
//   last_frame  the last control or data frame of the block ("AB 100", "data 011xFMY", the
//               payload cut after 32 characters, never inside a two-byte character of code
//               page 949, with "..." after a cut); without one, the last part ("part of a
//               control frame (6 of 10 bytes)", "part of a data frame (20 bytes)", "end of a
//               frame (4 bytes)"); without either, "3 bytes not a frame" ("1 byte ..."); for an
//               empty block "empty block". The code and number show printable ASCII and
//               \xHH for any other byte; the payload is code page 949 text with \xHH for
//               control bytes.
//   check       "ok" when that frame's check character (or CRC text) and "00" field are right;
//               otherwise a text starting with "bad" naming what was wrong: "bad check
//               character 38, expected 37", "bad \"00\" field 0X", "bad CRC text 45F8, expected
//               45F9", "bad CRC text 4x!9 (not hex), expected 45F9", "bad: cut at the end of the
//               block", "bad: cut at the start of the block", "bad: not a frame", "bad: empty
//               block" (several faults are joined by "; ").
struct FrameSummary {
  std::string last_frame;
  std::string check;
};
FrameSummary SummarizeFrames(const std::vector<FrameItem>& items);
inline FrameSummary SummarizeBlock(std::string_view block) {
  return SummarizeFrames(ParseBlock(block));
}
