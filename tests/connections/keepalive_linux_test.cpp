// A terminal that goes silent (power or cable gone: no answer to anything, not even a reset)
// is noticed by keepalive, and its connection is closed like any failed one.
//
// The silence is real: each test runs again in a child process inside user and network
// namespaces of its own (unshare(1)), where it takes the loopback interface down under the
// open connection, so the console's probes go unanswered. Keepalive is shortened there to
// seconds; that every connection really gets the production timing is checked by reading the
// options back (connection_rules_test.cpp). Where namespaces are not allowed the test skips.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "connections/socket_components.h"
#include "support/dialog_recorder.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"
#include "support/socket_helpers.h"

namespace {

constexpr char kInNamespace[] = "VORN_TEST_IN_NETWORK_NAMESPACE";

enum class Role { Client, Server };

bool SetLoopbackUp(bool up) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
  bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (done) {
    if (up)
      request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    else
      request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
    done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return done;
}

// Runs the current test in the child; returns its exit status and output.
std::pair<int, std::string> RunInNamespace() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The child runs its one test whichever shard of the suite this is.
  const std::string command = std::string("unshare --user --map-root-user --net env ") +
                              "-u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + kInNamespace +
                              "=1 '" + self + "' --gtest_filter='" + test->test_suite_name() + "." +
                              test->name() + "' 2>&1";
  std::string output;
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return {-1, "popen failed"};
  char buf[4096];
  while (std::fgets(buf, sizeof buf, child) != nullptr) output += buf;
  return {::pclose(child), output};
}

// The role, and whether the console has just sent the terminal bytes it never acknowledges
// (keepalive alone waits while data is in flight).
class SilentTerminal : public ::testing::TestWithParam<std::tuple<Role, bool>> {};

INSTANTIATE_TEST_SUITE_P(Cases, SilentTerminal,
                         ::testing::Combine(::testing::Values(Role::Client, Role::Server),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == Role::Client ? "Client"
                                                                                      : "Server") +
                                  (std::get<1>(info.param) ? "_WithBytesInFlight" : "_Idle");
                         });

TEST_P(SilentTerminal, IsClosedAsAFailedConnectionWhenKeepaliveGoesUnanswered) {
  if (!qEnvironmentVariableIsSet(kInNamespace)) {
    const auto [status, output] = RunInNamespace();
    if (output.find("[ RUN      ]") == std::string::npos)
      GTEST_SKIP() << "no network namespace here: " << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return;
  }

  // In the child, alone in its network.
  ASSERT_TRUE(SetLoopbackUp(true));
  SetKeepAlive({.idle_s = 1, .interval_s = 1, .probes = 2});
  DialogRecorder recorder;
  std::vector<std::string> log;
  std::vector<std::pair<TErrorEvent, int>> errors;
  auto on_error = [&](TObject*, TCustomWinSocket*, TErrorEvent e, int& code) {
    log.push_back("error");
    errors.emplace_back(e, code);
  };
  CloseReason closed_because = CloseReason::Open;
  auto on_disconnect = [&](TObject*, TCustomWinSocket* s) {
    log.push_back("disconnect");
    closed_because = s->ClosedBecause();
  };

  PeerListener terminals;
  TClientSocket client;
  TServerSocket server;
  PeerConnection peer;
  std::function<bool()> connected;
  TCustomWinSocket* socket = nullptr;
  if (std::get<0>(GetParam()) == Role::Client) {
    client.OnError = on_error;
    client.OnDisconnect = on_disconnect;
    client.SetAddress("127.0.0.1");
    client.SetPort(terminals.Port());
    client.SetActive(true);
    peer = terminals.Accept();
    connected = [&] { return client.Active(); };
    socket = client.Socket();
  } else {
    server.OnClientError = on_error;
    server.OnClientDisconnect = on_disconnect;
    server.SetPort(0);
    server.SetActive(true);
    peer = PeerConnection::ConnectTo(server.Socket()->LocalPort());
    connected = [&] { return server.ActiveConnections() == 1; };
  }
  ASSERT_TRUE(WaitUntil(connected));
  if (socket == nullptr) socket = server.Connections(0);
  SpinFor(100);

  ASSERT_TRUE(SetLoopbackUp(false));  // the terminal's link is gone: silence both ways
  if (std::get<1>(GetParam())) {
    EXPECT_EQ(socket->SendBuf("frame", 5), 5);
  }
  ASSERT_TRUE(WaitUntil([&] { return !connected(); }, 15000));
  EXPECT_EQ(errors, (std::vector<std::pair<TErrorEvent, int>>{{eeReceive, ETIMEDOUT}}));
  EXPECT_EQ(log, (std::vector<std::string>{"error", "disconnect"}));
  EXPECT_EQ(closed_because, CloseReason::TimedOut);  // the Terminals window's "keepalive timeout"
  EXPECT_EQ(ExceptionTexts(recorder), std::vector<std::string>{"Asynchronous socket error 110"});
  SpinFor(10);  // the closed server connection is deleted from the event loop
}

}  // namespace
