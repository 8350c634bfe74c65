// The server component and the process's descriptor limit (rlimits: Linux only).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include "connections/socket_components.h"
#include "support/dialog_recorder.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"
#include "support/socket_helpers.h"

namespace {

TEST(ServerSocketDescriptors, OutOfDescriptorsPausesAcceptingAndRecovers) {
  DialogRecorder recorder;
  TServerSocket server;
  server.SetPort(0);
  server.SetActive(true);
  const int port = server.Socket()->LocalPort();
  ASSERT_GT(port, 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  PeerConnection peer = PeerConnection::ConnectTo(port);  // waits in the backlog
  ReadinessCounter activations(server.Socket()->SocketHandle());

  // No descriptor is free below the limit: every accept fails with EMFILE.
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  SpinFor(300);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(server.ActiveConnections(), 0);
  EXPECT_GE(activations.count(), 1);
  EXPECT_LT(activations.count(), 20);  // a retry now and then, not a loop at full speed
  ASSERT_TRUE(WaitUntil([&] { return server.ActiveConnections() == 1; }));
  EXPECT_TRUE(recorder.records().empty());
}

TEST(DescriptorLimit, RaisingLiftsTheSoftLimitToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 2048) GTEST_SKIP() << "hard limit too low to lower and raise";
  rlimit low = saved;
  low.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const long now = RaiseDescriptorLimit();
  rlimit after{};
  getrlimit(RLIMIT_NOFILE, &after);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(after.rlim_cur, saved.rlim_max);
  EXPECT_EQ(now, static_cast<long>(saved.rlim_max));
}

}  // namespace
