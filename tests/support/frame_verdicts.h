#pragma once
// Frames and their verdicts in one form for both sides of a comparison: what the project's
// frame parser (frames/frame_parser.h) finds in a stream that came in pieces, and what the
// Wireshark dissector showed (tshark's fields). Each item is "control 10 ok", "control 10 bad",
// "control 10 ok filler bad", "data 13 ok", "data 13 bad" or "other 3" (bytes that are not a
// frame).
#include <string>
#include <string_view>
#include <vector>

#include "frames/frame_parser.h"

// The pieces fed in turn; bytes that are not a frame are reported at the end of the piece that
// brought them (as a dissector shows them in their packet), and a frame that never ended is
// left out (a dissector waits for the rest of it).
inline std::vector<std::string> ParserVerdicts(const std::vector<std::string_view>& pieces) {
  std::vector<std::string> verdicts;
  FrameStream stream;
  std::vector<FrameItem> items;
  for (const std::string_view piece : pieces) {
    items.clear();
    stream.Feed(piece, items);
    for (const FrameItem& item : items) {
      const std::string size = std::to_string(item.bytes.size());
      switch (item.kind) {
        case FrameItemKind::Control:
          verdicts.push_back("control " + size + (item.check_ok ? " ok" : " bad") +
                             (item.filler_ok ? "" : " filler bad"));
          break;
        case FrameItemKind::Data:
          verdicts.push_back("data " + size + (item.check_ok ? " ok" : " bad"));
          break;
        case FrameItemKind::Bytes:
          verdicts.push_back("other " + size);
          break;
        case FrameItemKind::Part:
          break;
      }
    }
  }
  return verdicts;
}

inline std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The fields tshark gives for vorn.kind, vorn.length, vorn.check_ok, vorn.crc_ok and
// vorn.filler_ok of one packet (several items a packet, separated by commas), appended to
// verdicts in order. False when they do not fit together.
inline bool AppendDissectorVerdicts(const std::string& kinds_field,
                                    const std::string& lengths_field,
                                    const std::string& checks_field, const std::string& crcs_field,
                                    const std::string& fillers_field,
                                    std::vector<std::string>& verdicts) {
  const auto kinds = SplitAt(kinds_field, ','), lengths = SplitAt(lengths_field, ',');
  const auto checks = SplitAt(checks_field, ','), crcs = SplitAt(crcs_field, ',');
  const auto fillers = SplitAt(fillers_field, ',');
  if (kinds.size() != lengths.size()) return false;
  std::size_t control = 0, data = 0;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    std::string verdict = kinds[i] + " " + lengths[i];
    if (kinds[i] == "control") {
      if (control >= checks.size() || control >= fillers.size()) return false;
      verdict += checks[control] == "1" ? " ok" : " bad";
      if (fillers[control] != "1") verdict += " filler bad";
      ++control;
    } else if (kinds[i] == "data") {
      if (data >= crcs.size()) return false;
      verdict += crcs[data++] == "1" ? " ok" : " bad";
    }
    verdicts.push_back(verdict);
  }
  return control == checks.size() && data == crcs.size();
}
