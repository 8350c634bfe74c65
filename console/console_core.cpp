#include "console/console_core.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "conversation/data_send.h"
#include "conversation/paced_send.h"
#include "conversation/paced_sender.h"
#include "conversation/reply_frames.h"
#include "frames/control_frame.h"
#include "frames/data_frame.h"
#include "frames/quoted.h"
#include "platform/cp949.h"
#include "platform/int_conversion.h"
#include "traffic_log/traffic_capture.h"
#include "traffic_log/traffic_log.h"

std::string EndpointText(const LinkPeer& peer) {
  return (peer.address.empty() ? std::string("-") : peer.address) + ':' +
         (peer.port < 0 ? std::string("-") : std::to_string(peer.port));
}

namespace {

// The main or sub terminal number of a field's text: its integer, as the three characters a
// frame carries.
std::string TerminalNumberOf(std::string_view text) {
  return TerminalNumber(StrToInt(text));
}

LinkPeer PeerOf(const TCustomWinSocket* connection) {
  return {connection->RemoteAddress(), connection->RemotePort(), connection->LocalAddress(),
          connection->LocalPort()};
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

// The client link as the paced sender writes to it.
class ConsoleCore::ClientLink final : public PacedLink {
 public:
  explicit ClientLink(const TClientSocket& client) : client_(client) {}
  bool Connected() override { return client_.Socket()->Connected(); }
  bool SendByte(char byte) override { return client_.Socket()->SendBuf(&byte, 1) == 1; }

 private:
  const TClientSocket& client_;
};

ConsoleCore::ConsoleCore(ConsoleReport& report, TerminalLinks::Clock clock)
    : report_(report),
      client_(std::make_unique<TClientSocket>()),
      server_(std::make_unique<TServerSocket>()),
      links_(std::make_unique<TerminalLinks>(std::move(clock))),
      client_link_(std::make_unique<ClientLink>(*client_)),
      sender_(std::make_unique<PacedSender>(
          *client_link_, [this](const PacedFrame& frame, const PacedOutcome& outcome) {
            PacedFrameFinished(frame, outcome);
          })) {
  server_->SetPort(30000);
}

// Frames still queued are recorded as not sent while the recorders are there; then the links
// close, without events (their handlers are taken away first).
ConsoleCore::~ConsoleCore() {
  sender_->Abandon("not sent: the console closed");
  sender_.reset();
  SetTrafficLog(nullptr);
  SetTrafficCapture(nullptr);
  server_.reset();
  client_.reset();
}

void ConsoleCore::SetTrafficLog(TrafficLog* log) {
  recorders_.Set(TrafficRecorders::Slot::Log, log,
                 [this](const QString& message) { report_.Alert(QStringToAnsi(message)); });
}

void ConsoleCore::SetTrafficCapture(TrafficCapture* capture) {
  recorders_.Set(TrafficRecorders::Slot::Capture, capture,
                 [this](const QString& message) { report_.Alert(QStringToAnsi(message)); });
}

// The client link's terminal: the connection's other end while it is known, else the address
// and port the link was last given (a connect that failed, a link that is down); not known
// before the first connect.
LinkPeer ConsoleCore::ClientPeer() const {
  LinkPeer peer = PeerOf(client_->Socket());
  if (peer.port < 0 && !client_->Address().empty())
    peer = {client_->Address(), client_->Port(), {}, -1};
  return peer;
}

// ---- The links -----------------------------------------------------------------------------

void ConsoleCore::StartServer(int port) {
  if (server_->Active()) return;
  server_->SetPort(port);
  ActivateLink(LinkSide::Server);
}

void ConsoleCore::ConnectClient(const std::string& address, std::string_view port) {
  client_->SetAddress(address);
  client_->SetPort(StrToInt(port));
  ActivateLink(LinkSide::Client);
}

void ConsoleCore::DisconnectClient() {
  client_->SetActive(false);
}

void ConsoleCore::ActivateLink(LinkSide link) {
  try {
    if (link == LinkSide::Server)
      server_->SetActive(true);
    else
      client_->SetActive(true);
  } catch (const ESocketError& e) {
    // The server's own failures (a port in use) have no terminal: the port it tried stands in.
    recorders_.Error(
        link,
        [&] {
          return link == LinkSide::Server ? LinkPeer{{}, server_->Port(), {}, -1} : ClientPeer();
        },
        e.Message());
    throw;
  }
}

void ConsoleCore::ClientConnected(TCustomWinSocket* socket) {
  client_failure_.clear();
  recorders_.Connected(LinkSide::Client, [&] { return PeerOf(socket); });
  links_->Opened(socket, LinkSide::Client, EndpointText(PeerOf(socket)));
  report_.ConsoleLine(
      ConsoleReport::Memo::Text, [&] { return PeerOf(socket); }, "Connect to Server");
  report_.ClientConnected();
}

void ConsoleCore::ClientDisconnected(TCustomWinSocket* socket) {
  recorders_.Disconnected(LinkSide::Client, [&] { return ClientPeer(); });
  links_->Closed(socket);
  report_.ConsoleLine(
      ConsoleReport::Memo::Text, [&] { return ClientPeer(); }, "Disconnect from Server");
  // What was queued for the link will not leave: the link's own failure, if it had one, says
  // why. (A frame part way through a send that failed ends with that send's error.)
  if (client_failure_.empty())
    sender_->Abandon(kNotConnected);
  else
    sender_->Abandon(client_failure_, true);
}

void ConsoleCore::ClientError(TErrorEvent event, int code) {
  client_failure_ = ErrorEventText(event, code);
  recorders_.Error(
      LinkSide::Client, [&] { return ClientPeer(); }, client_failure_, code);
}

void ConsoleCore::ServerClientConnected(TCustomWinSocket* socket) {
  recorders_.Connected(LinkSide::Server, [&] { return PeerOf(socket); });
  links_->Opened(socket, LinkSide::Server, EndpointText(PeerOf(socket)));
  report_.ConsoleLine(
      ConsoleReport::Memo::Hex, [&] { return PeerOf(socket); },
      ServerConnectionLine("Connect Client from Local Address:", socket->LocalAddress(),
                           socket->LocalPort()));
}

void ConsoleCore::ServerClientDisconnected(TCustomWinSocket* socket) {
  recorders_.Disconnected(LinkSide::Server, [&] { return PeerOf(socket); });
  links_->Closed(socket);
  report_.ConsoleLine(
      ConsoleReport::Memo::Hex, [&] { return PeerOf(socket); },
      ServerConnectionLine("DisConnect Client from Local Address:", socket->LocalAddress(),
                           socket->LocalPort()));
}

void ConsoleCore::ServerClientError(TCustomWinSocket* socket, TErrorEvent event, int code) {
  recorders_.Error(
      LinkSide::Server, [&] { return PeerOf(socket); }, ErrorEventText(event, code), code);
  report_.ConsoleLine(
      ConsoleReport::Memo::Hex, [&] { return PeerOf(socket); },
      ServerConnectionLine("ClientError Client from Local Address:", socket->LocalAddress(),
                           socket->LocalPort()));
}

// ---- Received blocks -----------------------------------------------------------------------

void ConsoleCore::OfferPendingInput() {
  client_->OfferPendingInput();
  server_->OfferPendingInput();
}

void ConsoleCore::Received(TCustomWinSocket* socket, LinkSide path,
                           const ConsoleSettings& settings) {
  // Both numbers convert before any byte is taken: a field that does not convert leaves the
  // bytes waiting on the connection.
  const std::string main_terminal = TerminalNumberOf(settings.main_terminal);
  const std::string sub_terminal = TerminalNumberOf(settings.sub_terminal);

  // Everything the connection hands over for this event, read into the reused area. Only the
  // bytes read are looked at: positions past them count as zero bytes where a frame field is
  // examined, and the text line ends at the block's end when no zero byte comes first.
  const int pending = socket->ReceiveLength();
  const auto wanted = static_cast<std::size_t>(std::max(pending, 0));
  if (wanted > receive_capacity_) {
    receive_area_ = std::make_unique_for_overwrite<char[]>(wanted);
    receive_capacity_ = wanted;
  }
  const int read = pending > 0 ? socket->ReceiveBuf(receive_area_.get(), pending) : 0;
  const std::string_view block(receive_area_.get(), static_cast<std::size_t>(std::max(read, 0)));
  recorders_.Received(
      path, [&] { return PeerOf(socket); }, block);
  links_->Received(socket, block);
  report_.BlockReceived([&] { return PeerOf(socket); }, block);

  const std::vector<ReplyCall> calls =
      PlanReplies(block, main_terminal, sub_terminal, settings.replies, path);
  if (calls.empty()) return;
  // The block's replies are queued as one chain: a reply that fails takes the door commands
  // after it along.
  const LinkPeer terminal = PeerOf(socket);
  const FrameCause cause{FrameOrigin::Automatic, sender_->NewChain(), path,
                         terminal.address,       terminal.port,       AnsweredNumber(block)};
  for (const ReplyCall& call : calls) {
    if (const auto* reply = std::get_if<AckReply>(&call)) {
      SendControlFrame(reply->kind == ReplyKind::Ack ? kCodeAck : kCodeNak, reply->terminal,
                       settings, cause);
    } else {
      const Door door = std::get<DoorCommand>(call).door;
      SendControlFrame(door == Door::Open ? kCodeDoorOpen : kCodeDoorClose, Terminal::Main,
                       settings, cause);
    }
  }
}

// ---- Control frames ------------------------------------------------------------------------

// Replies always leave over the client link, one byte per send call, paced by the delay as it
// reads when the frame is queued. Automatic frames go through the fault rules first.
void ConsoleCore::SendToTerminal(std::string_view frame, const ConsoleSettings& settings,
                                 const FrameCause& cause,
                                 std::function<void(const PacedOutcome&)> done) {
  const Pacing pacing{.per_byte = ClampSendDelay(StrToInt(settings.send_delay))};
  AddThroughFaults(
      {std::string(frame), pacing, cause, std::move(done)}, fault_rules_,
      [this](PacedFrame queued) { return sender_->Add(std::move(queued)); },
      [this](const PacedFrame& dropped, const std::string& rule) {
        recorders_.PacedDropped(
            LinkSide::Client, [&] { return ClientPeer(); }, dropped.bytes, rule);
      });
}

bool ConsoleCore::SendControlFrame(std::string_view code, Terminal whose,
                                   const ConsoleSettings& settings, const FrameCause& cause,
                                   std::function<void(const PacedOutcome&)> done) {
  const std::string& text = whose == Terminal::Sub ? settings.sub_terminal : settings.main_terminal;
  if (text.empty()) return false;
  const ControlFrameBytes frame = ControlFrame(code, TerminalNumberOf(text));
  SendToTerminal(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()),
                 settings, cause, std::move(done));
  return true;
}

FrameCause ConsoleCore::HandSent() {
  return {FrameOrigin::ByHand, sender_->NewChain(), LinkSide::Client, {}, -1, {}};
}

void ConsoleCore::PacedFrameFinished(const PacedFrame& frame, const PacedOutcome& outcome) {
  recorders_.PacedSent(
      LinkSide::Client, [&] { return ClientPeer(); }, frame.bytes, outcome.times,
      [&] { return WhyNotSent(outcome); }, frame.fault);
  // Shown as an error raised by a handler would be, once the sender has gone on.
  if (outcome.failure) report_.Failure(outcome.failure);
  if (outcome.result == PacedResult::QueueFull && !refusals_shown_) {
    refusals_shown_ = true;
    // The operator's own rule (a long delay) may be what holds the queue, not the terminals.
    const std::string rule = sender_->Queue().RuleHoldingTheQueue();
    const std::string why =
        rule.empty() ? "Frames come faster than the client link can pace them"
                     : "The fault rule " + Quoted(rule) + " holds the client link's queue";
    report_.Alert(why + ": frames that would wait more than " +
                  std::to_string(PacedQueue::kMaxWait.count()) +
                  " s are not sent (the traffic log lists each).");
  } else if (sender_->Queue().Idle()) {
    refusals_shown_ = false;
  }
}

// ---- Data frames ---------------------------------------------------------------------------

void ConsoleCore::SendData(std::string_view text) {
  std::vector<TCustomWinSocket*> terminals;
  LinkSide link = LinkSide::Server;
  if (server_->Active()) {
    for (int i = 0; i < server_->ActiveConnections(); ++i)
      terminals.push_back(server_->Connections(i));
  } else if (client_->Active()) {
    terminals.push_back(client_->Socket());
    link = LinkSide::Client;
  }
  SendDataFrame(terminals, link, text);
}

void ConsoleCore::SendDataTo(const std::vector<std::uint64_t>& ids, std::string_view text) {
  std::vector<TCustomWinSocket*> terminals;
  for (const std::uint64_t id : ids) {
    const TerminalRow* row = links_->Find(id);
    TCustomWinSocket* socket = links_->SocketOf(id);
    if (row != nullptr && socket != nullptr && row->side == LinkSide::Server)
      terminals.push_back(socket);
  }
  SendDataFrame(terminals, LinkSide::Server, text);
}

// With a traffic log, each terminal's line follows its send.
void ConsoleCore::SendDataFrame(const std::vector<TCustomWinSocket*>& terminals, LinkSide link,
                                std::string_view text) {
  const std::string frame = DataFrame(text);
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
