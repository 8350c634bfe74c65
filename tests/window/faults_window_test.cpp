// The Faults window on the real main window: opened by its button, not modal; rules added,
// refused, ticked off and removed, with the main window's title following.
#include "window/faults_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "frames/control_frame.h"
#include "support/control_frames.h"
#include "window/fault_text.h"

namespace {

// The tests reach the window and the rule set through the fixture's form, so the table, the title
// and the rule set are checked against one another. Each test starts with no rules and the title
// without its suffix.
class FaultsWindowTest : public ConsoleTest {
 protected:
  // Goes through the real button, so the window under test is the one the form made and keeps. A
  // later call gives that same window back.
  FaultsWindow& Open() {
    Click(form->btnFaults);
    EXPECT_NE(form->FaultsView(), nullptr);
    return *form->FaultsView();
  }
  bool TitleSaysFaultsOn() const { return form->windowTitle().endsWith(" [faults on]"); }
  // Column 0 carries the tick, 1 the rule's text and 2 its count. The item must exist, so callers
  // first make sure that the row is there.
  static QString Cell(FaultsWindow& window, int row, int column) {
    return window.rules_table->item(row, column)->text();
  }
};

TEST_F(FaultsWindowTest, TheButtonOpensOneWindowBesideTheMainOne) {
  EXPECT_EQ(form->btnFaults->text(), "Faults...");
  EXPECT_EQ(form->btnFaults->accessibleName(), "Faults...");
  FaultsWindow& window = Open();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), "Faults");
  EXPECT_FALSE(window.isModal());
  EXPECT_TRUE(window.isWindow());
  // A second click must not build another window: the address is compared, not just the look.
  Click(form->btnFaults);
  EXPECT_EQ(form->FaultsView(), &window);
  // The main window stays usable while it is open.
  Click(form->ACKSendBtn);
  EXPECT_TRUE(WaitUntil([&] { return !dialogs.records().empty(); }));
}

TEST_F(FaultsWindowTest, ARuleIsAddedTickedOffAndRemovedWithTheTitleFollowing) {
  FaultsWindow& window = Open();
  EXPECT_FALSE(TitleSaysFaultsOn());
  window.rule_edit->setText("on ack drop every 2 for 100");
  Click(window.add_button);
  ASSERT_EQ(window.rules_table->rowCount(), 1);
  EXPECT_EQ(window.rules_table->item(0, 0)->checkState(), Qt::Checked);
  EXPECT_EQ(Cell(window, 0, 1), "on ack drop every 2 for 100");
  EXPECT_EQ(Cell(window, 0, 2), "0");
  EXPECT_TRUE(window.rule_edit->text().isEmpty());
  EXPECT_TRUE(TitleSaysFaultsOn());

  // The count is the rule set's own: every second ACK for terminal 100.
  for (int i = 0; i < 4; ++i) form->Faults().Apply({kAck100, "100", "127.0.0.1", 5000});
  // Called by hand so that the next line need not wait for the window to refresh itself.
  window.Refresh();
  EXPECT_EQ(Cell(window, 0, 2), "2");

  // Unticking switches the rule off but leaves it in the set, so index 0 stays valid and the tick
  // can bring it back.
  window.rules_table->item(0, 0)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(form->Faults().Enabled(0));
  EXPECT_FALSE(TitleSaysFaultsOn());
  window.rules_table->item(0, 0)->setCheckState(Qt::Checked);
  EXPECT_TRUE(TitleSaysFaultsOn());

  // The row is selected before the click to say which rule goes. Afterwards the table and the rule
  // set must both be empty.
  window.rules_table->selectRow(0);
  Click(window.remove_button);
  EXPECT_EQ(window.rules_table->rowCount(), 0);
  EXPECT_EQ(form->Faults().Size(), 0u);
  EXPECT_FALSE(TitleSaysFaultsOn());
}

TEST_F(FaultsWindowTest, ARuleThatCannotBeReadIsRefusedWithItsPlace) {
  FaultsWindow& window = Open();
  window.rule_edit->setText("on do smash");
  // Return in the field is the second way to add a rule, beside the Add button used elsewhere.
  QTest::keyClick(window.rule_edit, Qt::Key_Return);
  EXPECT_EQ(window.rules_table->rowCount(), 0);
  EXPECT_EQ(form->Faults().Size(), 0u);
  EXPECT_EQ(window.message_label->text(),
            "cannot read the fault rule 'on do smash' at character 7: expected drop, nak, delay, "
            "bad-check, cut, twice or pause, not 'smash'");
  EXPECT_EQ(window.rule_edit->text(), "on do smash");
  // The message counts characters from 1 and the cursor from 0. "on do " is six characters long,
  // so 'smash' starts at character 7, which is cursor position 6.
  EXPECT_EQ(window.rule_edit->cursorPosition(), 6);
  EXPECT_FALSE(TitleSaysFaultsOn());
  // Mended, it is taken and the message goes.
  window.rule_edit->setText("on do drop");
  Click(window.add_button);
  EXPECT_EQ(window.rules_table->rowCount(), 1);
  EXPECT_TRUE(window.message_label->text().isEmpty());
}

// "Add fault for selected" with thousands of rows: the rule names every selected terminal and
// no other (cut at 32,767 characters it ended in "127.0.0.1:718").
TEST_F(FaultsWindowTest, AProposedRuleForThousandsOfTerminalsIsTakenWhole) {
  std::vector<std::string> endpoints;
  // 2300 endpoints, ports 5000 to 7299, of 14 characters each: 32,200 in all, and the separators
  // between them carry the rule past 32,767.
  for (int port = 5000; port < 7300; ++port)
    endpoints.push_back("127.0.0.1:" + std::to_string(port));
  const std::string rule = FaultRuleForPeers(endpoints);
  // 32,767 is the default maximum length of a QLineEdit. A shorter rule would pass even with that
  // limit in force, so the test stops here rather than prove nothing.
  ASSERT_GT(rule.size(), 32767u);
  FaultsWindow& window = Open();
  window.Propose(QString::fromStdString(rule));
  // Checked before the rule is added, so that a cut in the field can be told from a loss in
  // reading the rule.
  EXPECT_EQ(window.rule_edit->text().toStdString(), rule);
  ASSERT_TRUE(window.AddTypedRule());
  const FaultRule& added = form->Faults().Rule(0);
  ASSERT_EQ(added.peers.size(), endpoints.size());
  EXPECT_EQ(added.peers.back(), (FaultPeer{"127.0.0.1", 7299}));
}

TEST_F(FaultsWindowTest, TheCountOfEachRuleFollowsTheRepliesAsTheyGo) {
  PeerListener terminal;
  SetField(form->Client_IP_Edit, "127.0.0.1");
  form->Client_Port_Edit->setText(QString::number(terminal.Port()));
  Click(form->btnConnectClient);
  PeerConnection link = terminal.Accept();
  ASSERT_TRUE(WaitUntil([&] { return form->ClientSocket1->Active(); }));
  FaultsWindow& window = Open();
  // Two rules for different replies, so that a count put in the wrong row would show.
  for (const char* rule : {"on ack drop every 2", "on nak twice"}) {
    window.rule_edit->setText(rule);
    Click(window.add_button);
  }
  ASSERT_EQ(window.rules_table->rowCount(), 2);
  const ControlFrameBytes block = ControlFrame("xy", "100");
  for (int i = 0; i < 4; ++i) {
    const int lines = form->Memo_HEX->Lines.Count();
    link.Send(std::string(block.begin(), block.end()));
    // One new line means that this block has been handled. Waiting for it before the next Send
    // keeps two blocks from arriving in one read.
    ASSERT_TRUE(WaitUntil([&] { return form->Memo_HEX->Lines.Count() == lines + 1; }));
  }
  // Shown by the window's own refresh, without a call from here.
  EXPECT_TRUE(WaitUntil([&] { return Cell(window, 0, 2) == "2"; }))
      << Cell(window, 0, 2).toStdString();
  EXPECT_EQ(Cell(window, 1, 2), "0");
  // Four blocks call for four ACKs and the drop rule takes two of them. These 20 bytes are what
  // still reaches the terminal.
  EXPECT_EQ(link.ReadExactly(20).size(), 20u);
}

}  // namespace
