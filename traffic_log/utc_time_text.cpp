#include "traffic_log/utc_time_text.h"

#include <cstdio>
#include <cstring>
#include <ctime>

void UtcTimeText::Append(LogBuffer& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(time.time_since_epoch()).count();
  const std::int64_t second = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
  auto fraction = static_cast<std::uint32_t>(micros - second * 1000000);
  if (second != cached_second_) {
    const auto t = static_cast<std::time_t>(second);
    std::tm parts{};
    gmtime_r(&t, &parts);
    // Years past 9999 do not fit the field and are cut to it; clocks do not go there.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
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
