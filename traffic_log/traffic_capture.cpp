#include "traffic_log/traffic_capture.h"

std::unique_ptr<TrafficCapture> TrafficCapture::Open(const QString& path,
                                                     const QString& application, QString* error,
                                                     TrafficClock& clock) {
  AppendFile file = OpenFile(path, error);
  if (!file.IsOpen()) return nullptr;
  return Start(path, std::move(file), application, clock);
}

AppendFile TrafficCapture::OpenFile(const QString& path, QString* error) {
  return OpenRecordFile(path, AppendFile::Existing::Emptied,
                        QStringLiteral("The capture %1 could not be opened: %2"), error);
}

std::unique_ptr<TrafficCapture> TrafficCapture::Start(const QString& path, AppendFile file,
                                                      const QString& application,
                                                      TrafficClock& clock) {
  return std::unique_ptr<TrafficCapture>(
      new TrafficCapture(path, std::move(file), application, clock));
}

TrafficCapture::TrafficCapture(const QString& path, AppendFile file, const QString& application,
                               TrafficClock& clock)
    : TrafficRecorder(
          path, std::move(file), CaptureFileFormat(application.toStdString()),
          QStringLiteral("The capture %1 could not be written: %2. Capturing has stopped."),
          clock) {}
