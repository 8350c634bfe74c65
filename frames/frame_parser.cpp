#include "frames/frame_parser.h"

#include <cstring>

namespace {

// One pass over bytes that are to be placed. The EOT search remembers how far it has looked
// (in offsets of the whole input), so no byte is searched twice however many SOH bytes ask.
struct Scan {
  std::string_view buf;
  std::uint64_t base;  // the offset of buf[0]
  std::uint64_t& eot_from;
  std::uint64_t& eot_at;  // no EOT in [eot_from, eot_at); at eot_at an EOT or the searched end
  ParseStats& stats;
  const FrameItemSinkUntil& emit;
  FrameItem item;  // the one being filled; its room is reused
  bool stopped = false;
  // Nothing that begins here or later is looked for (a run of bytes is cut here).
  std::size_t stop_at = std::string_view::npos;

  // Nothing more goes out once the sink has said stop (a run of bytes may end right before a
  // frame: both are added, the frame only if the run was taken).
  void Emit() {
    if (!stopped && !emit(item)) stopped = true;
  }

  // The first EOT at or after pos, or npos.
  std::size_t NextEot(std::size_t pos, std::uint64_t& looked) {
    const std::uint64_t from = base + pos;
    if (from < eot_from || from > eot_at) eot_from = eot_at = from;
    eot_from = from;
    const std::size_t at = static_cast<std::size_t>(eot_at - base);
    if (at >= buf.size()) return std::string_view::npos;
    if (buf[at] == kEot) return at;  // found before
    const void* found = std::memchr(buf.data() + at, kEot, buf.size() - at);
    const std::size_t eot =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - buf.data()) : buf.size();
    looked += eot - at + (found ? 1 : 0);
    eot_at = base + eot;
    return found ? eot : std::string_view::npos;
  }

  // Starts the item: every field at its default, the room of `expected` kept (field by field:
  // a whole new item per frame was the larger part of parsing a flood of short frames).
  void Begin(FrameItemKind kind, std::size_t from, std::size_t to) {
    item.kind = kind;
    item.part = PartKind::ControlStart;
    item.offset = base + from;
    item.bytes = buf.substr(from, to - from);
    item.code = item.number = item.filler = item.payload = item.crc_text = {};
    item.check = 0;
    item.check_ok = item.filler_ok = false;
    item.expected.clear();
  }

  void Add(FrameItemKind kind, std::size_t from, std::size_t to) {
    Begin(kind, from, to);
    Emit();
  }

  void AddPart(PartKind part, std::size_t from, std::size_t to) {
    Begin(FrameItemKind::Part, from, to);
    item.part = part;
    Emit();
  }

  void AddControl(std::size_t at) {
    Begin(FrameItemKind::Control, at, at + kControlFrameSize);
    const std::string_view frame = item.bytes;
    item.code = frame.substr(kCodeOffset, kCodeSize);
    item.number = frame.substr(kNumberOffset, kNumberSize);
    item.filler = frame.substr(kFillerOffset, kFillerSize);
    item.check = frame[kCheckOffset];
    unsigned char area[kCheckOffset - kCodeOffset + 1];
    std::memcpy(area, frame.data() + kCodeOffset, kCheckOffset - kCodeOffset);
    MakeCheckChar(area, static_cast<int>(kCheckOffset - kCodeOffset));
    item.expected.assign(1, static_cast<char>(area[kCheckOffset - kCodeOffset]));
    item.check_ok = item.check == item.expected[0];
    item.filler_ok = item.filler == kFiller;
    Emit();
  }

  void AddData(std::size_t at, std::size_t eot) {
    Begin(FrameItemKind::Data, at, eot + 1);
    const std::string_view frame = item.bytes;
    item.payload = frame.substr(kPayloadOffset, frame.size() - kMinDataFrameSize);
    item.crc_text = frame.substr(kPayloadOffset + item.payload.size(), kCrcTextSize);
    item.expected = MakeCrcText(item.payload);
    item.check_ok = item.crc_text == item.expected;
    item.filler_ok = true;
    stats.crc_bytes += item.payload.size();
    Emit();
  }

  // Places bytes from `from` on. At the end of the input (`final`) a frame begun is a Part;
  // otherwise it waits. Returns where it stopped: the first byte that waits, or buf.size().
  std::size_t Run(std::size_t from, bool final) {
    std::uint64_t looked = 0;  // counted here, not through stats, so it can stay in a register
    const std::size_t stop = Place(from, final, looked);
    stats.looked_at += looked;
    return stop;
  }

  std::size_t Place(std::size_t from, bool final, std::uint64_t& looked) {
    const std::size_t n = buf.size();
    std::size_t run = from;  // where the current run of bytes that are not a frame began
    std::size_t p = from;
    auto end_run = [&](std::size_t to) {
      if (to > run) Add(FrameItemKind::Bytes, run, to);
    };
    while (p < n && !stopped) {
      if (p >= stop_at) {
        end_run(p);
        return p;
      }
      ++looked;
      const char lead = buf[p];
      if (lead == kStx) {
        if (n - p < kControlFrameSize) {
          if (!final) break;
          end_run(p);
          AddPart(PartKind::ControlStart, p, n);
          return n;
        }
        ++looked;
        if (buf[p + kEtxOffset] == kEtx) {
          end_run(p);
          AddControl(p);
          run = p += kControlFrameSize;
          continue;
        }
      } else if (lead == kSoh) {
        const std::size_t eot = NextEot(p + 1, looked);
        if (eot == std::string_view::npos && n - p - 1 < kDataFrameWindow) {
          if (!final) break;
          end_run(p);
          AddPart(PartKind::DataStart, p, n);
          return n;
        }
        if (eot != std::string_view::npos && eot - p + 1 >= kMinDataFrameSize &&
            eot - p <= kDataFrameWindow) {
          end_run(p);
          AddData(p, eot);
          run = p = eot + 1;
          continue;
        }
        if (eot == std::string_view::npos || eot - p > kDataFrameWindow) {
          // The EOT is missing or out of reach, and so it is for every SOH up to `limit`:
          // only an STX is worth stopping at before it (what makes an SOH flood as cheap as
          // any bytes).
          const std::size_t limit = (eot == std::string_view::npos ? n : eot) - kDataFrameWindow;
          const void* stx = std::memchr(buf.data() + p + 1, kStx, limit - p - 1);
          const std::size_t next =
              stx ? static_cast<std::size_t>(static_cast<const char*>(stx) - buf.data()) : limit;
          looked += next - p - 1;
          p = next;
          continue;
        }
      }
      ++p;  // a byte that starts no frame
    }
    if (!stopped) end_run(p);
    return p;
  }
};

}  // namespace

std::vector<FrameItem> ParseBlock(std::string_view block, ParseStats* stats) {
  std::vector<FrameItem> items;
  ParseBlock(block, items, stats);
  return items;
}

void ParseBlock(std::string_view block, std::vector<FrameItem>& items, ParseStats* stats) {
  ForEachFrameItem(
      block, [&](const FrameItem& item) { items.push_back(item); }, stats);
}

std::size_t ScanFrameItems(std::string_view block, const FrameItemSinkUntil& each,
                           ParseStats* stats, std::size_t stop_at) {
  ParseStats local;
  ParseStats& counts = stats ? *stats : local;
  counts.bytes_in += block.size();
  std::uint64_t eot_from = 0, eot_at = 0;
  Scan scan{block, 0, eot_from, eot_at, counts, each, {}};
  scan.stop_at = stop_at;

  // The end of a frame begun in an earlier block: up to the first end byte, when no start
  // byte comes before it and a frame's end could be that long.
  std::size_t from = 0;
  for (std::size_t p = 0; p < block.size() && p < stop_at; ++p) {
    ++counts.looked_at;
    const char c = block[p];
    if (c == kStx || c == kSoh) break;
    if (c == kEtx || c == kEot) {
      if (p < (c == kEtx ? kEtxOffset : kDataFrameWindow)) {
        scan.AddPart(PartKind::End, 0, p + 1);
        if (scan.stopped) return p + 1;
        from = p + 1;
      }
      break;
    }
  }
  return scan.Run(from, true);
}

void ForEachFrameItem(std::string_view block, const FrameItemSink& each, ParseStats* stats) {
  ScanFrameItems(
      block,
      [&](const FrameItem& item) {
        each(item);
        return true;
      },
      stats);
}

void FrameStream::Feed(std::string_view bytes, std::vector<FrameItem>& out) {
  if (bytes.empty()) return;
  // Reported bytes leave the buffer once they are at least half of it: each byte is moved a
  // bounded number of times.
  if (start_ > 0 && 2 * start_ >= buffer_.size()) {
    stats_.moved += buffer_.size() - start_;
    buffer_.erase(0, start_);
    base_ += start_;
    start_ = 0;
  }
  stats_.bytes_in += bytes.size();
  buffer_.append(bytes);
  Place(false, out);
}

void FrameStream::Finish(std::vector<FrameItem>& out) {
  if (Pending() > 0) Place(true, out);
}

void FrameStream::Place(bool final, std::vector<FrameItem>& out) {
  const FrameItemSinkUntil emit = [&](const FrameItem& item) {
    out.push_back(item);
    return true;
  };
  Scan scan{std::string_view(buffer_).substr(start_),
            base_ + start_,
            eot_from_,
            eot_at_,
            stats_,
            emit,
            {}};
  start_ += scan.Run(0, final);
}
