#pragma once
// The promises every site reader keeps, checked over what it gives for one input of size bytes.
#include <cstddef>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "replay/replay_source.h"

namespace fuzz {

inline bool OneLine(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

inline void CheckSource(replay::Opened& opened, std::size_t size) {
  if (!opened.source) {
    FUZZ_CHECK(!opened.error.empty() && OneLine(opened.error));
    return;
  }
  replay::Source& source = *opened.source;
  std::int64_t last_time = 0;
  std::uint32_t conversations = 0;
  std::size_t data_bytes = 0;
  std::size_t warnings = 0;
  std::vector<bool> ended;  // by conversation: reset, or its last event
  while (const auto event = source.Next()) {
    FUZZ_CHECK(event->time_us >= last_time);
    last_time = event->time_us;
    FUZZ_CHECK(event->conversation >= 1 && event->conversation <= conversations + 1);
    if (event->conversation == conversations + 1) {
      FUZZ_CHECK(event->kind == replay::EventKind::Open);
      ++conversations;
      ended.push_back(false);
    } else {
      FUZZ_CHECK(event->kind != replay::EventKind::Open);
      FUZZ_CHECK(!ended[event->conversation - 1]);
    }
    if (event->kind == replay::EventKind::Reset) ended[event->conversation - 1] = true;
    FUZZ_CHECK(!event->terminal.empty());
    if (event->kind == replay::EventKind::Data) {
      FUZZ_CHECK(!event->bytes.empty());
      data_bytes += event->bytes.size();
    } else {
      FUZZ_CHECK(event->bytes.empty());
    }
    for (const auto& warning : source.TakeWarnings()) {
      FUZZ_CHECK(OneLine(warning));
      ++warnings;
    }
  }
  for (const auto& warning : source.TakeWarnings()) {
    FUZZ_CHECK(OneLine(warning));
    ++warnings;
  }
  // A log's hex doubles its bytes and a capture's headers come on top: each byte given once
  // is never more than the file held.
  FUZZ_CHECK(data_bytes <= size);
  // A gap is said once per conversation; a cut file, a stamping fault and a pcapng interface of
  // a link type not played once each.
  FUZZ_CHECK(warnings <= conversations + 3);
  const replay::SourceCounts counts = source.Counts();
  FUZZ_CHECK(counts.gaps <= conversations);
  FUZZ_CHECK(counts.not_tcp + counts.other_tcp <= counts.packets);
  if (const auto failure = source.Failure()) FUZZ_CHECK(OneLine(*failure));
}

}  // namespace fuzz
