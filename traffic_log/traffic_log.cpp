/*
 * Opens the traffic log's file and builds the log over it, supplying the line format and the
 * translated messages, while recording itself is left to TrafficRecorder.
 */
#include "traffic_log/traffic_log.h"

#include <QCoreApplication>

namespace {

// The context of the log's messages (shown in a box) in the translations.
class TrafficLogTexts {
  Q_DECLARE_TR_FUNCTIONS(TrafficLog)
};

}  // namespace

std::unique_ptr<TrafficLog> TrafficLog::Open(const QString& path, QString* error,
                                             TrafficClock& clock) {
  AppendFile file = OpenFile(path, error);
  if (!file.IsOpen()) return nullptr;
  return Start(path, std::move(file), clock);
}

AppendFile TrafficLog::OpenFile(const QString& path, QString* error) {
  return OpenRecordFile(path, AppendFile::Existing::Kept,
                        TrafficLogTexts::tr("The traffic log %1 could not be opened: %2"), error);
}

std::unique_ptr<TrafficLog> TrafficLog::Start(const QString& path, AppendFile file,
                                              TrafficClock& clock) {
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<TrafficLog>(new TrafficLog(path, std::move(file), clock));
}

// The write-error text is translated here, at construction, so a later change of language does not
// reach it.
TrafficLog::TrafficLog(const QString& path, AppendFile file, TrafficClock& clock)
    : TrafficRecorder(
          path, std::move(file), LogLineFormat(),
          TrafficLogTexts::tr("The traffic log %1 could not be written: %2. Logging has stopped."),
          clock) {}
