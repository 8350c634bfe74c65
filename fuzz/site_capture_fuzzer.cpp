// The capture reader over any bytes (pcap and pcapng headers, link layers, IP and TCP as a
// capture may hold them): it never reads out of bounds, and what it gives keeps its promises:
// events in time order, conversations numbered in order of appearance and opened before any
// other event of theirs, each byte given at most once (so never more than the file held), and
// every message one line.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/site_source_check.h"
#include "replay/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string bytes(fuzz::AsBytes(data, size));
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  if (file == nullptr) return 0;
  replay::SourceOptions options;
  options.site_server_port = 30000;
  options.site_client_port = 5000;
  replay::Opened opened = replay::OpenCapture(file, "site.pcap", options);
  fuzz::CheckSource(opened, size);
  return 0;
}
