#include "window/startup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include "platform/application.h"
#include "window/form1.h"

namespace {

// --help and --version are answered before any window exists (the package's man page is
// written from them); every other argument is ignored.
void AnswerHelpOrVersion(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("A test console for the TCP link protocol of door-controller terminals."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.parse(arguments);
  const bool wants_help = parser.isSet(help) || parser.isSet(QStringLiteral("help-all"));
  if (!wants_help && !parser.isSet(version)) return;
  // An application object gives the usage line the program's name.
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationVersion(QStringLiteral(VORN_VERSION));
  if (wants_help) parser.showHelp(0);  // both end the process with exit code 0
  parser.showVersion();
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
  AnswerHelpOrVersion(argc, argv);
  try {
    TApplication application(argc, argv);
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
