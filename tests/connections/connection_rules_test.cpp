// The rules every connection follows, whichever component made it: each test runs for the
// client's connection and for a connection the server accepted, against a terminal played by
// the test over loopback.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "connections/socket_components.h"
#include "platform/exception.h"
#include "support/dialog_recorder.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"
#include "support/socket_helpers.h"

namespace {

enum class Role { Client, Server };

// One established connection of the role under test, the terminal's end of it (`peer`), and
// a log of the connection's events. By default a read takes what the event offers.
class Connection : public ::testing::TestWithParam<Role> {
 protected:
  void SetUp() override {
    if (GetParam() == Role::Client) {
      client.OnDisconnect = [this](TObject*, TCustomWinSocket* s) { Disconnected(s); };
      client.OnRead = [this](TObject*, TCustomWinSocket* s) { Read(s); };
      client.OnError = [this](TObject*, TCustomWinSocket* s, TErrorEvent e, int& code) {
        Failed(s, e, code);
      };
      client.SetAddress("127.0.0.1");
      client.SetPort(terminals.Port());
      client.SetActive(true);
      peer = terminals.Accept();
      ASSERT_TRUE(WaitUntil([&] { return client.Active(); }));
      socket = client.Socket();
    } else {
      server.OnClientDisconnect = [this](TObject*, TCustomWinSocket* s) { Disconnected(s); };
      server.OnClientRead = [this](TObject*, TCustomWinSocket* s) { Read(s); };
      server.OnClientError = [this](TObject*, TCustomWinSocket* s, TErrorEvent e, int& code) {
        Failed(s, e, code);
      };
      server.SetPort(0);
      server.SetActive(true);
      peer = PeerConnection::ConnectTo(server.Socket()->LocalPort());
      ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 1; }));
      socket = server.Connections(0);
    }
    ASSERT_TRUE(peer.IsOpen());
    port = socket->LocalPort();
  }

  void Disconnected(TCustomWinSocket* s) {
    log.push_back(s->Connected() ? "disconnect(connected)" : "disconnect");
    port_in_last_event = s->LocalPort();
    remote_in_events.push_back(RemoteEndOf(s));
  }
  void Read(TCustomWinSocket* s) {
    log.push_back("read");
    if (on_read) {
      on_read(s);
    } else {
      received += TakeAll(s);
    }
  }
  void Failed(TCustomWinSocket* s, TErrorEvent e, int& code) {
    log.push_back("error");
    errors.emplace_back(e, code);
    port_in_last_event = s->LocalPort();
    remote_in_events.push_back(RemoteEndOf(s));
    if (clear_error_code) code = 0;
  }

  void OfferPendingInput() {
    if (GetParam() == Role::Client)
      client.OfferPendingInput();
    else
      server.OfferPendingInput();
  }

  // The connection is gone: the client's closed, a server's out of its list (and deleted
  // once the event loop has run: then `socket` must not be touched any more).
  bool Gone() const {
    return GetParam() == Role::Client ? socket->SocketHandle() == kInvalidSocket
                                      : server.ActiveConnections() == 0;
  }
  bool ClientRole() const { return GetParam() == Role::Client; }

  // Fills the console's send path until bytes wait in the connection's own queue (the peer
  // does not read), more of them than the system still takes in once the first send would
  // block (a window update, the terminal's half-close: tens of KiB); returns what was handed
  // over.
  std::string QueueOutput() {
    constexpr std::size_t kQueued = 1u << 20;
    std::string handed;
    while (socket->QueuedOutput() < kQueued) {
      const std::string block = Pattern(64u << 10, static_cast<unsigned>(handed.size()));
      EXPECT_EQ(socket->SendBuf(block.data(), static_cast<int>(block.size())),
                static_cast<int>(block.size()));
      handed += block;
    }
    return handed;
  }

  DialogRecorder recorder;
  PeerListener terminals;
  TClientSocket client;
  TServerSocket server;
  PeerConnection peer;
  TCustomWinSocket* socket = nullptr;
  int port = 0;

  std::vector<std::string> log;
  std::vector<std::pair<TErrorEvent, int>> errors;
  std::string received;
  std::function<void(TCustomWinSocket*)> on_read;
  bool clear_error_code = false;
  int port_in_last_event = 0;
  // RemoteAddress:RemotePort in each disconnect and error event.
  std::vector<std::string> remote_in_events;

  static std::string RemoteEndOf(const TCustomWinSocket* s) {
    return s->RemoteAddress() + ":" + std::to_string(s->RemotePort());
  }
};

INSTANTIATE_TEST_SUITE_P(Roles, Connection, ::testing::Values(Role::Client, Role::Server),
                         [](const auto& info) {
                           return std::string(info.param == Role::Client ? "Client" : "Server");
                         });

TEST_P(Connection, SendsAtOnceAndProbesWhenIdle) {
  const NativeSocket h = socket->SocketHandle();
  EXPECT_TRUE(NoDelay(h));  // every byte leaves at once
  // Keepalive, as the system will run it: 60 s of silence, then a probe every 10 s, 3 probes.
  EXPECT_TRUE(KeepAliveOn(h));
  if (!KeepAliveTimesReadable(h))
    GTEST_SKIP() << "the keepalive times cannot be read back here (Wine 8 has no TCP_KEEPALIVE, "
                    "TCP_KEEPINTVL, TCP_KEEPCNT or TCP_MAXRT)";
  const KeepAliveTimes times = KeepAliveOf(h);
  EXPECT_EQ(times.idle_s, 60);
  EXPECT_EQ(times.interval_s, 10);
  EXPECT_EQ(times.probes, 3);
  // Unacknowledged data is given up on the same 90 s.
  EXPECT_EQ(times.give_up_s, 90);
}

TEST_P(Connection, SendsAndReceivesBothWays) {
  EXPECT_EQ(socket->SendBuf("hello", 5), 5);
  EXPECT_EQ(peer.ReadExactly(5), "hello");
  peer.Send(std::string("wor\0ld", 6));
  ASSERT_TRUE(WaitUntil([&] { return received.size() == 6; }));
  EXPECT_EQ(received, std::string("wor\0ld", 6));
  EXPECT_TRUE(recorder.records().empty());
}

TEST_P(Connection, PeerCloseDeliversTheLastBytesThenTheDisconnection) {
  peer.Send("last words");
  peer.Close();
  ASSERT_TRUE(WaitUntil([&] { return !log.empty() && log.back() != "read"; }));
  EXPECT_EQ(received, "last words");
  EXPECT_EQ(log.back(), "disconnect");  // not connected any more, the socket still open
  for (std::size_t i = 0; i + 1 < log.size(); ++i) EXPECT_EQ(log[i], "read");
  EXPECT_EQ(port_in_last_event, port);
  EXPECT_TRUE(Gone());
  if (ClientRole()) {
    EXPECT_EQ(socket->LocalPort(), -1);
    EXPECT_EQ(socket->LocalAddress(), "");
  }
  EXPECT_TRUE(recorder.records().empty());
}

TEST_P(Connection, PeerResetIsReportedThenTheConnectionCloses) {
  if (!SystemTellsPeerReset()) GTEST_SKIP() << kPeerResetUntold;
  const long descriptors = OpenDescriptors();
  const std::size_t objects = LiveSocketObjects();
  const NativeSocket handle = socket->SocketHandle();
  peer.Reset();
  ASSERT_TRUE(WaitUntil([&] { return Gone() && !recorder.records().empty(); }));
  ReadinessCounter readiness(handle);
  SpinFor(50);
  EXPECT_EQ(readiness.count(), 0);  // nothing left to wake the loop
  // The error event while the connection still stands, then the disconnection, then the box.
  EXPECT_EQ(errors, (std::vector<std::pair<TErrorEvent, int>>{{eeDisconnect, kResetCode}}));
  EXPECT_EQ(log, (std::vector<std::string>{"error", "disconnect"}));
  EXPECT_EQ(port_in_last_event, port);
  EXPECT_EQ(ExceptionTexts(recorder),
            std::vector<std::string>{"Asynchronous socket error " + std::to_string(kResetCode)});
  EXPECT_EQ(OpenDescriptors(), descriptors - 2);  // the console's end and the peer's
  if (ClientRole()) {
    EXPECT_FALSE(socket->Connected());
    EXPECT_EQ(socket->SendBuf("x", 1), 0);
    EXPECT_EQ(LiveSocketObjects(), objects);  // the client's connection object stays
  } else {
    EXPECT_EQ(LiveSocketObjects(), objects - 1);  // the server's is deleted
  }
}

// The system forgets the other end of a connection once a reset arrives: what was asked
// while connected is kept for the connection's last events.
TEST_P(Connection, TheTerminalsEndIsKnownWhileConnectedAndInTheEventsOfAReset) {
  if (!SystemTellsPeerReset()) GTEST_SKIP() << kPeerResetUntold;
  const std::string terminal_end = peer.LocalEnd();
  ASSERT_EQ(terminal_end.rfind("127.0.0.1:", 0), 0u) << terminal_end;
  EXPECT_EQ(RemoteEndOf(socket), terminal_end);
  EXPECT_EQ(RemoteEndOf(ClientRole() ? client.Socket() : server.Socket()),
            ClientRole() ? terminal_end : ":-1");  // a listener has no other end
  peer.Reset();
  ASSERT_TRUE(WaitUntil([&] { return Gone(); }));
  EXPECT_EQ(remote_in_events, (std::vector<std::string>{terminal_end, terminal_end}));
  if (ClientRole()) {
    EXPECT_EQ(RemoteEndOf(socket), ":-1");  // closed
  }
}

TEST_P(Connection, AnErrorHandlerThatClearsTheCodeSilencesTheReportButNotTheClose) {
  if (!SystemTellsPeerReset()) GTEST_SKIP() << kPeerResetUntold;
  clear_error_code = true;
  peer.Reset();
  ASSERT_TRUE(WaitUntil([&] { return Gone(); }));
  SpinFor(20);
  EXPECT_EQ(log, (std::vector<std::string>{"error", "disconnect"}));
  EXPECT_TRUE(recorder.records().empty());
}

TEST_P(Connection, ResetWhileOutputWaitsIsReportedOnceAndClosesTheConnection) {
  QueueOutput();
  peer.Reset();
  ASSERT_TRUE(WaitUntil([&] { return Gone() && !recorder.records().empty(); }));
  SpinFor(30);
  const std::vector<std::string> shown = ExceptionTexts(recorder);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Asynchronous socket error ", 0), 0u) << shown[0];
  EXPECT_EQ(log, (std::vector<std::string>{"error", "disconnect"}));
  if (ClientRole()) {
    EXPECT_EQ(socket->QueuedOutput(), 0u);
  }
}

TEST_P(Connection, SendToAVanishedPeerClosesTheConnectionAndThrows) {
  peer.Close();  // the next bytes we send get a reset; the ones after it fail (no SIGPIPE)
  std::string message;
  for (int i = 0; i < 100 && message.empty(); ++i) {
    try {
      EXPECT_EQ(socket->SendBuf("x", 1), 1);
    } catch (const ESocketError& e) {
      message = e.Message();
    }
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, eeSend);
  const int code = errors[0].second;
  EXPECT_TRUE(code == kAbortedCode || code == kResetCode) << code;
  EXPECT_EQ(message, "Windows socket error: " + OsErrorText(code) + " (" + std::to_string(code) +
                         "), on API 'send'");
  EXPECT_EQ(log, (std::vector<std::string>{"error", "disconnect"}));
  EXPECT_TRUE(Gone());
  // Not deleted under the caller's feet: closed, and harmless to use.
  EXPECT_EQ(socket->SendBuf("x", 1), 0);
  EXPECT_EQ(socket->LocalPort(), -1);
  SpinFor(10);
  EXPECT_TRUE(recorder.records().empty());  // thrown to the caller, not to the display
}

TEST_P(Connection, AHandlerThatTakesNothingIsCalledAgainOnlyForNewBytes) {
  int calls = 0;
  on_read = [&](TCustomWinSocket*) { ++calls; };
  peer.Send("abc");
  ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
  SpinFor(30);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(socket->ReceiveLength(), 3);

  peer.Send("de");
  ASSERT_TRUE(WaitUntil([&] { return calls == 2; }));
  EXPECT_EQ(TakeAll(socket), "abcde");
  EXPECT_EQ(socket->ReceiveLength(), 0);
}

TEST_P(Connection, OneMebibyteBlockIsReceivedWhole) {
  on_read = [](TCustomWinSocket*) {};
  const std::string block = Pattern(1u << 20, 7);
  peer.Send(block);
  ASSERT_TRUE(WaitUntil([&] { return socket->ReceiveLength() == (1 << 20); }));
  EXPECT_TRUE(TakeAll(socket) == block);
}

TEST_P(Connection, AReadEventOffersAtMostAMebibyteAndNothingIsLost) {
  std::vector<int> offered;
  on_read = [&](TCustomWinSocket* s) {
    offered.push_back(s->ReceiveLength());
    received += TakeAll(s);
  };
  const std::string sent = Pattern(5 * kMaxReadDelivery + 12345, 3);
  peer.Send(sent);
  ASSERT_TRUE(WaitUntil([&] { return received.size() == sent.size(); }, 20000));
  EXPECT_TRUE(received == sent);
  for (const int n : offered) {
    EXPECT_GT(n, 0);
    EXPECT_LE(n, static_cast<int>(kMaxReadDelivery));
  }
  EXPECT_GE(offered.size(), 6u);
}

TEST_P(Connection, BytesLeftByAHandlerThatTookSomeAreOfferedAgainWithoutNewBytes) {
  // The handler takes a little each time; the terminal sends once and then stays silent.
  on_read = [&](TCustomWinSocket* s) {
    char piece[1000];
    received.append(piece, static_cast<std::size_t>(s->ReceiveBuf(piece, sizeof piece)));
  };
  const std::string sent = Pattern(50000, 5);
  peer.Send(sent);
  ASSERT_TRUE(WaitUntil([&] { return received.size() == sent.size(); }));
  EXPECT_TRUE(received == sent);
  EXPECT_GE(log.size(), 50u);  // one event per thousand bytes, none of them for new bytes
  SpinFor(30);
  EXPECT_EQ(log.size(), 50u);  // and none once everything is taken
}

TEST_P(Connection, ReceiveBufTakesMoreThanOneEventOffersWhenAskedInOneCopy) {
  on_read = [](TCustomWinSocket*) {};
  const std::string sent = Pattern(kMaxReadDelivery + 5000, 9);
  peer.Send(sent);
  ASSERT_TRUE(WaitUntil([&] { return socket->BufferedInput() == sent.size(); }));
  EXPECT_EQ(socket->ReceiveLength(), static_cast<int>(kMaxReadDelivery));
  std::string all(sent.size() + 10, '\0');
  EXPECT_EQ(socket->ReceiveBuf(all.data(), static_cast<int>(all.size())),
            static_cast<int>(sent.size()));
  all.resize(sent.size());
  EXPECT_TRUE(all == sent);
}

TEST_P(Connection, StopsReadingWhileTheInputBufferIsFull) {
  on_read = [](TCustomWinSocket*) {};
  const std::string sent = Pattern(kMaxBufferedInput + (1u << 20), 1);
  peer.Send(sent);  // the last MiB waits in the system's buffers
  ASSERT_TRUE(WaitUntil([&] { return socket->BufferedInput() == kMaxBufferedInput; }));
  ReadinessCounter readiness(socket->SocketHandle());
  SpinFor(30);
  EXPECT_EQ(socket->BufferedInput(), kMaxBufferedInput);
  EXPECT_EQ(readiness.count(), 0);  // not woken again and again while full

  std::string got;
  while (got.size() < sent.size()) {
    if (socket->ReceiveLength() == 0) {
      ASSERT_TRUE(WaitUntil([&] { return socket->ReceiveLength() > 0; }));
    }
    got += TakeAll(socket);
  }
  EXPECT_TRUE(got == sent);
}

TEST_P(Connection, AFailingHandlerDoesNotWedgeTheLinkOnceItsCauseIsGone) {
  // The handler fails before reading (a terminal number field that does not convert) while
  // the terminal floods until the console's input buffer is full and TCP holds it back.
  bool field_converts = false;
  on_read = [&](TCustomWinSocket* s) {
    if (!field_converts) throw EConvertError("'' is not a valid integer value");
    received += TakeAll(s);
  };
  const std::string chunk = Pattern(64u << 10, 11);
  std::string sent;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::size_t n = peer.SendSome(chunk);
        sent += chunk.substr(0, n);
        return socket->BufferedInput() == kMaxBufferedInput && n == 0;
      },
      20000));
  SpinFor(50);
  const std::size_t boxes = recorder.records().size();
  EXPECT_GE(boxes, 1u);
  SpinFor(100);
  EXPECT_EQ(recorder.records().size(), boxes);  // nothing retries on its own

  field_converts = true;
  OfferPendingInput();
  EXPECT_TRUE(received.empty());  // offered on a later pass, not inside the call
  ASSERT_TRUE(WaitUntil([&] { return received.size() == sent.size(); }, 20000));
  EXPECT_TRUE(received == sent);
  EXPECT_EQ(recorder.records().size(), boxes);

  // The link carries on as usual.
  peer.Send("after");
  ASSERT_TRUE(WaitUntil([&] { return received.size() == sent.size() + 5; }));
  EXPECT_EQ(received.substr(sent.size()), "after");
}

TEST_P(Connection, QueuesForAPeerThatStopsReadingAndDeliversEverythingInOrder) {
  // Numbered 64 KiB blocks until the system holds no more and at least a MiB waits in the queue.
  std::string expected = QueueOutput();
  ASSERT_GE(socket->QueuedOutput(), 1u << 20);

  // One byte more than the queue still has room for: refused, nothing of it queued.
  const std::size_t queued = socket->QueuedOutput();
  const std::string too_much(kMaxQueuedOutput - queued + 1, 'x');
  EXPECT_EQ(
      ThrownMessage([&] { socket->SendBuf(too_much.data(), static_cast<int>(too_much.size())); }),
      "Windows socket error: " + OsErrorText(kNoBufferSpaceCode) + " (" +
          std::to_string(kNoBufferSpaceCode) + "), on API 'send'");
  EXPECT_EQ(socket->QueuedOutput(), queued);
  EXPECT_TRUE(socket->Connected());

  const std::string got = peer.ReadExactly(expected.size(), 20000);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  EXPECT_TRUE(WaitUntil([&] { return socket->QueuedOutput() == 0; }));
}

TEST_P(Connection, EverythingSentBeforeTheEndIsDeliveredBeforeTheDisconnection) {
  const std::string sent = Pattern(3 * kMaxReadDelivery + 777, 13);
  peer.Send(sent);
  peer.Close();
  ASSERT_TRUE(WaitUntil([&] { return Gone(); }, 20000));
  EXPECT_TRUE(received == sent);
  EXPECT_EQ(log.back(), "disconnect");
  EXPECT_TRUE(recorder.records().empty());
}

TEST_P(Connection, AtTheEndAHandlerThatTakesNothingIsOfferedTheRestOnceThenItIsDropped) {
  on_read = [](TCustomWinSocket*) {};
  peer.Send("unread");
  ASSERT_TRUE(WaitUntil([&] { return !log.empty(); }));
  peer.Close();
  ASSERT_TRUE(WaitUntil([&] { return Gone(); }));
  SpinFor(20);
  EXPECT_EQ(log, (std::vector<std::string>{"read", "read", "disconnect"}));
}

TEST_P(Connection, AHalfClosedTerminalGetsWhatWasQueuedForItBeforeTheClose) {
  const std::string handed = QueueOutput();
  peer.Send("bye");
  peer.ShutdownSending();  // the terminal is done sending, and still reads
  ASSERT_TRUE(WaitUntil([&] { return received == "bye"; }));
  SpinFor(50);
  // Its output still waits to leave.
  EXPECT_TRUE(socket->Connected())
      << ::testing::PrintToString(log) << " " << ::testing::PrintToString(errors);

  const std::string got = peer.ReadUntilClosed(20000);
  EXPECT_EQ(got.size(), handed.size());
  EXPECT_TRUE(got == handed);
  ASSERT_TRUE(WaitUntil([&] { return Gone(); }));
  EXPECT_EQ(log, (std::vector<std::string>{"read", "disconnect"}));
  EXPECT_TRUE(recorder.records().empty());
}

TEST_P(Connection, AHalfClosedTerminalThatNeverReadsIsGivenUpAfterAFewSeconds) {
  QueueOutput();
  peer.ShutdownSending();
  SpinFor(static_cast<int>(kHalfCloseFlushTimeout.count()) / 2);
  EXPECT_TRUE(socket->Connected());
  ASSERT_TRUE(WaitUntil([&] { return Gone(); }, static_cast<int>(kHalfCloseFlushTimeout.count())));
  // The bytes that never left are reported as a failed send.
  EXPECT_EQ(errors, (std::vector<std::pair<TErrorEvent, int>>{{eeSend, kTimedOutCode}}));
  EXPECT_EQ(log, (std::vector<std::string>{"error", "disconnect"}));
  EXPECT_EQ(ExceptionTexts(recorder),
            std::vector<std::string>{"Asynchronous socket error " + std::to_string(kTimedOutCode)});
}

}  // namespace
