#include "window/startup.h"

#include <cstdio>

#include "connections/socket_components.h"
#include "platform/application.h"
#include "platform/memo_view.h"
#include "window/command_line.h"
#include "window/form1.h"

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
    MemoView::setDefaultScrollbackLimit(command_line.options.scrollback_chars);
    const int code = RunStartUp([] {
      Application->Initialize();
      Application->CreateForm(Form1);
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
