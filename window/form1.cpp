#include "window/form1.h"

#include <QTime>
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "conversation/data_send.h"
#include "conversation/paced_send.h"
#include "conversation/paced_sender.h"
#include "conversation/reply_frames.h"
#include "conversation/terminal_links.h"
#include "frames/control_frame.h"
#include "frames/data_frame.h"
#include "frames/quoted.h"
#include "frames/terminal_clock.h"
#include "memo/memo_bytes.h"
#include "memo/memo_view.h"
#include "platform/cp949.h"
#include "platform/dialogs.h"
#include "platform/dispatch.h"
#include "platform/int_conversion.h"
#include "traffic_log/traffic_capture.h"
#include "traffic_log/traffic_log.h"
#include "window/fault_text.h"
#include "window/faults_window.h"
#include "window/terminals_window.h"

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
  std::string local_address;  // the console's own end, for a capture
  int local_port = -1;
  operator TrafficPeer() const { return {address, port, local_address, local_port}; }
};

LinkPeer PeerOf(const TCustomWinSocket* connection) {
  return {connection->RemoteAddress(), connection->RemotePort(), connection->LocalAddress(),
          connection->LocalPort()};
}

// The client link's terminal: the connection's other end while it is known, else the address
// and port Connect Client was last given (a connect that failed, a link that is down); not
// known before the first Connect Client.
LinkPeer ClientPeerOf(const TClientSocket& client) {
  LinkPeer peer = PeerOf(client.Socket());
  if (peer.port < 0 && !client.Address().empty()) peer = {client.Address(), client.Port(), {}, -1};
  return peer;
}

// "ADDRESS:PORT", "-" for what is not known.
std::string EndpointText(const LinkPeer& peer) {
  return (peer.address.empty() ? std::string("-") : peer.address) + ':' +
         (peer.port < 0 ? std::string("-") : std::to_string(peer.port));
}

// What a memo line starts with while its memo shows origins: "HH:MM:SS.mmm ADDRESS:PORT ".
std::string OriginOf(const LinkPeer& peer) {
  return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toStdString() + ' ' +
         EndpointText(peer) + ' ';
}

// Adds a memo line, its origin first while the memo shows origins; peer() gives the
// terminal, asked only then.
template <class Peer>
void AddLine(TMemo* memo, Peer&& peer, std::string_view line) {
  if (!memo->showsOrigin()) return memo->Lines.Add(line);
  memo->Lines.Add(OriginOf(peer()).append(line));
}

// Adds a memo line that shows a received block (the text memo its code page 949 text up to
// the first zero byte, the hex memo every byte), its origin first while the memo shows origins.
template <class Peer>
void AddBlockLine(TMemo* memo, Peer&& peer, const KeptBlock& block, BlockRendering rendering) {
  const std::string origin = memo->showsOrigin() ? OriginOf(peer()) : std::string();
  memo->appendBlockLine(QLatin1StringView(origin.data(), static_cast<qsizetype>(origin.size())),
                        block, rendering);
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

// The client link as the paced sender writes to it.
class ClientLink final : public PacedLink {
 public:
  explicit ClientLink(const TClientSocket& client) : client_(client) {}
  bool Connected() override { return client_.Socket()->Connected(); }
  bool SendByte(char byte) override { return client_.Socket()->SendBuf(&byte, 1) == 1; }

 private:
  const TClientSocket& client_;
};

// Why a paced frame did not leave whole, as its log line says; empty when it did.
std::string WhyNotSent(const PacedOutcome& outcome) {
  switch (outcome.result) {
    case PacedResult::Sent:
      return "";
    case PacedResult::NotConnected:
      return kNotConnected;
    case PacedResult::QueueFull:
      return "not sent: the frames before it would have held it back more than " +
             std::to_string(PacedQueue::kMaxWait.count()) + " s";
    case PacedResult::Failed:
      return outcome.failure ? ExceptionText(outcome.failure) : kNotConnected;
    case PacedResult::ChainEnded:
      return "not sent: the frame before it did not leave";
    case PacedResult::Abandoned:
      return outcome.why;
  }
  return "";
}

}  // namespace

TForm1::TForm1() : terminal_links_(std::make_unique<TerminalLinks>()) {
  BuildControls();
  WireEvents();
  client_link_ = std::make_unique<ClientLink>(*ClientSocket1);
  sender_ = std::make_unique<PacedSender>(
      *client_link_, [this](const PacedFrame& frame, const PacedOutcome& outcome) {
        PacedFrameFinished(frame, outcome);
      });
}

// Frames still queued are logged as not sent while the log is there. The socket components go
// next, closing their sockets without events, while every control they could have reported to
// still exists.
TForm1::~TForm1() {
  sender_->Abandon("not sent: the console closed");
  sender_.reset();
  SetTrafficLog(nullptr);
  SetTrafficCapture(nullptr);
  delete std::exchange(terminals_window_, nullptr);  // it reads the links' sockets
  ServerSock.reset();
  ClientSocket1.reset();
}

// Nothing more goes to a log or capture whose write failed. The box comes from the event loop,
// so the handler that was recording (a read with its replies, say) goes on undisturbed first.
void TForm1::ShowRecorderFailure(const QString& message) {
  QMetaObject::invokeMethod(
      this,
      [text = QStringToAnsi(message)] {
        MessageBoxA(nullptr, text, kBoxTitle, MB_OK | MB_ICONERROR);
      },
      Qt::QueuedConnection);
}

void TForm1::SetTrafficLog(TrafficLog* log) {
  recorders_.Set(TrafficRecorders::Slot::Log, log,
                 [this](const QString& message) { ShowRecorderFailure(message); });
}

void TForm1::SetTrafficCapture(TrafficCapture* capture) {
  recorders_.Set(TrafficRecorders::Slot::Capture, capture,
                 [this](const QString& message) { ShowRecorderFailure(message); });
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
  ActivateLink(LinkSide::Server);
}

void TForm1::btnConnectClientClick(TObject*) {
  if (ClientSocket1->Active()) {
    ClientSocket1->SetActive(false);
    btnConnectClient->SetCaption(QStringToAnsi(tr("Connect Client")));
    return;
  }
  ClientSocket1->SetAddress(Client_IP_Edit->Text());
  ClientSocket1->SetPort(StrToInt(Client_Port_Edit->Text()));
  ActivateLink(LinkSide::Client);
}

void TForm1::ActivateLink(LinkSide link) {
  const auto activate = [&] {
    if (link == LinkSide::Server)
      ServerSock->SetActive(true);
    else
      ClientSocket1->SetActive(true);
  };
  try {
    activate();
  } catch (const ESocketError& e) {
    // The server's own failures (a port in use) have no terminal: the port it tried stands in.
    recorders_.Error(
        link,
        [&] {
          return link == LinkSide::Server ? LinkPeer{{}, ServerSock->Port(), {}, -1}
                                          : ClientPeerOf(*ClientSocket1);
        },
        e.Message());
    throw;
  }
}

void TForm1::ClientSocket1Connect(TObject*, TCustomWinSocket* Socket) {
  client_failure_.clear();
  recorders_.Connected(LinkSide::Client, [&] { return PeerOf(Socket); });
  terminal_links_->Opened(Socket, LinkSide::Client, EndpointText(PeerOf(Socket)));
  AddLine(
      Memo_ASCII, [&] { return PeerOf(Socket); }, "Connect to Server");
  btnConnectClient->SetCaption(QStringToAnsi(tr("DisConnect Client")));
}

void TForm1::ClientSocket1Disconnect(TObject*, TCustomWinSocket* Socket) {
  recorders_.Disconnected(LinkSide::Client, [&] { return ClientPeerOf(*ClientSocket1); });
  terminal_links_->Closed(Socket);
  AddLine(
      Memo_ASCII, [&] { return ClientPeerOf(*ClientSocket1); }, "Disconnect from Server");
  // What was queued for the link will not leave: the link's own failure, if it had one, says
  // why. (A frame part way through a send that failed ends with that send's error.)
  if (client_failure_.empty())
    sender_->Abandon(kNotConnected);
  else
    sender_->Abandon(client_failure_, true);
}

void TForm1::ClientSocket1Error(TObject*, TCustomWinSocket*, TErrorEvent ErrorEvent,
                                int& ErrorCode) {
  client_failure_ = ErrorEventText(ErrorEvent, ErrorCode);
  recorders_.Error(
      LinkSide::Client, [&] { return ClientPeerOf(*ClientSocket1); }, client_failure_, ErrorCode);
}

void TForm1::ServerSockListen(TObject*, TCustomWinSocket*) {}

void TForm1::ServerSockClientConnect(TObject*, TCustomWinSocket* Socket) {
  recorders_.Connected(LinkSide::Server, [&] { return PeerOf(Socket); });
  terminal_links_->Opened(Socket, LinkSide::Server, EndpointText(PeerOf(Socket)));
  AddLine(
      Memo_HEX, [&] { return PeerOf(Socket); },
      ServerConnectionLine("Connect Client from Local Address:", Socket->LocalAddress(),
                           Socket->LocalPort()));
}

void TForm1::ServerSockClientDisconnect(TObject*, TCustomWinSocket* Socket) {
  recorders_.Disconnected(LinkSide::Server, [&] { return PeerOf(Socket); });
  terminal_links_->Closed(Socket);
  AddLine(
      Memo_HEX, [&] { return PeerOf(Socket); },
      ServerConnectionLine("DisConnect Client from Local Address:", Socket->LocalAddress(),
                           Socket->LocalPort()));
}

// The error code stays as it came, so the component's own report of the error follows.
void TForm1::ServerSockClientError(TObject*, TCustomWinSocket* Socket, TErrorEvent ErrorEvent,
                                   int& ErrorCode) {
  recorders_.Error(
      LinkSide::Server, [&] { return PeerOf(Socket); }, ErrorEventText(ErrorEvent, ErrorCode),
      ErrorCode);
  AddLine(
      Memo_HEX, [&] { return PeerOf(Socket); },
      ServerConnectionLine("ClientError Client from Local Address:", Socket->LocalAddress(),
                           Socket->LocalPort()));
}

// ---- Received blocks -----------------------------------------------------------------------

void TForm1::ClientSocket1Read(TObject*, TCustomWinSocket* Socket) {
  HandleReceivedBlock(Socket, LinkSide::Client);
}

void TForm1::ServerSockClientRead(TObject*, TCustomWinSocket* Socket) {
  HandleReceivedBlock(Socket, LinkSide::Server);
}

// Bytes a read left waiting because a terminal number did not convert are offered again once
// the operator has edited a number: with the field fixed they are shown and answered; still
// wrong, it costs one error box per edit, not a stream of them.
void TForm1::TerminalNumberEdited(TObject*) {
  ClientSocket1->OfferPendingInput();
  ServerSock->OfferPendingInput();
}

void TForm1::HandleReceivedBlock(TCustomWinSocket* Socket, LinkSide path) {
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
  recorders_.Received(
      path, [&] { return PeerOf(Socket); }, block);
  terminal_links_->Received(Socket, block);

  // The bytes are kept once, for both memos: each shows them its way when painted or read.
  const KeptBlock kept = KeptBlock::Keep(block);
  AddBlockLine(
      Memo_ASCII, [&] { return PeerOf(Socket); }, kept, BlockRendering::kText);
  AddBlockLine(
      Memo_HEX, [&] { return PeerOf(Socket); }, kept, BlockRendering::kHex);

  const ReplySettings settings{m_auto_ack_flag->Checked(), m_auto_do_flag->Checked(),
                               m_auto_dc_flag->Checked()};
  const std::vector<ReplyCall> calls =
      PlanReplies(block, main_terminal, sub_terminal, settings, path);
  if (calls.empty()) return;
  // The block's replies are queued as one chain: a reply that fails takes the door commands
  // after it along.
  const LinkPeer terminal = PeerOf(Socket);
  const FrameCause cause{FrameOrigin::Automatic, sender_->NewChain(), path,
                         terminal.address,       terminal.port,       AnsweredNumber(block)};
  for (const ReplyCall& call : calls) {
    if (const auto* reply = std::get_if<AckReply>(&call))
      SendAckReply(reply->kind, reply->terminal, cause);
    else
      SendDoorCommand(std::get<DoorCommand>(call).door, cause);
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
  if (faults_window_ == nullptr)
    faults_window_ = new FaultsWindow(
        fault_rules_, [this] { FaultRulesChanged(); }, this);
  faults_window_->show();
  faults_window_->raise();
  faults_window_->activateWindow();
}

// The Faults window, shown, with a rule for the terminals of the selected rows to finish.
void TForm1::ProposeFaultFor(const std::vector<std::uint64_t>& ids) {
  std::vector<std::string> endpoints;
  for (const std::uint64_t id : ids) {
    if (const TerminalRow* row = terminal_links_->Find(id)) endpoints.push_back(row->terminal);
  }
  btnFaultsClick(btnFaults);
  const std::string rule = FaultRuleForPeers(endpoints);
  if (!rule.empty()) faults_window_->Propose(QString::fromStdString(rule));
}

// ---- Control frames ------------------------------------------------------------------------

// Replies always leave over the client link, one byte per send call, paced by the delay field
// as it reads when the frame is queued. Automatic frames go through the fault rules first.
void TForm1::SendToTerminal(const unsigned char* Data, int Count, const FrameCause& cause,
                            std::function<void(const PacedOutcome&)> done) {
  const Pacing pacing{.per_byte = ClampSendDelay(StrToInt(m_send_delay_time_edit->Text()))};
  AddThroughFaults(
      {std::string(reinterpret_cast<const char*>(Data), static_cast<std::size_t>(Count)), pacing,
       cause, std::move(done)},
      fault_rules_, [this](PacedFrame frame) { return sender_->Add(std::move(frame)); },
      [this](const PacedFrame& frame, const std::string& rule) {
        recorders_.PacedDropped(
            LinkSide::Client, [&] { return ClientPeerOf(*ClientSocket1); }, frame.bytes, rule);
      });
}

void TForm1::PacedFrameFinished(const PacedFrame& frame, const PacedOutcome& outcome) {
  recorders_.PacedSent(
      LinkSide::Client, [&] { return ClientPeerOf(*ClientSocket1); }, frame.bytes, outcome.times,
      [&] { return WhyNotSent(outcome); }, frame.fault);
  // Shown as an error raised by a handler would be, once the sender has gone on.
  if (outcome.failure) {
    QMetaObject::invokeMethod(
        this, [failure = outcome.failure] { Dispatch([&] { std::rethrow_exception(failure); }); },
        Qt::QueuedConnection);
  }
  if (outcome.result == PacedResult::QueueFull && !refusals_shown_) {
    refusals_shown_ = true;
    // The operator's own rule (a long delay) may be what holds the queue, not the terminals.
    const std::string rule = sender_->Queue().RuleHoldingTheQueue();
    const std::string why =
        rule.empty() ? "Frames come faster than the client link can pace them"
                     : "The fault rule " + Quoted(rule) + " holds the client link's queue";
    QMetaObject::invokeMethod(
        this,
        [why] {
          MessageBoxA(nullptr,
                      why + ": frames that would wait more than " +
                          std::to_string(PacedQueue::kMaxWait.count()) +
                          " s are not sent (the traffic log lists each).",
                      kBoxTitle, MB_OK | MB_ICONERROR);
        },
        Qt::QueuedConnection);
  } else if (sender_->Queue().Idle()) {
    refusals_shown_ = false;
  }
}

bool TForm1::SendControlFrame(std::string_view code, const TEdit* field, const FrameCause& cause,
                              std::function<void(const PacedOutcome&)> done) {
  const AnsiString text = field->Text();
  if (text.empty()) return false;
  const ControlFrameBytes frame = ControlFrame(code, TerminalNumberOf(text));
  SendToTerminal(frame.data(), static_cast<int>(frame.size()), cause, std::move(done));
  return true;
}

FrameCause TForm1::HandSent() {
  return {FrameOrigin::ByHand, sender_->NewChain(), LinkSide::Client, {}, -1, {}};
}

void TForm1::SendAckReply(ReplyKind Kind, Terminal Choice, const FrameCause& cause) {
  SendControlFrame(Kind == ReplyKind::Ack ? kCodeAck : kCodeNak,
                   Choice == Terminal::Sub ? m_sub_term_id_edit : m_term_id_edit, cause);
}

void TForm1::SendDoorCommand(Door Command, const FrameCause& cause) {
  SendControlFrame(Command == Door::Open ? kCodeDoorOpen : kCodeDoorClose, m_term_id_edit, cause);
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
      kCodeAck, m_term_id_edit, HandSent(),
      [this](const PacedOutcome& outcome) { ReportHandSent(this, outcome, true); });
  if (!handed) ShowMessage(QStringToAnsi(tr("단말기 번호를 입력하세요....")));
}

void TForm1::SendDoorButtonFrame(std::string_view code) {
  SendControlFrame(code, m_term_id_edit, HandSent(),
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
// listens, else over the client link, else nowhere. A terminal that cannot take it does not
// keep it from the others; the first failure is reported once they all had their turn. With a
// traffic log, each terminal's line follows its send.
void TForm1::btnSendDataClick(TObject*) {
  std::vector<TCustomWinSocket*> terminals;
  LinkSide link = LinkSide::Server;
  if (ServerSock->Active()) {
    for (int i = 0; i < ServerSock->ActiveConnections(); ++i)
      terminals.push_back(ServerSock->Connections(i));
  } else if (ClientSocket1->Active()) {
    terminals.push_back(ClientSocket1->Socket());
    link = LinkSide::Client;
  }
  SendDataFrame(terminals, link);
}

void TForm1::SendDataFrame(const std::vector<TCustomWinSocket*>& terminals, LinkSide link) {
  const std::string frame = DataFrame(CMD_Edit->Text() + SendData_Edit->Text());
  // Each terminal's end is read before the sends: a failure closes its connection.
  std::vector<LinkPeer> peers;
  for (const TCustomWinSocket* terminal : terminals) peers.push_back(PeerOf(terminal));
  const auto record_each = [&](std::size_t i, int taken, const std::exception_ptr& failure) {
    const auto peer = [&]() -> const LinkPeer& { return peers[i]; };
    if (failure)
      recorders_.SendFailed(link, peer, frame, ExceptionText(failure));
    else if (static_cast<std::size_t>(taken) < frame.size())
      recorders_.SendFailed(link, peer, frame, kNotConnected);
    else
      recorders_.Sent(link, peer, frame);
  };
  if (const std::exception_ptr failure = SendToEach(terminals, frame, record_each))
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

// ---- Terminals window ----------------------------------------------------------------------

void TForm1::btnTerminalsClick(TObject*) {
  if (terminals_window_ == nullptr) {
    terminals_window_ = new TerminalsWindow(*terminal_links_, this);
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
  std::vector<TCustomWinSocket*> terminals;
  for (const std::uint64_t id : ids) {
    const TerminalRow* row = terminal_links_->Find(id);
    TCustomWinSocket* socket = terminal_links_->SocketOf(id);
    if (row != nullptr && socket != nullptr && row->side == LinkSide::Server)
      terminals.push_back(socket);
  }
  SendDataFrame(terminals, LinkSide::Server);
}

// The operator closes them, each with its disconnect line as for any close. The client link
// closes as Connect Client's click does (its caption goes back to "Connect Client").
void TForm1::DisconnectLinks(const std::vector<std::uint64_t>& ids) {
  for (const std::uint64_t id : ids) {
    TCustomWinSocket* socket = terminal_links_->SocketOf(id);  // asked anew: a close may
    if (socket == nullptr) continue;                           // have run handlers
    if (socket == ClientSocket1->Socket())
      btnConnectClientClick(btnConnectClient);
    else
      socket->Close();
  }
}
