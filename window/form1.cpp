#include "window/form1.h"

#include <algorithm>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "conversation/data_send.h"
#include "conversation/paced_send.h"
#include "frames/control_frame.h"
#include "frames/data_frame.h"
#include "frames/terminal_clock.h"
#include "platform/cp949.h"
#include "platform/dialogs.h"
#include "platform/int_conversion.h"
#include "traffic_log/traffic_log.h"
#include "window/faults_window.h"

TForm1* Form1 = nullptr;

namespace {

const char kBoxTitle[] = "Vorn Comm Test";

// The main or sub terminal number of a field's text: its integer, as the three characters a
// frame carries.
std::string TerminalNumberOf(const AnsiString& text) {
  return TerminalNumber(StrToInt(text));
}

// The terminal at the other end of a link, as the traffic log writes it.
struct LinkPeer {
  std::string address;
  int port = -1;
  operator TrafficPeer() const { return {address, port}; }
};

LinkPeer PeerOf(const TCustomWinSocket* connection) {
  return {connection->RemoteAddress(), connection->RemotePort()};
}

// The client link's terminal: the connection's other end while it is known, else the address
// and port Connect Client was last given (a connect that failed, a link that is down); not
// known before the first Connect Client.
LinkPeer ClientPeerOf(const TClientSocket& client) {
  LinkPeer peer = PeerOf(client.Socket());
  if (peer.port < 0 && !client.Address().empty()) peer = {client.Address(), client.Port()};
  return peer;
}

TrafficLink LinkOf(InboundPath path) {
  return path == InboundPath::Client ? TrafficLink::Client : TrafficLink::Server;
}

std::string ExceptionText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "";
  }
}

const char kNotConnected[] = "not connected";

}  // namespace

TForm1::TForm1() {
  BuildControls();
  WireEvents();
}

// The socket components go first, closing their sockets without events, while every control
// they could have reported to still exists.
TForm1::~TForm1() {
  SetTrafficLog(nullptr);
  ServerSock.reset();
  ClientSocket1.reset();
}

void TForm1::SetTrafficLog(TrafficLog* log) {
  if (traffic_log_ != nullptr) traffic_log_->SetWriteErrorHandler(nullptr);
  traffic_log_ = log;
  if (log == nullptr) return;
  log->SetWriteErrorHandler([this](const QString& message) {
    // Nothing more is logged from here on. The box comes from the event loop, so the handler
    // that was logging (a read with its replies, say) goes on undisturbed first.
    traffic_log_ = nullptr;
    QMetaObject::invokeMethod(
        this,
        [text = QStringToAnsi(message)] {
          MessageBoxA(nullptr, text, kBoxTitle, MB_OK | MB_ICONERROR);
        },
        Qt::QueuedConnection);
  });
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
  ServerSock->SetPort(StrToInt(ServerPort_Edit->Text()));
  ActivateLink(TrafficLink::Server);
}

void TForm1::btnConnectClientClick(TObject*) {
  if (ClientSocket1->Active()) {
    ClientSocket1->SetActive(false);
    btnConnectClient->SetCaption(QStringToAnsi(tr("Connect Client")));
    return;
  }
  ClientSocket1->SetAddress(Client_IP_Edit->Text());
  ClientSocket1->SetPort(StrToInt(Client_Port_Edit->Text()));
  ActivateLink(TrafficLink::Client);
}

void TForm1::ActivateLink(TrafficLink link) {
  const auto activate = [&] {
    if (link == TrafficLink::Server)
      ServerSock->SetActive(true);
    else
      ClientSocket1->SetActive(true);
  };
  if (traffic_log_ == nullptr) return activate();
  try {
    activate();
  } catch (const ESocketError& e) {
    // The server's own failures (a port in use) have no terminal: the port it tried stands in.
    if (traffic_log_ != nullptr) {
      const LinkPeer peer = link == TrafficLink::Server ? LinkPeer{{}, ServerSock->Port()}
                                                        : ClientPeerOf(*ClientSocket1);
      traffic_log_->Error(link, peer, e.Message());
    }
    throw;
  }
}

void TForm1::ClientSocket1Connect(TObject*, TCustomWinSocket* Socket) {
  if (traffic_log_ != nullptr) traffic_log_->Connected(TrafficLink::Client, PeerOf(Socket));
  Memo_ASCII->Lines.Add("Connect to Server");
  btnConnectClient->SetCaption(QStringToAnsi(tr("DisConnect Client")));
}

void TForm1::ClientSocket1Disconnect(TObject*, TCustomWinSocket*) {
  if (traffic_log_ != nullptr)
    traffic_log_->Disconnected(TrafficLink::Client, ClientPeerOf(*ClientSocket1));
  Memo_ASCII->Lines.Add("Disconnect from Server");
}

void TForm1::ClientSocket1Error(TObject*, TCustomWinSocket*, TErrorEvent ErrorEvent,
                                int& ErrorCode) {
  if (traffic_log_ != nullptr) {
    traffic_log_->Error(TrafficLink::Client, ClientPeerOf(*ClientSocket1),
                        ErrorEventText(ErrorEvent, ErrorCode));
  }
}

void TForm1::ServerSockListen(TObject*, TCustomWinSocket*) {}

void TForm1::ServerSockClientConnect(TObject*, TCustomWinSocket* Socket) {
  if (traffic_log_ != nullptr) traffic_log_->Connected(TrafficLink::Server, PeerOf(Socket));
  Memo_HEX->Lines.Add(ServerConnectionLine(
      "Connect Client from Local Address:", Socket->LocalAddress(), Socket->LocalPort()));
}

void TForm1::ServerSockClientDisconnect(TObject*, TCustomWinSocket* Socket) {
  if (traffic_log_ != nullptr) traffic_log_->Disconnected(TrafficLink::Server, PeerOf(Socket));
  Memo_HEX->Lines.Add(ServerConnectionLine(
      "DisConnect Client from Local Address:", Socket->LocalAddress(), Socket->LocalPort()));
}

// The error code stays as it came, so the component's own report of the error follows.
void TForm1::ServerSockClientError(TObject*, TCustomWinSocket* Socket, TErrorEvent ErrorEvent,
                                   int& ErrorCode) {
  if (traffic_log_ != nullptr) {
    traffic_log_->Error(TrafficLink::Server, PeerOf(Socket), ErrorEventText(ErrorEvent, ErrorCode));
  }
  Memo_HEX->Lines.Add(ServerConnectionLine(
      "ClientError Client from Local Address:", Socket->LocalAddress(), Socket->LocalPort()));
}

// ---- Received blocks -----------------------------------------------------------------------

void TForm1::ClientSocket1Read(TObject*, TCustomWinSocket* Socket) {
  HandleReceivedBlock(Socket, InboundPath::Client);
}

void TForm1::ServerSockClientRead(TObject*, TCustomWinSocket* Socket) {
  HandleReceivedBlock(Socket, InboundPath::Server);
}

// Bytes a read left waiting because a terminal number did not convert are offered again once
// the operator has edited a number: with the field fixed they are shown and answered; still
// wrong, it costs one error box per edit, not a stream of them.
void TForm1::TerminalNumberEdited(TObject*) {
  ClientSocket1->OfferPendingInput();
  ServerSock->OfferPendingInput();
}

void TForm1::HandleReceivedBlock(TCustomWinSocket* Socket, InboundPath path) {
  // Both numbers convert before any byte is taken: a field that does not convert leaves the
  // bytes waiting on the connection.
  const std::string main_terminal = TerminalNumberOf(m_term_id_edit->Text());
  const std::string sub_terminal = TerminalNumberOf(m_sub_term_id_edit->Text());

  // Everything the connection hands over for this event, read into the reused area. Only the
  // bytes read are looked at: positions past them count as zero bytes where a frame field is
  // examined, and the text line ends at the block's end when no zero byte comes first.
  const int pending = Socket->ReceiveLength();
  const auto wanted = static_cast<std::size_t>(std::max(pending, 0));
  if (wanted > receive_capacity_) {
    receive_area_ = std::make_unique_for_overwrite<char[]>(wanted);
    receive_capacity_ = wanted;
  }
  const int read = pending > 0 ? Socket->ReceiveBuf(receive_area_.get(), pending) : 0;
  const std::string_view block(receive_area_.get(), static_cast<std::size_t>(std::max(read, 0)));
  if (traffic_log_ != nullptr) traffic_log_->Received(LinkOf(path), PeerOf(Socket), block);

  // The text line is decoded once, into the memo; the hex line is rendered straight into the
  // memo's storage.
  Memo_ASCII->Lines.Add(TextLineOf(block));
  Memo_HEX->Lines.AddRendered(2 * block.size(),
                              [&](char* out) { BytesToHexText(out, block.data(), block.size()); });

  const ReplySettings settings{m_auto_ack_flag->Checked(), m_auto_do_flag->Checked(),
                               m_auto_dc_flag->Checked()};
  for (const ReplyCall& call : PlanReplies(block, main_terminal, sub_terminal, settings, path)) {
    if (const auto* reply = std::get_if<AckReply>(&call))
      SendAckReply(reply->kind, reply->terminal);
    else
      SendDoorCommand(std::get<DoorCommand>(call).door);
  }
}

// ---- Faults --------------------------------------------------------------------------------

void TForm1::SetFaultRules(FaultRules rules) {
  fault_rules_ = std::move(rules);
  FaultRulesChanged();
}

void TForm1::FaultRulesChanged() {
  // The caption as BuildControls set it, with the mark added or taken away.
  const QString mark = QLatin1Char(' ') + tr("[faults on]");
  QString title = windowTitle();
  if (title.endsWith(mark)) title.chop(mark.size());
  setWindowTitle(fault_rules_.AnyEnabled() ? title + mark : title);
}

void TForm1::btnFaultsClick(TObject*) {
  if (faults_window_ == nullptr) faults_window_ = new FaultsWindow(*this, this);
  faults_window_->show();
  faults_window_->raise();
  faults_window_->activateWindow();
}

// ---- Control frames ------------------------------------------------------------------------

// Replies always leave over the client link, one byte per send call, paced by the delay field.
// With a traffic log, the frame's line follows once the send has ended, however it ended.
int TForm1::SendToTerminal(const unsigned char* Data, int Count) {
  const std::string_view frame(reinterpret_cast<const char*>(Data),
                               static_cast<std::size_t>(Count));
  if (traffic_log_ == nullptr) return SendPacedOverClient(frame, nullptr);
  const LinkPeer peer = ClientPeerOf(*ClientSocket1);  // before a failure closes the link
  PacedSendTimes times;
  int sent = 0;
  try {
    sent = SendPacedOverClient(frame, &times);
  } catch (...) {
    if (traffic_log_ != nullptr) {
      traffic_log_->PacedSent(TrafficLink::Client, peer, frame, times,
                              ExceptionText(std::current_exception()));
    }
    throw;
  }
  if (traffic_log_ != nullptr)
    traffic_log_->PacedSent(TrafficLink::Client, peer, frame, times,
                            sent == 1 ? "" : kNotConnected);
  return sent;
}

int TForm1::SendPacedOverClient(std::string_view frame, PacedSendTimes* times) {
  const Pacing pacing{.per_byte = ClampSendDelay(StrToInt(m_send_delay_time_edit->Text()))};
  TCustomWinSocket* link = ClientSocket1->Socket();
  return SendPaced(
      frame, pacing, [link] { return link->Connected(); },
      [link](char byte) { link->SendBuf(&byte, 1); }, SystemPacingClock(), times);
}

// Sends the control frame with the code and the terminal number of the field, unless the field
// is empty. Returns SendToTerminal's result, or -1 for an empty field.
int TForm1::SendControlFrame(std::string_view code, const TEdit* field) {
  const AnsiString text = field->Text();
  if (text.empty()) return -1;
  const ControlFrameBytes frame = ControlFrame(code, TerminalNumberOf(text));
  return SendToTerminal(frame.data(), static_cast<int>(frame.size()));
}

void TForm1::SendAckReply(ReplyKind Kind, Terminal Choice) {
  SendControlFrame(Kind == ReplyKind::Ack ? kCodeAck : kCodeNak,
                   Choice == Terminal::Sub ? m_sub_term_id_edit : m_term_id_edit);
}

void TForm1::SendDoorCommand(Door Command) {
  SendControlFrame(Command == Door::Open ? kCodeDoorOpen : kCodeDoorClose, m_term_id_edit);
}

void TForm1::ACKSendBtnClick(TObject*) {
  const int sent = SendControlFrame(kCodeAck, m_term_id_edit);
  if (sent == -1) {
    ShowMessage(QStringToAnsi(tr("단말기 번호를 입력하세요....")));
  } else if (sent == 1) {
    MessageBoxA(nullptr, QStringToAnsi(tr("통신 포트로 자료를 보냈습니다.")), kBoxTitle,
                MB_OK | MB_ICONINFORMATION);
  } else {
    MessageBoxA(nullptr, QStringToAnsi(tr("통신 포트로 자료를 보내지 못했습니다.")), kBoxTitle,
                MB_OK | MB_ICONERROR);
  }
}

void TForm1::SendDoorButtonFrame(std::string_view code) {
  if (SendControlFrame(code, m_term_id_edit) == 0) {
    MessageBoxA(nullptr, QStringToAnsi(tr("통신 포트로 자료를 보내지 못했습니다.")), kBoxTitle,
                MB_OK | MB_ICONERROR);
  }
}

void TForm1::DOSendbtnClick(TObject*) {
  SendDoorButtonFrame(kCodeDoorOpen);
}

void TForm1::DCSendbtnClick(TObject*) {
  SendDoorButtonFrame(kCodeDoorClose);
}

// ---- Data frame ----------------------------------------------------------------------------

// The frame leaves whole in one send call: to every terminal connected to the server while it
// listens, else over the client link, else nowhere. A terminal that cannot take it does not
// keep it from the others; the first failure is reported once they all had their turn. With a
// traffic log, each terminal's line follows its send.
void TForm1::btnSendDataClick(TObject*) {
  const std::string frame = DataFrame(CMD_Edit->Text() + SendData_Edit->Text());
  std::vector<TCustomWinSocket*> terminals;
  TrafficLink link = TrafficLink::Server;
  if (ServerSock->Active()) {
    for (int i = 0; i < ServerSock->ActiveConnections(); ++i)
      terminals.push_back(ServerSock->Connections(i));
  } else if (ClientSocket1->Active()) {
    terminals.push_back(ClientSocket1->Socket());
    link = TrafficLink::Client;
  }
  SendOutcome log_each;
  std::vector<LinkPeer> peers;  // read before the sends: a failure closes its connection
  if (traffic_log_ != nullptr) {
    for (const TCustomWinSocket* terminal : terminals) peers.push_back(PeerOf(terminal));
    log_each = [&](std::size_t i, int taken, const std::exception_ptr& failure) {
      if (traffic_log_ == nullptr) return;
      if (failure)
        traffic_log_->SendFailed(link, peers[i], frame, ExceptionText(failure));
      else if (static_cast<std::size_t>(taken) < frame.size())
        traffic_log_->SendFailed(link, peers[i], frame, kNotConnected);
      else
        traffic_log_->Sent(link, peers[i], frame);
    };
  }
  if (const std::exception_ptr failure = SendToEach(terminals, frame, log_each))
    std::rethrow_exception(failure);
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
