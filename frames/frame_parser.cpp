#include "frames/frame_parser.h"

#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// One pass over bytes that are to be placed. The EOT search remembers how far it has looked
// (in offsets of the whole input), so no byte is searched twice however many SOH bytes ask.
struct Scan {
  std::string_view buf;
  std::uint64_t base;  // the offset of buf[0]
  std::uint64_t& eot_from;
  std::uint64_t& eot_at;  // no EOT in [eot_from, eot_at); at eot_at an EOT or the searched end
  ParseStats& stats;
  const FrameItemSink& emit;
  FrameItem item;  // the one being filled; its room is reused

  // The first EOT at or after pos, or npos.
  std::size_t NextEot(std::size_t pos) {
    const std::uint64_t from = base + pos;
    if (from < eot_from || from > eot_at) eot_from = eot_at = from;
    eot_from = from;
    const std::size_t at = static_cast<std::size_t>(eot_at - base);
    if (at >= buf.size()) return std::string_view::npos;
    const void* found = std::memchr(buf.data() + at, kEot, buf.size() - at);
    const std::size_t eot =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - buf.data()) : buf.size();
    stats.looked_at += eot - at + (found ? 1 : 0);
    eot_at = base + eot;
    return found ? eot : std::string_view::npos;
  }

  // Starts the item: every field at its default.
  void Begin(FrameItemKind kind, std::size_t from, std::size_t to) {
    std::string expected = std::move(item.expected);
    expected.clear();
    item = FrameItem{};
    item.expected = std::move(expected);
    item.kind = kind;
    item.offset = base + from;
    item.bytes = buf.substr(from, to - from);
  }

  void Add(FrameItemKind kind, std::size_t from, std::size_t to) {
    Begin(kind, from, to);
    emit(item);
  }

  void AddPart(PartKind part, std::size_t from, std::size_t to) {
    Begin(FrameItemKind::Part, from, to);
    item.part = part;
    emit(item);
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
    emit(item);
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
    emit(item);
  }

  // Places bytes from `from` on. At the end of the input (`final`) a frame begun is a Part;
  // otherwise it waits. Returns where it stopped: the first byte that waits, or buf.size().
  std::size_t Run(std::size_t from, bool final) {
    const std::size_t n = buf.size();
    std::size_t run = from;  // where the current run of bytes that are not a frame began
    std::size_t p = from;
    auto end_run = [&](std::size_t to) {
      if (to > run) Add(FrameItemKind::Bytes, run, to);
    };
    while (p < n) {
      ++stats.looked_at;
      const char lead = buf[p];
      if (lead == kStx) {
        if (n - p < kControlFrameSize) {
          if (!final) break;
          end_run(p);
          AddPart(PartKind::ControlStart, p, n);
          return n;
        }
        ++stats.looked_at;
        if (buf[p + kEtxOffset] == kEtx) {
          end_run(p);
          AddControl(p);
          run = p += kControlFrameSize;
          continue;
        }
      } else if (lead == kSoh) {
        const std::size_t eot = NextEot(p + 1);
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
      }
      ++p;  // a byte that starts no frame
    }
    end_run(p);
    return p;
  }
};

void AppendHex(std::string& out, char c) {
  const auto b = static_cast<unsigned char>(c);
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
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

bool IsHex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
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

void ForEachFrameItem(std::string_view block, const FrameItemSink& each, ParseStats* stats) {
  ParseStats local;
  ParseStats& counts = stats ? *stats : local;
  counts.bytes_in += block.size();
  std::uint64_t eot_from = 0, eot_at = 0;
  Scan scan{block, 0, eot_from, eot_at, counts, each, {}};

  // The end of a frame begun in an earlier block: up to the first end byte, when no start
  // byte comes before it and a frame's end could be that long.
  std::size_t from = 0;
  for (std::size_t p = 0; p < block.size(); ++p) {
    ++counts.looked_at;
    const char c = block[p];
    if (c == kStx || c == kSoh) break;
    if (c == kEtx || c == kEot) {
      if (p < (c == kEtx ? kEtxOffset : kDataFrameWindow)) {
        scan.AddPart(PartKind::End, 0, p + 1);
        from = p + 1;
      }
      break;
    }
  }
  scan.Run(from, true);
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
  const FrameItemSink emit = [&](const FrameItem& item) { out.push_back(item); };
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

void AppendFramesLogText(std::string& text, const std::vector<FrameItem>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += "; ";
    AppendFrameLogText(text, items[i]);
  }
}

void AppendFramesLogText(std::string& text, std::string_view block) {
  bool first = true;
  ForEachFrameItem(block, [&](const FrameItem& item) {
    if (!first) text += "; ";
    first = false;
    AppendFrameLogText(text, item);
  });
}

void AppendFrameLogText(std::string& text, const FrameItem& item) {
  switch (item.kind) {
    case FrameItemKind::Control:
      text.append(item.code).append(" ").append(item.number);
      if (!item.filler_ok) text.append(" filler=").append(item.filler);
      text += item.check_ok ? " check=ok" : " check=bad";
      break;
    case FrameItemKind::Data:
      text.append("data ").append(item.payload);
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
    constexpr std::size_t kShownCharacters = 32;
    const std::size_t shown = Cp949Prefix(frame->payload, kShownCharacters);
    summary.last_frame = "data " + Shown(frame->payload.substr(0, shown), false);
    if (shown < frame->payload.size()) summary.last_frame += "...";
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
