#include "terminal/stream_decoder.h"

#include <algorithm>

#include "frames/control_frame.h"
#include "frames/data_frame.h"

namespace {

constexpr std::size_t kControlSize = 10;
constexpr std::size_t kCrcSize = 4;

bool StartsFrame(char c) {
  return c == kSoh || c == kStx;
}

DecodedItem ControlItem(std::string_view bytes) {
  DecodedItem item;
  item.kind = ItemKind::Control;
  item.code = bytes.substr(1, 2);
  item.number = bytes.substr(3, 3);
  item.filler = bytes.substr(6, 2);
  unsigned char area[8];
  std::copy(bytes.begin() + 1, bytes.begin() + 8, area);
  MakeCheckChar(area, 7);
  item.expected_check = std::string(1, static_cast<char>(area[7]));
  item.check_ok = static_cast<unsigned char>(bytes[8]) == area[7];
  return item;
}

DecodedItem DataItem(std::string_view bytes) {
  DecodedItem item;
  item.kind = ItemKind::Data;
  const std::size_t text_size = bytes.size() - 2;
  item.payload = bytes.substr(1, text_size - kCrcSize);
  item.crc_text = bytes.substr(1 + item.payload.size(), kCrcSize);
  item.expected_check = MakeCrcText(item.payload);
  item.check_ok = item.crc_text == item.expected_check;
  return item;
}

}  // namespace

void StreamDecoder::Cut(std::size_t count, DecodedItem item, std::vector<DecodedItem>& out) {
  item.bytes = pending_.substr(0, count);
  // The reads that brought bytes [0, count): the last mark at or before 0, and every mark
  // inside.
  std::size_t first_mark = 0;
  while (first_mark + 1 < marks_.size() && marks_[first_mark + 1].offset == 0) ++first_mark;
  item.first = marks_[first_mark].at;
  item.last = item.first;
  for (std::size_t m = first_mark + 1; m < marks_.size() && marks_[m].offset < count; ++m) {
    item.pauses.push_back(marks_[m].at - item.last);
    item.last = marks_[m].at;
  }
  out.push_back(std::move(item));

  pending_.erase(0, count);
  // Marks now before the start collapse into one at offset 0 (the read that brought the new
  // first byte).
  std::vector<Mark> kept;
  for (const Mark& m : marks_) {
    if (m.offset <= count) {
      if (kept.empty()) kept.push_back({0, m.at});
      kept.back().at = m.at;
    } else {
      kept.push_back({m.offset - count, m.at});
    }
  }
  if (pending_.empty()) kept.clear();
  marks_ = std::move(kept);
}

void StreamDecoder::Feed(std::string_view bytes, TimePoint at, std::vector<DecodedItem>& out) {
  if (bytes.empty()) return;
  marks_.push_back({pending_.size(), at});
  pending_.append(bytes);
  last_arrival_ = at;

  std::size_t unknown = 0;  // bytes at the front known to start no frame
  auto flush_unknown = [&] {
    if (unknown == 0) return;
    Cut(unknown, DecodedItem{}, out);
    unknown = 0;
  };
  while (unknown < pending_.size()) {
    const char lead = pending_[unknown];
    if (!StartsFrame(lead)) {
      ++unknown;
      continue;
    }
    const std::string_view rest = std::string_view(pending_).substr(unknown);
    std::size_t frame_size = 0;
    if (lead == kStx) {
      if (rest.size() < kControlSize) break;  // the rest may still come
      if (rest[kControlSize - 1] == kEtx) frame_size = kControlSize;
    } else {
      const std::size_t eot = rest.find(kEot, 1);
      if (eot == std::string_view::npos && rest.size() <= kMaxDataFrame) break;
      // Shorter than SOH, a CRC text and EOT: not a data frame.
      if (eot != std::string_view::npos && eot >= 1 + kCrcSize) frame_size = eot + 1;
    }
    if (frame_size == 0) {  // a lead byte that starts nothing after all
      ++unknown;
      continue;
    }
    flush_unknown();  // the frame now starts at offset 0
    const std::string_view frame = std::string_view(pending_).substr(0, frame_size);
    Cut(frame_size, lead == kStx ? ControlItem(frame) : DataItem(frame), out);
  }
  flush_unknown();
}

void StreamDecoder::Flush(std::vector<DecodedItem>& out) {
  if (pending_.empty()) return;
  DecodedItem item;
  item.incomplete = true;
  Cut(pending_.size(), std::move(item), out);
}

std::vector<DecodedItem> DecodeAll(std::string_view bytes, TimePoint at) {
  StreamDecoder decoder;
  std::vector<DecodedItem> items;
  decoder.Feed(bytes, at, items);
  decoder.Flush(items);
  return items;
}
