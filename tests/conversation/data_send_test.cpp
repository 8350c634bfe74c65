// A data frame handed to every terminal on the server, against terminals played by the test
// over loopback: one that cannot take it does not keep it from the others.
#include "conversation/data_send.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connections/socket_components.h"
#include "support/dialog_recorder.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"
#include "support/socket_helpers.h"

namespace {

std::string FailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Exception& e) {
    return e.Message();
  }
}

class SendToEachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetPort(0);
    server.SetActive(true);
    for (int i = 0; i < 4; ++i)
      peers.push_back(PeerConnection::ConnectTo(server.Socket()->LocalPort()));
    ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 4; }));
    for (int i = 0; i < 4; ++i) connections.push_back(server.Connections(i));
  }
  // A connection closed by a failed send is deleted from the event loop.
  void TearDown() override { SpinFor(10); }

  // The connection's output queue is full to the last byte: it takes nothing more for now.
  void Stuck(TCustomWinSocket* c) {
    const std::string block(64u << 10, 's');
    while (c->QueuedOutput() == 0) c->SendBuf(block.data(), static_cast<int>(block.size()));
    const std::string rest(kMaxQueuedOutput - c->QueuedOutput(), 's');
    c->SendBuf(rest.data(), static_cast<int>(rest.size()));
    ASSERT_EQ(c->QueuedOutput(), kMaxQueuedOutput);
  }

  DialogRecorder recorder;
  TServerSocket server;
  std::vector<PeerConnection> peers;
  std::vector<TCustomWinSocket*> connections;
  const std::string frame =
      "\x01"
      "011xFMY45F9\x04";
};

TEST_F(SendToEachTest, EveryConnectionGetsTheFrame) {
  EXPECT_EQ(SendToEach(connections, frame), nullptr);
  for (PeerConnection& p : peers) EXPECT_EQ(p.ReadExactly(frame.size()), frame);
}

TEST_F(SendToEachTest, AStuckAndABrokenTerminalDoNotKeepTheFrameFromTheOthers) {
  Stuck(connections[1]);
  peers[2].Reset();
  // The reset has arrived; the event loop does not run, so the console finds out on its send.
  ASSERT_TRUE(WaitReadable(connections[2]->SocketHandle(), 1000));
  std::vector<std::string> disconnects;
  server.OnClientDisconnect = [&](TObject*, TCustomWinSocket*) { disconnects.push_back("x"); };

  const std::exception_ptr failure = SendToEach(connections, frame);
  ASSERT_NE(failure, nullptr);
  // The first failure is the one reported: the stuck terminal's full queue.
  EXPECT_EQ(FailureText(failure), "Windows socket error: " + OsErrorText(kNoBufferSpaceCode) +
                                      " (" + std::to_string(kNoBufferSpaceCode) +
                                      "), on API 'send'");
  EXPECT_EQ(peers[0].ReadExactly(frame.size()), frame);
  EXPECT_EQ(peers[3].ReadExactly(frame.size()), frame);
  EXPECT_EQ(server.ActiveConnections(), 3);  // the broken one closed, with its event
  EXPECT_EQ(disconnects.size(), 1u);
  EXPECT_TRUE(recorder.records().empty());  // nothing shown here: the caller reports
}

TEST_F(SendToEachTest, EachConnectionsOutcomeIsHeardInOrder) {
  Stuck(connections[1]);
  peers[2].Reset();
  ASSERT_TRUE(WaitReadable(connections[2]->SocketHandle(), 1000));
  struct Heard {
    std::size_t index;
    int taken;
    std::string failure;
  };
  std::vector<Heard> heard;
  const std::exception_ptr first = SendToEach(
      connections, frame, [&](std::size_t index, int taken, const std::exception_ptr& f) {
        heard.push_back({index, taken, f ? FailureText(f) : ""});
      });
  ASSERT_EQ(heard.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(heard[i].index, i);
  const int whole = static_cast<int>(frame.size());
  EXPECT_EQ(heard[0].taken, whole);
  EXPECT_EQ(heard[0].failure, "");
  EXPECT_EQ(heard[1].taken, 0);
  EXPECT_EQ(heard[1].failure, FailureText(first));  // the full queue, reported first
  EXPECT_EQ(heard[2].taken, 0);
  EXPECT_NE(heard[2].failure.find("on API 'send'"), std::string::npos) << heard[2].failure;
  EXPECT_EQ(heard[3].taken, whole);
  EXPECT_EQ(heard[3].failure, "");
}

}  // namespace
