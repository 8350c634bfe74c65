// The socket components when the application object goes. These tests make and end the
// application object themselves, so this suite has no shared test main (which keeps one
// application for the whole run).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "connections/socket_components.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"

namespace {

TEST(ApplicationEnd, ClosedConnectionsWaitingForTheEventLoopAreDeletedWhenTheApplicationGoes) {
  const std::size_t before = LiveSocketObjects();
  // A component that outlives the application object, as one the program never destroyed.
  TServerSocket server;
  {
    int argc = 1;
    char name[] = "application_end_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    server.SetPort(0);
    server.SetActive(true);
    PeerConnection peer = PeerConnection::ConnectTo(server.Socket()->LocalPort());
    ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 1; }));
    // Closed; its deletion waits for a turn of the event loop, which does not come again.
    server.SetActive(false);
    EXPECT_EQ(LiveSocketObjects(), before + 2);
  }
  EXPECT_EQ(LiveSocketObjects(), before + 1);  // the listener: the component's own
}

}  // namespace
