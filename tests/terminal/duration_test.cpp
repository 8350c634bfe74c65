/*
 * Checks that durations read from text become exact nanosecond counts or no value at all, that
 * shares of an interval stay exact up to kLongestDuration, and that milliseconds print with at
 * most three decimals.
 */
#include "terminal/duration.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(DurationTest, ParsesEveryUnit) {
  EXPECT_EQ(ParseDuration("250us"), Nanos(250us));
  EXPECT_EQ(ParseDuration("100ms"), Nanos(100ms));
  EXPECT_EQ(ParseDuration("1s"), Nanos(1s));
  EXPECT_EQ(ParseDuration("1.5s"), Nanos(1500ms));
  EXPECT_EQ(ParseDuration("0.25ms"), Nanos(250us));
  EXPECT_EQ(ParseDuration("2m"), Nanos(120s));
  EXPECT_EQ(ParseDuration("1h"), Nanos(3600s));
  EXPECT_EQ(ParseDuration("0ms"), Nanos(0));
}

TEST(DurationTest, RefusesWhatIsNotADuration) {
  // Each text breaks the form of an unsigned decimal number directly followed by a known unit,
  // except the last, which is well formed but too long: 99999999h is about 3.6e20 ns, past 64
  // bits.
  for (const char* text : {"", "100", "ms", "-1s", "1 s", "1sec", "1.2.3s", "1e3ms", "99999999h"})
    EXPECT_EQ(ParseDuration(text), std::nullopt) << text;
}

TEST(DurationTest, TheLongestDurationStillFitsTheClockFromNow) {
  EXPECT_EQ(ParseDuration("1281023h"), Nanos(std::chrono::hours(1281023)));
  EXPECT_EQ(ParseDuration("1281024h"), std::nullopt);  // past 146 years
  EXPECT_LT(Nanos(std::chrono::hours(1281023)), kLongestDuration);
}

TEST(DurationTest, AShareOfAnIntervalIsExactForLongIntervals) {
  EXPECT_EQ(ShareOf(1s, 1, 4), 250ms);
  EXPECT_EQ(ShareOf(Nanos(10), 2, 3), Nanos(6));  // 20/3, rounded down
  EXPECT_EQ(ShareOf(1s, 0, 10000), Nanos(0));
  // interval * i is beyond 64 bits here: 3.6e18 ns * 3.
  EXPECT_EQ(ShareOf(std::chrono::hours(1000000), 3, 4), std::chrono::hours(750000));
  // Against 128-bit arithmetic, for the longest interval and the most terminals.
  __extension__ using Wide = __int128;
  const Wide wide = static_cast<Wide>(kLongestDuration.count()) * 99999 / 100000;
  EXPECT_EQ(ShareOf(kLongestDuration, 99999, 100000), Nanos(static_cast<std::int64_t>(wide)));
}

TEST(DurationTest, FormatsAsMilliseconds) {
  EXPECT_EQ(FormatMs(31200us), "31.2ms");
  EXPECT_EQ(FormatMs(1ms), "1ms");
  EXPECT_EQ(FormatMs(4us), "0.004ms");
  // 1234567 ns is 1.234567 ms, which rounds to 1.235; zeros at the end are dropped, so 1 ms prints
  // without decimals.
  EXPECT_EQ(FormatMs(Nanos(1234567)), "1.235ms");
  EXPECT_DOUBLE_EQ(ToMs(Nanos(1234567)), 1.235);
}

}  // namespace
