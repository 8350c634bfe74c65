// Takes a picture of the real console window, as an operator sees it after a short loopback
// session: the server started, the client connected to it, and one data frame sent. With a
// terminals file, also one of the Terminals window after a few terminals (played here over
// loopback) sent a good frame, one with a wrong check character, a data frame and bytes that
// are not a frame, and one of them left.
// Usage (with a display, e.g. under Xvfb): window-screenshot out.png [en|ko [terminals.png]]
// The window shows the language given, else the system locale's (as the console does).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <string>

#include "frames/control_frame.h"
#include "frames/data_frame.h"
#include "window/terminals_window.h"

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

// A terminal connected to the console's server on port 30000 (the kernel completes the
// connect from the listen queue); -1 when it cannot.
int ConnectTerminal() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(30000);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

void Send(int fd, const std::string& bytes) {
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) std::perror("send");
}

std::string Control(std::string_view code, std::string_view number) {
  const ControlFrameBytes frame = ControlFrame(code, number);
  return std::string(frame.begin(), frame.end());
}

bool Grab(QWidget* window, const char* file) {
  const QPixmap shot = window->screen()->grabWindow(
      0, window->frameGeometry().x(), window->frameGeometry().y(), window->frameGeometry().width(),
      window->frameGeometry().height());
  return !shot.isNull() && shot.save(QString::fromLocal8Bit(file));
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Language> chosen =
      argc >= 3 ? LanguageNamed(QString::fromLocal8Bit(argv[2])) : std::nullopt;
  if (argc < 2 || argc > 4 || (argc >= 3 && !chosen)) {
    std::fprintf(stderr, "usage: %s out.png [en|ko [terminals.png]]\n", argv[0]);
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

  bool saved = Grab(Form1, argv[1]);
  if (saved && argc == 4) {
    int terminals[4];
    for (int& fd : terminals) fd = ConnectTerminal();
    Spin(300);
    std::string bad = Control("xy", "123");
    bad[8] = static_cast<char>(bad[8] ^ 0x01);
    Send(terminals[0], Control("lo", "110"));
    Send(terminals[1], bad);
    Send(terminals[2], DataFrame("011xFMN"));
    Send(terminals[3], "AT\r\n");
    Spin(300);
    ::close(terminals[3]);
    Spin(300);
    Form1->btnTerminals->click();
    TerminalsWindow* window = Form1->Terminals();
    window->resize(1380, 250);
    window->move(40, 40);
    Spin(600);
    saved = Grab(window, argv[3]);
    for (const int fd : terminals)
      if (fd >= 0) ::close(fd);
  }
  Application->DestroyForms();
  if (!saved) {
    std::fprintf(stderr, "could not take or save the picture\n");
    return 1;
  }
  return 0;
}
