/*
 * Counts values in buckets that widen as the values grow, and keeps the first kExactValues raw as
 * well. Add feeds both stores, the count and the two extremes; Quantile picks from the raw values
 * while they are complete and walks the buckets after that. BucketOf and MiddleOf share one layout
 * and must change together.
 */
#include "terminal/stats.h"

#include <algorithm>
#include <bit>
#include <cmath>

int Histogram::BucketOf(std::uint64_t value) {
  if (value < (1u << kSubBits)) return static_cast<int>(value);
  // 1000 has its top bit at 9, so shift is 2, sub is 250 - 128 = 122 and the bucket is 256 + 128 +
  // 122 = 506, which holds 1000 to 1003.
  const int msb = 63 - std::countl_zero(value);
  const int shift = msb - (kSubBits - 1);  // leaves kSubBits significant bits
  const auto sub = static_cast<int>(value >> shift) - (1 << (kSubBits - 1));
  return (1 << kSubBits) + (shift - 1) * (1 << (kSubBits - 1)) + sub;
}

std::uint64_t Histogram::MiddleOf(int bucket) {
  if (bucket < (1 << kSubBits)) return static_cast<std::uint64_t>(bucket);
  const int rest = bucket - (1 << kSubBits);
  const int shift = rest / (1 << (kSubBits - 1)) + 1;
  // Bucket 506 gives shift 2 and sub 250, so low is 1000 and the middle 1002.
  const std::uint64_t sub =
      static_cast<std::uint64_t>(rest % (1 << (kSubBits - 1))) + (1u << (kSubBits - 1));
  const std::uint64_t low = sub << shift;
  return low + ((std::uint64_t{1} << shift) >> 1);
}

void Histogram::Add(Nanos value) {
  const std::uint64_t v = value.count() < 0 ? 0 : static_cast<std::uint64_t>(value.count());
  ++buckets_[static_cast<std::size_t>(BucketOf(v))];
  if (count_ < kExactValues) exact_.push_back(v);
  ++count_;
  least_ = std::min(least_, v);
  most_ = std::max(most_, v);
}

std::optional<Nanos> Histogram::Quantile(double q) const {
  if (count_ == 0) return std::nullopt;
  const auto rank = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count_))));
  if (count_ <= kExactValues) {
    // A copy, because nth_element reorders what it searches and this method is const.
    std::vector<std::uint64_t> sorted = exact_;
    const auto nth = sorted.begin() + static_cast<std::ptrdiff_t>(std::min(rank, count_) - 1);
    std::nth_element(sorted.begin(), nth, sorted.end());
    return Nanos(static_cast<Nanos::rep>(*nth));
  }
  std::uint64_t seen = 0;
  for (int b = 0; b < kBuckets; ++b) {
    seen += buckets_[static_cast<std::size_t>(b)];
    if (seen >= rank) {
      // A bucket's middle can lie outside what was recorded: 70,000 values of 1000 would answer
      // 1002 without the clamp.
      const std::uint64_t v = std::clamp(MiddleOf(b), least_, most_);
      return Nanos(static_cast<Nanos::rep>(v));
    }
  }
  return Most();
}

std::optional<Nanos> Histogram::Least() const {
  if (count_ == 0) return std::nullopt;
  return Nanos(static_cast<Nanos::rep>(least_));
}

std::optional<Nanos> Histogram::Most() const {
  if (count_ == 0) return std::nullopt;
  return Nanos(static_cast<Nanos::rep>(most_));
}
