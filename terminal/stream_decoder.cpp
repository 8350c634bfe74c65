/*
 * Hands each read to the frame parser and stamps the items that come out with the arrival times of
 * their bytes. Feed notes a mark, the stream offset where the read starts and its time; Report
 * matches the items' offsets against the marks and then drops the marks no longer needed. Flush
 * has the parser finish and goes through the same Report.
 */
#include "terminal/stream_decoder.h"

namespace {

DecodedItem Decoded(const FrameItem& parsed) {
  DecodedItem item;
  item.bytes = parsed.bytes;
  switch (parsed.kind) {
    case FrameItemKind::Control:
      item.kind = ItemKind::Control;
      item.code = parsed.code;
      item.number = parsed.number;
      item.filler = parsed.filler;
      break;
    case FrameItemKind::Data:
      item.kind = ItemKind::Data;
      item.payload = parsed.payload;
      item.crc_text = parsed.crc_text;
      break;
    case FrameItemKind::Part:  // only at the end: a frame that never ended
      item.incomplete = true;
      return item;
    case FrameItemKind::Bytes:
      return item;
  }
  item.check_ok = parsed.check_ok;
  item.expected_check = parsed.expected;
  return item;
}

}  // namespace

void StreamDecoder::Report(std::vector<DecodedItem>& out) {
  for (const FrameItem& parsed : parsed_) {
    DecodedItem item = Decoded(parsed);
    // The read that brought its first byte: the last one that began at or before it.
    while (marks_.size() > 1 && marks_[1].offset <= parsed.offset) marks_.pop_front();
    // Reads that start at offsets 0, 5 and 9 and return at 10, 13 and 20 ms give a frame over
    // bytes 2 to 13 first = 10, last = 20 and pauses of 3 and 7.
    item.first = marks_.front().at;
    item.last = item.first;
    const std::uint64_t end = parsed.offset + parsed.bytes.size();
    for (std::size_t m = 1; m < marks_.size() && marks_[m].offset < end; ++m) {
      item.pauses.push_back(marks_[m].at - item.last);
      item.last = marks_[m].at;
    }
    out.push_back(std::move(item));
  }
  parsed_.clear();
  while (marks_.size() > 1 && marks_[1].offset <= frames_.Position()) marks_.pop_front();
  if (!HasPending()) marks_.clear();
}

void StreamDecoder::Feed(std::string_view bytes, TimePoint at, std::vector<DecodedItem>& out) {
  // A mark for no bytes would share its offset with the next read's and split one pause in two.
  if (bytes.empty()) return;
  // Taken before frames_.Feed, while Position plus Pending is still where this read starts.
  marks_.push_back({frames_.Position() + frames_.Pending(), at});
  last_arrival_ = at;
  frames_.Feed(bytes, parsed_);
  Report(out);
}

void StreamDecoder::Flush(std::vector<DecodedItem>& out) {
  frames_.Finish(parsed_);
  Report(out);
}

std::vector<DecodedItem> DecodeAll(std::string_view bytes, TimePoint at) {
  StreamDecoder decoder;
  std::vector<DecodedItem> items;
  decoder.Feed(bytes, at, items);
  decoder.Flush(items);
  return items;
}
