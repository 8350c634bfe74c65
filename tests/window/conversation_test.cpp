
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <vector>

#include "console_fixture.h"
#include "frames/control_frame.h"
#include "frames/data_frame.h"
#include "support/control_frames.h"
#include "support/test_sockets.h"

namespace {

const std::string kAck100 = Hex({0x02, 0x36, 0x30, 0x31, 0x30, 0x30, 0x30, 0x30, 0x37, 0x03});
const std::string kNak100 = Hex({0x02, 0x35, 0x31, 0x31, 0x30, 0x30, 0x30, 0x30, 0x35, 0x03});
const std::string kAck110 = Hex({0x02, 0x36, 0x30, 0x31, 0x31, 0x30, 0x30, 0x30, 0x36, 0x03});
const std::string kNak110 = Hex({0x02, 0x35, 0x31, 0x31, 0x31, 0x30, 0x30, 0x30, 0x34, 0x03});
const std::string kDoorOpen100 = Hex({0x02, 0x44, 0x4F, 0x31, 0x30, 0x30, 0x30, 0x30, 0x3A, 0x03});
const std::string kDoorClose100 = Hex({0x02, 0x44, 0x43, 0x31, 0x30, 0x30, 0x30, 0x30, 0x36, 0x03});

// What the terminal reads back after sending a block: its replies.
std::string Exchange(PeerConnection& terminal, const std::string& block, std::size_t expected) {
  terminal.Send(block);
  return terminal.ReadExactly(expected);
}

class ClientPathTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    link = ConnectClient(terminal);
    // Blocks with codes 60 and 51 are only shown.
  }
  PeerListener terminal;
  PeerConnection link;
};

struct Row {
  const char* name;
  std::string block;
  bool ack, door_open, door_close;
  std::string replies;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

class DecisionTableOnClientPath : public ClientPathTest,
                                  public ::testing::WithParamInterface<Row> {};

TEST_P(DecisionTableOnClientPath, RepliesAsTheRowSays) {
  const Row& row = GetParam();
  form->m_auto_ack_flag->SetChecked(row.ack);
  form->m_auto_do_flag->SetChecked(row.door_open);
  form->m_auto_dc_flag->SetChecked(row.door_close);
  link.Send(row.block);
  // Once the block is shown its replies are queued: they, and nothing more, come before the
  // marker.
  ASSERT_TRUE(WaitUntil([&] { return form->Memo_HEX->Lines.Count() == 1; }));
  EXPECT_EQ(ClientBytesBeforeMarker(link, row.replies.size()), row.replies);
  EXPECT_TRUE(dialogs.records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecisionTableOnClientPath,
    ::testing::Values(
        Row{"Ack_is_only_shown", kAck100, true, true, true, ""},
        Row{"Nak_is_only_shown", kNak110, true, true, true, ""},
        Row{"Lo_matching_sub", Frame("lo", "110"), true, true, true, kAck110},
        Row{"Lo_other_number", Frame("lo", "100"), true, true, true, kNak110},
        Row{"Lc_matching_sub", Frame("lc", "110"), true, false, false, kAck110},
        Row{"Lo_without_auto_ack", Frame("lo", "110"), false, true, true, ""},
        Row{"Other_matching_main_then_doors", Frame("xy", "100"), true, true, true,
            kAck100 + kDoorOpen100 + kDoorClose100},
        Row{"Other_wrong_number", Frame("xy", "123"), true, false, false, kNak100},
        Row{"Door_open_without_auto_ack", Frame("DO", "555"), false, true, false, kDoorOpen100},
        Row{"Door_close_only", Frame("DC", "100"), false, false, true, kDoorClose100},
        Row{"Empty_numbers_compare_as_zero", Hex({0x02}), true, false, false, kNak100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientPathTest, EveryBlockIsShownAsATextLineAndAHexLine) {
  form->m_auto_ack_flag->SetChecked(false);
  link.Send(kAck100);
  ASSERT_TRUE(WaitUntil([&] { return form->Memo_HEX->Lines.Count() == 1; }));
  EXPECT_EQ(LastLine(form->Memo_HEX), "02363031303030303703");
  EXPECT_EQ(LastLine(form->Memo_ASCII), QString::fromLatin1("\x02"
                                                            "6010000"
                                                            "7\x03"));

  // The text line stops at the first zero byte and is code page 949; the hex line shows all.
  link.Send(Hex({0xB0, 0xA1, 'A', 0x00, 'B', 0xFF}));
  ASSERT_TRUE(WaitUntil([&] { return form->Memo_HEX->Lines.Count() == 2; }));
  EXPECT_EQ(LastLine(form->Memo_ASCII), Utf8("가A"));
  EXPECT_EQ(LastLine(form->Memo_HEX), "B0A1410042FF");

  link.Send(Hex({0x00, 'x'}));
  ASSERT_TRUE(WaitUntil([&] { return form->Memo_HEX->Lines.Count() == 3; }));
  EXPECT_EQ(LastLine(form->Memo_ASCII), "");
  EXPECT_EQ(LastLine(form->Memo_HEX), "0078");
}

TEST_F(ClientPathTest, RepliesCarryTheConfiguredNumberIncludingTheLiftedCheckCharacter) {
  SetField(form->m_term_id_edit, "-29");
  EXPECT_EQ(Exchange(link, Frame("xy", "-29"), 10),
            Hex({0x02, 0x36, 0x30, 0x2D, 0x32, 0x39, 0x30, 0x30, 0x40, 0x03}));
  SetField(form->m_term_id_edit, "7");
  EXPECT_EQ(Exchange(link, Frame("xy", "100"), 10), Frame("51", "007"));
}

TEST_F(ClientPathTest, ALargeBlockIsShownWhole) {
  form->m_auto_ack_flag->SetChecked(false);
  std::string block(100000, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('A' + i % 26);
  block[50000] = '\0';
  link.Send(block);
  // However the block is cut into read events, every byte shows in hex, in order.
  QString hex;
  ASSERT_TRUE(WaitUntil([&] {
    hex.clear();
    for (int i = 0; i < form->Memo_HEX->Lines.Count(); ++i) hex += form->Memo_HEX->Lines.Strings(i);
    return hex.size() >= 200000;
  }));
  EXPECT_EQ(hex.toStdString(), BytesToHexText(block));
  // The first text line (after the connect line) stops at the zero byte, if that came with it.
  EXPECT_EQ(form->Memo_ASCII->Lines.Strings(1).size(),
            std::min<qsizetype>(50000, form->Memo_HEX->Lines.Strings(0).size() / 2));
}

TEST_F(ClientPathTest, AFieldThatDoesNotConvertLeavesTheBytesWaitingAndSendsNothing) {
  form->m_sub_term_id_edit->clear();
  link.Send(Frame("xy", "100"));
  ASSERT_TRUE(WaitUntil([&] { return ExceptionCount() == 1; }));
  EXPECT_EQ(dialogs.records()[0].text, "'' is not a valid integer value");
  // Nothing is sent; while the marker goes out, the loop turns many times over.
  EXPECT_EQ(ClientBytesBeforeMarker(link), "");
  EXPECT_EQ(ExceptionCount(), 1);  // shown once, not again and again for the same bytes
  EXPECT_EQ(form->Memo_HEX->Lines.Count(), 0);

  // The main field is converted first: its text is the one shown when both fail.
  SetField(form->m_term_id_edit, "ab");
  link.Send("Q");
  ASSERT_TRUE(WaitUntil([&] { return ExceptionCount() == 2; }));
  EXPECT_EQ(dialogs.records()[1].text, "'ab' is not a valid integer value");

  // Once the fields convert, the waiting bytes come with the next arrival, as one block.
  SetField(form->m_term_id_edit, "100");
  SetField(form->m_sub_term_id_edit, "110");
  link.Send("Z");
  EXPECT_EQ(link.ReadExactly(10), kAck100);
  ASSERT_EQ(form->Memo_HEX->Lines.Count(), 1);
  EXPECT_EQ(LastLine(form->Memo_HEX).toStdString(), BytesToHexText(Frame("xy", "100") + "QZ"));
}

TEST_F(ClientPathTest, AfterAFloodWhileAFieldDidNotConvertFixingItShowsAndAnswersEveryByte) {
  // The terminal keeps sending while the sub terminal field is empty, until the console's
  // input buffer is full and TCP holds it back; nothing is read meanwhile.
  form->m_sub_term_id_edit->clear();
  const std::string frame = Frame("xy", "100");
  std::string chunk;
  while (chunk.size() < (64u << 10)) chunk += frame;
  std::string sent;
  TCustomWinSocket* socket = form->ClientSocket1->Socket();
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::size_t n = link.SendSome(chunk);
        sent += chunk.substr(0, n);
        return n == 0 && socket->BufferedInput() == kMaxBufferedInput;
      },
      20000));
  SpinFor(50);
  const int boxes = ExceptionCount();
  EXPECT_GE(boxes, 1);
  EXPECT_EQ(form->Memo_HEX->Lines.Count(), 0);
  EXPECT_EQ(ClientBytesBeforeMarker(link), "");

  // The operator fixes the field and presses Return: the bytes come, whole, and are answered.
  form->m_sub_term_id_edit->setFocus();
  QTest::keyClicks(form->m_sub_term_id_edit, "110");
  QTest::keyClick(form->m_sub_term_id_edit, Qt::Key_Return);
  std::string shown;
  int blocks = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        shown.clear();
        blocks = form->Memo_HEX->Lines.Count();
        for (int i = 0; i < blocks; ++i) shown += form->Memo_HEX->Lines.Strings(i).toStdString();
        return shown.size() >= 2 * sent.size();
      },
      30000));
  EXPECT_TRUE(shown == BytesToHexText(sent));
  EXPECT_GE(blocks, static_cast<int>(sent.size() / kMaxReadDelivery));
  // One reply per block, each decided by the block's own first bytes.
  const std::string replies = link.ReadExactly(10u * static_cast<std::size_t>(blocks), 20000);
  ASSERT_EQ(replies.size(), 10u * static_cast<std::size_t>(blocks));
  EXPECT_EQ(replies.substr(0, 10), kAck100);  // the first block starts with the first frame
  for (std::size_t i = 0; i < replies.size(); i += 10) {
    const std::string reply = replies.substr(i, 10);
    EXPECT_TRUE(reply == kAck100 || reply == kNak100) << i;
  }
  EXPECT_EQ(ExceptionCount(), boxes);
}

TEST_F(ClientPathTest, ABurstOfAnsweredBlocksIsShownWhileTheRepliesStillLeavePaced) {
  // Six terminals on the server send at once; every block is answered over the client link.
  // The replies wait in the client link's queue: the window shows every block and goes on
  // turning between the paced bytes.
  SetField(form->m_send_delay_time_edit, "40");
  const int port = StartServer();
  std::vector<PeerConnection> terminals;
  for (int i = 0; i < 6; ++i) terminals.push_back(PeerConnection::ConnectTo(port));
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 6; }));
  SpinFor(20);
  const int lines_before = form->Memo_HEX->Lines.Count();
  int turns = 0;  // a zero timer fires once per turn of the loop
  QTimer turner;
  turner.setInterval(0);
  QObject::connect(&turner, &QTimer::timeout, [&] { ++turns; });
  turner.start();
  auto watch = link.WatchArrivals(20);  // the first two replies, byte by byte
  const auto sent = std::chrono::steady_clock::now();
  for (PeerConnection& t : terminals) t.Send(Frame("xy", "100"));
  ASSERT_TRUE(WaitUntil([&] { return form->Memo_HEX->Lines.Count() == lines_before + 6; }));
  const auto all_shown = std::chrono::steady_clock::now();
  const int turns_when_shown = turns;
  ASSERT_TRUE(WaitUntil([&] { return watch->Done(); }));
  const auto arrivals = watch->Finish();
  std::string bytes;
  for (const auto& a : arrivals) bytes += a.bytes;
  EXPECT_EQ(bytes, kAck100 + kAck100);
  ASSERT_EQ(arrivals.size(), 20u);  // each byte in a send of its own
  // Every block was shown before the first reply had left: 10 ms and nine pauses of 40 ms.
  EXPECT_LT(all_shown, arrivals[9].at);
  // Paced as asked: the first reply's tenth byte no sooner than its lead and nine pauses after
  // the blocks were sent, the second's no sooner than both frames' pauses.
  using std::chrono::milliseconds;
  EXPECT_GE(arrivals[9].at - sent, milliseconds(10 + 9 * 40));
  EXPECT_GE(arrivals[19].at - sent, milliseconds(2 * (10 + 9 * 40) + 40 + 10));
  // The loop kept turning while the two replies left (a turn every few milliseconds of the
  // 0.8 s they took), not only between them.
  EXPECT_GT(turns - turns_when_shown, 100);
  // The other four follow in order.
  EXPECT_EQ(link.ReadExactly(40, 10000), kAck100 + kAck100 + kAck100 + kAck100);
}

TEST_F(ClientPathTest, BlocksGoOnBeingHandledWhileAnErrorBoxFromAReadIsOpen) {
  form->m_sub_term_id_edit->clear();
  std::string reply;
  dialogs.onShow = [&](const DialogRecord& record) {
    if (record.kind != DialogKind::Exception) return;
    dialogs.onShow = nullptr;
    SetField(form->m_sub_term_id_edit, "110");
    link.Send("more");  // arrives, and is handled, while the box is open
    reply = link.ReadExactly(10);
  };
  link.Send(Frame("xy", "100"));
  ASSERT_TRUE(WaitUntil([&] { return !reply.empty(); }));
  EXPECT_EQ(reply, kAck100);
  EXPECT_EQ(LastLine(form->Memo_HEX).toStdString(), BytesToHexText(Frame("xy", "100") + "more"));
  EXPECT_EQ(ExceptionCount(), 1);
}

TEST_F(ClientPathTest, ABadDelayFieldEndsTheReplyBeforeAnyByte) {
  SetField(form->m_send_delay_time_edit, "fast");
  link.Send(Frame("xy", "100"));
  ASSERT_TRUE(WaitUntil([&] { return ExceptionCount() == 1; }));
  EXPECT_EQ(dialogs.records()[0].text, "'fast' is not a valid integer value");
  EXPECT_EQ(form->Memo_HEX->Lines.Count(), 1);  // the block was shown before the reply failed
  EXPECT_EQ(ClientBytesBeforeMarker(link), "");
}

TEST_F(ClientPathTest, AckLeavesAsTenOneByteSendsSpanningNinePauses) {
  SetField(form->m_send_delay_time_edit, "20");
  auto watch = link.WatchArrivals(10);
  const auto clicked = std::chrono::steady_clock::now();
  Click(form->ACKSendBtn);  // returns at once: the frame leaves while the loop runs
  ASSERT_TRUE(WaitUntil([&] { return watch->Done(); }));
  const auto arrivals = watch->Finish();
  std::string bytes;
  for (const auto& a : arrivals) bytes += a.bytes;
  EXPECT_EQ(bytes, kAck100);
  ASSERT_EQ(arrivals.size(), 10u);  // each byte travelled in a segment of its own
  // The tenth byte left after the lead pause and nine pauses of the delay field.
  EXPECT_GE(arrivals.back().at - clicked, std::chrono::milliseconds(10 + 9 * 20));
}

// ---- Hand-sent control frames ----

TEST_F(ClientPathTest, HandButtonsSendTheirFramesAndReportAsTheySay) {
  Click(form->ACKSendBtn);
  EXPECT_EQ(link.ReadExactly(10), kAck100);
  // The box comes once the frame has ended, its last pause included.
  ASSERT_TRUE(WaitUntil([&] { return !dialogs.records().empty(); }));
  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(dialogs.records()[0].kind, DialogKind::MessageBox);
  EXPECT_EQ(dialogs.records()[0].title, "Vorn Comm Test");
  EXPECT_EQ(dialogs.records()[0].text, Utf8("통신 포트로 자료를 보냈습니다."));
  EXPECT_EQ(dialogs.records()[0].icon, MB_ICONINFORMATION);

  Click(form->DOSendbtn);
  EXPECT_EQ(link.ReadExactly(10), kDoorOpen100);
  Click(form->DCSendbtn);
  EXPECT_EQ(link.ReadExactly(10), kDoorClose100);
  EXPECT_EQ(ClientBytesBeforeMarker(link), "");  // past the frame's end
  EXPECT_EQ(dialogs.records().size(), 1u);       // door commands report nothing on success
}

TEST_F(ClientPathTest, EmptyTerminalFieldPromptsForAckAndIsSilentForDoors) {
  form->m_term_id_edit->clear();
  Click(form->ACKSendBtn);
  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(dialogs.records()[0].kind, DialogKind::Message);
  EXPECT_EQ(dialogs.records()[0].text, Utf8("단말기 번호를 입력하세요...."));
  Click(form->DOSendbtn);
  Click(form->DCSendbtn);
  EXPECT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(ClientBytesBeforeMarker(link), "");
}

TEST_F(ClientPathTest, ATerminalFieldThatDoesNotConvertIsReportedAndNoBoxFollows) {
  SetField(form->m_term_id_edit, "1x");
  Click(form->ACKSendBtn);
  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(dialogs.records()[0].kind, DialogKind::Exception);
  EXPECT_EQ(dialogs.records()[0].text, "'1x' is not a valid integer value");
  EXPECT_EQ(ClientBytesBeforeMarker(link), "");
}

TEST_F(ConsoleTest, HandButtonsWithoutTheClientLinkShowTheErrorBox) {
  for (TButton* button : {form->ACKSendBtn, form->DOSendbtn, form->DCSendbtn}) {
    dialogs.clear();
    Click(button);
    // Dropped at once, without a pause: the box follows on the next turn of the loop.
    ASSERT_TRUE(WaitUntil([&] { return !dialogs.records().empty(); }, 100));
    SpinFor(20);
    ASSERT_EQ(dialogs.records().size(), 1u) << button->objectName().toStdString();
    EXPECT_EQ(dialogs.records()[0].kind, DialogKind::MessageBox);
    EXPECT_EQ(dialogs.records()[0].title, "Vorn Comm Test");
    EXPECT_EQ(dialogs.records()[0].text, Utf8("통신 포트로 자료를 보내지 못했습니다."));
    EXPECT_EQ(dialogs.records()[0].icon, MB_ICONERROR);
  }
}

TEST_F(ClientPathTest, ReadEventsRepliesAndButtonsGoOnWhileAMessageBoxIsOpen) {
  std::string seen_during_box;
  dialogs.onShow = [&](const DialogRecord& record) {
    if (record.kind != DialogKind::MessageBox) return;
    dialogs.onShow = nullptr;
    link.Send(Frame("lo", "110"));
    seen_during_box = link.ReadExactly(20);
    Click(form->DOSendbtn);  // the box has no owner: the window stays usable
    seen_during_box += link.ReadExactly(10);
  };
  Click(form->ACKSendBtn);
  ASSERT_TRUE(WaitUntil([&] { return seen_during_box.size() >= 30; }));
  EXPECT_EQ(seen_during_box, kAck100 + kAck110 + kDoorOpen100);
  EXPECT_EQ(form->Memo_HEX->Lines.Count(), 1);  // the block was handled behind the open box
}

// ---- Server path ----

class ServerPathTest : public ConsoleTest {};

TEST_F(ServerPathTest, ABulkStreamReachesTheHexMemoWholeAndInOrder) {
  form->m_auto_ack_flag->SetChecked(false);
  const int port = StartServer();
  PeerConnection terminal = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 1; }));
  const int before = form->Memo_HEX->Lines.Count();
  // Several megabytes back to back: however the connection hands them over, every byte shows
  // in hex, in order, and each read event adds exactly one line to each memo.
  std::string stream(5u << 20, '\0');
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>(i * 131 + i / 7);
  terminal.Send(stream);  // the console's event loop runs while the bytes go out
  std::string hex;
  int line = before;
  const bool all = WaitUntil(
      [&] {
        for (; line < form->Memo_HEX->Lines.Count(); ++line)
          hex += form->Memo_HEX->Lines.Strings(line).toStdString();
        return hex.size() >= 2 * stream.size();
      },
      20000);
  ASSERT_TRUE(all) << hex.size();
  EXPECT_EQ(hex, BytesToHexText(stream));
  EXPECT_EQ(form->Memo_ASCII->Lines.Count(), form->Memo_HEX->Lines.Count() - before);
}

TEST_F(ServerPathTest, RepliesToServerSideBlocksLeaveOverTheClientLink) {
  PeerListener client_terminal;
  PeerConnection client_link = ConnectClient(client_terminal);
  const int port = StartServer();
  PeerConnection server_terminal = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 1; }));
  form->m_auto_do_flag->SetChecked(true);
  form->m_auto_dc_flag->SetChecked(true);

  server_terminal.Send(Frame("xy", "100"));
  // The ACK goes out over the client link; the server path sends no door command.
  EXPECT_EQ(client_link.ReadExactly(10), kAck100);
  EXPECT_EQ(ClientBytesBeforeMarker(client_link), "");
  // Whatever the console wrote to the server's terminal, it wrote while handling the block.
  EXPECT_EQ(server_terminal.ReadFor(0), "");

  server_terminal.Send(Frame("lc", "999"));
  EXPECT_EQ(client_link.ReadExactly(10), kNak110);
  EXPECT_EQ(LastLine(form->Memo_HEX).toStdString(), BytesToHexText(Frame("lc", "999")));
}

TEST_F(ServerPathTest, WithoutTheClientLinkBlocksAreShownAndNotAnswered) {
  const int port = StartServer();
  PeerConnection server_terminal = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 1; }));
  server_terminal.Send(Frame("xy", "100"));
  ASSERT_TRUE(WaitUntil([&] { return form->Memo_ASCII->Lines.Count() == 1; }));
  EXPECT_EQ(LastLine(form->Memo_HEX).toStdString(), BytesToHexText(Frame("xy", "100")));
  // A reply would have been written while the block was handled, before it was shown.
  EXPECT_EQ(server_terminal.ReadFor(0), "");
  EXPECT_TRUE(dialogs.records().empty());
}

// ---- Data frames ----

TEST_F(ClientPathTest, DefaultDataFrameLeavesOverTheClientLink) {
  Click(form->btnSendData);
  EXPECT_EQ(link.ReadExactly(13),
            Hex({0x01, 0x30, 0x31, 0x31, 0x78, 0x46, 0x4D, 0x59, 0x34, 0x35, 0x46, 0x39, 0x04}));
  EXPECT_TRUE(dialogs.records().empty());
  EXPECT_EQ(form->Memo_ASCII->Lines.Count(), 1);  // only the connect line: nothing is shown
}

TEST_F(ClientPathTest, KoreanPayloadLeavesAsCodePage949WithItsCrc) {
  form->CMD_Edit->clear();
  SetField(form->SendData_Edit, "가");
  Click(form->btnSendData);
  EXPECT_EQ(link.ReadExactly(8), Hex({0x01, 0xB0, 0xA1, 0x42, 0x34, 0x37, 0x38, 0x04}));
}

TEST_F(ClientPathTest, ALongPayloadLeavesWhole) {
  form->SendData_Edit->setMaxLength(20000);
  form->SendData_Edit->setText(QString(10000, QChar('Z')));
  Click(form->btnSendData);
  // SOH, "011xFM", 10,000 data bytes, four CRC characters, EOT.
  const std::string frame = link.ReadExactly(10012);
  ASSERT_EQ(frame.size(), 10012u);
  EXPECT_EQ(frame.front(), '\x01');
  EXPECT_EQ(frame.back(), '\x04');
  EXPECT_EQ(frame.substr(1, 6), "011xFM");
  EXPECT_EQ(frame.substr(10007, 4), MakeCrcText("011xFM" + std::string(10000, 'Z')));
}

// The data text has no length limit: 100,000 characters pasted into the field leave whole.
TEST_F(ClientPathTest, APastedDataTextOfAnyLengthLeavesWhole) {
  std::string data(100000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('A' + i % 26);
  QGuiApplication::clipboard()->setText(QString::fromLatin1(data));
  form->SendData_Edit->clear();
  form->SendData_Edit->paste();
  ASSERT_EQ(form->SendData_Edit->text().size(), 100000);
  Click(form->btnSendData);
  const std::string payload = "011xFM" + data;
  const std::string frame = link.ReadExactly(payload.size() + 6, 10000);
  ASSERT_EQ(frame.size(), payload.size() + 6);
  EXPECT_TRUE(frame == "\x01" + payload + MakeCrcText(payload) + "\x04");
  EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(ServerPathTest, DataFrameGoesToEveryServerConnectionWhileTheServerListens) {
  PeerListener client_terminal;
  PeerConnection client_link = ConnectClient(client_terminal);
  const int port = StartServer();
  PeerConnection a = PeerConnection::ConnectTo(port);
  PeerConnection b = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 2; }));
  form->CMD_Edit->clear();
  form->SendData_Edit->clear();
  Click(form->btnSendData);
  const std::string empty_frame = Hex({0x01, 0x30, 0x30, 0x30, 0x30, 0x04});
  EXPECT_EQ(a.ReadExactly(6), empty_frame);
  EXPECT_EQ(b.ReadExactly(6), empty_frame);
  EXPECT_EQ(ClientBytesBeforeMarker(client_link), "");
}

TEST_F(ConsoleTest, ATerminalThatCannotTakeTheDataFrameDoesNotKeepItFromTheOthers) {
  const int port = StartServer();
  std::vector<PeerConnection> terminals;
  for (int i = 0; i < 4; ++i) terminals.push_back(PeerConnection::ConnectTo(port));
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 4; }));
  // The second terminal's queue is full (it stopped reading); the third's link just broke.
  TCustomWinSocket* stuck = form->ServerSock->Connections(1);
  const std::string block(64u << 10, 's');
  while (stuck->QueuedOutput() == 0) stuck->SendBuf(block.data(), static_cast<int>(block.size()));
  const std::string rest(kMaxQueuedOutput - stuck->QueuedOutput(), 's');
  stuck->SendBuf(rest.data(), static_cast<int>(rest.size()));
  TCustomWinSocket* broken = form->ServerSock->Connections(2);
  terminals[2].Reset();
  ASSERT_TRUE(WaitReadable(broken->SocketHandle(), 1000));  // arrived, not yet read by the console
  const int lines_before = form->Memo_HEX->Lines.Count();

  Click(form->btnSendData);
  const std::string frame = DataFrame("011xFMY");
  EXPECT_EQ(terminals[0].ReadExactly(frame.size()), frame);
  EXPECT_EQ(terminals[3].ReadExactly(frame.size()), frame);
  // One report, after the loop, with the first failure's text: the full queue.
  ASSERT_EQ(ExceptionCount(), 1);
  EXPECT_EQ(dialogs.records()[0].text.toStdString(),
            "Windows socket error: " + OsErrorText(kNoBufferSpaceCode) + " (" +
                std::to_string(kNoBufferSpaceCode) + "), on API 'send'");
  // The broken link was closed with its lines.
  EXPECT_EQ(form->ServerSock->ActiveConnections(), 3);
  ASSERT_EQ(form->Memo_HEX->Lines.Count(), lines_before + 2);
  EXPECT_TRUE(form->Memo_HEX->Lines.Strings(lines_before).startsWith("ClientError Client"));
  EXPECT_TRUE(form->Memo_HEX->Lines.Strings(lines_before + 1).startsWith("DisConnect Client"));
}

TEST_F(ConsoleTest, DataFrameWithNeitherLinkDoesNothingVisible) {
  Click(form->btnSendData);
  EXPECT_TRUE(dialogs.records().empty());
  EXPECT_EQ(form->Memo_ASCII->Lines.Count(), 0);
  EXPECT_EQ(form->Memo_HEX->Lines.Count(), 0);
}

}  // namespace
