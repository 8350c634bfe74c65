#pragma once
// A site's traffic taken down by the console's own recorders into a traffic log and a capture
// at once, so a test can play both files and compare what each gives back.
#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <string>

#include "traffic_log/traffic_capture.h"
#include "traffic_log/traffic_log.h"
#include "traffic_log/traffic_recorders.h"

namespace replay_test {

// Both files are complete when it returns (the recorders are closed); a file that cannot be
// opened fails the test.
inline void RecordLogAndCapture(const std::string& log_path, const std::string& capture_path,
                                TrafficClock& clock,
                                const std::function<void(TrafficRecorders&)>& record) {
  QString error;
  auto log = TrafficLog::Open(QString::fromStdString(log_path), &error, clock);
  auto capture = TrafficCapture::Open(QString::fromStdString(capture_path), QStringLiteral("test"),
                                      &error, clock);
  ASSERT_TRUE(log && capture) << error.toStdString();
  TrafficRecorders site;
  site.Set(TrafficRecorders::Slot::Log, log.get());
  site.Set(TrafficRecorders::Slot::Capture, capture.get());
  record(site);
}

}  // namespace replay_test
