#include "frames/frame_parser.h"

#include <cstring>

#include "notation/hex_digits.h"

namespace {

// Takes an item; false to stop the parse there.
using ItemSinkUntil = std::function<bool(const FrameItem&)>;

// One pass over bytes that are to be placed. The EOT search remembers how far it has looked
// (in offsets of the whole input), so no byte is searched twice however many SOH bytes ask.
struct Scan {
  std::string_view buf;
  std::uint64_t base;  // the offset of buf[0]
  std::uint64_t& eot_from;
  std::uint64_t& eot_at;  // no EOT in [eot_from, eot_at); at eot_at an EOT or the searched end
  ParseStats& stats;
  const ItemSinkUntil& emit;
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

void AppendHex(std::string& out, char c) {
  AppendHexByte(out, static_cast<unsigned char>(c));
}

void AppendHex(std::string& out, std::string_view bytes) {
  for (const char c : bytes) AppendHex(out, c);
}

// The bytes as they are, but \xHH for each control byte and DEL, and with `ascii_only` for
// every byte from 0x80 up as well.
std::string Shown(std::string_view bytes, bool ascii_only) {
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || (ascii_only && b >= 0x80)) {
      text += "\\x";
      AppendHex(text, c);
    } else {
      text += c;
    }
  }
  return text;
}

std::string Printable(std::string_view bytes) {
  return Shown(bytes, true);
}

// The bytes of the first `count` characters of code page 949 text (a lead byte 0x81-0xFE
// and the byte after it are one character).
std::size_t Cp949Prefix(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t chars = 0; chars < count && at < text.size(); ++chars) {
    const auto b = static_cast<unsigned char>(text[at]);
    at += (b >= 0x81 && b <= 0xFE && at + 1 < text.size()) ? 2 : 1;
  }
  return at;
}

// The payload as the log and the summary show it: its first kShownCharacters characters, with
// "..." after a cut (the whole of it is in the log's hex= and text= fields).
constexpr std::size_t kShownCharacters = 32;

void AppendShownPayload(std::string& text, std::string_view payload, bool escape_controls) {
  const std::size_t shown = Cp949Prefix(payload, kShownCharacters);
  if (escape_controls) {
    text += Shown(payload.substr(0, shown), false);
  } else {
    text.append(payload.substr(0, shown));
  }
  if (shown < payload.size()) text += "...";
}

bool IsHex(std::string_view text) {
  for (const char c : text) {
    if (HexDigitValue(c) < 0) return false;
  }
  return true;
}

std::string Count(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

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

namespace {

// Returns where it stopped: the block's size, or stop_at when it was reached.
std::size_t ScanBlock(std::string_view block, const ItemSinkUntil& each, ParseStats* stats,
                      std::size_t stop_at = std::string_view::npos) {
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

}  // namespace

void ForEachFrameItem(std::string_view block, const FrameItemSink& each, ParseStats* stats) {
  ScanBlock(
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
  const ItemSinkUntil emit = [&](const FrameItem& item) {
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

std::string FramesLogText(const std::vector<FrameItem>& items) {
  std::string text;
  AppendFramesLogText(text, items);
  return text;
}

namespace {

// Item texts joined by "; ", a run of equal ones written once with " xN" after it; past the
// limits, the bytes left as " and N more bytes".
class LogTextJoiner {
 public:
  LogTextJoiner(std::string& text, std::size_t block_size) : text_(text), block_size_(block_size) {}
  ~LogTextJoiner() { EndRun(); }

  // What is left from offset on is not described.
  void StopAt(std::size_t offset) {
    if (!stopped_) Stop(offset);
  }

  // False once the limits are reached (the item is not written). The item's bytes must stay
  // valid until the next item (they point into the block).
  bool Add(const FrameItem& item) {
    if (stopped_) return false;
    if (item.offset >= kLoggedBytes) return Stop(static_cast<std::size_t>(item.offset));
    // The same bytes give the same text: a flood of one frame is not formatted again.
    if (repeats_ > 0 && item.kind == last_kind_ && item.bytes == last_bytes_) {
      ++repeats_;
      return true;
    }
    next_.clear();
    AppendFrameLogText(next_, item);
    last_kind_ = item.kind;
    last_bytes_ = item.bytes;
    if (repeats_ > 0 && next_ == last_) {
      ++repeats_;
      return true;
    }
    if (runs_ == kLoggedTexts) return Stop(static_cast<std::size_t>(item.offset));
    EndRun();
    if (runs_ > 0) text_ += "; ";
    ++runs_;
    text_ += next_;
    last_.swap(next_);
    repeats_ = 1;
    return true;
  }

 private:
  bool Stop(std::size_t offset) {
    EndRun();
    text_ +=
        (runs_ > 0 ? "; and " : "and ") + Count(block_size_ - offset, "more byte", "more bytes");
    stopped_ = true;
    return false;
  }

  void EndRun() {
    if (repeats_ > 1) text_ += " x" + std::to_string(repeats_);
    repeats_ = 0;
  }

  std::string& text_;
  const std::size_t block_size_;
  std::string last_, next_;
  FrameItemKind last_kind_ = FrameItemKind::Bytes;
  std::string_view last_bytes_;
  std::size_t repeats_ = 0;
  std::size_t runs_ = 0;
  bool stopped_ = false;
};

}  // namespace

void AppendFramesLogText(std::string& text, const std::vector<FrameItem>& items) {
  if (items.empty()) return;
  LogTextJoiner joiner(text,
                       static_cast<std::size_t>(items.back().offset) + items.back().bytes.size());
  for (const FrameItem& item : items) {
    if (!joiner.Add(item)) break;
  }
}

void AppendFramesLogText(std::string& text, std::string_view block) {
  LogTextJoiner joiner(text, block.size());
  const std::size_t end = ScanBlock(
      block, [&](const FrameItem& item) { return joiner.Add(item); }, nullptr, kLoggedBytes);
  if (end < block.size()) joiner.StopAt(end);
}

void AppendFrameLogText(std::string& text, const FrameItem& item) {
  switch (item.kind) {
    case FrameItemKind::Control:
      text.append(item.code).append(" ").append(item.number);
      if (!item.filler_ok) text.append(" filler=").append(item.filler);
      text += item.check_ok ? " check=ok" : " check=bad";
      break;
    case FrameItemKind::Data:
      text.append("data ");
      AppendShownPayload(text, item.payload, false);
      text += item.check_ok ? " crc=ok" : " crc=bad";
      break;
    case FrameItemKind::Part: {
      const std::size_t n = item.bytes.size();
      switch (item.part) {
        case PartKind::ControlStart:
          text += "control frame cut after " + std::to_string(n) + " of " +
                  std::to_string(kControlFrameSize) + " bytes";
          break;
        case PartKind::DataStart:
          text += "data frame cut after " + Count(n, "byte", "bytes");
          break;
        case PartKind::End:
          text += "end of a cut frame, " + Count(n, "byte", "bytes");
          break;
      }
      break;
    }
    case FrameItemKind::Bytes:
      text += Count(item.bytes.size(), "byte", "bytes") + " not a frame";
      break;
  }
}

FrameSummary SummarizeFrames(const std::vector<FrameItem>& items) {
  if (items.empty()) return {"empty block", "bad: empty block"};
  const FrameItem* frame = nullptr;
  const FrameItem* part = nullptr;
  std::size_t stray = 0;
  for (const FrameItem& item : items) {
    switch (item.kind) {
      case FrameItemKind::Control:
      case FrameItemKind::Data:
        frame = &item;
        break;
      case FrameItemKind::Part:
        part = &item;
        break;
      case FrameItemKind::Bytes:
        stray += item.bytes.size();
        break;
    }
  }

  FrameSummary summary;
  if (frame && frame->kind == FrameItemKind::Control) {
    summary.last_frame = Printable(frame->code) + " " + Printable(frame->number);
    if (!frame->check_ok) {
      summary.check = "bad check character ";
      AppendHex(summary.check, frame->check);
      summary.check += ", expected ";
      AppendHex(summary.check, frame->expected);
    }
    if (!frame->filler_ok) {
      if (!summary.check.empty()) summary.check += "; ";
      summary.check += "bad \"00\" field " + Printable(frame->filler);
    }
    if (summary.check.empty()) summary.check = "ok";
  } else if (frame) {
    summary.last_frame = "data ";
    AppendShownPayload(summary.last_frame, frame->payload, true);
    if (frame->check_ok) {
      summary.check = "ok";
    } else {
      summary.check = "bad CRC text " + Printable(frame->crc_text) +
                      (IsHex(frame->crc_text) ? "" : " (not hex)") + ", expected " +
                      frame->expected;
    }
  } else if (part) {
    const std::size_t n = part->bytes.size();
    switch (part->part) {
      case PartKind::ControlStart:
        summary.last_frame = "part of a control frame (" + std::to_string(n) + " of " +
                             std::to_string(kControlFrameSize) + " bytes)";
        summary.check = "bad: cut at the end of the block";
        break;
      case PartKind::DataStart:
        summary.last_frame = "part of a data frame (" + Count(n, "byte", "bytes") + ")";
        summary.check = "bad: cut at the end of the block";
        break;
      case PartKind::End:
        summary.last_frame = "end of a frame (" + Count(n, "byte", "bytes") + ")";
        summary.check = "bad: cut at the start of the block";
        break;
    }
  } else {
    summary.last_frame = Count(stray, "byte", "bytes") + " not a frame";
    summary.check = "bad: not a frame";
  }
  return summary;
}
