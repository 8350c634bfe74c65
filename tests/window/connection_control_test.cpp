/*
 * Drives the console window through its buttons and edit fields while the test plays the other end
 * of each link over loopback. Server events are checked in Memo_HEX and client link events in
 * Memo_ASCII, with errors read from the recorded dialogs and the link's state from the sockets and
 * the button caption. Socket events arrive through the event loop, so their effects are awaited
 * with WaitUntil, while what a click does at once is checked straight after it. Expected lines,
 * captions and messages are compared literally, so changing a text in the window breaks these
 * tests.
 */
#include <vector>

#include "console_fixture.h"
#include "support/socket_helpers.h"

namespace {

using ConnectionControlTest = ConsoleTest;

TEST_F(ConnectionControlTest, ServerLogsEachTerminalsConnectAndDisconnect) {
  const int port = StartServer();
  const QString expected_tail = QStringLiteral("127.0.0.1Local Port:%1").arg(port);

  PeerConnection first = PeerConnection::ConnectTo(port);
  PeerConnection second = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 2; }));
  ASSERT_EQ(form->Memo_HEX->Lines.Count(), 2);
  // Both lines read alike: they carry the console's own address and the listening port.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(form->Memo_HEX->Lines.Strings(i),
              "Connect Client from Local Address:" + expected_tail);

  first.Close();
  // The first close is awaited before the second, so each disconnect line is tied to its own
  // terminal: the count goes 2, 3, 4.
  ASSERT_TRUE(WaitUntil([&] { return form->Memo_HEX->Lines.Count() == 3; }));
  EXPECT_EQ(LastLine(form->Memo_HEX), "DisConnect Client from Local Address:" + expected_tail);
  second.Close();
  ASSERT_TRUE(WaitUntil([&] { return form->Memo_HEX->Lines.Count() == 4; }));
  EXPECT_EQ(LastLine(form->Memo_HEX), "DisConnect Client from Local Address:" + expected_tail);
  EXPECT_EQ(form->Memo_ASCII->Lines.Count(), 0);
  EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(ConnectionControlTest, StartServerWhileListeningDoesNothing) {
  const int port = StartServer();
  // Text that is no number would raise the conversion error if the click read the field, so an
  // empty dialog list shows that a listening server ignores it.
  form->ServerPort_Edit->setText("not a port");
  Click(form->btnStartServer);
  EXPECT_TRUE(dialogs.records().empty());
  EXPECT_EQ(form->ServerSock->Port(), port);
  EXPECT_TRUE(form->ServerSock->Active());
}

TEST_F(ConnectionControlTest, ListeningOnAPortInUseReportsBindAndStaysInactive) {
  // The listener keeps its port until the test ends, so the console's bind must fail.
  PeerListener occupant;
  form->ServerPort_Edit->setText(QString::number(occupant.Port()));
  Click(form->btnStartServer);
  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(dialogs.records()[0].kind, DialogKind::Exception);
  // Only the two ends of the message are compared, since the system's error text between them
  // differs by platform and language.
  EXPECT_TRUE(dialogs.records()[0].text.startsWith("Windows socket error: "));
  EXPECT_TRUE(dialogs.records()[0].text.endsWith("on API 'bind'"));
  EXPECT_FALSE(form->ServerSock->Active());
}

TEST_F(ConnectionControlTest, BadServerPortShowsTheConversionError) {
  // Digits come first on purpose: a parser that stopped at the first bad character would accept
  // this as port 30.
  form->ServerPort_Edit->setText("30x00");
  Click(form->btnStartServer);
  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(dialogs.records()[0].text, "'30x00' is not a valid integer value");
  EXPECT_EQ(dialogs.records()[0].icon, MB_ICONERROR);
  EXPECT_FALSE(form->ServerSock->Active());
}

// Walks the client link through connected, dropped by the terminal, connected again and
// disconnected by the operator. Only the operator's own disconnect puts the caption back to
// "Connect Client", so the caption alone does not tell whether the link is up.
TEST_F(ConnectionControlTest, ConnectDropAndReconnectKeepTheCaptionRules) {
  PeerListener terminal;
  EXPECT_EQ(form->btnConnectClient->text(), "Connect Client");
  PeerConnection link = ConnectClient(terminal);
  EXPECT_EQ(LastLine(form->Memo_ASCII), "Connect to Server");
  EXPECT_EQ(form->btnConnectClient->text(), "DisConnect Client");

  // The terminal drops the link: Dropped, the caption still reads "DisConnect Client".
  link.Close();
  ASSERT_TRUE(WaitUntil([&] { return !form->ClientSocket1->Active(); }));
  EXPECT_EQ(LastLine(form->Memo_ASCII), "Disconnect from Server");
  EXPECT_EQ(form->btnConnectClient->text(), "DisConnect Client");

  // A click in the Dropped state connects again; the caption stays.
  Click(form->btnConnectClient);
  link = terminal.Accept();
  ASSERT_TRUE(link.IsOpen());
  ASSERT_TRUE(WaitUntil([&] { return form->ClientSocket1->Active(); }));
  EXPECT_EQ(form->btnConnectClient->text(), "DisConnect Client");

  // A click while connected disconnects and restores the caption.
  Click(form->btnConnectClient);
  // No wait here: a disconnect by click takes effect before the click returns, unlike a drop by
  // the terminal, which the event loop has to notice.
  EXPECT_FALSE(form->ClientSocket1->Active());
  EXPECT_EQ(LastLine(form->Memo_ASCII), "Disconnect from Server");
  EXPECT_EQ(form->btnConnectClient->text(), "Connect Client");
  EXPECT_TRUE(link.WaitForClose());

  // The whole history is compared, so a line written twice for one event would fail here even
  // though the last-line checks above passed.
  const QStringList expected = {"Connect to Server", "Disconnect from Server", "Connect to Server",
                                "Disconnect from Server"};
  ASSERT_EQ(form->Memo_ASCII->Lines.Count(), expected.size());
  for (int i = 0; i < expected.size(); ++i)
    EXPECT_EQ(form->Memo_ASCII->Lines.Strings(i), expected[i]);
  EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(ConnectionControlTest, BadClientPortShowsTheConversionErrorAndAttemptsNothing) {
  PeerListener terminal;
  form->Client_Port_Edit->setText("port");
  Click(form->btnConnectClient);
  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(dialogs.records()[0].kind, DialogKind::Exception);
  EXPECT_EQ(dialogs.records()[0].text, "'port' is not a valid integer value");
  // A short accept that yields no open link shows that no connection reached the terminal.
  EXPECT_FALSE(terminal.Accept(200).IsOpen());
  EXPECT_EQ(form->Memo_ASCII->Lines.Count(), 0);
  EXPECT_EQ(form->ClientSocket1->Address(), "127.0.0.1");  // already set when the port failed
}

TEST_F(ConnectionControlTest, EmptyAddressGivesTheDisconnectLineThenNoAddressSpecified) {
  form->Client_IP_Edit->clear();
  Click(form->btnConnectClient);
  // The disconnect line appears although no link was ever up, so such a line does not prove an
  // earlier connect.
  ASSERT_EQ(form->Memo_ASCII->Lines.Count(), 1);
  EXPECT_EQ(LastLine(form->Memo_ASCII), "Disconnect from Server");
  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(dialogs.records()[0].text, "No address specified");
  EXPECT_EQ(form->btnConnectClient->text(), "Connect Client");
}

TEST_F(ConnectionControlTest, RefusedConnectReportsTheAsynchronousErrorAndNoLine) {
  form->Client_Port_Edit->setText(QString::number(UnusedPort()));
  Click(form->btnConnectClient);
  // The refusal comes through the event loop after the click has returned, so the dialog has to be
  // awaited.
  ASSERT_TRUE(WaitUntil([&] { return !dialogs.records().empty(); }));
  EXPECT_EQ(dialogs.records()[0].text.toStdString(),
            "Asynchronous socket error " + std::to_string(kRefusedCode));
  EXPECT_EQ(form->Memo_ASCII->Lines.Count(), 0);
  EXPECT_FALSE(form->ClientSocket1->Active());
  EXPECT_EQ(form->btnConnectClient->text(), "Connect Client");
}

TEST_F(ConnectionControlTest, AddressThatIsNotDottedIPv4IsRefusedWithoutAnAttempt) {
  // A name that normally resolves to this machine shows that the field takes only dotted addresses
  // and does not look names up.
  SetField(form->Client_IP_Edit, "localhost");
  Click(form->btnConnectClient);
  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_TRUE(dialogs.records()[0].text.contains("localhost"));
  EXPECT_EQ(form->Memo_ASCII->Lines.Count(), 0);
  EXPECT_FALSE(form->ClientSocket1->Active());
}

TEST_F(ConnectionControlTest, DestroyingTheWindowClosesSocketsWithoutLines) {
  PeerListener terminal;
  PeerConnection link = ConnectClient(terminal);
  const int port = StartServer();
  PeerConnection server_side = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 1; }));
  // Destroys the window while a client link and a server connection are both open. The dialog
  // recorder belongs to the fixture and outlives the window, so it can still be read below; the
  // reset in TearDown then finds an empty pointer.
  form.reset();
  EXPECT_TRUE(link.WaitForClose());
  EXPECT_TRUE(server_side.WaitForClose());
  EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(ConnectionControlTest, AResetTerminalIsReportedThenItsConnectionEndsAsAnyOther) {
  if (!SystemTellsPeerReset()) GTEST_SKIP() << kPeerResetUntold;
  const int port = StartServer();
  const QString tail = QStringLiteral("127.0.0.1Local Port:%1").arg(port);
  PeerConnection terminal = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 1; }));
  terminal.Reset();
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 0; }));
  // Three lines in order: connect, error, disconnect. A reset adds the error line but does not
  // replace the usual disconnect line.
  ASSERT_EQ(form->Memo_HEX->Lines.Count(), 3);
  EXPECT_EQ(form->Memo_HEX->Lines.Strings(1), "ClientError Client from Local Address:" + tail);
  EXPECT_EQ(form->Memo_HEX->Lines.Strings(2), "DisConnect Client from Local Address:" + tail);
  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(dialogs.records()[0].text.toStdString(),
            "Asynchronous socket error " + std::to_string(kResetCode));
}

TEST_F(ConnectionControlTest, AResetClientLinkIsReportedAndDroppedKeepingTheCaption) {
  if (!SystemTellsPeerReset()) GTEST_SKIP() << kPeerResetUntold;
  PeerListener terminal;
  PeerConnection link = ConnectClient(terminal);
  link.Reset();
  ASSERT_TRUE(WaitUntil([&] { return !form->ClientSocket1->Active(); }));
  // The drop and its report are awaited separately, so the test does not depend on which of them
  // comes first.
  ASSERT_TRUE(WaitUntil([&] { return !dialogs.records().empty(); }));
  EXPECT_EQ(dialogs.records()[0].text.toStdString(),
            "Asynchronous socket error " + std::to_string(kResetCode));
  EXPECT_EQ(LastLine(form->Memo_ASCII), "Disconnect from Server");
  EXPECT_EQ(form->btnConnectClient->text(), "DisConnect Client");  // Dropped
  // A click connects again.
  Click(form->btnConnectClient);
  link = terminal.Accept();
  ASSERT_TRUE(link.IsOpen());
  EXPECT_TRUE(WaitUntil([&] { return form->ClientSocket1->Active(); }));
}

}  // namespace
