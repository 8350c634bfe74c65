#pragma once
// The console's one window: its fields, both socket components, and every handler.
// The handlers stay thin: they read fields, call the codecs and conversation functions, and
// write the memos.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connections/socket_components.h"
#include "conversation/fault_rules.h"
#include "conversation/inbound.h"
#include "conversation/paced_queue.h"
#include "platform/controls.h"
#include "traffic_log/traffic_recorders.h"

class FaultsWindow;
class TerminalLinks;
class TerminalsWindow;
class TrafficLog;
class PacedSender;
class TrafficCapture;
struct PacedSendTimes;

class TForm1 : public TForm {
  Q_OBJECT
 public:
  TForm1();
  ~TForm1() override;

  // Fields, in declaration order.
  TMemo* Memo_ASCII;
  TLabel* Label1;
  TEdit* ServerPort_Edit;
  TButton* btnStartServer;
  TButton* btnSendData;
  TMemo* Memo_HEX;
  TLabel* Label2;
  TEdit* CMD_Edit;
  TEdit* SendData_Edit;
  TLabel* Label3;
  TLabel* Label4;
  TEdit* Client_IP_Edit;
  TEdit* Client_Port_Edit;
  TButton* btnConnectClient;
  TLabel* Label5;
  TEdit* HEX_DateTime_Edit;
  TEdit* DateTime_Edit;
  TButton* btnHexToDateTimeCompute;
  TLabel* Label6;
  TEdit* HEX_DateTime2_Edit;
  TEdit* DateTime2_Edit;
  TButton* btnDateTimeToHexCompute;
  TCheckBox* m_auto_ack_flag;
  TCheckBox* m_auto_do_flag;
  TCheckBox* m_auto_dc_flag;
  TButton* ACKSendBtn;
  TEdit* m_term_id_edit;
  TLabel* Label7;
  TLabel* Label8;
  TLabel* Label9;
  TEdit* m_send_delay_time_edit;
  TEdit* m_sub_term_id_edit;
  TButton* DOSendbtn;
  TButton* DCSendbtn;
  TButton* btnFaults;
  // Opens the Terminals window (Ctrl+T too); placed where no control of the layout moves.
  TButton* btnTerminals;
  std::unique_ptr<TClientSocket> ClientSocket1;
  std::unique_ptr<TServerSocket> ServerSock;

  // Window.
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Server and client control.
  void btnStartServerClick(TObject* Sender);
  void btnConnectClientClick(TObject* Sender);
  void ClientSocket1Connect(TObject* Sender, TCustomWinSocket* Socket);
  void ClientSocket1Disconnect(TObject* Sender, TCustomWinSocket* Socket);
  void ServerSockListen(TObject* Sender, TCustomWinSocket* Socket);
  void ServerSockClientConnect(TObject* Sender, TCustomWinSocket* Socket);
  void ServerSockClientDisconnect(TObject* Sender, TCustomWinSocket* Socket);
  void ServerSockClientError(TObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent,
                             int& ErrorCode);
  // Only logs the error: the code stays as it came, so every client error still reaches the
  // operator.
  void ClientSocket1Error(TObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent,
                          int& ErrorCode);
  // Received blocks.
  void ClientSocket1Read(TObject* Sender, TCustomWinSocket* Socket);
  void ServerSockClientRead(TObject* Sender, TCustomWinSocket* Socket);
  // Editing of m_term_id_edit or m_sub_term_id_edit finished (Return, or focus left after a
  // change).
  void TerminalNumberEdited(TObject* Sender);
  // Control frames. Every one leaves through SendToTerminal: it reads the delay field (a text
  // that does not convert ends the caller before anything is queued) and queues the frame on
  // the client link's paced sender, which writes it while the event loop goes on. The frame is
  // dropped at once while the client link is down; cause says what it answers. done, when
  // given, learns how the frame ended: once its last pause has passed, or at once when it was
  // dropped; it must not open a box itself (post it).
  void SendToTerminal(const unsigned char* Data, int Count, const FrameCause& cause,
                      std::function<void(const PacedOutcome&)> done = {});
  void SendAckReply(ReplyKind Kind, Terminal Choice, const FrameCause& cause);
  void SendDoorCommand(Door Command, const FrameCause& cause);
  void ACKSendBtnClick(TObject* Sender);
  void DOSendbtnClick(TObject* Sender);
  void DCSendbtnClick(TObject* Sender);
  // Data frame.
  void btnSendDataClick(TObject* Sender);
  // Terminal clock converters.
  void btnHexToDateTimeComputeClick(TObject* Sender);
  void btnDateTimeToHexComputeClick(TObject* Sender);
  // The Terminals window: shown, or raised when it shows already.
  void btnTerminalsClick(TObject* Sender);
  // Made on first use; null before.
  TerminalsWindow* Terminals() const { return terminals_window_; }
  // Every link's counters, kept whether the Terminals window shows or not.
  TerminalLinks& Links() { return *terminal_links_; }

  // The traffic log every event on both links goes to from now on; null: none (then an event
  // costs a check, nothing more; a data frame's send still reads its terminals' ends). Not
  // owned: it must outlive the window or be unset first. When a write fails, the window stops
  // logging and shows the log's message once in a box.
  void SetTrafficLog(TrafficLog* log);
  // The same for a capture of the traffic (pcapng); the log and the capture are independent.
  void SetTrafficCapture(TrafficCapture* capture);

  // The fault rules the automatic replies and door commands go through (never the hand-sent
  // frames). While any is enabled the title ends with " [faults on]", so a site test is not
  // left with faults switched on; call FaultRulesChanged after changing them in place.
  void SetFaultRules(FaultRules rules);
  FaultRules& Faults() { return fault_rules_; }
  void FaultRulesChanged();
  // Shows the "Faults" window (not modal), made on first use; null until then.
  void btnFaultsClick(TObject* Sender);
  FaultsWindow* FaultsView() const { return faults_window_; }
  // "Add fault for selected" in the Terminals window: the Faults window shows, with a rule for
  // the selected rows' terminals (ADDRESS:PORT) to finish and add.
  void ProposeFaultFor(const std::vector<std::uint64_t>& ids);

 private:
  void BuildControls();
  void WireEvents();
  void HandleReceivedBlock(TCustomWinSocket* Socket, LinkSide path);
  // The receive area, reused from one read event to the next: never zero-filled, grown to the
  // largest block yet (a read event hands over a bounded amount).
  std::unique_ptr<char[]> receive_area_;
  std::size_t receive_capacity_ = 0;
  // False, without sending, when the field is empty.
  bool SendControlFrame(std::string_view code, const TEdit* field, const FrameCause& cause,
                        std::function<void(const PacedOutcome&)> done = {});
  // A hand-sent frame's cause: a chain of its own.
  FrameCause HandSent();
  void SendDoorButtonFrame(std::string_view code);
  // Every paced frame once it has ended: its log line, the exception display for a link that
  // failed under it, the box when frames start being refused.
  void PacedFrameFinished(const PacedFrame& frame, const PacedOutcome& outcome);
  // Starts a link (SetActive(true)); a socket error it throws goes to the traffic log too.
  void ActivateLink(LinkSide link);
  // The data frame of CMD_Edit and SendData_Edit, whole, to each terminal in one send call;
  // the first failure is thrown once all had their turn.
  void SendDataFrame(const std::vector<TCustomWinSocket*>& terminals, LinkSide link);
  // The Terminals window's actions on the links of the selected rows.
  void SendDataToLinks(const std::vector<std::uint64_t>& ids);
  void DisconnectLinks(const std::vector<std::uint64_t>& ids);

  std::unique_ptr<TerminalLinks> terminal_links_;
  TerminalsWindow* terminals_window_ = nullptr;  // a window of its own, owned by this one

  // A recorder's failed write, shown once in a box (the recorder is unset by then).
  void ShowRecorderFailure(const QString& message);
  // Where every event on the links goes: the log and the capture while set, else nowhere.
  TrafficRecorders recorders_;
  // The last error the client link reported since it connected: why the frames it had queued
  // were not sent when it closed.
  std::string client_failure_;
  // The box about refused frames was shown; again only once the queue has emptied.
  bool refusals_shown_ = false;
  // Destroyed before the client component they write to.
  std::unique_ptr<PacedLink> client_link_;
  std::unique_ptr<PacedSender> sender_;
  FaultRules fault_rules_;
  FaultsWindow* faults_window_ = nullptr;  // a child of the window: closed and freed with it
};

extern TForm1* Form1;
