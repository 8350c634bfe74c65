// The window's layout: every control at its place, with its text, default and tab order, and
// the wiring of every event the window handles.
#include <QFont>
#include <QShortcut>
#include <QWidget>

#include "platform/cp949.h"
#include "platform/dispatch.h"
#include "window/form1.h"

namespace {

// Returns the pointer it was given, with its own type, so a control can be created, named and
// placed in one expression. The name goes through fromLatin1, so it must stay plain Latin text.
template <class Control>
Control* Place(Control* control, const char* name, int left, int top, int width, int height) {
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(left, top, width, height);
  return control;
}

// Builds on Place. An edit has no caption of its own, so the accessible name is what tells a
// screen reader which field has the focus.
TEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, int height,
                const char* text, const QString& accessible_name) {
  auto* edit = Place(new TEdit(parent), name, left, top, width, height);
  edit->SetText(FromUtf8(text));
  edit->setAccessibleName(accessible_name);
  return edit;
}

// A caption in the language shown, as the controls take it: code page 949, which holds the
// Korean captions and their English.
AnsiString Caption(const QString& translated) {
  return QStringToAnsi(translated);
}

// The accessible name of one field of a labelled row: "label: part".
QString RowField(const QString& label, const char* part) {
  // Both arguments go in with one call, so a percent sign inside a translated label is not taken
  // for a placeholder. The label "A" with the part "HEX" gives "A: HEX".
  return QStringLiteral("%1: %2").arg(label, QLatin1String(part));
}

}  // namespace

// Must run before WireEvents, which follows the pointers set here, and needs core_ to exist
// already. The captions are translated once, in this call, so the translator has to be installed
// first.
void TForm1::BuildControls() {
  SetCaption("Form1");
  QFont font(QStringLiteral("MS Sans Serif"));
  // The window's font is 11 pixels high. Where MS Sans Serif is missing, NanumGothic stands in:
  // it has the Korean captions and Latin letters narrow enough for the fixed control sizes.
  // Korean letters MS Sans Serif lacks come from the first of the others that has them: on
  // Windows, which has no NanumGothic unless someone installed it, its own Malgun Gothic.
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("NanumGothic"),
                    QStringLiteral("Malgun Gothic"), QStringLiteral("DejaVu Sans")});
  // A size in pixels, not points, keeps the text in step with the fixed pixel geometry whatever
  // the screen's resolution.
  font.setPixelSize(11);
  font.setStretch(QFont::SemiCondensed);
  // Set on the window, so the controls inherit it unless they set a font of their own.
  setFont(font);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  // Every caption and accessible name in the language shown; the object names never change.
  Memo_ASCII = Place(new TMemo(this), "Memo_ASCII", 8, 56, 649, 161);
  Memo_ASCII->setAccessibleName(tr("Received text"));
  Memo_ASCII->Lines.Add("Memo_ASCII");
  // Kept in a variable because the label's caption and the field's accessible name must be the
  // same words. The other labelled rows do the same.
  const QString server_port = tr("Server Port");
  Label1 = Place(new TLabel(this, Caption(server_port)), "Label1", 16, 16, 81, 25);
  ServerPort_Edit = MakeEdit(this, "ServerPort_Edit", 104, 16, 73, 21, "30000", server_port);
  // The top row just fills the width of the memo below it: the label ends at 97, the port field
  // runs from 104 to 177, this button from 192 to 273, and the last button ends at 544 + 113 =
  // 657, as the memo does at 8 + 649. A wider control here pushes into its neighbour.
  btnStartServer =
      Place(new TButton(this, Caption(tr("Start Server"))), "btnStartServer", 192, 16, 81, 25);
  // Controls are not created in the order of their rows: this one belongs to the send row near the
  // bottom. The keyboard order comes from the list at the end, not from creation.
  btnSendData =
      Place(new TButton(this, Caption(tr("Send Data"))), "btnSendData", 536, 464, 113, 25);
  Memo_HEX = Place(new TMemo(this), "Memo_HEX", 8, 224, 649, 153);
  Memo_HEX->setAccessibleName(tr("Received hex"));
  Memo_HEX->Lines.Add("Memo1");
  // The label's caption doubles its ampersand; its field is named with one.
  const QString send_addr = tr("Send Addr && CMD");
  Label2 = Place(new TLabel(this, Caption(send_addr)), "Label2", 16, 464, 89, 25);
  // The replacement works on a copy, because replace changes the string it is called on and the
  // label's text keeps its double ampersand.
  CMD_Edit = MakeEdit(this, "CMD_Edit", 144, 464, 65, 21, "011xFM",
                      QString(send_addr).replace(QStringLiteral("&&"), QStringLiteral("&")));
  const QString send_data = tr("Send Data");
  SendData_Edit = MakeEdit(this, "SendData_Edit", 144, 496, 345, 21, "Y", send_data);
  Label3 = Place(new TLabel(this, Caption(send_data)), "Label3", 16, 496, 89, 25);
  Label4 = Place(new TLabel(this, Caption(tr("Client IP/Port"))), "Label4", 288, 16, 81, 25);
  Client_IP_Edit = MakeEdit(this, "Client_IP_Edit", 384, 16, 89, 21, "127.0.0.1", tr("Client IP"));
  Client_Port_Edit = MakeEdit(this, "Client_Port_Edit", 480, 16, 57, 21, "5000", tr("Client Port"));
  btnConnectClient =
      Place(new TButton(this, Caption(tr("Connect Client"))), "btnConnectClient", 544, 16, 113, 25);
  const QString hex_to_date = tr("시간 계산하기/HEX and DateTime");
  Label5 = Place(new TLabel(this, Caption(hex_to_date)), "Label5", 16, 392, 193, 17);
  HEX_DateTime_Edit = MakeEdit(this, "HEX_DateTime_Edit", 216, 392, 73, 21, "0F9D31DD",
                               RowField(hex_to_date, "HEX"));
  DateTime_Edit =
      MakeEdit(this, "DateTime_Edit", 296, 392, 145, 21, "", RowField(hex_to_date, "DateTime"));
  const QString compute = tr("Date Time Compute");
  btnHexToDateTimeCompute =
      Place(new TButton(this, Caption(compute)), "btnHexToDateTimeCompute", 456, 392, 113, 25);
  // Both compute buttons show the same caption, so the accessible names carry the direction that
  // sighted users read from the row.
  btnHexToDateTimeCompute->setAccessibleName(tr("Date Time Compute (HEX to DateTime)"));
  const QString date_to_hex = tr("시간 계산하기/DateTime=>HexString");
  Label6 = Place(new TLabel(this, Caption(date_to_hex)), "Label6", 16, 424, 193, 17);
  // Stands to the right of DateTime2_Edit, which ends at 216 + 145 = 361, though it is created
  // first and also comes first in the tab order.
  HEX_DateTime2_Edit = MakeEdit(this, "HEX_DateTime2_Edit", 368, 424, 73, 21, "",
                                RowField(date_to_hex, "HexString"));
  DateTime2_Edit =
      MakeEdit(this, "DateTime2_Edit", 216, 424, 145, 21, "", RowField(date_to_hex, "DateTime"));
  btnDateTimeToHexCompute =
      Place(new TButton(this, Caption(compute)), "btnDateTimeToHexCompute", 456, 424, 113, 25);
  btnDateTimeToHexCompute->setAccessibleName(tr("Date Time Compute (DateTime to HEX)"));
  m_auto_ack_flag = Place(new TCheckBox(this, Caption(tr("ACK 자동보내기 유무"))),
                          "m_auto_ack_flag", 16, 560, 193, 17);
  // The one box whose state is set here; the two after it stay as they are constructed.
  m_auto_ack_flag->SetChecked(true);
  m_auto_do_flag = Place(new TCheckBox(this, Caption(tr("문열기 자동 보내기 유무"))),
                         "m_auto_do_flag", 232, 560, 161, 17);
  m_auto_dc_flag = Place(new TCheckBox(this, Caption(tr("문닫기 자동 보내기 유무"))),
                         "m_auto_dc_flag", 416, 560, 153, 17);
  ACKSendBtn = Place(new TButton(this, Caption(tr("ACK 보내기"))), "ACKSendBtn", 24, 592, 121, 25);
  const QString main_terminal = tr("Main 단말기번호");
  m_term_id_edit = MakeEdit(this, "m_term_id_edit", 144, 528, 41, 21, "100", main_terminal);
  // Limits the length, not the kind of character. The default of 100 already uses all three
  // places.
  m_term_id_edit->SetMaxLength(3);
  Label7 = Place(new TLabel(this, Caption(main_terminal)), "Label7", 16, 528, 113, 25);
  const QString sub_terminal = tr("Sub 단말기번호");
  Label8 = Place(new TLabel(this, Caption(sub_terminal)), "Label8", 192, 528, 97, 17);
  // The caption ends in a blank; the field's name does not.
  const QString send_delay = tr("Send Delay Time Value ");
  Label9 = Place(new TLabel(this, Caption(send_delay)), "Label9", 448, 520, 137, 13);
  m_send_delay_time_edit =
      MakeEdit(this, "m_send_delay_time_edit", 600, 520, 41, 21, "1", send_delay.trimmed());
  m_sub_term_id_edit = MakeEdit(this, "m_sub_term_id_edit", 304, 528, 49, 21, "110", sub_terminal);
  m_sub_term_id_edit->SetMaxLength(3);
  DOSendbtn = Place(new TButton(this, Caption(tr("DO 보내기"))), "DOSendbtn", 160, 592, 121, 25);
  DCSendbtn = Place(new TButton(this, Caption(tr("DC 보내기"))), "DCSendbtn", 296, 592, 113, 25);
  // In the free space right of DC, under the door-close box, so no control of the layout moves.
  const QString faults = tr("Faults...");
  // DC ends at 296 + 113 = 409 and this button at 529, which leaves 7 pixels before the next one
  // at 536.
  btnFaults = Place(new TButton(this, Caption(faults)), "btnFaults", 416, 592, 113, 25);
  btnFaults->setAccessibleName(faults);
  // In the free corner under Send Data's column, so no control of the layout moves.
  btnTerminals =
      Place(new TButton(this, Caption(tr("Terminals..."))), "btnTerminals", 536, 592, 113, 25);
  // Read back from the button, so the name is the caption as the button holds it after the code
  // page conversion.
  btnTerminals->setAccessibleName(btnTerminals->text());
  // The text names the shortcut that WireEvents creates; change the two together.
  btnTerminals->setToolTip(tr("Who is connected, and what each terminal sent (Ctrl+T)"));

  // These point at the sockets inside the core and own nothing, so they are good only as long as
  // the core is. WireEvents attaches the socket handlers through them.
  ClientSocket1 = &core_->Client();
  ServerSock = &core_->Server();

  // Keyboard order; labels take no focus.
  QWidget* const tab_order[] = {Memo_ASCII,
                                ServerPort_Edit,
                                btnStartServer,
                                btnSendData,
                                Memo_HEX,
                                CMD_Edit,
                                SendData_Edit,
                                Client_IP_Edit,
                                Client_Port_Edit,
                                btnConnectClient,
                                HEX_DateTime_Edit,
                                DateTime_Edit,
                                btnHexToDateTimeCompute,
                                HEX_DateTime2_Edit,
                                DateTime2_Edit,
                                btnDateTimeToHexCompute,
                                m_auto_ack_flag,
                                m_auto_do_flag,
                                m_auto_dc_flag,
                                ACKSendBtn,
                                m_term_id_edit,
                                m_send_delay_time_edit,
                                m_sub_term_id_edit,
                                DOSendbtn,
                                DCSendbtn,
                                btnFaults,
                                btnTerminals};
  // setTabOrder links one pair at a time, so the loop starts at 1 and the pairs must be made in
  // list order: the 27 controls take 26 calls. A new control needs an entry in the list to get its
  // place in this chain.
  for (std::size_t i = 1; i < std::size(tab_order); ++i)
    QWidget::setTabOrder(tab_order[i - 1], tab_order[i]);

  // The controls reach 657 across and 592 + 25 = 617 down, so this size leaves 18 and 51 pixels
  // beyond them.
  SetBounds(362, 154, 675, 668);
}

// Call once, after BuildControls. A second call would merely replace the On... handlers, but it
// would add a second Ctrl+T shortcut, which makes the key ambiguous, and a second connection for
// each terminal number field. The lambdas hold this, so the form must outlive every event that can
// still reach them.
void TForm1::WireEvents() {
  OnShow = [this](TObject* s) { FormShow(s); };
  // The close action is passed by reference, so what FormClose puts there reaches the caller.
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  btnStartServer->OnClick = [this](TObject* s) { btnStartServerClick(s); };
  btnSendData->OnClick = [this](TObject* s) { btnSendDataClick(s); };
  btnConnectClient->OnClick = [this](TObject* s) { btnConnectClientClick(s); };
  btnHexToDateTimeCompute->OnClick = [this](TObject* s) { btnHexToDateTimeComputeClick(s); };
  btnDateTimeToHexCompute->OnClick = [this](TObject* s) { btnDateTimeToHexComputeClick(s); };
  ACKSendBtn->OnClick = [this](TObject* s) { ACKSendBtnClick(s); };
  DOSendbtn->OnClick = [this](TObject* s) { DOSendbtnClick(s); };
  DCSendbtn->OnClick = [this](TObject* s) { DCSendbtnClick(s); };
  btnFaults->OnClick = [this](TObject* s) { btnFaultsClick(s); };
  btnTerminals->OnClick = [this](TObject* s) { btnTerminalsClick(s); };
  // A child of the window with the default context: the key works while this window is active,
  // whichever control has the focus.
  auto* terminals_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
  // Qt's signal calls this lambda directly, not through an OnClick handler, so the click handler
  // is run through Dispatch here. A shortcut is no sender the handler knows, so the button is
  // passed instead.
  QObject::connect(terminals_key, &QShortcut::activated, this,
                   [this] { Dispatch([&] { btnTerminalsClick(btnTerminals); }); });
  ClientSocket1->OnConnect = [this](TObject* s, TCustomWinSocket* k) {
    ClientSocket1Connect(s, k);
  };
  ClientSocket1->OnDisconnect = [this](TObject* s, TCustomWinSocket* k) {
    ClientSocket1Disconnect(s, k);
  };
  ClientSocket1->OnRead = [this](TObject* s, TCustomWinSocket* k) { ClientSocket1Read(s, k); };
  // The error code is a reference all the way through, so a change made by the handler is seen by
  // the socket's code that raised the event.
  ClientSocket1->OnError = [this](TObject* s, TCustomWinSocket* k, TErrorEvent e, int& code) {
    ClientSocket1Error(s, k, e, code);
  };
  // One set of handlers serves all of the server's connections; the socket argument is handed on
  // so that they can tell which one an event concerns.
  ServerSock->OnListen = [this](TObject* s, TCustomWinSocket* k) { ServerSockListen(s, k); };
  ServerSock->OnClientConnect = [this](TObject* s, TCustomWinSocket* k) {
    ServerSockClientConnect(s, k);
  };
  ServerSock->OnClientDisconnect = [this](TObject* s, TCustomWinSocket* k) {
    ServerSockClientDisconnect(s, k);
  };
  ServerSock->OnClientRead = [this](TObject* s, TCustomWinSocket* k) {
    ServerSockClientRead(s, k);
  };
  ServerSock->OnClientError = [this](TObject* s, TCustomWinSocket* k, TErrorEvent e, int& code) {
    ServerSockClientError(s, k, e, code);
  };
  // editingFinished comes on Return or when the focus leaves, not on each key, so a half-typed
  // number is not handled. The field pointer is captured by value because the loop variable is
  // gone by then. The inner lambda captures by reference, which relies on Dispatch running it
  // before returning.
  for (TEdit* field : {m_term_id_edit, m_sub_term_id_edit}) {
    QObject::connect(field, &QLineEdit::editingFinished, this,
                     [this, field] { Dispatch([&] { TerminalNumberEdited(field); }); });
  }
}
