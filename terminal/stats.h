#pragma once
// Latencies and pauses, counted in bounded memory however long a run goes: the first 65,536
// values are kept as they are, so the figures of an ordinary run are exact; beyond that a
// log-linear histogram answers (256 steps to every doubling: a quantile within 0.4 % of the
// true value). The least and the most are always exact.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "terminal/duration.h"

class Histogram {
 public:
  static constexpr std::size_t kExactValues = 65536;

  void Add(Nanos value);
  std::uint64_t Count() const { return count_; }
  // Nearest rank: the smallest recorded value at or above which lies the fraction q of all
  // values (q = 0.5: the median, 0.99: the 99th percentile). nullopt when nothing was added.
  std::optional<Nanos> Quantile(double q) const;
  std::optional<Nanos> Least() const;
  std::optional<Nanos> Most() const;

 private:
  static constexpr int kSubBits = 8;  // values below 2^8 ns are kept exactly
  static constexpr int kBuckets = (1 << kSubBits) + (63 - kSubBits + 1) * (1 << (kSubBits - 1));
  static int BucketOf(std::uint64_t value);
  static std::uint64_t MiddleOf(int bucket);

  std::array<std::uint64_t, kBuckets> buckets_{};
  std::vector<std::uint64_t> exact_;
  std::uint64_t count_ = 0;
  std::uint64_t least_ = UINT64_MAX, most_ = 0;
};

// The figures a run reports at its end.
struct RunCounts {
  std::uint64_t frames_sent = 0, bytes_sent = 0;
  std::uint64_t control_received = 0, data_received = 0, unknown_received = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t check_errors = 0;  // control frames with a wrong check character
  std::uint64_t crc_errors = 0;    // data frames with a wrong CRC text
  std::uint64_t links_opened = 0, links_failed = 0, links_lost = 0;
  std::uint64_t expectations_met = 0, expectations_failed = 0, commands_failed = 0;
  // Of the failed: expectations the end of the run (its --duration, a signal, quit) cut short
  // or left unstarted. Not met is failed, so a cut-short check never passes.
  std::uint64_t expectations_unfinished = 0;
  std::uint64_t writes_dropped = 0;  // sends given up because the peer stopped reading
};
