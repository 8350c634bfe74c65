#include "window/startup.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <memory>
#include <vector>

#include "connections/socket_components.h"
#include "memo/memo_view.h"
#include "platform/application.h"
#include "traffic_log/append_file.h"
#include "traffic_log/traffic_capture.h"
#include "traffic_log/traffic_log.h"
#include "translations/translation.h"
#include "window/command_line.h"
#include "window/end_on_signal.h"
#include "window/form1.h"

namespace {

// Prints the help, the version or why the command line was refused; returns the exit code.
int Answer(const ParsedCommandLine& command_line) {
  ShowOutputInStartingConsole();
  const bool refused = command_line.outcome == ParsedCommandLine::Outcome::Error;
  std::fputs(qPrintable(command_line.text + QLatin1Char('\n')), refused ? stderr : stdout);
  return command_line.exit_code;
}

// The file a recorder's option names (the log's --log, the capture's --pcap), opened by open
// (TrafficLog::OpenFile, TrafficCapture::OpenFile); not open without one. A file that cannot
// be opened refuses the command line, as a bad value does.
AppendFile OpenRecordFile(ParsedCommandLine& command_line, const QString& path,
                          AppendFile (*open)(const QString& path, QString* error)) {
  if (path.isEmpty() || command_line.outcome != ParsedCommandLine::Outcome::Run) return {};
  QString error;
  AppendFile file = open(path, &error);
  if (!file.IsOpen()) {
    command_line.outcome = ParsedCommandLine::Outcome::Error;
    command_line.text = QStringLiteral("%1: %2").arg(QCoreApplication::applicationName(), error);
    command_line.exit_code = kBadCommandLineExitCode;
  }
  return file;
}

}  // namespace

int RunStartUp(const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
    HandleException();
  }
  return 0;
}

int RunConsole(int argc, char** argv) {
  // Thousands of terminals may connect where the soft limit of open files is 1,024.
  RaiseDescriptorLimit();
  // A reader of the log, or of standard output or error, that goes away costs a failed write
  // (the log stops and says so), never the program.
  KeepWritesFromRaisingSignals();
  try {
    // The command line is read before any window exists: help, the version, a refused option
    // or a traffic log or capture that cannot be opened end the program here, with a core
    // application only, so none of them needs a display (a script over ssh, help2man). Every
    // value of every option is judged here. The log's and the capture's files are opened here,
    // once, and kept (a FIFO's reader takes a close for the end).
    ParsedCommandLine command_line;
    AppendFile log_file;
    AppendFile capture_file;
    {
      const QCoreApplication reading(argc, argv);
      const QStringList arguments = QCoreApplication::arguments();
      // The help and the refusals in the window's language.
      const Translation language(LanguageToShow(ParseCommandLine(arguments).options));
      command_line = ParseCommandLine(arguments);
      log_file = OpenRecordFile(command_line, command_line.options.log_path, TrafficLog::OpenFile);
      capture_file =
          OpenRecordFile(command_line, command_line.options.pcap_path, TrafficCapture::OpenFile);
      if (command_line.outcome != ParsedCommandLine::Outcome::Run) return Answer(command_line);
    }
    // The GUI application gets Qt's own options, and only those.
    std::vector<QByteArray> qt_arguments;
    for (const QString& argument : command_line.qt_arguments)
      qt_arguments.push_back(argument.toLocal8Bit());
    std::vector<char*> qt_argv;
    for (QByteArray& argument : qt_arguments) qt_argv.push_back(argument.data());
    qt_argv.push_back(nullptr);
    int qt_argc = static_cast<int>(qt_arguments.size());
    TApplication application(qt_argc, qt_argv.data());
    // Installed before anything is built, for as long as the window lives.
    const Translation language(LanguageToShow(command_line.options));
    // Once open, the log and the capture outlive the window and write their last records when
    // start-up ends.
    std::unique_ptr<TrafficLog> traffic_log;
    if (log_file.IsOpen())
      traffic_log = TrafficLog::Start(command_line.options.log_path, std::move(log_file));
    std::unique_ptr<TrafficCapture> traffic_capture;
    if (capture_file.IsOpen()) {
      traffic_capture =
          TrafficCapture::Start(command_line.options.pcap_path, std::move(capture_file),
                                QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                                            QString::fromLatin1(kConsoleVersion)));
    }
    const CommandLineOptions& options = command_line.options;
    MemoView::setDefaultScrollbackLimit(options.scrollback_chars);
    const EndOnSignal end_on_signal;
    const int code = RunStartUp([&] {
      Application->Initialize();
      Application->CreateForm(Form1);
      ApplyToWindow(options, *Form1);
      Form1->SetTrafficLog(traffic_log.get());
      Form1->SetTrafficCapture(traffic_capture.get());
      StartLinksOnceShown(options, *Form1);
      Application->Run();
    });
    Application->DestroyForms();
    Form1 = nullptr;
    return code;
  } catch (...) {
    // Not even the application could be created: there is nowhere to show it.
    return 0;
  }
}
