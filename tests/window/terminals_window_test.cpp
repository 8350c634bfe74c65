// The Terminals window on the real console, with terminals played over loopback.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTableView>

#include "console_fixture.h"
#include "conversation/terminal_links.h"
#include "frames/control_frame.h"
#include "frames/data_frame.h"
#include "window/faults_window.h"
#include "window/terminals_window.h"

namespace {

using Column = TerminalsModel::Column;

// Copies the frame by its iterators, so its length comes from the frame and not from a terminator.
std::string Control(std::string_view code, std::string_view number) {
  const ControlFrameBytes bytes = ControlFrame(code, number);
  return std::string(bytes.begin(), bytes.end());
}

// The terminal's own end of a loopback connection, as the console sees it.
QString EndpointOf(const PeerConnection& peer) {
  // The terminal's local address and port are the remote end for the console, which is what the
  // Terminal column shows. The tests use this text as the key of a row.
  return QString::fromStdString(peer.LocalEnd());
}

// Starts a server and opens the Terminals window through the form's button before each test. The
// helpers find a row by its endpoint, never by a remembered number, because sorting, filtering and
// clearing move rows. Their usual order is Connect, send, WaitForBlocks, then Cell or Select,
// which refresh the window themselves.
class TerminalsWindowTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    server_port = StartServer();
    Click(form->btnTerminals);
    window = form->Terminals();
    ASSERT_NE(window, nullptr);
  }

  // A terminal connected to the server, once the console has accepted it.
  PeerConnection Connect() {
    // Counted before connecting, so that terminals already there cannot satisfy the wait. The wait
    // is needed because a TCP connect can succeed while the connection still sits in the listen
    // queue, before the console has accepted it and made its row.
    const int before = form->ServerSock->ActiveConnections();
    PeerConnection peer = PeerConnection::ConnectTo(server_port);
    EXPECT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() > before; }));
    return peer;
  }

  // Waits until the console has taken `blocks` blocks in all (it counts them per link).
  bool WaitForBlocks(std::uint64_t blocks) {
    // The sum runs over the rows of all links, so callers pass the running total of the test and
    // not the count of one terminal: after one block from b and one from c, the call is
    // WaitForBlocks(2).
    return WaitUntil([&] {
      std::uint64_t n = 0;
      form->Links().ForEachRow([&](const TerminalRow& row) { n += row.blocks_in; });
      return n >= blocks;
    });
  }

  TerminalsModel& Model() { return window->Model(); }
  // The shown row of a terminal, after a refresh; -1 when none.
  int RowOf(const QString& terminal) {
    // Refreshing first brings the model up to date with the links, and it also means that a row
    // number from an earlier call may no longer hold.
    window->Refresh();
    for (int r = 0; r < Model().rowCount(); ++r)
      if (Model().text(r, Column::Terminal) == terminal) return r;
    return -1;
  }
  QString Cell(const PeerConnection& peer, Column column) {
    const int row = RowOf(EndpointOf(peer));
    // The marker keeps a missing row apart from an empty cell, which some tests expect, as in Last
    // seen of a terminal that has sent nothing.
    return row < 0 ? QStringLiteral("<no row>") : Model().text(row, column);
  }
  // Replaces the current selection with the rows of the given terminals. RowOf refreshes the
  // window for each of them, so this also relies on a refresh keeping the rows selected so far.
  void Select(std::initializer_list<const PeerConnection*> peers) {
    window->TerminalsTable->clearSelection();
    for (const PeerConnection* peer : peers) {
      const int row = RowOf(EndpointOf(*peer));
      ASSERT_GE(row, 0);
      // Select without Clear adds to the selection, and Rows widens the one index in column 0 to
      // its whole row.
      window->TerminalsTable->selectionModel()->select(
          Model().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  int server_port = 0;
  TerminalsWindow* window = nullptr;
};

TEST_F(TerminalsWindowTest, OpensAsANonModalWindowOfItsOwnAndOpeningAgainRaisesIt) {
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isWindow());
  EXPECT_EQ(window->windowTitle(), "Terminals");
  EXPECT_FALSE(window->isModal());
  EXPECT_EQ(window->TerminalsTable->accessibleName(), "Terminals");
  EXPECT_EQ(window->FilterEdit->accessibleName(), "Filter");
  for (TButton* button : {window->btnSendDataToSelected, window->btnDisconnectSelected,
                          window->btnCopy, window->btnClearClosed})
    EXPECT_EQ(button->accessibleName(), button->text());
  window->close();
  Click(form->btnTerminals);
  // The same pointer must come back: closing hides the window and keeps the object, and the button
  // shows it again instead of building a second one.
  EXPECT_EQ(form->Terminals(), window);
  EXPECT_TRUE(window->isVisible());
  // Closing it leaves the console running.
  window->close();
  EXPECT_TRUE(form->isVisible());
}

// Uses a form of its own, since the fixture has already opened the window by its button and here
// there must be none before the key is pressed.
TEST(TerminalsWindowKey, CtrlTOpensIt) {
  TForm1 form;
  form.show();
  QApplication::setActiveWindow(&form);
  // Qt matches a window's shortcuts against the active window, so the key is sent only after the
  // activation has taken effect.
  ASSERT_TRUE(WaitUntil([&] { return form.isActiveWindow(); }, 2000));
  EXPECT_EQ(form.Terminals(), nullptr);
  QTest::keyClick(&form, Qt::Key_T, Qt::ControlModifier);
  ASSERT_NE(form.Terminals(), nullptr);
  EXPECT_TRUE(form.Terminals()->isVisible());
}

// The order matters beyond the display: copied text follows it, and the clipboard test picks its
// fields by position.
TEST_F(TerminalsWindowTest, ColumnsInTheirOrder) {
  QStringList headers;
  for (int c = 0; c < Model().columnCount(); ++c)
    headers << Model().headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(headers,
            QStringList({"Link", "Terminal", "Connected", "Blocks in", "Bytes in", "Bytes out",
                         "Last frame", "Check", "Last seen", "State", "Check errors"}));
}

TEST_F(TerminalsWindowTest, ThreeTerminalsAppearWithTheirOwnAddressesAndPorts) {
  PeerConnection a = Connect(), b = Connect(), c = Connect();
  window->Refresh();
  ASSERT_EQ(Model().rowCount(), 3);
  for (const PeerConnection* peer : {&a, &b, &c}) {
    SCOPED_TRACE(EndpointOf(*peer).toStdString());
    EXPECT_EQ(Cell(*peer, Column::Link), "server");
    EXPECT_EQ(Cell(*peer, Column::State), "open");
    EXPECT_EQ(Cell(*peer, Column::BlocksIn), "0");
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(Cell(*peer, Column::Connected))
                    .hasMatch())
        << Cell(*peer, Column::Connected).toStdString();
  }
  // The memo's lines are as ever: the console's own end, alike for all three.
  EXPECT_TRUE(LastLine(form->Memo_HEX).startsWith("Connect Client from Local Address:127.0.0.1"));
}

// Here the console is the side that connects, so the row carries the address the terminal listens
// on, not a port picked for the connection.
TEST_F(TerminalsWindowTest, TheClientLinkIsARowWithTheTerminalsAddress) {
  PeerListener terminal;
  PeerConnection link = ConnectClient(terminal);
  EXPECT_EQ(RowOf(QStringLiteral("127.0.0.1:%1").arg(terminal.Port())) >= 0, true);
  const int row = RowOf(QStringLiteral("127.0.0.1:%1").arg(terminal.Port()));
  EXPECT_EQ(Model().text(row, Column::Link), "client");
  // Disconnect Selected closes it as Connect Client's click would.
  window->TerminalsTable->selectRow(row);
  Click(window->btnDisconnectSelected);
  EXPECT_TRUE(link.WaitForClose());
  EXPECT_EQ(LastLine(form->Memo_ASCII), "Disconnect from Server");
  EXPECT_EQ(form->btnConnectClient->Caption(), "Connect Client");
  // Looked up again because RowOf refreshes the model; the row found before the click would still
  // show the old state.
  EXPECT_EQ(Model().text(RowOf(QStringLiteral("127.0.0.1:%1").arg(terminal.Port())), Column::State),
            "closed: by the operator");
}

// What a terminal sends, block by block, and what its row says then.
struct FrameRow {
  // Also becomes the suffix of the test's name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> blocks;  // each sent once the console has taken the one before
  const char* last_frame;
  const char* check;  // a "bad" verdict is checked up to its length
  // Counts over the terminal's whole traffic, while check tells of the last frame alone, so "ok"
  // can stand beside "1".
  const char* check_errors;
};

class TerminalFrames : public TerminalsWindowTest,
                       public ::testing::WithParamInterface<FrameRow> {};

TEST_P(TerminalFrames, AreDescribedInTheTerminalsRow) {
  const FrameRow& row = GetParam();
  // A second, silent terminal shows that the counts are kept per link: its row must still read 0
  // blocks at the end.
  PeerConnection other = Connect();
  PeerConnection peer = Connect();
  std::uint64_t blocks = 0;
  for (const std::string& block : row.blocks) {
    peer.Send(block);
    // Waiting after each block keeps TCP from joining two sends into one read. Without it the
    // split frame could arrive whole and the block count would be 1 instead of 2.
    ASSERT_TRUE(WaitForBlocks(++blocks));
  }
  EXPECT_EQ(Cell(peer, Column::LastFrame), row.last_frame);
  EXPECT_TRUE(Cell(peer, Column::Check).startsWith(row.check))
      << Cell(peer, Column::Check).toStdString();
  EXPECT_EQ(Cell(peer, Column::CheckErrors), row.check_errors);
  EXPECT_EQ(Cell(peer, Column::BlocksIn), QString::number(row.blocks.size()));
  std::size_t bytes = 0;
  for (const std::string& block : row.blocks) bytes += block.size();
  EXPECT_EQ(Cell(peer, Column::BytesIn), QString::number(bytes));
  EXPECT_FALSE(Cell(peer, Column::LastSeen).isEmpty());
  // The other terminal's row is untouched.
  EXPECT_EQ(Cell(other, Column::BlocksIn), "0");
  EXPECT_EQ(Cell(other, Column::LastSeen), "");
}

const std::string kAck = Control("60", "100");
const std::string kHello = Control("xy", "100");

// Flips the lowest bit of the byte at index 8, the last check character of a control frame. In
// kAck the bytes are 0x02, "60", "100", "007", 0x03, so index 8 holds '7' and would become '6'.
// Length, code and number stay as they were, so the frame is still recognised and only its check
// fails. The frame is taken by value, which leaves the shared constants unchanged; it must have at
// least 9 bytes.
std::string BadCheck(std::string frame) {
  frame[8] = static_cast<char>(frame[8] ^ 0x01);
  return frame;
}

// Two rows show how frames and blocks differ. The split frame sends 4 and then 6 bytes of kAck:
// two blocks, 10 bytes, one good frame, no error. The joined one sends a bad kHello and a good
// kAck at once: one block, the last frame and its "ok" come from kAck, and the error of the first
// frame stays counted as 1. Bytes that form no frame count as a check error too.
INSTANTIATE_TEST_SUITE_P(
    Blocks, TerminalFrames,
    ::testing::Values(
        FrameRow{"good_frame", {kHello}, "xy 100", "ok", "0"},
        FrameRow{"wrong_check_character", {BadCheck(kHello)}, "xy 100", "bad", "1"},
        FrameRow{"frame_split_over_two_blocks",
                 {kAck.substr(0, 4), kAck.substr(4)},
                 "60 100",
                 "ok",
                 "0"},
        FrameRow{"two_frames_in_one_block", {BadCheck(kHello) + kAck}, "60 100", "ok", "1"},
        FrameRow{"data_frame", {DataFrame("011xFMY")}, "data 011xFMY", "ok", "0"},
        FrameRow{"bytes_not_a_frame", {"abc"}, "3 bytes not a frame", "bad", "1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalsWindowTest, SendDataToSelectedReachesOnlyTheSelectedTerminal) {
  PeerConnection a = Connect(), b = Connect(), c = Connect();
  Select({&b});
  Click(window->btnSendDataToSelected);
  // The test types no data, so what the form holds from the start must encode to this frame.
  const std::string frame = DataFrame("011xFMY");
  // The frame left in the click's own send calls: what reached b would have reached the others.
  EXPECT_EQ(b.ReadExactly(frame.size()), frame);
  // A zero wait is enough here, for the reason given above; the read from b has to come first.
  EXPECT_EQ(a.ReadFor(0), "");
  EXPECT_EQ(c.ReadFor(0), "");
  EXPECT_EQ(Cell(b, Column::BytesOut), QString::number(frame.size()));
  EXPECT_EQ(Cell(a, Column::BytesOut), "0");
  EXPECT_EQ(ExceptionCount(), 0);
}

TEST_F(TerminalsWindowTest, DisconnectSelectedClosesItWithTheMemosDisconnectLine) {
  PeerConnection a = Connect(), b = Connect();
  Select({&a});
  // Taken while the connection is still open, as the key for finding the row after the close.
  const QString a_end = EndpointOf(a);
  Click(window->btnDisconnectSelected);
  EXPECT_TRUE(a.WaitForClose());
  EXPECT_TRUE(
      LastLine(form->Memo_HEX).startsWith("DisConnect Client from Local Address:127.0.0.1"));
  EXPECT_EQ(Model().text(RowOf(a_end), Column::State), "closed: by the operator");
  EXPECT_EQ(Cell(b, Column::State), "open");
  EXPECT_EQ(form->ServerSock->ActiveConnections(), 1);
}

// How a terminal leaves, and what its row says then.
struct CloseRow {
  const char* name;
  // A plain function pointer, so the lambdas in the list must not capture anything.
  void (*leave)(PeerConnection&);
  const char* state;
};

class TerminalCloses : public TerminalsWindowTest,
                       public ::testing::WithParamInterface<CloseRow> {};

TEST_P(TerminalCloses, TheRowStaysAndSaysWhy) {
  // The row is recognised by its name, so renaming "reset" in the list would also switch off this
  // skip.
  if (std::string(GetParam().name) == "reset" && !SystemTellsPeerReset())
    GTEST_SKIP() << kPeerResetUntold;
  PeerConnection peer = Connect();
  const QString end = EndpointOf(peer);
  const int before = form->ServerSock->ActiveConnections();
  GetParam().leave(peer);
  // The console learns of the close through its event loop, so the state is read only after the
  // connection count has dropped.
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() < before; }));
  dialogs.clear();  // a reset is reported to the operator as ever
  EXPECT_EQ(Model().text(RowOf(end), Column::State), GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(
    Leaving, TerminalCloses,
    ::testing::Values(CloseRow{"closed_by_the_terminal", [](PeerConnection& p) { p.Close(); },
                               "closed: by the terminal"},
                      CloseRow{"reset", [](PeerConnection& p) { p.Reset(); }, "closed: reset"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalsWindowTest, ClearClosedRemovesTheClosedRowsOnly) {
  PeerConnection a = Connect(), b = Connect();
  const QString a_end = EndpointOf(a);
  a.Close();
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 1; }));
  window->Refresh();
  // A closed terminal keeps its row, so both are still listed until Clear Closed is clicked.
  EXPECT_EQ(Model().rowCount(), 2);
  Click(window->btnClearClosed);
  // Read without a refresh: the click itself must have updated the model.
  EXPECT_EQ(Model().rowCount(), 1);
  EXPECT_EQ(RowOf(a_end), -1);
  EXPECT_EQ(Cell(b, Column::State), "open");
}

TEST_F(TerminalsWindowTest, TheFilterShowsTheTerminalsWhoseAddressAndPortHoldIt) {
  PeerConnection a = Connect(), b = Connect(), c = Connect();
  const QString b_end = EndpointOf(b);
  QTest::keyClicks(window->FilterEdit, b_end.mid(b_end.indexOf(':')));  // ":PORT"
  window->Refresh();
  ASSERT_EQ(Model().rowCount(), 1);
  EXPECT_EQ(Model().text(0, Column::Terminal), b_end);
  // Terminals that connect meanwhile are filtered too.
  PeerConnection d = Connect();
  window->Refresh();
  // The new terminal has another port, so the count stays at 1; it shows up among the 4 once the
  // filter is cleared.
  EXPECT_EQ(Model().rowCount(), 1);
  window->FilterEdit->clear();
  window->Refresh();
  EXPECT_EQ(Model().rowCount(), 4);
}

TEST_F(TerminalsWindowTest, CopyPutsTheSelectedRowsOnTheClipboardAsTabSeparatedText) {
  PeerConnection a = Connect(), b = Connect(), c = Connect();
  a.Send(kHello);
  ASSERT_TRUE(WaitForBlocks(1));
  // Leaves out b, the row between, so that copying a whole range instead of the selected rows
  // would show.
  Select({&a, &c});
  // Emptied so that text left from earlier cannot pass for the copy; it is emptied again before
  // the button is tried.
  QApplication::clipboard()->clear();
  window->TerminalsTable->setFocus();
  QTest::keyClick(window->TerminalsTable, Qt::Key_C, Qt::ControlModifier);
  const QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
  // One header line and two rows; skipping empty parts drops what follows a final line break.
  ASSERT_EQ(lines.size(), 3) << QApplication::clipboard()->text().toStdString();
  EXPECT_EQ(lines[0],
            "Link\tTerminal\tConnected\tBlocks in\tBytes in\tBytes out\tLast frame\tCheck\t"
            "Last seen\tState\tCheck errors");
  // Empty parts are kept here, so empty cells still count and each field keeps its column's
  // position.
  const QStringList first = lines[1].split('\t');
  ASSERT_EQ(first.size(), 11);
  EXPECT_EQ(first[0], "server");
  EXPECT_EQ(first[1], EndpointOf(a));
  EXPECT_EQ(first[3], "1");
  EXPECT_EQ(first[6], "xy 100");
  EXPECT_EQ(first[7], "ok");
  EXPECT_EQ(lines[2].split('\t')[1], EndpointOf(c));
  // The button does the same.
  QApplication::clipboard()->clear();
  Click(window->btnCopy);
  EXPECT_EQ(QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts).size(), 3);
}

TEST_F(TerminalsWindowTest, SortsByAnyColumnAndKeepsTheSelection) {
  PeerConnection a = Connect(), b = Connect(), c = Connect();
  // Gives each terminal a different byte count, two frames for b, one for c and none for a, so the
  // descending order b, c, a is the only right one.
  b.Send(kHello + kHello);
  ASSERT_TRUE(WaitForBlocks(1));
  c.Send(kHello);
  ASSERT_TRUE(WaitForBlocks(2));
  Select({&a});
  window->TerminalsTable->sortByColumn(Column::BytesIn, Qt::DescendingOrder);
  window->Refresh();
  EXPECT_EQ(Model().text(0, Column::Terminal), EndpointOf(b));
  EXPECT_EQ(Model().text(1, Column::Terminal), EndpointOf(c));
  EXPECT_EQ(Model().text(2, Column::Terminal), EndpointOf(a));
  const QModelIndexList selected = window->TerminalsTable->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  // The selection has to follow the terminal and not the row number: a has sent nothing, so it
  // sorts last, to row 2.
  EXPECT_EQ(selected[0].row(), 2);
  window->TerminalsTable->sortByColumn(Column::Terminal, Qt::AscendingOrder);
  EXPECT_EQ(Model().text(0, Column::Terminal), EndpointOf(a));
}

// ---- The memos' origin -------------------------------------------------------------------

void TickShowTimeAndTerminal(MemoView& memo) {
  // Goes to the viewport, where a scroll area receives its mouse and context menu events.
  // sendEvent returns after the handler has run, so the menu must already exist as a child of the
  // memo, and the handler must not block while it is open.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), memo.mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(memo.viewport(), &event);
  auto* menu = memo.findChild<QMenu*>(QStringLiteral("memoContextMenu"));
  ASSERT_NE(menu, nullptr);
  auto* action = menu->findChild<QAction*>(QStringLiteral("showOriginAction"));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), "Show time and terminal");
  EXPECT_TRUE(action->isCheckable());
  // The helper expects a memo whose option is still off; a second call for the same memo would
  // fail here, and the trigger would switch the option off again.
  EXPECT_FALSE(action->isChecked());
  action->trigger();
  menu->close();
  // Deleted at once, so that a later search by name in this memo cannot find the used menu.
  delete menu;
}

TEST_F(TerminalsWindowTest, ShowTimeAndTerminalStartsEachNewLineWithThem) {
  PeerConnection a = Connect();
  a.Send(kAck);
  ASSERT_TRUE(WaitForBlocks(1));
  // Off at first: the lines read exactly as ever.
  EXPECT_EQ(LastLine(form->Memo_HEX), "02363031303030303703");
  // The length of 10 is the whole frame. Latin-1 maps each byte to one character, so the 0x02 and
  // 0x03 around the text are compared as well.
  EXPECT_EQ(LastLine(form->Memo_ASCII), QString::fromLatin1(kAck.data(), 10));

  // Each memo has its own setting, so both are ticked.
  TickShowTimeAndTerminal(*form->Memo_HEX);
  TickShowTimeAndTerminal(*form->Memo_ASCII);
  a.Send(kAck);
  ASSERT_TRUE(WaitForBlocks(2));
  const QString origin =
      "^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} " + QRegularExpression::escape(EndpointOf(a)) + " ";
  EXPECT_TRUE(QRegularExpression(origin + "02363031303030303703$")
                  .match(LastLine(form->Memo_HEX))
                  .hasMatch())
      << LastLine(form->Memo_HEX).toStdString();
  // The literal is split after \x02 because a hex escape takes in every hex digit that follows;
  // written in one piece, it would swallow the "60100007" as well.
  EXPECT_TRUE(QRegularExpression(origin + "\x02"
                                          "60100007\x03$")
                  .match(LastLine(form->Memo_ASCII))
                  .hasMatch())
      << LastLine(form->Memo_ASCII).toStdString();
  const QString a_end = EndpointOf(a);
  a.Close();
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 0; }));
  // The origin names the terminal that left, while the rest of the line keeps its usual text with
  // the console's local address.
  EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} " +
                                 QRegularExpression::escape(a_end) +
                                 " DisConnect Client from Local Address:127\\.0\\.0\\.1")
                  .match(LastLine(form->Memo_HEX))
                  .hasMatch())
      << LastLine(form->Memo_HEX).toStdString();
}

TEST_F(TerminalsWindowTest, ClientLinkLinesCarryTheServersAddress) {
  // Set before connecting, since the origin is put on new lines and the connect line is the one
  // checked. This uses the setter, as the menu is covered by the test above.
  form->Memo_ASCII->setShowsOrigin(true);
  PeerListener terminal;
  PeerConnection link = ConnectClient(terminal);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} 127\\.0\\.0\\.1:%1 "
                                                "Connect to Server$")
                                     .arg(terminal.Port()))
                  .match(LastLine(form->Memo_ASCII))
                  .hasMatch())
      << LastLine(form->Memo_ASCII).toStdString();
}

TEST_F(TerminalsWindowTest, AddFaultForSelectedProposesARuleForTheSelectedTerminals) {
  PeerConnection a = Connect();
  PeerConnection b = Connect();
  PeerConnection c = Connect();
  Select({&a, &c});
  // The table's context menu offers it.
  ASSERT_TRUE(window->TerminalsTable->actions().contains(window->actAddFaultForSelected));
  // With this policy Qt builds the context menu from the widget's own actions, which is why
  // finding the action in that list shows that the menu offers it.
  EXPECT_EQ(window->TerminalsTable->contextMenuPolicy(), Qt::ActionsContextMenu);
  EXPECT_EQ(window->actAddFaultForSelected->text(), "Add fault for selected");
  window->actAddFaultForSelected->trigger();

  FaultsWindow* faults = form->FaultsView();
  ASSERT_NE(faults, nullptr);
  EXPECT_TRUE(faults->isVisible());
  // Both endpoints go into one rule, separated by a comma, and b, which is not selected, must not
  // appear.
  const QString rule = "drop for " + EndpointOf(a) + "," + EndpointOf(c);
  EXPECT_EQ(faults->rule_edit->text(), rule);
  EXPECT_EQ(faults->rule_edit->selectedText(), "drop");  // typing replaces the action
  // Nothing is on until the operator adds it; added, it is for those two terminals alone.
  EXPECT_EQ(form->Faults().Size(), 0u);
  // Typing replaces the selected "drop" and leaves the rest, so "drop for X,Y" turns into "twice
  // for X,Y".
  QTest::keyClicks(faults->rule_edit, "twice");
  ASSERT_TRUE(faults->AddTypedRule());
  ASSERT_EQ(form->Faults().Size(), 1u);
  const FaultRule& added = form->Faults().Rule(0);
  EXPECT_EQ(added.text, ("twice for " + EndpointOf(a) + "," + EndpointOf(c)).toStdString());
  ASSERT_EQ(added.peers.size(), 2u);
  EXPECT_EQ(QStringLiteral("%1:%2")
                .arg(QString::fromStdString(added.peers[1].address))
                .arg(added.peers[1].port.value_or(-1)),
            EndpointOf(c));
  EXPECT_TRUE(form->windowTitle().endsWith(" [faults on]"));
}

}  // namespace
