// The event-loop waits every socket test stands on: a condition that takes something (a
// connection off a listen queue) must never be asked again once it has held.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/event_loop.h"
#include "support/loopback_peer.h"

namespace {

// Which call holds first: the one before the events are handled, the one after, or a later pass.
class WaitUntilStops : public ::testing::TestWithParam<int> {};

TEST_P(WaitUntilStops, AtTheFirstCallThatHolds) {
  int calls = 0;
  EXPECT_TRUE(WaitUntil([&] { return ++calls == GetParam(); }, 5000));
  EXPECT_EQ(calls, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, WaitUntilStops, ::testing::Values(1, 2, 3, 7));

TEST(WaitUntil, AsksOnceMoreWhenTheTimeIsUpAndSaysSo) {
  int calls = 0;
  EXPECT_FALSE(WaitUntil([&] { return ++calls < 0; }, 0));
  EXPECT_EQ(calls, 1);
}

// Three connections waiting on the queue at once: each Accept takes exactly one of them.
TEST(PeerListener, EveryQueuedConnectionIsAcceptedOnce) {
  PeerListener listener;
  std::vector<PeerConnection> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(PeerConnection::ConnectTo(listener.Port()));
  std::vector<PeerConnection> accepted;
  for (int i = 0; i < 3; ++i) {
    accepted.push_back(listener.Accept());
    ASSERT_TRUE(accepted.back().IsOpen()) << i;
  }
  for (int i = 0; i < 3; ++i) clients[i].Send(std::string(1, static_cast<char>('a' + i)));
  std::string got;
  for (PeerConnection& link : accepted) got += link.ReadExactly(1);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, "abc");
  EXPECT_FALSE(listener.Accept(50).IsOpen());
}

}  // namespace
