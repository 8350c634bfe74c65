#include "window/startup.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <memory>

#include "connections/socket_components.h"
#include "conversation/traffic_log.h"
#include "platform/application.h"
#include "platform/memo_view.h"
#include "window/command_line.h"
#include "window/form1.h"

namespace {

// SIGTERM, SIGINT and SIGHUP end the program the ordinary way, as closing the window does, so
// a console started from a script and stopped with kill still writes the last lines of its
// traffic log. A second signal ends it at once (the default action is back by then).
class EndOnSignal {
 public:
  EndOnSignal() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      notifier_->setEnabled(false);
      Application->Terminate();
    });
    write_end_ = pipe_[0];
    for (const int signal : kSignals) std::signal(signal, Caught);
  }
  ~EndOnSignal() {
    for (const int signal : kSignals) std::signal(signal, SIG_DFL);
    write_end_ = -1;
    notifier_.reset();
    for (const int fd : pipe_)
      if (fd >= 0) ::close(fd);
  }
  EndOnSignal(const EndOnSignal&) = delete;
  EndOnSignal& operator=(const EndOnSignal&) = delete;

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
  static void Caught(int signal) {
    std::signal(signal, SIG_DFL);
    const char byte = 1;
    if (write_end_ >= 0 && ::write(write_end_, &byte, 1) != 1) {
      // Nothing more a signal handler may do; the default action is back for the next one.
    }
  }
  static inline volatile std::sig_atomic_t write_end_ = -1;
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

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
  try {
    TApplication application(argc, argv);
    // The command line is read before any window exists: help, the version, or a refused
    // option end the program here.
    const ParsedCommandLine command_line = ParseCommandLine(QCoreApplication::arguments());
    switch (command_line.outcome) {
      case ParsedCommandLine::Outcome::Run:
        break;
      case ParsedCommandLine::Outcome::Help:
      case ParsedCommandLine::Outcome::Version:
        std::fputs(qPrintable(command_line.text + QLatin1Char('\n')), stdout);
        return command_line.exit_code;
      case ParsedCommandLine::Outcome::Error:
        std::fputs(qPrintable(command_line.text + QLatin1Char('\n')), stderr);
        return command_line.exit_code;
    }
    const CommandLineOptions& options = command_line.options;
    MemoView::setDefaultScrollbackLimit(options.scrollback_chars);
    // So is a traffic log that cannot be opened. Once open, it outlives the window and writes
    // its last lines when start-up ends.
    std::unique_ptr<TrafficLog> traffic_log;
    if (!options.log_path.isEmpty()) {
      QString error;
      traffic_log = TrafficLog::Open(options.log_path, &error);
      if (!traffic_log) {
        std::fputs(
            qPrintable(QStringLiteral("%1: %2\n").arg(QCoreApplication::applicationName(), error)),
            stderr);
        return kBadCommandLineExitCode;
      }
    }
    const EndOnSignal end_on_signal;
    const int code = RunStartUp([&] {
      Application->Initialize();
      Application->CreateForm(Form1);
      ApplyToWindow(options, *Form1);
      Form1->SetTrafficLog(traffic_log.get());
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
