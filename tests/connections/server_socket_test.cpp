// The server component against terminals played by the test over loopback: listening,
// accepting, many connections and their lifetimes. The rules every connection follows are in
// connection_rules_test.cpp.
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "connections/socket_components.h"
#include "platform/exception.h"
#include "support/dialog_recorder.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"
#include "support/socket_helpers.h"

namespace {

// A server on a port the system picked, whose events are written to a log.
class ServerSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    server.OnListen = [this](TObject* sender, TCustomWinSocket* socket) {
      EXPECT_EQ(sender, &server);
      EXPECT_EQ(socket, server.Socket());
      log.push_back(server.Active() ? "listen(active)" : "listen(inactive)");
    };
    server.OnClientConnect = [this](TObject* sender, TCustomWinSocket*) {
      EXPECT_EQ(sender, server.Socket());
      log.push_back("connect");
    };
    server.OnClientRead = [this](TObject* sender, TCustomWinSocket* socket) {
      EXPECT_EQ(sender, server.Socket());
      log.push_back("read " + TakeAll(socket));
    };
    server.OnClientDisconnect = [this](TObject* sender, TCustomWinSocket* socket) {
      EXPECT_EQ(sender, server.Socket());
      log.push_back(socket->Connected() ? "disconnect(connected)" : "disconnect");
    };
    server.SetPort(0);
    server.SetActive(true);
    port = server.Socket()->LocalPort();
    ASSERT_GT(port, 0);
  }

  DialogRecorder recorder;
  TServerSocket server;
  std::vector<std::string> log;
  int port = 0;
};

TEST_F(ServerSocket, AcceptsSeveralConnectionsOnItsPort) {
  EXPECT_EQ(log, std::vector<std::string>{"listen(active)"});
  EXPECT_TRUE(server.Active());
  EXPECT_EQ(server.Socket()->LocalAddress(), "0.0.0.0");

  PeerConnection a = PeerConnection::ConnectTo(port);
  PeerConnection b = PeerConnection::ConnectTo(port);
  PeerConnection c = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 3; }));
  for (int i = 0; i < 3; ++i) {
    TCustomWinSocket* connection = server.Connections(i);
    EXPECT_TRUE(connection->Connected());
    EXPECT_EQ(connection->LocalAddress(), "127.0.0.1");
    EXPECT_EQ(connection->LocalPort(), port);
    EXPECT_TRUE(NoDelay(connection->SocketHandle()));
  }
  EXPECT_EQ(server.Connections(3), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"listen(active)", "connect", "connect", "connect"}));
}

TEST_F(ServerSocket, EventsOfAConnectionComeInOrderAndBytesGoBothWays) {
  TCustomWinSocket* read_socket = nullptr;
  server.OnClientRead = [&](TObject*, TCustomWinSocket* socket) {
    read_socket = socket;
    log.push_back("read " + TakeAll(socket));
  };
  PeerConnection peer = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 1; }));
  TCustomWinSocket* connection = server.Connections(0);

  peer.Send("ping");
  ASSERT_TRUE(WaitUntil([&] { return log.size() == 3; }));
  EXPECT_EQ(read_socket, connection);
  EXPECT_EQ(connection->SendBuf("pong", 4), 4);
  EXPECT_EQ(peer.ReadExactly(4), "pong");

  peer.Close();
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 0; }));
  EXPECT_EQ(log,
            (std::vector<std::string>{"listen(active)", "connect", "read ping", "disconnect"}));
  EXPECT_TRUE(recorder.records().empty());
}

TEST_F(ServerSocket, TheListenerCarriesNoData) {
  EXPECT_EQ(server.Socket()->SendBuf("x", 1), 0);
  EXPECT_EQ(server.Socket()->ReceiveLength(), 0);
  EXPECT_TRUE(server.Active());
  PeerConnection peer = PeerConnection::ConnectTo(port);
  EXPECT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 1; }));
}

TEST_F(ServerSocket, DeactivatingClosesEveryConnectionWithoutEvents) {
  PeerConnection a = PeerConnection::ConnectTo(port);
  PeerConnection b = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 2; }));
  log.clear();

  server.SetActive(false);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.ActiveConnections(), 0);
  EXPECT_EQ(server.Socket()->SocketHandle(), kInvalidSocket);
  EXPECT_TRUE(a.WaitForClose());
  EXPECT_TRUE(b.WaitForClose());
  SpinFor(10);
  EXPECT_TRUE(log.empty());

  // The port is free again for a server that reopens.
  server.SetPort(port);
  server.SetActive(true);
  EXPECT_EQ(server.Socket()->LocalPort(), port);
}

TEST_F(ServerSocket, PortInUseFailsOnBind) {
  TServerSocket second;
  bool listened = false;
  second.OnListen = [&](TObject*, TCustomWinSocket*) { listened = true; };
  second.SetPort(port);
  EXPECT_EQ(ThrownMessage([&] { second.SetActive(true); }),
            "Windows socket error: " + OsErrorText(kAddressInUseCode) + " (" +
                std::to_string(kAddressInUseCode) + "), on API 'bind'");
  EXPECT_FALSE(second.Active());
  EXPECT_FALSE(listened);
  EXPECT_EQ(second.Socket()->SocketHandle(), kInvalidSocket);
  EXPECT_EQ(ThrownMessage([&] { server.SetPort(1); }), "Can't change value while socket is active");
}

TEST_F(ServerSocket, ConnectionClosingInsideItsOwnEventOutlivesThatEvent) {
  // The read handler runs a nested event loop (as a message box would) in which the peer's
  // close arrives and the connection goes; the handler still holds it afterwards.
  PeerConnection peer = PeerConnection::ConnectTo(port);
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 1; }));
  bool checked = false;
  server.OnClientRead = [&](TObject*, TCustomWinSocket* socket) {
    log.push_back("read " + TakeAll(socket));
    peer.Close();
    EXPECT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 0; }));
    SpinFor(10);
    EXPECT_FALSE(socket->Connected());
    EXPECT_EQ(socket->ReceiveLength(), 0);
    EXPECT_EQ(socket->SendBuf("x", 1), 0);
    EXPECT_EQ(socket->LocalAddress(), "");
    checked = true;
  };
  peer.Send("bye");
  ASSERT_TRUE(WaitUntil([&] { return checked; }));
  SpinFor(10);
  EXPECT_EQ(log, (std::vector<std::string>{"listen(active)", "connect", "read bye", "disconnect"}));
}

TEST_F(ServerSocket, DestroyingTheComponentClosesEverythingWithoutEvents) {
  std::vector<std::string> events;
  PeerConnection peer;
  {
    TServerSocket other;
    other.OnClientConnect = [&](TObject*, TCustomWinSocket*) { events.push_back("connect"); };
    other.OnClientDisconnect = [&](TObject*, TCustomWinSocket*) { events.push_back("disconnect"); };
    other.SetPort(0);
    other.SetActive(true);
    peer = PeerConnection::ConnectTo(other.Socket()->LocalPort());
    ASSERT_TRUE(WaitUntil([&] { return other.ActiveConnections() == 1; }));
  }
  EXPECT_TRUE(peer.WaitForClose());
  SpinFor(10);
  EXPECT_EQ(events, std::vector<std::string>{"connect"});
}

TEST_F(ServerSocket, NoDescriptorLeaksOverAThousandConnections) {
  TClientSocket client;
  client.SetAddress("127.0.0.1");
  client.SetPort(port);
  const long before = OpenDescriptors();
  for (int i = 0; i < 1000; ++i) {
    client.SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return client.Active() && server.ActiveConnections() == 1; }));
    client.SetActive(false);
    ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 0; }));
  }
  SpinFor(10);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(recorder.records().empty());
}

TEST_F(ServerSocket, ListensWithTheLargestBacklogTheSystemGrants) {
  // While the console does not get to accept, the system completes the terminals' handshakes
  // only as far as the backlog goes; past it, a terminal's connect waits a second or more.
  constexpr int kTerminals = 300;
  std::vector<PeerConnection> peers;
  for (int i = 0; i < kTerminals; ++i) peers.push_back(PeerConnection::ConnectTo(port));
  int completed = 0;
  for (PeerConnection& p : peers) {
    if (WaitWritable(p.Descriptor(), 300) && PendingError(p.Descriptor()) == 0) ++completed;
  }
  EXPECT_EQ(completed, kTerminals);
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == kTerminals; }));
}

// A site's worth of terminals connected at once, on every platform (Windows has no descriptor
// limit to raise, but its sockets are waited on otherwise): each one's bytes reach the server,
// each one hears back, and all of them stay connected until they go.
TEST_F(ServerSocket, HoldsAThousandTerminalsThatEachSendAndHearBack) {
  constexpr int kTerminals = 1000;
  std::size_t bytes_read = 0;
  server.OnClientRead = [&](TObject*, TCustomWinSocket* socket) {
    const std::string bytes = TakeAll(socket);
    bytes_read += bytes.size();
    socket->SendBuf(bytes.data(), static_cast<int>(bytes.size()));  // an echo, on its own link
  };
  std::vector<PeerConnection> peers;
  for (int i = 0; i < kTerminals; ++i) peers.push_back(PeerConnection::ConnectTo(port));
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == kTerminals; }, 60000))
      << server.ActiveConnections();
  for (int i = 0; i < kTerminals; ++i)
    peers[static_cast<std::size_t>(i)].Send(std::to_string(1000 + i));
  ASSERT_TRUE(WaitUntil([&] { return bytes_read == 4u * kTerminals; }, 60000)) << bytes_read;
  for (int i = 0; i < kTerminals; ++i)
    ASSERT_EQ(peers[static_cast<std::size_t>(i)].ReadExactly(4), std::to_string(1000 + i)) << i;
  EXPECT_EQ(server.ActiveConnections(), kTerminals);
  peers.clear();
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 0; }, 60000));
  EXPECT_TRUE(recorder.records().empty());
}

TEST_F(ServerSocket, TerminalsThatConnectAtOnceAreTakenInRoundsBetweenTurnsOfTheLoop) {
  constexpr int kTerminals = 200;
  std::vector<PeerConnection> peers;
  for (int i = 0; i < kTerminals; ++i) peers.push_back(PeerConnection::ConnectTo(port));
  for (PeerConnection& p : peers) {
    ASSERT_TRUE(WaitWritable(p.Descriptor(), 1000));  // all of them waiting in the backlog
  }
  std::string turns;  // "t" a turn of the loop (a zero timer), "c" an accepted terminal
  QTimer timer;
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] { turns.push_back('t'); });
  server.OnClientConnect = [&](TObject*, TCustomWinSocket*) { turns.push_back('c'); };
  timer.start();
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == kTerminals; }));
  std::size_t longest = 0, run = 0;
  for (const char c : turns) {
    run = c == 'c' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LE(longest, 64u);  // the window paints and takes clicks between rounds
  EXPECT_GE(longest, 1u);
}

TEST_F(ServerSocket, ResetTerminalsGiveBackTheirDescriptorsAndObjects) {
  SpinFor(10);
  const long descriptors = OpenDescriptors();
  const std::size_t objects = LiveSocketObjects();
  constexpr int kRounds = 6, kPerRound = 50;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<PeerConnection> peers;
    for (int i = 0; i < kPerRound; ++i) peers.push_back(PeerConnection::ConnectTo(port));
    ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == kPerRound; }));
    for (PeerConnection& p : peers) p.Reset();
    ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 0; }));
  }
  ASSERT_TRUE(WaitUntil([&] { return LiveSocketObjects() == objects; }));
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // Each reset is shown where the system tells one from a close (see kPeerResetUntold).
  EXPECT_EQ(ExceptionTexts(recorder).size(),
            SystemTellsPeerReset() ? static_cast<std::size_t>(kRounds * kPerRound) : 0u);
}

TEST_F(ServerSocket, OfferingPendingInputAsksOneConnectionFirstAndTheRestOnlyIfItTakes) {
  bool field_converts = false;
  std::vector<TCustomWinSocket*> taken_from;
  server.OnClientRead = [&](TObject*, TCustomWinSocket* socket) {
    if (!field_converts) throw EConvertError("'' is not a valid integer value");
    TakeAll(socket);
    taken_from.push_back(socket);
  };
  std::vector<PeerConnection> peers;
  for (int i = 0; i < 3; ++i) peers.push_back(PeerConnection::ConnectTo(port));
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 3; }));
  for (PeerConnection& p : peers) p.Send("frame");
  ASSERT_TRUE(WaitUntil([&] { return recorder.records().size() == 3; }));

  // Still failing: one box for the edit, not one per terminal.
  server.OfferPendingInput();
  server.OfferPendingInput();  // a second edit while the first offer waits changes nothing
  SpinFor(50);
  EXPECT_EQ(recorder.records().size(), 4u);

  field_converts = true;
  server.OfferPendingInput();
  ASSERT_TRUE(WaitUntil([&] { return taken_from.size() == 3; }));
  EXPECT_EQ(taken_from[0], server.Connections(0));  // the oldest was asked first
  SpinFor(20);
  EXPECT_EQ(taken_from.size(), 3u);
  EXPECT_EQ(recorder.records().size(), 4u);
}

// How the server's connections came to be closed before the server goes. Neither way turns
// the event loop, so the deletion posted to it has not run when the server is destroyed (as
// at the program's end, after the last turn of the loop).
enum class ClosedBy { AFailedSend, Deactivating };
struct ClosedConnectionsCase {
  const char* name;
  ClosedBy how;
};

void PrintTo(const ClosedConnectionsCase& row, std::ostream* os) {
  *os << row.name;
}

class ServerDestroyedAfterItsConnectionsClosed
    : public ::testing::TestWithParam<ClosedConnectionsCase> {};

TEST_P(ServerDestroyedAfterItsConnectionsClosed, DeletesThemWithoutTheEventLoop) {
  DialogRecorder recorder;
  const std::size_t before = LiveSocketObjects();
  auto server = std::make_unique<TServerSocket>();
  server->OnClientError = [](TObject*, TCustomWinSocket*, TErrorEvent, int& code) { code = 0; };
  server->SetPort(0);
  server->SetActive(true);
  std::vector<PeerConnection> peers;
  for (int i = 0; i < 2; ++i)
    peers.push_back(PeerConnection::ConnectTo(server->Socket()->LocalPort()));
  ASSERT_TRUE(WaitUntil([&] { return server->ActiveConnections() == 2; }));

  // From here on the event loop does not turn.
  switch (GetParam().how) {
    case ClosedBy::AFailedSend:
      for (PeerConnection& p : peers) p.Reset();
      for (TCustomWinSocket* c : {server->Connections(1), server->Connections(0)}) {
        // The reset may take a moment to reach the connection; the send that sees it fails.
        for (int tries = 0; c->Connected() && tries < 1000; ++tries) {
          c->SendBuf("x", 1);
          if (c->Connected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(c->Connected());
      }
      break;
    case ClosedBy::Deactivating:
      server->SetActive(false);
      break;
  }
  ASSERT_EQ(server->ActiveConnections(), 0);
  EXPECT_EQ(LiveSocketObjects(), before + 3);  // the listener and the two closed connections
  server.reset();
  EXPECT_EQ(LiveSocketObjects(), before);
  SpinFor(10);  // and the deletion posted meanwhile finds nothing left to delete
  EXPECT_EQ(LiveSocketObjects(), before);
  EXPECT_TRUE(recorder.records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerDestroyedAfterItsConnectionsClosed,
    ::testing::Values(ClosedConnectionsCase{"AFailedSend", ClosedBy::AFailedSend},
                      ClosedConnectionsCase{"Deactivating", ClosedBy::Deactivating}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerSocketLifetime, DestroyedInsideAConnectionsEventTheConnectionOutlivesTheEvent) {
  const std::size_t before = LiveSocketObjects();
  auto server = std::make_unique<TServerSocket>();
  bool checked = false;
  server->OnClientRead = [&](TObject*, TCustomWinSocket* socket) {
    server.reset();  // as a window closing from inside the handler would
    EXPECT_EQ(LiveSocketObjects(), before + 1);  // the connection: its event is on the stack
    EXPECT_FALSE(socket->Connected());
    EXPECT_EQ(socket->ReceiveLength(), 0);
    EXPECT_EQ(socket->SendBuf("x", 1), 0);
    checked = true;
  };
  server->SetPort(0);
  server->SetActive(true);
  PeerConnection peer = PeerConnection::ConnectTo(server->Socket()->LocalPort());
  ASSERT_TRUE(WaitUntil([&] { return server->ActiveConnections() == 1; }));
  peer.Send("bye");
  ASSERT_TRUE(WaitUntil([&] { return checked; }));
  EXPECT_TRUE(peer.WaitForClose());
  EXPECT_TRUE(WaitUntil([&] { return LiveSocketObjects() == before; }));
}

}  // namespace
