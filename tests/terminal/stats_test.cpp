/*
 * Checks a histogram of durations against a plain sort-and-index quantile. Short runs must match
 * exactly; a run of four times kExactValues only has to come close, while its count, least and
 * most stay exact. The random tests use fixed seeds, so a failure can be repeated.
 */
#include "terminal/stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Nearest rank, straight from its definition over sorted values.
std::int64_t ReferenceQuantile(std::vector<std::int64_t> values, double q) {
  std::sort(values.begin(), values.end());
  // Ranks count from 1, and the clamp keeps q = 0 from indexing before the first value. The list
  // must not be empty.
  const auto rank =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(q * values.size())));
  return values[rank - 1];
}

TEST(HistogramTest, EmptyHasNoFigures) {
  Histogram h;
  EXPECT_EQ(h.Count(), 0u);
  EXPECT_EQ(h.Quantile(0.5), std::nullopt);
  EXPECT_EQ(h.Least(), std::nullopt);
  EXPECT_EQ(h.Most(), std::nullopt);
}

TEST(HistogramTest, SmallValuesAreExact) {
  Histogram h;
  for (int v : {5, 1, 200, 3, 7}) h.Add(Nanos(v));
  // Sorted, the values are 1, 3, 5, 7, 200: rank ceil(2.5) = 3 gives 5, and rank ceil(4.95) = 5
  // gives 200.
  EXPECT_EQ(h.Quantile(0.5), Nanos(5));
  EXPECT_EQ(h.Quantile(0.99), Nanos(200));
  EXPECT_EQ(h.Least(), Nanos(1));
  EXPECT_EQ(h.Most(), Nanos(200));
}

TEST(HistogramTest, AnOrdinaryRunIsExact) {
  std::mt19937_64 random(3);
  std::uniform_int_distribution<std::int64_t> spread(1, 5'000'000'000);
  std::vector<std::int64_t> values;
  Histogram h;
  for (int i = 0; i < 1001; ++i) {
    values.push_back(spread(random));
    h.Add(Nanos(values.back()));
  }
  // With 1001 values, 0.001 asks for rank ceil(1.001) = 2, the second smallest, and 0.5 for rank
  // 501.
  for (double q : {0.001, 0.5, 0.99, 1.0})
    EXPECT_EQ(h.Quantile(q)->count(), ReferenceQuantile(values, q)) << q;
}

TEST(HistogramTest, ALongRunStaysWithinHalfAPercentOfTheTruth) {
  std::mt19937_64 random(7);
  // Latencies from microseconds to seconds, spread over many doublings.
  std::lognormal_distribution<double> spread(std::log(30e6), 1.5);
  std::vector<std::int64_t> values;
  Histogram h;
  for (std::size_t i = 0; i < 4 * Histogram::kExactValues; ++i) {
    const auto v = static_cast<std::int64_t>(spread(random));
    values.push_back(v);
    h.Add(Nanos(v));
  }
  for (double q : {0.01, 0.25, 0.5, 0.9, 0.99, 0.999, 1.0}) {
    const double truth = static_cast<double>(ReferenceQuantile(values, q));
    const double got = static_cast<double>(h.Quantile(q)->count());
    // The tolerance is relative and tighter than the test's name says: 0.12 ms at 30 ms.
    EXPECT_NEAR(got, truth, truth * 0.004) << "q=" << q;
  }
  EXPECT_EQ(h.Least()->count(), *std::min_element(values.begin(), values.end()));
  EXPECT_EQ(h.Most()->count(), *std::max_element(values.begin(), values.end()));
  EXPECT_EQ(h.Count(), values.size());
}

TEST(HistogramTest, ExtremeValuesFit) {
  Histogram h;
  h.Add(Nanos(-5));  // a clock that stepped back counts as zero
  h.Add(Nanos(INT64_MAX));
  EXPECT_EQ(h.Least(), Nanos(0));
  EXPECT_EQ(h.Most(), Nanos(INT64_MAX));
  EXPECT_EQ(h.Quantile(1.0), Nanos(INT64_MAX));
}

}  // namespace
