#pragma once
// The real window on the offscreen platform, with every dialog recorded, and helpers to click
// and to play a terminal over loopback.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>

#include "platform/cp949.h"
#include "support/dialog_recorder.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"
#include "window/form1.h"

inline std::string Hex(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

inline QString Utf8(const char* text) {
  return QString::fromUtf8(text);
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm1>();
    form->show();
  }
  void TearDown() override { form.reset(); }

  static void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  static void SetField(TEdit* edit, const char* utf8) { edit->setText(QString::fromUtf8(utf8)); }

  // Connects the client link to a terminal played by the test; returns the terminal's end.
  PeerConnection ConnectClient(PeerListener& terminal) {
    SetField(form->Client_IP_Edit, "127.0.0.1");
    form->Client_Port_Edit->setText(QString::number(terminal.Port()));
    Click(form->btnConnectClient);
    PeerConnection link = terminal.Accept();
    EXPECT_TRUE(link.IsOpen());
    EXPECT_TRUE(WaitUntil([&] { return form->ClientSocket1->Active(); }));
    return link;
  }

  // Starts the server on a free port and returns that port.
  int StartServer() {
    const int port = UnusedPort();
    form->ServerPort_Edit->setText(QString::number(port));
    Click(form->btnStartServer);
    EXPECT_TRUE(form->ServerSock->Active());
    return port;
  }

  QString LastLine(const TMemo* memo) const {
    const int n = memo->Lines.Count();
    return n == 0 ? QString() : memo->Lines.Strings(n - 1);
  }

  int ExceptionCount() const {
    int n = 0;
    for (const DialogRecord& r : dialogs.records()) n += r.kind == DialogKind::Exception;
    return n;
  }

  DialogRecorder dialogs;
  std::unique_ptr<TForm1> form;
};
