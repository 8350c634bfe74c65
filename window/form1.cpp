#include "window/form1.h"

#include <QTime>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "conversation/reply_frames.h"
#include "conversation/terminal_links.h"
#include "frames/control_frame.h"
#include "frames/terminal_clock.h"
#include "memo/memo_bytes.h"
#include "memo/memo_view.h"
#include "platform/cp949.h"
#include "platform/dialogs.h"
#include "platform/dispatch.h"
#include "platform/int_conversion.h"
#include "window/fault_text.h"
#include "window/faults_window.h"
#include "window/terminals_window.h"

TForm1* Form1 = nullptr;

namespace {

const char kBoxTitle[] = "Vorn Comm Test";

// What a memo line starts with while its memo shows origins: "HH:MM:SS.mmm ADDRESS:PORT ".
std::string OriginOf(const LinkPeer& peer) {
  return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toStdString() + ' ' +
         EndpointText(peer) + ' ';
}

}  // namespace

TForm1::TForm1() : core_(std::make_unique<ConsoleCore>(static_cast<ConsoleReport&>(*this))) {
  BuildControls();
  WireEvents();
}

// Frames still queued are logged as not sent while the log is there (the core's end). The
// links close next, without events, while every control they could have reported to still
// exists.
TForm1::~TForm1() {
  delete std::exchange(terminals_window_, nullptr);  // it reads the links' sockets
  core_.reset();
  ClientSocket1 = nullptr;
  ServerSock = nullptr;
}

ConsoleSettings TForm1::Settings() const {
  return {m_term_id_edit->Text(), m_sub_term_id_edit->Text(), m_send_delay_time_edit->Text(),
          ReplySettings{m_auto_ack_flag->Checked(), m_auto_do_flag->Checked(),
                        m_auto_dc_flag->Checked()}};
}

void TForm1::ShowSettings(const ConsoleSettings& settings) {
  m_term_id_edit->SetText(settings.main_terminal);
  m_sub_term_id_edit->SetText(settings.sub_terminal);
  m_send_delay_time_edit->SetText(settings.send_delay);
  m_auto_ack_flag->SetChecked(settings.replies.auto_ack);
  m_auto_do_flag->SetChecked(settings.replies.auto_door_open);
  m_auto_dc_flag->SetChecked(settings.replies.auto_door_close);
}

// ---- What the core reports -----------------------------------------------------------------

// The bytes are kept once, for both memos: each shows them its way when painted or read (the
// text memo its code page 949 text up to the first zero byte, the hex memo every byte), its
// origin first while the memo shows origins.
void TForm1::BlockReceived(const Peer& peer, std::string_view block) {
  const KeptBlock kept = KeptBlock::Keep(block);
  for (auto [memo, rendering] :
       {std::pair{Memo_ASCII, BlockRendering::kText}, std::pair{Memo_HEX, BlockRendering::kHex}}) {
    const std::string origin = memo->showsOrigin() ? OriginOf(peer()) : std::string();
    memo->appendBlockLine(QLatin1StringView(origin.data(), static_cast<qsizetype>(origin.size())),
                          kept, rendering);
  }
}

// The line, its origin first while the memo shows origins (the terminal asked only then).
void TForm1::ConsoleLine(Memo memo, const Peer& peer, std::string_view line) {
  TMemo* const to = memo == Memo::Text ? Memo_ASCII : Memo_HEX;
  if (!to->showsOrigin()) return to->Lines.Add(line);
  to->Lines.Add(OriginOf(peer()).append(line));
}

void TForm1::ClientConnected() {
  btnConnectClient->SetCaption(QStringToAnsi(tr("DisConnect Client")));
}

// Shown as an error raised by a handler would be, once the core has gone on.
void TForm1::Failure(std::exception_ptr failure) {
  QMetaObject::invokeMethod(
      this, [failure] { Dispatch([&] { std::rethrow_exception(failure); }); },
      Qt::QueuedConnection);
}

// The box comes from the event loop, so the handler that was running (a read with its replies,
// say) goes on undisturbed first.
void TForm1::Alert(const std::string& text) {
  QMetaObject::invokeMethod(
      this, [text] { MessageBoxA(nullptr, text, kBoxTitle, MB_OK | MB_ICONERROR); },
      Qt::QueuedConnection);
}

void TForm1::SetTrafficLog(TrafficLog* log) {
  core_->SetTrafficLog(log);
}

void TForm1::SetTrafficCapture(TrafficCapture* capture) {
  core_->SetTrafficCapture(capture);
}

void TForm1::FormShow(TObject*) {
  Memo_ASCII->Lines.Clear();
  Memo_HEX->Lines.Clear();
}

void TForm1::FormClose(TObject*, TCloseAction& Action) {
  Action = caFree;
}

// ---- Server and client control -------------------------------------------------------------

void TForm1::btnStartServerClick(TObject*) {
  if (ServerSock->Active()) return;
  core_->StartServer(StrToInt(ServerPort_Edit->Text()));
}

void TForm1::btnConnectClientClick(TObject*) {
  if (ClientSocket1->Active()) {
    core_->DisconnectClient();
    btnConnectClient->SetCaption(QStringToAnsi(tr("Connect Client")));
    return;
  }
  core_->ConnectClient(Client_IP_Edit->Text(), Client_Port_Edit->Text());
}

void TForm1::ClientSocket1Connect(TObject*, TCustomWinSocket* Socket) {
  core_->ClientConnected(Socket);
}

void TForm1::ClientSocket1Disconnect(TObject*, TCustomWinSocket* Socket) {
  core_->ClientDisconnected(Socket);
}

void TForm1::ClientSocket1Error(TObject*, TCustomWinSocket*, TErrorEvent ErrorEvent,
                                int& ErrorCode) {
  core_->ClientError(ErrorEvent, ErrorCode);
}

void TForm1::ServerSockListen(TObject*, TCustomWinSocket*) {}

void TForm1::ServerSockClientConnect(TObject*, TCustomWinSocket* Socket) {
  core_->ServerClientConnected(Socket);
}

void TForm1::ServerSockClientDisconnect(TObject*, TCustomWinSocket* Socket) {
  core_->ServerClientDisconnected(Socket);
}

// The error code stays as it came, so the component's own report of the error follows.
void TForm1::ServerSockClientError(TObject*, TCustomWinSocket* Socket, TErrorEvent ErrorEvent,
                                   int& ErrorCode) {
  core_->ServerClientError(Socket, ErrorEvent, ErrorCode);
}

// ---- Received blocks -----------------------------------------------------------------------

// The fields as they read now decide the replies; a terminal number that does not convert
// leaves the bytes waiting on the connection.
void TForm1::ClientSocket1Read(TObject*, TCustomWinSocket* Socket) {
  core_->Received(Socket, LinkSide::Client, Settings());
}

void TForm1::ServerSockClientRead(TObject*, TCustomWinSocket* Socket) {
  core_->Received(Socket, LinkSide::Server, Settings());
}

// Bytes a read left waiting because a terminal number did not convert are offered again once
// the operator has edited a number: with the field fixed they are shown and answered; still
// wrong, it costs one error box per edit, not a stream of them.
void TForm1::TerminalNumberEdited(TObject*) {
  core_->OfferPendingInput();
}

// ---- Faults --------------------------------------------------------------------------------

void TForm1::SetFaultRules(FaultRules rules) {
  core_->SetFaultRules(std::move(rules));
  FaultRulesChanged();
}

void TForm1::FaultRulesChanged() {
  // The caption as BuildControls set it, with the mark added or taken away.
  const QString mark = QLatin1Char(' ') + tr("[faults on]");
  QString title = windowTitle();
  if (title.endsWith(mark)) title.chop(mark.size());
  setWindowTitle(Faults().AnyEnabled() ? title + mark : title);
}

void TForm1::btnFaultsClick(TObject*) {
  if (faults_window_ == nullptr)
    faults_window_ = new FaultsWindow(
        Faults(), [this] { FaultRulesChanged(); }, this);
  faults_window_->show();
  faults_window_->raise();
  faults_window_->activateWindow();
}

// The Faults window, shown, with a rule for the terminals of the selected rows to finish.
void TForm1::ProposeFaultFor(const std::vector<std::uint64_t>& ids) {
  std::vector<std::string> endpoints;
  for (const std::uint64_t id : ids) {
    if (const TerminalRow* row = Links().Find(id)) endpoints.push_back(row->terminal);
  }
  btnFaultsClick(btnFaults);
  const std::string rule = FaultRuleForPeers(endpoints);
  if (!rule.empty()) faults_window_->Propose(QString::fromStdString(rule));
}

// ---- Control frames ------------------------------------------------------------------------

// Replies always leave over the client link, paced by the delay field as it reads when the
// frame is queued (the core's SendToTerminal).
void TForm1::SendToTerminal(const unsigned char* Data, int Count, const FrameCause& cause,
                            std::function<void(const PacedOutcome&)> done) {
  core_->SendToTerminal(
      std::string_view(reinterpret_cast<const char*>(Data), static_cast<std::size_t>(Count)),
      Settings(), cause, std::move(done));
}

bool TForm1::SendControlFrame(std::string_view code, Terminal whose, const FrameCause& cause,
                              std::function<void(const PacedOutcome&)> done) {
  return core_->SendControlFrame(code, whose, Settings(), cause, std::move(done));
}

void TForm1::SendAckReply(ReplyKind Kind, Terminal Choice, const FrameCause& cause) {
  SendControlFrame(Kind == ReplyKind::Ack ? kCodeAck : kCodeNak, Choice, cause);
}

void TForm1::SendDoorCommand(Door Command, const FrameCause& cause) {
  SendControlFrame(Command == Door::Open ? kCodeDoorOpen : kCodeDoorClose, Terminal::Main, cause);
}

namespace {

// The box after a hand-sent frame, once the frame has ended: "sent" for the ACK button, "not
// sent" for any frame that did not leave. None when the link failed under it: the failure's
// own report (the exception display) stands for it.
void ReportHandSent(QObject* window, const PacedOutcome& outcome, bool report_success) {
  if (outcome.link_failed) return;
  const bool sent = outcome.result == PacedResult::Sent;
  if (sent && !report_success) return;
  QMetaObject::invokeMethod(
      window,
      [sent] {
        if (sent) {
          MessageBoxA(nullptr, QStringToAnsi(TForm1::tr("통신 포트로 자료를 보냈습니다.")),
                      kBoxTitle, MB_OK | MB_ICONINFORMATION);
        } else {
          MessageBoxA(nullptr, QStringToAnsi(TForm1::tr("통신 포트로 자료를 보내지 못했습니다.")),
                      kBoxTitle, MB_OK | MB_ICONERROR);
        }
      },
      Qt::QueuedConnection);
}

}  // namespace

void TForm1::ACKSendBtnClick(TObject*) {
  const bool handed = SendControlFrame(
      kCodeAck, Terminal::Main, core_->HandSent(),
      [this](const PacedOutcome& outcome) { ReportHandSent(this, outcome, true); });
  if (!handed) ShowMessage(QStringToAnsi(tr("단말기 번호를 입력하세요....")));
}

void TForm1::SendDoorButtonFrame(std::string_view code) {
  SendControlFrame(code, Terminal::Main, core_->HandSent(),
                   [this](const PacedOutcome& outcome) { ReportHandSent(this, outcome, false); });
}

void TForm1::DOSendbtnClick(TObject*) {
  SendDoorButtonFrame(kCodeDoorOpen);
}

void TForm1::DCSendbtnClick(TObject*) {
  SendDoorButtonFrame(kCodeDoorClose);
}

// ---- Data frame ----------------------------------------------------------------------------

// The frame leaves whole in one send call: to every terminal connected to the server while it
// listens, else over the client link, else nowhere (the core's SendData).
void TForm1::btnSendDataClick(TObject*) {
  core_->SendData(CMD_Edit->Text() + SendData_Edit->Text());
}

// ---- Terminal clock converters -------------------------------------------------------------

void TForm1::btnHexToDateTimeComputeClick(TObject*) {
  const ClockText clock = ClockHexToText(HEX_DateTime_Edit->Text());
  DateTime_Edit->SetText("");
  DateTime_Edit->SetText(clock.date + clock.time);
  DateTime_Edit->Update();
}

void TForm1::btnDateTimeToHexComputeClick(TObject*) {
  const AnsiString input = DateTime2_Edit->Text();
  const std::string_view text(input);
  const std::string hex =
      ClockTextToHex(text.substr(0, 8), text.size() > 8 ? text.substr(8, 6) : std::string_view());
  HEX_DateTime2_Edit->SetText("");
  HEX_DateTime2_Edit->SetText(hex);
  HEX_DateTime2_Edit->Update();
}

// ---- Terminals window ----------------------------------------------------------------------

void TForm1::btnTerminalsClick(TObject*) {
  if (terminals_window_ == nullptr) {
    terminals_window_ = new TerminalsWindow(Links(), this);
    terminals_window_->OnSendData = [this](const std::vector<std::uint64_t>& ids) {
      SendDataToLinks(ids);
    };
    terminals_window_->OnDisconnect = [this](const std::vector<std::uint64_t>& ids) {
      DisconnectLinks(ids);
    };
    terminals_window_->OnAddFault = [this](const std::vector<std::uint64_t>& ids) {
      ProposeFaultFor(ids);
    };
  }
  terminals_window_->show();
  terminals_window_->raise();
  terminals_window_->activateWindow();
}

// As Send Data does, but to the selected terminals connected to the server alone.
void TForm1::SendDataToLinks(const std::vector<std::uint64_t>& ids) {
  core_->SendDataTo(ids, CMD_Edit->Text() + SendData_Edit->Text());
}

// The operator closes them, each with its disconnect line as for any close. The client link
// closes as Connect Client's click does (its caption goes back to "Connect Client").
void TForm1::DisconnectLinks(const std::vector<std::uint64_t>& ids) {
  for (const std::uint64_t id : ids) {
    TCustomWinSocket* socket = Links().SocketOf(id);  // asked anew: a close may
    if (socket == nullptr) continue;                  // have run handlers
    if (socket == ClientSocket1->Socket())
      btnConnectClientClick(btnConnectClient);
    else
      socket->Close();
  }
}
