#pragma once
// A traffic log on a real file in a folder of its own, removed with it.
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "traffic_log/traffic_log.h"

class FileLog {
 public:
  FileLog() : path_(dir_.filePath("traffic.log")) { Restart(); }
  TrafficLog* log() { return log_.get(); }
  // Closes the file and starts a new, empty one (so a long benchmark does not fill the disk).
  void Restart() {
    log_.reset();
    QFile::remove(path_);
    QString error;
    log_ = TrafficLog::Open(path_, &error);
    if (!log_) std::fprintf(stderr, "%s\n", qUtf8Printable(error));
  }
  // Writes the rest and closes the file; returns its size.
  qint64 Close() {
    log_.reset();
    return QFileInfo(path_).size();
  }

 private:
  QTemporaryDir dir_;
  QString path_;
  std::unique_ptr<TrafficLog> log_;
};
