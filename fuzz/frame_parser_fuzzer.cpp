// The parser of received bytes over any input: the items cover the input exactly; every frame
// found has its layout, and its check judged against an independent reading (an XOR loop and
// the bit-by-bit CRC); the incremental form, fed in reads of any size, finds the same frames as
// the block form; and the work stays linear in the bytes (counted, so a slow input is a
// finding even where the machine is fast), whatever they hold.
#include <cstdio>
#include <string>
#include <vector>

#include "frames/frame_parser.h"
#include "frames/frame_texts.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/reference_crc.h"

namespace {

std::string ReferenceCrcText(std::string_view bytes) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", ReferenceCrc16Arc(bytes));
  return {digits[2], digits[3], digits[0], digits[1]};
}

bool IsFrame(const FrameItem& item) {
  return item.kind == FrameItemKind::Control || item.kind == FrameItemKind::Data;
}

void CheckFrame(const FrameItem& item) {
  const std::string_view b = item.bytes;
  if (item.kind == FrameItemKind::Control) {
    FUZZ_CHECK(b.size() == 10 && b[0] == '\x02' && b[9] == '\x03');
    FUZZ_CHECK(item.code == b.substr(1, 2) && item.number == b.substr(3, 3));
    FUZZ_CHECK(item.filler == b.substr(6, 2) && item.filler_ok == (item.filler == "00"));
    unsigned x = 0;
    for (std::size_t i = 1; i < 8; ++i) x ^= static_cast<unsigned char>(b[i]);
    if (x <= 0x20) x += 0x20;
    FUZZ_CHECK(item.check_ok == (static_cast<unsigned char>(b[8]) == x));
  } else if (item.kind == FrameItemKind::Data) {
    FUZZ_CHECK(b.size() >= 6 && b.size() <= kDataFrameWindow + 1);
    FUZZ_CHECK(b.front() == '\x01' && b.back() == '\x04');
    FUZZ_CHECK(b.find('\x04', 1) == b.size() - 1);  // the first EOT ends it
    FUZZ_CHECK(item.payload == b.substr(1, b.size() - 6));
    FUZZ_CHECK(item.crc_text == b.substr(b.size() - 5, 4));
    FUZZ_CHECK(item.check_ok == (item.crc_text == ReferenceCrcText(item.payload)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::AsBytes(data, size);

  // Block form.
  ParseStats block_stats;
  const std::vector<FrameItem> items = ParseBlock(input, &block_stats);
  std::uint64_t covered = 0;
  std::vector<std::string> frames;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const FrameItem& item = items[i];
    FUZZ_CHECK(item.offset == covered && !item.bytes.empty());
    FUZZ_CHECK(item.bytes.data() == input.data() + covered);
    covered += item.bytes.size();
    CheckFrame(item);
    if (IsFrame(item)) frames.push_back(std::to_string(item.offset) + std::string(item.bytes));
    if (item.kind == FrameItemKind::Bytes && i > 0)
      FUZZ_CHECK(items[i - 1].kind != FrameItemKind::Bytes);  // runs are whole
    if (item.kind == FrameItemKind::Part)                     // an end first, a start last
      FUZZ_CHECK(item.part == PartKind::End ? i == 0 : i + 1 == items.size());
  }
  FUZZ_CHECK(covered == size);
  FUZZ_CHECK(block_stats.looked_at <= 5 * block_stats.bytes_in + 1);
  const FrameSummary summary = SummarizeFrames(items);
  FUZZ_CHECK(summary.check == "ok" || summary.check.rfind("bad", 0) == 0);
  std::string log;
  AppendFramesLogText(log, input);
  // Past kLoggedBytes the block form stops inside a run of bytes that the items hold whole.
  if (size <= kLoggedBytes) FUZZ_CHECK(log == FramesLogText(items));

  // Incremental form, in reads of a size the input chooses.
  const std::size_t read = size > 0 ? 1 + data[0] % 64 : 1;
  FrameStream stream;
  std::vector<FrameItem> got;
  std::vector<std::string> stream_frames;
  covered = 0;
  std::uint64_t feeds = 0;
  auto take = [&] {
    for (const FrameItem& item : got) {
      FUZZ_CHECK(item.offset == covered);
      covered += item.bytes.size();
      CheckFrame(item);
      if (IsFrame(item))
        stream_frames.push_back(std::to_string(item.offset) + std::string(item.bytes));
    }
    got.clear();
  };
  for (std::size_t at = 0; at < size; at += read) {
    stream.Feed(input.substr(at, read), got);
    ++feeds;
    take();
    FUZZ_CHECK(stream.Pending() <= kDataFrameWindow);
  }
  stream.Finish(got);
  take();
  FUZZ_CHECK(covered == size && stream.Pending() == 0);
  FUZZ_CHECK(stream_frames == frames);
  const ParseStats& stats = stream.Stats();
  FUZZ_CHECK(stats.looked_at <= 4 * stats.bytes_in + 2 * feeds + 2);
  FUZZ_CHECK(stats.moved <= stats.bytes_in);
  return 0;
}
