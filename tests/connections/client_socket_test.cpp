// The client component against terminals played by the test over loopback: what only the client
// does (connect, refuse, reconnect, deactivate). The rules every connection follows are in
// connection_rules_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connections/socket_components.h"
#include "support/dialog_recorder.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"
#include "support/socket_helpers.h"

namespace {

// A client whose events are written to a log.
struct LoggedClient {
  // Declared before log, so log is destroyed first: the client's destructor must fire no events,
  // or a handler would write to a dead vector.
  TClientSocket client;
  std::vector<std::string> log;

  // The handlers capture this, so a LoggedClient has to stay where it was made. Each entry for a
  // connect or disconnect records what Active() says inside the event, so one comparison of the
  // log checks both the order of events and the state the handlers see.
  LoggedClient() {
    client.OnConnect = [this](TObject* sender, TCustomWinSocket* socket) {
      EXPECT_EQ(sender, &client);
      EXPECT_EQ(socket, client.Socket());
      log.push_back(client.Active() ? "connect(active)" : "connect(inactive)");
    };
    client.OnDisconnect = [this](TObject*, TCustomWinSocket*) {
      log.push_back(client.Active() ? "disconnect(active)" : "disconnect(inactive)");
    };
    client.OnRead = [this](TObject*, TCustomWinSocket*) { log.push_back("read"); };
  }

  // SetActive comes last because it starts the connect with the address and port set by then.
  void ConnectTo(int port) {
    client.SetAddress("127.0.0.1");
    client.SetPort(port);
    client.SetActive(true);
  }

  // Connects to the test's listener and returns the peer's end once the client is active.
  PeerConnection ConnectAndAccept(PeerListener& listener) {
    ConnectTo(listener.Port());
    PeerConnection peer = listener.Accept();
    // EXPECT, since ASSERT cannot be used in a function that returns a value; callers therefore
    // assert Active() themselves before they go on.
    EXPECT_TRUE(WaitUntil([&] { return client.Active(); }));
    return peer;
  }
};

// Every test records the exception display: nothing may open a real box.
class ClientSocket : public ::testing::Test {
 protected:
  DialogRecorder recorder;
};

TEST_F(ClientSocket, ConnectsAndIsActiveInsideOnConnect) {
  PeerListener peer_listener;
  LoggedClient c;
  std::string local_address;
  // Replaces the logging handler to read the local address as well, which must already be known
  // inside the event.
  c.client.OnConnect = [&](TObject*, TCustomWinSocket* socket) {
    c.log.push_back(c.client.Active() ? "connect(active)" : "connect(inactive)");
    local_address = socket->LocalAddress();
  };
  c.ConnectTo(peer_listener.Port());
  EXPECT_FALSE(c.client.Active());  // the connect completes on the event loop
  PeerConnection peer = peer_listener.Accept();
  ASSERT_TRUE(WaitUntil([&] { return c.client.Active(); }));
  EXPECT_EQ(c.log, std::vector<std::string>{"connect(active)"});
  EXPECT_EQ(local_address, "127.0.0.1");
  EXPECT_GT(c.client.Socket()->LocalPort(), 0);
  EXPECT_TRUE(NoDelay(c.client.Socket()->SocketHandle()));  // every byte leaves at once
}

TEST_F(ClientSocket, RefusedConnectShowsAsynchronousErrorAndStaysInactive) {
  LoggedClient c;
  std::vector<std::pair<TErrorEvent, int>> errors;
  // Leaves code as it is, so the error goes on to the display.
  c.client.OnError = [&](TObject*, TCustomWinSocket*, TErrorEvent event, int& code) {
    errors.emplace_back(event, code);
    c.log.push_back(c.client.Active() ? "error(active)" : "error(inactive)");
  };
  c.ConnectTo(UnusedPort());
  // The display comes after OnError, which may still silence it, so once a record is there the
  // handler has run too.
  ASSERT_TRUE(WaitUntil([&] { return !recorder.records().empty(); }));
  EXPECT_EQ(ExceptionTexts(recorder),
            std::vector<std::string>{"Asynchronous socket error " + std::to_string(kRefusedCode)});
  EXPECT_EQ(errors, (std::vector<std::pair<TErrorEvent, int>>{{eeConnect, kRefusedCode}}));
  EXPECT_EQ(c.log, std::vector<std::string>{"error(inactive)"});  // no disconnect event
  EXPECT_FALSE(c.client.Active());
  EXPECT_EQ(c.client.Socket()->SocketHandle(), kInvalidSocket);
}

TEST_F(ClientSocket, ErrorHandlerThatClearsTheCodeSilencesTheDisplay) {
  LoggedClient c;
  c.client.OnError = [&](TObject*, TCustomWinSocket*, TErrorEvent, int& code) {
    c.log.push_back("error");
    // code is a reference: zero tells the component that the error has been dealt with.
    code = 0;
  };
  c.ConnectTo(UnusedPort());
  ASSERT_TRUE(WaitUntil([&] { return !c.log.empty(); }));
  // Gives a late display the time to show up; checked straight after the handler, the empty record
  // would prove nothing.
  SpinFor(20);
  EXPECT_TRUE(recorder.records().empty());
  EXPECT_EQ(c.log, std::vector<std::string>{"error"});
}

// The address is never set. The failure comes out of SetActive itself as an exception, after a
// disconnect event that had no connect before it.
TEST_F(ClientSocket, EmptyAddressReportsADisconnectionThenThrows) {
  LoggedClient c;
  c.client.SetPort(UnusedPort());
  EXPECT_EQ(ThrownMessage([&] { c.client.SetActive(true); }), "No address specified");
  EXPECT_EQ(c.log, std::vector<std::string>{"disconnect(inactive)"});
  EXPECT_FALSE(c.client.Active());
}

// Unlike an empty address, a malformed one throws without any event, so the log is still empty at
// the end. No name is looked up: "localhost" is refused like any other text.
TEST_F(ClientSocket, AddressMustBeDottedIPv4AndPortInRange) {
  LoggedClient c;
  c.client.SetPort(UnusedPort());
  c.client.SetAddress("localhost");
  EXPECT_EQ(ThrownMessage([&] { c.client.SetActive(true); }),
            "Invalid address 'localhost': a dotted IPv4 address is required");
  c.client.SetAddress("%s%n%d");  // text, never a format
  EXPECT_EQ(ThrownMessage([&] { c.client.SetActive(true); }),
            "Invalid address '%s%n%d': a dotted IPv4 address is required");
  EXPECT_EQ(c.client.Socket()->SocketHandle(), kInvalidSocket);

  // Kept to show that a refused SetPort leaves the old value. 65536 and -1 lie just outside the
  // two ends of the range.
  const int port = c.client.Port();
  EXPECT_EQ(ThrownMessage([&] { c.client.SetPort(65536); }),
            "Invalid port 65536: a port is 0 to 65535");
  EXPECT_EQ(ThrownMessage([&] { c.client.SetPort(-1); }), "Invalid port -1: a port is 0 to 65535");
  EXPECT_EQ(c.client.Port(), port);
  SpinFor(10);
  EXPECT_TRUE(c.log.empty());
}

// Here the connect call itself fails, so the error is thrown to the caller of SetActive instead of
// arriving later through OnError and the display, as a refusal by the peer does.
TEST_F(ClientSocket, ConnectRefusedAtOnceClosesWithDisconnectThenThrows) {
  LoggedClient c;
  c.client.SetAddress("255.255.255.255");  // TCP to the broadcast address fails at once
  c.client.SetPort(9);
  const std::string message = ThrownMessage([&] { c.client.SetActive(true); });
  // The system's own text and code are put into the expected message, so the test does not depend
  // on the wording or language of the system.
  EXPECT_EQ(message, "Windows socket error: " + OsErrorText(kNetUnreachableCode) + " (" +
                         std::to_string(kNetUnreachableCode) + "), on API 'connect'");
  EXPECT_EQ(c.log, std::vector<std::string>{"disconnect(inactive)"});
  EXPECT_EQ(c.client.Socket()->SocketHandle(), kInvalidSocket);
}

TEST_F(ClientSocket, SettingsCannotChangeWhileActive) {
  PeerListener peer_listener;
  LoggedClient c;
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());
  EXPECT_EQ(ThrownMessage([&] { c.client.SetAddress("127.0.0.2"); }),
            "Can't change value while socket is active");
  EXPECT_EQ(ThrownMessage([&] { c.client.SetPort(1); }),
            "Can't change value while socket is active");
  // The refused setters must have left both values as they were when the connection was made.
  EXPECT_EQ(c.client.Address(), "127.0.0.1");
  EXPECT_EQ(c.client.Port(), peer_listener.Port());
}

// The handler closes the connection from inside its own read event while the end of the stream is
// on its way too. Both could report the disconnection; the log must show it once.
TEST_F(ClientSocket, ReadHandlerThatDeactivatesEndsTheConnectionOnce) {
  PeerListener peer_listener;
  LoggedClient c;
  c.client.OnRead = [&](TObject*, TCustomWinSocket* socket) {
    c.log.push_back("read " + TakeAll(socket));
    c.client.SetActive(false);
  };
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());

  peer.Send("x");
  peer.Close();  // the end of the stream comes with the byte
  ASSERT_TRUE(WaitUntil([&] { return !c.client.Active(); }));
  // Lets the event loop run on, so that a second disconnect or a late error would still get into
  // the log.
  SpinFor(20);
  EXPECT_EQ(c.log, (std::vector<std::string>{"connect(active)", "read x", "disconnect(inactive)"}));
  EXPECT_TRUE(recorder.records().empty());
}

TEST_F(ClientSocket, DeactivatingGivesTheDisconnectionWithTheSocketStillOpen) {
  PeerListener peer_listener;
  LoggedClient c;
  int port_inside = 0;
  // LocalPort is asked inside the event: the real port there shows that the socket is still open,
  // although Active() already says false.
  c.client.OnDisconnect = [&](TObject*, TCustomWinSocket* socket) {
    c.log.push_back(c.client.Active() ? "disconnect(active)" : "disconnect(inactive)");
    port_inside = socket->LocalPort();
  };
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());
  const int port = c.client.Socket()->LocalPort();

  c.client.SetActive(false);
  // Checked with no turn of the event loop in between, so the disconnect event must come from
  // within SetActive(false).
  EXPECT_EQ(c.log, (std::vector<std::string>{"connect(active)", "disconnect(inactive)"}));
  EXPECT_EQ(port_inside, port);
  EXPECT_TRUE(peer.WaitForClose());
  c.client.SetActive(false);  // not active: nothing
  EXPECT_EQ(c.log.size(), 2u);
}

// Destruction differs from SetActive(false): the peer sees the link close, but OnDisconnect stays
// silent, so handlers are not called on behalf of a component that is going away.
TEST_F(ClientSocket, DestroyingTheComponentClosesWithoutEvents) {
  PeerListener peer_listener;
  std::vector<std::string> log;
  // Outside the block, like log, so that both outlive the client and can be examined after its
  // destruction.
  PeerConnection peer;
  {
    TClientSocket client;
    client.OnDisconnect = [&](TObject*, TCustomWinSocket*) { log.push_back("disconnect"); };
    client.OnConnect = [&](TObject*, TCustomWinSocket*) { log.push_back("connect"); };
    client.SetAddress("127.0.0.1");
    client.SetPort(peer_listener.Port());
    client.SetActive(true);
    peer = peer_listener.Accept();
    ASSERT_TRUE(WaitUntil([&] { return client.Active(); }));
  }
  EXPECT_TRUE(peer.WaitForClose());
  SpinFor(10);
  EXPECT_EQ(log, std::vector<std::string>{"connect"});
}

// A client that is still connecting is not active, so its port may change, and a second
// SetActive(true) starts over instead of being ignored.
TEST_F(ClientSocket, ReconnectingAbandonsTheAttemptUnderWay) {
  PeerListener peer_listener;
  LoggedClient c;
  c.client.SetAddress("127.0.0.1");
  c.client.SetPort(UnusedPort());
  c.client.SetActive(true);  // abandoned before it is refused
  c.client.SetPort(peer_listener.Port());
  c.client.SetActive(true);
  PeerConnection peer = peer_listener.Accept();
  ASSERT_TRUE(WaitUntil([&] { return c.client.Active(); }));
  // Time for the refusal of the first attempt to turn up; if the abandoned socket were still
  // watched, it would leave a record or an extra entry.
  SpinFor(20);
  EXPECT_EQ(c.log, std::vector<std::string>{"connect(active)"});
  EXPECT_TRUE(recorder.records().empty());
}

TEST_F(ClientSocket, AfterTheTerminalResetTheLinkTheClientConnectsAgain) {
  if (!SystemTellsPeerReset()) GTEST_SKIP() << kPeerResetUntold;
  PeerListener peer_listener;
  LoggedClient c;
  PeerConnection peer = c.ConnectAndAccept(peer_listener);
  ASSERT_TRUE(c.client.Active());
  // Drops the connect entry, so the log from here on holds just what the reset and the reconnect
  // bring.
  c.log.clear();
  peer.Reset();
  // Waits for both signs of the reset, the inactive state and the display, so the checks below
  // don't depend on which comes first.
  ASSERT_TRUE(WaitUntil([&] { return !c.client.Active() && !recorder.records().empty(); }));
  EXPECT_EQ(c.log, std::vector<std::string>{"disconnect(inactive)"});
  EXPECT_EQ(ExceptionTexts(recorder),
            std::vector<std::string>{"Asynchronous socket error " + std::to_string(kResetCode)});

  // Address and port survive the loss of the link, so activating again is enough.
  c.client.SetActive(true);
  peer = peer_listener.Accept();
  ASSERT_TRUE(WaitUntil([&] { return c.client.Active(); }));
  EXPECT_EQ(c.log, (std::vector<std::string>{"disconnect(inactive)", "connect(active)"}));
}

// Both listeners are open at once and so have different ports, which lets RemotePort tell the old
// connection from the new one.
TEST_F(ClientSocket, TheTerminalsEndIsTheNewOneAfterAReconnect) {
  PeerListener first;
  PeerListener second;
  LoggedClient c;
  PeerConnection peer = c.ConnectAndAccept(first);
  EXPECT_EQ(c.client.Socket()->RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(c.client.Socket()->RemotePort(), first.Port());
  c.client.SetActive(false);
  EXPECT_EQ(c.client.Socket()->RemotePort(), -1);
  // Not yet connected: no other end to tell.
  c.client.SetPort(second.Port());
  c.client.SetActive(true);
  // The event loop has not run since SetActive(true), so the connect is still pending; an answer
  // from the first connection here would be a stale one.
  EXPECT_EQ(c.client.Socket()->RemoteAddress(), "");
  EXPECT_EQ(c.client.Socket()->RemotePort(), -1);
  peer = second.Accept();
  ASSERT_TRUE(WaitUntil([&] { return c.client.Active(); }));
  EXPECT_EQ(c.client.Socket()->RemotePort(), second.Port());
}

}  // namespace
