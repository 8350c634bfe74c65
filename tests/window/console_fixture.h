#pragma once
// The real window on the offscreen platform, with every dialog recorded, and helpers to click
// and to play a terminal over loopback.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <memory>
#include <string>

#include "frames/control_frame.h"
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

  // What the client link's terminal reads from now up to a marker frame the console queues by
  // hand now, the marker left off: expected bytes and then, after them, the marker. The client
  // link's queue keeps its order, so every frame queued before this call arrives ahead of the
  // marker: "nothing more was sent" is checked without waiting for a time.
  std::string ClientBytesBeforeMarker(PeerConnection& link, std::size_t expected = 0) {
    ConsoleSettings marker = form->Settings();
    marker.main_terminal = "999";
    marker.send_delay = "0";
    form->Core().SendControlFrame(kCodeDoorClose, Terminal::Main, marker, form->Core().HandSent());
    const ControlFrameBytes built = ControlFrame(kCodeDoorClose, "999");
    const std::string frame(built.begin(), built.end());
    std::string got = link.ReadExactly(expected + frame.size());
    EXPECT_TRUE(got.ends_with(frame)) << "the marker did not come right after the bytes expected";
    got.resize(got.size() - std::min(got.size(), frame.size()));
    return got;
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
