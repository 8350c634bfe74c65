// Why a connection closed, as its disconnect event sees it, and the bytes it took to send.
#include <gtest/gtest.h>

#include <string>

#include "connections/socket_components.h"
#include "support/dialog_recorder.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"

namespace {

// Checks the reason a connection gives for its own end, and its count of bytes sent. The
// table-driven test accepts one loopback connection on a server, lets the row's function end it
// from either side, and compares the reason read inside the disconnect event with the row's. The
// second test drives one client component through two connections in turn, to show that reason and
// count belong to a connection and not to the component.
struct CloseRow {
  const char* name;
  // Ends the connection: from the terminal's side, or from the console's (its socket).
  void (*end)(PeerConnection& terminal, TCustomWinSocket* console_side);
  CloseReason reason;
};

class ClosedBecause : public ::testing::TestWithParam<CloseRow> {};

TEST_P(ClosedBecause, TheDisconnectEventTellsWhy) {
  // Only the reset row can be skipped here; the other two rows run on every system.
  if (GetParam().reason == CloseReason::Reset && !SystemTellsPeerReset())
    GTEST_SKIP() << kPeerResetUntold;
  DialogRecorder recorder;  // a reset is reported to the operator as ever
  TServerSocket server;
  TCustomWinSocket* accepted = nullptr;
  CloseReason seen = CloseReason::Open;
  int disconnects = 0;
  server.OnClientConnect = [&](TObject*, TCustomWinSocket* s) {
    accepted = s;
    EXPECT_EQ(s->ClosedBecause(), CloseReason::Open);
  };
  server.OnClientDisconnect = [&](TObject*, TCustomWinSocket* s) {
    // The reason is copied out during the event, because an accepted connection's object is
    // deleted once the event loop has run.
    seen = s->ClosedBecause();
    ++disconnects;
  };
  // Port 0 lets the system pick a free port, so LocalPort can be asked for it only after
  // SetActive.
  server.SetPort(0);
  server.SetActive(true);
  PeerConnection terminal = PeerConnection::ConnectTo(server.Socket()->LocalPort());
  ASSERT_TRUE(WaitUntil([&] { return accepted != nullptr; }));

  GetParam().end(terminal, accepted);
  ASSERT_TRUE(WaitUntil([&] { return disconnects > 0; }));
  EXPECT_EQ(seen, GetParam().reason);
  // The wait above ends at the first event, so this catches a second one only if it came by then.
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(server.ActiveConnections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ClosedBecause,
    ::testing::Values(CloseRow{"the_terminal_closes",
                               [](PeerConnection& t, TCustomWinSocket*) { t.Close(); },
                               CloseReason::EndOfStream},
                      CloseRow{"the_terminal_resets",
                               [](PeerConnection& t, TCustomWinSocket*) { t.Reset(); },
                               CloseReason::Reset},
                      CloseRow{"this_side_closes",
                               [](PeerConnection&, TCustomWinSocket* s) {
                                 s->Close();
                                 EXPECT_FALSE(s->Connected());
                               },
                               CloseReason::Local}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloseOfAConnection, TheTerminalSeesItAndTheBytesSentAreCountedPerConnection) {
  PeerListener terminal;
  TClientSocket client;
  CloseReason seen = CloseReason::Open;
  client.OnDisconnect = [&](TObject*, TCustomWinSocket* s) { seen = s->ClosedBecause(); };
  const auto connect = [&] {
    client.SetAddress("127.0.0.1");
    client.SetPort(terminal.Port());
    client.SetActive(true);
    PeerConnection link = terminal.Accept();
    EXPECT_TRUE(WaitUntil([&] { return client.Active(); }));
    return link;
  };
  PeerConnection link = connect();
  EXPECT_EQ(client.Socket()->BytesSent(), 0u);
  EXPECT_EQ(client.Socket()->SendBuf("hello", 5), 5);
  EXPECT_EQ(client.Socket()->BytesSent(), 5u);
  EXPECT_EQ(link.ReadExactly(5), "hello");
  client.SetActive(false);
  // No wait comes before this check: the event has to run inside SetActive(false).
  EXPECT_EQ(seen, CloseReason::Local);
  EXPECT_TRUE(link.WaitForClose());
  // A new connection of the same component starts from nothing.
  PeerConnection again = connect();
  EXPECT_EQ(client.Socket()->ClosedBecause(), CloseReason::Open);
  EXPECT_EQ(client.Socket()->BytesSent(), 0u);
  // Close on a socket not connected does nothing.
  client.SetActive(false);
  // The SetActive(false) above left Local here; without going back to Open, the last check would
  // fail even though Close raised no event.
  seen = CloseReason::Open;
  client.Socket()->Close();
  EXPECT_EQ(seen, CloseReason::Open);
}

}  // namespace
