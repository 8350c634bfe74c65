// Takes a picture of the real console window, as an operator sees it after a short loopback
// session: the server started, the client connected to it, and one data frame sent.
// Usage (with a display, e.g. under Xvfb): window-screenshot out.png [en|ko]
// The window shows the language given, else the system locale's (as the console does).
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>

#include "platform/application.h"
#include "translations/translation.h"
#include "window/form1.h"

namespace {

void Spin(int milliseconds) {
  QDeadlineTimer deadline(milliseconds);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Language> chosen =
      argc == 3 ? LanguageNamed(QString::fromLocal8Bit(argv[2])) : std::nullopt;
  if (argc < 2 || argc > 3 || (argc == 3 && !chosen)) {
    std::fprintf(stderr, "usage: %s out.png [en|ko]\n", argv[0]);
    return 2;
  }
  TApplication application(argc, argv);
  const Translation language(chosen ? *chosen : SystemLanguage());
  Application->CreateForm(Form1);
  Form1->show();
  Spin(300);

  Form1->ServerPort_Edit->setText("30000");
  Form1->Client_Port_Edit->setText("30000");
  Form1->btnStartServer->click();
  Form1->btnConnectClient->click();
  Spin(300);
  Form1->btnSendData->click();
  Spin(500);
  Form1->btnHexToDateTimeCompute->click();
  Form1->DateTime2_Edit->setText("20080226165453");
  Form1->btnDateTimeToHexCompute->click();
  Spin(300);

  const QPixmap shot =
      Form1->screen()->grabWindow(0, Form1->frameGeometry().x(), Form1->frameGeometry().y(),
                                  Form1->frameGeometry().width(), Form1->frameGeometry().height());
  const bool saved = !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[1]));
  Application->DestroyForms();
  if (!saved) {
    std::fprintf(stderr, "could not take or save the picture\n");
    return 1;
  }
  return 0;
}
