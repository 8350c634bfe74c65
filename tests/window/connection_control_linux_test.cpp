// The window's server under a low descriptor limit (rlimits: Linux only).
#include <sys/resource.h>

#include <vector>

#include "console_fixture.h"
#include "support/socket_helpers.h"

namespace {

using ConnectionControlTest = ConsoleTest;

// Each round opens 100 links, and both ends live in this process, so a round holds about 200
// descriptors. If just one per link were leaked, the 1024 limit would be hit near round 11 of 20,
// and connecting would fail.
TEST_F(ConnectionControlTest, TwoThousandResetTerminalsUnderASoftLimitOf1024LeaveNothingBehind) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 1024) GTEST_SKIP() << "hard limit under 1024";
  rlimit low = saved;
  low.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // A failed ASSERT returns early, so a destructor puts the old limit back on every way out; later
  // tests in the process would otherwise inherit 1024.
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};

  form->m_auto_ack_flag->SetChecked(false);
  const int port = StartServer();
  SpinFor(10);
  // Both baselines are taken with the server already listening, so its own socket counts before
  // and after and the final comparison can be exact.
  const long descriptors = OpenDescriptors();
  const std::size_t objects = LiveSocketObjects();
  constexpr int kRounds = 20, kPerRound = 100;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<PeerConnection> terminals;
    for (int i = 0; i < kPerRound; ++i) terminals.push_back(PeerConnection::ConnectTo(port));
    ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == kPerRound; }))
        << "round " << round;
    for (PeerConnection& t : terminals) t.Reset();
    ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 0; }))
        << "round " << round;
  }
  EXPECT_EQ(ExceptionCount(), kRounds * kPerRound);

  // The server still accepts, and shows what a new terminal sends.
  PeerConnection terminal = PeerConnection::ConnectTo(port);
  terminal.Send(Hex({0x02, 0x36, 0x30, 0x31, 0x30, 0x30, 0x30, 0x30, 0x37, 0x03}));
  ASSERT_TRUE(WaitUntil([&] { return LastLine(form->Memo_HEX) == "02363031303030303703"; }));
  terminal.Close();
  ASSERT_TRUE(WaitUntil([&] { return form->ServerSock->ActiveConnections() == 0; }));
  // Socket objects may go later than the connection count drops, so this waits for them before
  // descriptors are compared.
  ASSERT_TRUE(WaitUntil([&] { return LiveSocketObjects() == objects; }));
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
