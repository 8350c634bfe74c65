/*
 * Holds the main window to a table of its visible controls, with the place, size and starting text
 * of each one. One test ties the live widgets to that table; the overlap test then works on the
 * table's numbers alone, so it means something just as long as the first one passes. The
 * accessibility test walks the same table. The others check what the table does not hold: the
 * window's own size, memos emptied on showing, check box defaults, typing limits, the tab order
 * and text kept as code page 949 bytes.
 */
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "console_fixture.h"

namespace {

struct Placement {
  // The object name findChild uses. It is also what a failure prints, so it must match the form
  // exactly.
  const char* name;
  // In pixels, relative to the control's parent, as QWidget::geometry() reports them.
  int left, top, width, height;
  const char* text;  // caption or initial text, UTF-8
};

// Every visible control: place, size and what it reads at start.
const Placement kLayout[] = {
    {"Memo_ASCII", 8, 56, 649, 161, ""},
    {"Label1", 16, 16, 81, 25, "Server Port"},
    {"ServerPort_Edit", 104, 16, 73, 21, "30000"},
    {"btnStartServer", 192, 16, 81, 25, "Start Server"},
    {"btnSendData", 536, 464, 113, 25, "Send Data"},
    {"Memo_HEX", 8, 224, 649, 153, ""},
    {"Label2", 16, 464, 89, 25, "Send Addr & CMD"},
    {"CMD_Edit", 144, 464, 65, 21, "011xFM"},
    {"SendData_Edit", 144, 496, 345, 21, "Y"},
    {"Label3", 16, 496, 89, 25, "Send Data"},
    {"Label4", 288, 16, 81, 25, "Client IP/Port"},
    {"Client_IP_Edit", 384, 16, 89, 21, "127.0.0.1"},
    {"Client_Port_Edit", 480, 16, 57, 21, "5000"},
    {"btnConnectClient", 544, 16, 113, 25, "Connect Client"},
    {"Label5", 16, 392, 193, 17, "시간 계산하기/HEX and DateTime"},
    {"HEX_DateTime_Edit", 216, 392, 73, 21, "0F9D31DD"},
    {"DateTime_Edit", 296, 392, 145, 21, ""},
    {"btnHexToDateTimeCompute", 456, 392, 113, 25, "Date Time Compute"},
    {"Label6", 16, 424, 193, 17, "시간 계산하기/DateTime=>HexString"},
    {"HEX_DateTime2_Edit", 368, 424, 73, 21, ""},
    {"DateTime2_Edit", 216, 424, 145, 21, ""},
    {"btnDateTimeToHexCompute", 456, 424, 113, 25, "Date Time Compute"},
    {"m_auto_ack_flag", 16, 560, 193, 17, "ACK 자동보내기 유무"},
    {"m_auto_do_flag", 232, 560, 161, 17, "문열기 자동 보내기 유무"},
    {"m_auto_dc_flag", 416, 560, 153, 17, "문닫기 자동 보내기 유무"},
    {"ACKSendBtn", 24, 592, 121, 25, "ACK 보내기"},
    {"m_term_id_edit", 144, 528, 41, 21, "100"},
    {"Label7", 16, 528, 113, 25, "Main 단말기번호"},
    {"Label8", 192, 528, 97, 17, "Sub 단말기번호"},
    {"Label9", 448, 520, 137, 13, "Send Delay Time Value "},
    {"m_send_delay_time_edit", 600, 520, 41, 21, "1"},
    {"m_sub_term_id_edit", 304, 528, 49, 21, "110"},
    {"DOSendbtn", 160, 592, 121, 25, "DO 보내기"},
    {"DCSendbtn", 296, 592, 113, 25, "DC 보내기"},
    {"btnFaults", 416, 592, 113, 25, "Faults..."},
    // Added in a free corner: no control above moves or changes size for it.
    {"btnTerminals", 536, 592, 113, 25, "Terminals..."},
};

// Reads the content of memos and fields, not their accessible names. A control of another kind
// gives a text that no row holds, so it fails the comparison instead of passing unnoticed.
QString ShownText(QWidget* w) {
  if (auto* memo = qobject_cast<MemoView*>(w)) return memo->text();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  return QStringLiteral("<unknown kind>");
}

using LayoutTest = ConsoleTest;

TEST_F(LayoutTest, EveryControlHasItsPlaceSizeAndText) {
  for (const Placement& p : kLayout) {
    // The comparisons below print no name of their own; this adds the control's name to their
    // failures.
    SCOPED_TRACE(p.name);
    auto* w = form->findChild<QWidget*>(QString::fromLatin1(p.name));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), QRect(p.left, p.top, p.width, p.height));
    EXPECT_EQ(ShownText(w), QString::fromUtf8(p.text));
    EXPECT_TRUE(w->isVisible());
  }
}

TEST_F(LayoutTest, NoTwoControlsOverlap) {
  for (const Placement& a : kLayout) {
    for (const Placement& b : kLayout) {
      // Compared by address: a rectangle intersects itself, so without this every row would fail.
      if (&a == &b) continue;
      // True when the two share at least one pixel; edges that merely touch are allowed.
      // SendData_Edit and Label9 share columns 448 to 488, but the field's last row is 516 and the
      // label starts at 520, so they are clear of each other.
      EXPECT_FALSE(QRect(a.left, a.top, a.width, a.height)
                       .intersects(QRect(b.left, b.top, b.width, b.height)))
          << a.name << " and " << b.name;
    }
  }
}

TEST_F(LayoutTest, WindowCaptionPositionAndSize) {
  EXPECT_EQ(form->windowTitle(), "Form1");
  EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(362, 154));
  // Offscreen windows have no frame, so the outer size is the widget's own.
  EXPECT_TRUE(WaitUntil([&] { return form->frameGeometry().size() == QSize(675, 668); }, 1000));
  // Sizeable, and the controls keep their places.
  form->resize(900, 800);
  // The controls have fixed places: a larger window adds empty space and moves nothing.
  EXPECT_EQ(form->btnConnectClient->geometry(), QRect(544, 16, 113, 25));
}

TEST_F(LayoutTest, ShowingTheWindowEmptiesBothMemos) {
  // The memos are built holding their layout texts; FormShow removes them.
  TForm1 fresh;
  // The fixture's own form has been shown already, so the starting texts can be seen only on a
  // second form that has not.
  EXPECT_EQ(fresh.Memo_ASCII->Lines.Count(), 1);
  EXPECT_EQ(fresh.Memo_HEX->Lines.Strings(0), "Memo1");
  fresh.show();
  // Needs no wait: the memos are emptied before show() returns.
  EXPECT_EQ(fresh.Memo_ASCII->Lines.Count(), 0);
  EXPECT_EQ(fresh.Memo_HEX->Lines.Count(), 0);
}

TEST_F(LayoutTest, CheckBoxDefaults) {
  // On at the start, so a received block is answered with an ACK without a click. Tests that count
  // such replies depend on this default.
  EXPECT_TRUE(form->m_auto_ack_flag->Checked());
  EXPECT_FALSE(form->m_auto_do_flag->Checked());
  EXPECT_FALSE(form->m_auto_dc_flag->Checked());
}

TEST_F(LayoutTest, TerminalNumberFieldsRefuseAFourthCharacter) {
  for (TEdit* edit : {form->m_term_id_edit, form->m_sub_term_id_edit}) {
    edit->clear();
    edit->setFocus();
    // Typed key by key, as a user would. The fourth key is refused and the first three stay, so
    // "1234" leaves "123".
    QTest::keyClicks(edit, "1234");
    EXPECT_EQ(edit->text(), "123");
    edit->clear();
    QTest::keyClicks(edit, "abcd");  // letters are accepted; they fail to convert later
    EXPECT_EQ(edit->text(), "abc");
  }
  // Other fields take longer texts.
  form->Client_Port_Edit->clear();
  QTest::keyClicks(form->Client_Port_Edit, "123456");
  // All six digits stay, which shows that the limit belongs to the two terminal number fields and
  // is not common to every field.
  EXPECT_EQ(form->Client_Port_Edit->text(), "123456");
}

TEST_F(LayoutTest, TabOrderFollowsTheLayout) {
  // This order is not the one seen on screen: btnSendData stands near the bottom, at top 464, yet
  // comes before Memo_HEX at 224. A new control needs its name here at its place in the chain.
  const char* order[] = {"Memo_ASCII",
                         "ServerPort_Edit",
                         "btnStartServer",
                         "btnSendData",
                         "Memo_HEX",
                         "CMD_Edit",
                         "SendData_Edit",
                         "Client_IP_Edit",
                         "Client_Port_Edit",
                         "btnConnectClient",
                         "HEX_DateTime_Edit",
                         "DateTime_Edit",
                         "btnHexToDateTimeCompute",
                         "HEX_DateTime2_Edit",
                         "DateTime2_Edit",
                         "btnDateTimeToHexCompute",
                         "m_auto_ack_flag",
                         "m_auto_do_flag",
                         "m_auto_dc_flag",
                         "ACKSendBtn",
                         "m_term_id_edit",
                         "m_send_delay_time_edit",
                         "m_sub_term_id_edit",
                         "DOSendbtn",
                         "DCSendbtn",
                         "btnFaults",
                         "btnTerminals"};
  QWidget* w = form->findChild<QWidget*>(order[0]);
  for (std::size_t i = 1; i < std::size(order); ++i) {
    // Takes at least one step, then passes over whatever Tab would not stop at, such as labels and
    // hidden widgets. The chain is a ring, so a missing control shows as a wrong name and not as a
    // null pointer.
    w = w->nextInFocusChain();
    while (w->focusPolicy() == Qt::NoFocus || !w->isVisible()) w = w->nextInFocusChain();
    EXPECT_EQ(w->objectName(), order[i]);
  }
}

TEST_F(LayoutTest, EveryControlIsNamedForAssistiveTechnology) {
  for (const Placement& p : kLayout) {
    auto* w = form->findChild<QWidget*>(QString::fromLatin1(p.name));
    ASSERT_NE(w, nullptr);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr) << p.name;
    // Holds for labels and buttons as well as for fields: whatever the table lists must have
    // something for a screen reader to say.
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << p.name;
  }
  QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(form->CMD_Edit);
  // The name says what the field is for and the value says what it holds. Here the name has the
  // same words as the caption of Label2, and the value is the field's starting text.
  EXPECT_EQ(edit->text(QAccessible::Name), "Send Addr & CMD");
  EXPECT_EQ(edit->text(QAccessible::Value), "011xFM");
}

TEST_F(LayoutTest, FieldsHoldTextAsCodePage949) {
  SetField(form->SendData_Edit, "가");
  // text() is Qt's Unicode string and Text() the same content as code page 949 bytes. The one
  // character "가" becomes the two bytes B0 A1.
  EXPECT_EQ(form->SendData_Edit->Text(), Hex({0xB0, 0xA1}));
  // The way back, with a two-byte character followed by a one-byte one: three bytes must come out
  // as two characters, so the bytes may not be taken one by one.
  form->SendData_Edit->SetText(Hex({0xB0, 0xA1, 'x'}));
  EXPECT_EQ(form->SendData_Edit->text(), Utf8("가x"));
}

}  // namespace
