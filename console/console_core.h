#pragma once
// The console core: everything the console does with its links, with no widget. It owns the
// client link and the server, the client link's paced sender, the fault rules the automatic
// frames go through, the recorders every event goes to, and the per-terminal counters of the
// Terminals view. The window binds its fields to it: each handler reads the fields into
// ConsoleSettings, calls the core, and shows what the core reports (ConsoleReport).
//
// The links' events are not wired here: whoever shows the core (the window's handlers, a
// test) hands each event on with the call of its name.
//
// Called from the event loop's thread only.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connections/socket_components.h"
#include "console/console_report.h"
#include "console/console_settings.h"
#include "conversation/fault_rules.h"
#include "conversation/inbound.h"
#include "conversation/paced_queue.h"
#include "conversation/terminal_links.h"
#include "traffic_log/traffic_recorders.h"

class PacedSender;
class TrafficCapture;
class TrafficLog;

class ConsoleCore {
 public:
  // report must outlive the core. clock: the Terminals view's, tests give a fake one.
  explicit ConsoleCore(ConsoleReport& report,
                       TerminalLinks::Clock clock = TerminalLinks::SystemClock());
  // Frames still queued are recorded as not sent while a recorder is set; the links close
  // without events.
  ~ConsoleCore();
  ConsoleCore(const ConsoleCore&) = delete;
  ConsoleCore& operator=(const ConsoleCore&) = delete;

  TClientSocket& Client() { return *client_; }
  TServerSocket& Server() { return *server_; }
  TerminalLinks& Links() { return *links_; }
  FaultRules& Faults() { return fault_rules_; }
  void SetFaultRules(FaultRules rules) { fault_rules_ = std::move(rules); }

  // The traffic log every event on both links goes to from now on; null: none. Not owned: it
  // must outlive the core or be unset first. After a failed write it is unset and the report
  // hears the log's message once (Alert).
  void SetTrafficLog(TrafficLog* log);
  // The same for a capture of the traffic (pcapng); the log and the capture are independent.
  void SetTrafficCapture(TrafficCapture* capture);

  // ---- The links ----
  // Starts the server on the port (nothing when it listens already); a socket error is
  // recorded, then thrown.
  void StartServer(int port);
  // Connects the client link to the terminal at the address and the port's field text; a
  // port that does not convert throws after the address is taken (the link keeps it, as the
  // terminal its later events name), a socket error is recorded, then thrown.
  void ConnectClient(const std::string& address, std::string_view port);
  // Closes the client link (its disconnect event follows).
  void DisconnectClient();

  // The links' events, each as its socket component reports it.
  void ClientConnected(TCustomWinSocket* socket);
  void ClientDisconnected(TCustomWinSocket* socket);
  void ClientError(TErrorEvent event, int code);
  void ServerClientConnected(TCustomWinSocket* socket);
  void ServerClientDisconnected(TCustomWinSocket* socket);
  void ServerClientError(TCustomWinSocket* socket, TErrorEvent event, int code);
  // A block is waiting on the connection: both terminal numbers convert first (a text that
  // does not throws, leaving the bytes waiting), then the block is taken, recorded, counted,
  // reported, and answered as the settings say (the replies queued as one chain).
  void Received(TCustomWinSocket* socket, LinkSide path, const ConsoleSettings& settings);
  // Bytes a read left waiting (a terminal number that did not convert) are offered again.
  void OfferPendingInput();

  // ---- Control frames ----
  // Every one leaves over the client link, paced by the delay of the settings as it reads
  // when the frame is queued (a text that does not convert throws before anything is queued);
  // automatic frames go through the fault rules first. Dropped at once while the client link
  // is down. done, when given, learns how the frame ended; it must not open a box itself.
  void SendToTerminal(std::string_view frame, const ConsoleSettings& settings,
                      const FrameCause& cause, std::function<void(const PacedOutcome&)> done = {});
  // The control frame of `code` for the main or sub terminal number; false, without sending,
  // when that number's text is empty.
  bool SendControlFrame(std::string_view code, Terminal whose, const ConsoleSettings& settings,
                        const FrameCause& cause,
                        std::function<void(const PacedOutcome&)> done = {});
  // A hand-sent frame's cause: a chain of its own.
  FrameCause HandSent();

  // ---- Data frames ----
  // The data frame of the text, whole, in one send call: to every terminal connected to the
  // server while it listens, else over the client link, else nowhere. A terminal that cannot
  // take it does not keep it from the others; the first failure is thrown once all had their
  // turn.
  void SendData(std::string_view text);
  // As SendData, but to the links of the given rows connected to the server alone.
  void SendDataTo(const std::vector<std::uint64_t>& ids, std::string_view text);

 private:
  class ClientLink;
  void ActivateLink(LinkSide link);
  void SendDataFrame(const std::vector<TCustomWinSocket*>& terminals, LinkSide link,
                     std::string_view text);
  void PacedFrameFinished(const PacedFrame& frame, const PacedOutcome& outcome);
  LinkPeer ClientPeer() const;

  ConsoleReport& report_;
  std::unique_ptr<TClientSocket> client_;
  std::unique_ptr<TServerSocket> server_;
  std::unique_ptr<TerminalLinks> links_;
  // Where every event on the links goes: the log and the capture while set, else nowhere.
  TrafficRecorders recorders_;
  // The receive area, reused from one read event to the next: never zero-filled, grown to the
  // largest block yet (a read event hands over a bounded amount).
  std::unique_ptr<char[]> receive_area_;
  std::size_t receive_capacity_ = 0;
  // The last error the client link reported since it connected: why the frames it had queued
  // were not sent when it closed.
  std::string client_failure_;
  // The alert about refused frames was given; again only once the queue has emptied.
  bool refusals_shown_ = false;
  // Destroyed before the client component they write to.
  std::unique_ptr<ClientLink> client_link_;
  std::unique_ptr<PacedSender> sender_;
  FaultRules fault_rules_;
};
