// The traffic log reader over any bytes: any line it does not refuse plays, and what it gives
// keeps the same promises as a capture's (site_source_check.h); a refused line is named by its
// number and quoted on one line.
#include <cstdio>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/site_source_check.h"
#include "replay/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string bytes(fuzz::AsBytes(data, size));
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  if (file == nullptr) return 0;
  replay::Opened opened = replay::OpenLog(file, "traffic.log");
  fuzz::CheckSource(opened, size);
  // What the sniffer says of the same bytes never contradicts a reader that played them.
  if (replay::KindOf(fuzz::AsBytes(data, size < 64 ? size : 64)) == replay::FileKind::Log) {
    FUZZ_CHECK(replay::StartsLikeLogLine(fuzz::AsBytes(data, size)));
  }
  return 0;
}
