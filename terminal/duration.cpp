#include "terminal/duration.h"

#include <cmath>
#include <cstdio>

Nanos ShareOf(Nanos interval, std::int64_t i, std::int64_t n) {
  // Both products stay small: (interval / n) * i <= interval, and (interval % n) * i < n * n.
  return interval / n * i + interval % n * i / n;
}

std::string FormatMs(Nanos duration) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(duration.count()) / 1e6);
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s + "ms";
}

double ToMs(Nanos duration) {
  return std::round(static_cast<double>(duration.count()) / 1e3) / 1e3;
}
