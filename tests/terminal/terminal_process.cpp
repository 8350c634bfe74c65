/*
 * Runs the terminal program as a child process and gathers what it prints. Collect appends new
 * output to output_ and errors_, and the waiting and reading methods go through it, so earlier
 * lines can still be searched. Start must come before the waits.
 */
#include "terminal_process.h"

#include <QRegularExpression>

#include "support/event_loop.h"

TerminalProcess::~TerminalProcess() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

void TerminalProcess::Start(const QStringList& arguments) {
  process_.start(QStringLiteral(VORN_TERMINAL_PROGRAM), arguments);
  process_.waitForStarted(5000);
}

QString TerminalProcess::WriteScript(const std::string& text) {
  // Replacing the old QTemporaryFile deletes its file, so a path is good only until the next call
  // or the end of this object.
  script_ = std::make_unique<QTemporaryFile>();
  script_->open();
  script_->write(text.data(), static_cast<qint64>(text.size()));
  // The file stays open, so buffered bytes must be pushed out before the child reads it.
  script_->flush();
  return script_->fileName();
}

void TerminalProcess::Type(const std::string& line) {
  process_.write((line + "\n").c_str());
}

void TerminalProcess::Terminate() {
  process_.terminate();
}

void TerminalProcess::Collect() {
  output_ += QString::fromUtf8(process_.readAllStandardOutput());
  errors_ += QString::fromUtf8(process_.readAllStandardError());
}

QString TerminalProcess::WaitForLine(const QString& text, int timeout_ms) {
  QString found;
  WaitUntil(
      [&] {
        Collect();
        for (const QString& line : output_.split('\n'))
          if (line.contains(text)) {
            found = line;
            return true;
          }
        return false;
      },
      timeout_ms);
  return found;
}

int TerminalProcess::ListeningPort() {
  const QString line = WaitForLine("listening");
  // "... listening 127.0.0.1:41234", or the same address in a JSON line.
  const auto match = QRegularExpression("\\d+\\.\\d+\\.\\d+\\.\\d+:(\\d+)").match(line);
  return match.hasMatch() ? match.captured(1).toInt() : -1;
}

int TerminalProcess::WaitForExit(int timeout_ms) {
  const bool ended = WaitUntil(
      [&] {
        Collect();
        return process_.state() == QProcess::NotRunning;
      },
      timeout_ms);
  // Picks up output that came after the last poll. Below, -1 stands for a timeout as well as a
  // crash.
  Collect();
  if (!ended || process_.exitStatus() != QProcess::NormalExit) return -1;
  return process_.exitCode();
}

QString TerminalProcess::Output() {
  Collect();
  return output_;
}

QString TerminalProcess::Errors() {
  Collect();
  return errors_;
}

QStringList TerminalProcess::OutputLines() {
  return Output().split('\n', Qt::SkipEmptyParts);
}
