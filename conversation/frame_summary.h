#pragma once
// What the Terminals view says of the frames a link received: its last frame, decoded, and
// that frame's verdict, over blocks that TCP cut anywhere (a frame split over two blocks is
// one frame; two frames in one block are two).
#include <cstdint>
#include <string>
#include <string_view>

// The texts of one frame, or of one run of bytes that is not a frame:
//   last_frame: "AB 100" (code and terminal number), "data 011xFMY" (the payload, cut after
//               32 characters), "3 bytes not a frame";
//   check:      "ok", or "bad ..." naming what was wrong.
struct FrameTexts {
  std::string last_frame;
  std::string check;
};

// One link's received bytes, block by block. Bytes that may still become a frame wait for
// the next block (at most a data frame's worth; more is not a frame).
class FrameStream {
 public:
  // Walks the block (after what waited from earlier blocks). When it finished at least one
  // frame or run of bytes that is not a frame, `last` describes the last of them and true
  // is returned; `bad` grows by those that were not well formed.
  bool Feed(std::string_view block, FrameTexts& last, std::uint64_t& bad);

 private:
  std::string waiting_;
};
