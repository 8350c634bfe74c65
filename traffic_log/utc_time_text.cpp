#include "traffic_log/utc_time_text.h"

#include <cstdio>
#include <cstring>

void UtcTimeText::Append(LogBuffer& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(time.time_since_epoch()).count();
  const std::int64_t second = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
  auto fraction = static_cast<std::uint32_t>(micros - second * 1000000);
  if (second != cached_second_) {
    // The calendar of std::chrono, the same on every platform (Windows has no gmtime_r).
    const seconds since_epoch{second};
    const sys_days day = floor<days>(sys_seconds{since_epoch});
    const year_month_day date{day};
    const hh_mm_ss time_of_day{since_epoch - day.time_since_epoch()};
    // Years past 9999 do not fit the field and are cut to it; clocks do not go there.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time_of_day.hours().count()),
                  static_cast<int>(time_of_day.minutes().count()),
                  static_cast<int>(time_of_day.seconds().count()));
    std::memcpy(cached_, text, sizeof cached_);
    cached_second_ = second;
  }
  char* o = out.Reserve(kLength);
  std::memcpy(o, cached_, 19);
  o[19] = '.';
  for (int i = 25; i >= 20; --i) {
    o[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  o[26] = 'Z';
  out.Commit(o + kLength);
}
