#include "frames/frame_texts.h"

#include "notation/hex_digits.h"

namespace {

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
  const std::size_t end = ScanFrameItems(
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
