#pragma once
// vorn-terminal run as a child process while the test keeps the console's event loop turning.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <memory>
#include <string>

class TerminalProcess {
 public:
  TerminalProcess() = default;
  ~TerminalProcess();

  // Starts vorn-terminal; its standard input stays open for commands.
  void Start(const QStringList& arguments);
  // A script file for --script, removed with this object.
  QString WriteScript(const std::string& text);
  void Type(const std::string& line);  // one line on its standard input
  void Terminate();                    // SIGTERM
  // Handles events until a line of the output contains the text; returns that line.
  QString WaitForLine(const QString& text, int timeout_ms = 10000);
  // The port it printed on its "listening" line.
  int ListeningPort();
  // Handles events until it has ended; its exit code, or -1 when it did not end in time.
  int WaitForExit(int timeout_ms = 30000);

  qint64 ProcessId() const { return process_.processId(); }

  QString Output();
  QString Errors();
  QStringList OutputLines();

 private:
  void Collect();

  QProcess process_;
  QString output_, errors_;
  std::unique_ptr<QTemporaryFile> script_;
};
