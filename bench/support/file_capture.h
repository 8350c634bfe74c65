#pragma once
// A capture (pcapng) on a real file in a folder of its own, removed with it.
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "traffic_log/traffic_capture.h"

class FileCapture {
 public:
  FileCapture() : path_(dir_.filePath("traffic.pcapng")) {
    QString error;
    capture_ = TrafficCapture::Open(path_, QStringLiteral("bench"), &error);
    if (!capture_) std::fprintf(stderr, "%s\n", qUtf8Printable(error));
  }
  TrafficCapture* capture() { return capture_.get(); }
  const QString& path() const { return path_; }
  // Writes the rest and closes the file; returns its size.
  qint64 Close() {
    capture_.reset();
    return QFileInfo(path_).size();
  }

 private:
  QTemporaryDir dir_;
  QString path_;
  std::unique_ptr<TrafficCapture> capture_;
};
