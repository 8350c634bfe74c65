#pragma once
// The console's one window: its fields and every handler, over the console core
// (console/console_core.h), which owns both socket components and does the work. The handlers
// stay thin: they read the fields into ConsoleSettings, call the core, and show what it reports.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connections/socket_components.h"
#include "console/console_core.h"
#include "console/console_report.h"
#include "console/console_settings.h"
#include "conversation/fault_rules.h"
#include "conversation/inbound.h"
#include "conversation/paced_queue.h"
#include "platform/controls.h"

class FaultsWindow;
class TerminalLinks;
class TerminalsWindow;
class TrafficLog;
class TrafficCapture;

class TForm1 : public TForm, private ConsoleReport {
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
  // The core's links (it owns them).
  TClientSocket* ClientSocket1;
  TServerSocket* ServerSock;

  // The operator's settings as the fields and boxes read now.
  ConsoleSettings Settings() const;
  // Shows settings in the fields and boxes (the command line's, before the window shows).
  void ShowSettings(const ConsoleSettings& settings);
  ConsoleCore& Core() { return *core_; }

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
  TerminalLinks& Links() { return core_->Links(); }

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
  FaultRules& Faults() { return core_->Faults(); }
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
  // The frame of `code` for the main or sub terminal field; false, without sending, when the
  // field is empty.
  bool SendControlFrame(std::string_view code, Terminal whose, const FrameCause& cause,
                        std::function<void(const PacedOutcome&)> done = {});
  void SendDoorButtonFrame(std::string_view code);
  // The Terminals window's actions on the links of the selected rows.
  void SendDataToLinks(const std::vector<std::uint64_t>& ids);
  void DisconnectLinks(const std::vector<std::uint64_t>& ids);

  // What the core reports, shown: memo lines, the client link's caption, and boxes (posted,
  // so the handler that was running goes on undisturbed first).
  void BlockReceived(const Peer& peer, std::string_view block) override;
  void ConsoleLine(Memo memo, const Peer& peer, std::string_view line) override;
  void ClientConnected() override;
  void Failure(std::exception_ptr failure) override;
  void Alert(const std::string& text) override;

  // Made before the controls (BuildControls reads its links); gone after the windows that read
  // them.
  std::unique_ptr<ConsoleCore> core_;
  TerminalsWindow* terminals_window_ = nullptr;  // a window of its own, owned by this one
  FaultsWindow* faults_window_ = nullptr;        // a child of the window: closed and freed with it
};

extern TForm1* Form1;
