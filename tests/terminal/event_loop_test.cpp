// vorn-terminal's event loop over its poller, as each platform waits (epoll on Linux, a
// completion port on Windows): timers run in order and never before their time, a socket that
// turns ready ends a long wait for a timer at once, and readiness is level-triggered in each
// direction a socket is watched for, whatever the socket's role.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "connections/os_loopback.h"
#include "connections/os_socket.h"
#include "terminal/event_loop.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(EventLoop, TimersRunInOrderAndNeverEarly) {
  EventLoop loop;
  const TimePoint start = Clock::now();
  // Due times a fraction of a millisecond apart and out of order, as a replay's writes are.
  const std::vector<Nanos> offsets = {7300us, 1100us, 1150us, 4000us, 250us, 9999us, 2500us};
  std::vector<std::pair<TimePoint, TimePoint>> ran;  // due, ran at
  for (Nanos offset : offsets) {
    const TimePoint due = start + offset;
    loop.At(due, [&, due] {
      ran.emplace_back(due, Clock::now());
      if (ran.size() == offsets.size()) loop.Stop();
    });
  }
  loop.Run([] {});
  ASSERT_EQ(ran.size(), offsets.size());
  for (std::size_t i = 0; i < ran.size(); ++i) {
    EXPECT_GE(ran[i].second, ran[i].first) << "timer " << i << " ran early";
    if (i > 0) {
      EXPECT_GE(ran[i].first, ran[i - 1].first) << "timer " << i << " out of order";
    }
  }
}

TEST(EventLoop, ASocketThatTurnsReadyEndsAWaitForATimer) {
  EventLoop loop;
  NativeSocket reading = kInvalidSocket, writing = kInvalidSocket;
  ASSERT_TRUE(OsSocketPair(reading, writing)) << OsErrorText(OsLastError());
  bool read = false, timed_out = false;
  EventLoop::Key key = 0;
  FdWatcher watcher([&] {
    char byte = 0;
    read = OsRecv(reading, &byte, 1) == 1 && byte == 'x';
    loop.Stop();
  });
  ASSERT_TRUE(loop.Watch(reading, key, true, false, &watcher));
  loop.At(Clock::now() + 60s, [&] {
    timed_out = true;
    loop.Stop();
  });
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    const char byte = 'x';
    OsSend(writing, &byte, 1);
  });
  const TimePoint start = Clock::now();
  loop.Run([] {});
  writer.join();
  EXPECT_TRUE(read);
  EXPECT_FALSE(timed_out);
  EXPECT_LT(Clock::now() - start, 30s) << "the byte did not end the wait";
  loop.Unwatch(reading, key);
  OsClose(reading);
  OsClose(writing);
}

class Recorder : public EventLoop::Watcher {
 public:
  explicit Recorder(std::function<void(bool, bool)> fn) : fn_(std::move(fn)) {}
  void OnReady(bool readable, bool writable) override { fn_(readable, writable); }

 private:
  std::function<void(bool, bool)> fn_;
};

// Runs the loop until it is stopped, or for_at_most from now.
void RunFor(EventLoop& loop, Nanos for_at_most) {
  loop.At(Clock::now() + for_at_most, [&] { loop.Stop(); });
  loop.Run([] {});
}

TEST(EventLoop, BytesLeftUnreadAreReportedAgainUntilRead) {
  EventLoop loop;
  NativeSocket reading = kInvalidSocket, writing = kInvalidSocket;
  ASSERT_TRUE(OsSocketPair(reading, writing)) << OsErrorText(OsLastError());
  ASSERT_EQ(OsSend(writing, "abc", 3), 3);
  int reports = 0;
  std::string taken;
  // One byte a report: the other two must be reported again, then nothing more.
  Recorder watcher([&](bool readable, bool) {
    ++reports;
    char byte = 0;
    if (readable && OsRecv(reading, &byte, 1) == 1) taken += byte;
  });
  EventLoop::Key key = 0;
  ASSERT_TRUE(loop.Watch(reading, key, true, false, &watcher));
  RunFor(loop, 300ms);
  EXPECT_EQ(taken, "abc");
  // A report for a socket with nothing to read may come at most once more (an empty read).
  EXPECT_LE(reports, 4);
  loop.Unwatch(reading, key);
  OsClose(reading);
  OsClose(writing);
}

TEST(EventLoop, EachRoleOfASocketIsReportedInItsDirection) {
  EventLoop loop;
  int port = 0;
  const NativeSocket listener = OsListenOnLoopback(8, port);
  ASSERT_NE(listener, kInvalidSocket) << OsErrorText(OsLastError());
  EventLoop::Key listener_key = 0, client_key = 0, server_key = 0;
  NativeSocket server = kInvalidSocket;
  const NativeSocket client = OsCreateTcpSocket();
  ASSERT_NE(client, kInvalidSocket);
  bool accepted = false, connected = false, got_data = false, got_end = false;
  Recorder on_listener([&](bool readable, bool) {
    if (!readable) return;
    server = OsAccept(listener);
    accepted = server != kInvalidSocket;
  });
  Recorder on_server([&](bool readable, bool) {
    char bytes[16];
    const long n = readable ? OsRecv(server, bytes, sizeof bytes) : -1;
    if (n > 0) got_data = true;
    if (n == 0) {
      got_end = true;
      loop.Stop();
    }
  });
  Recorder on_client([&](bool, bool writable) {
    if (!writable || connected) return;
    connected = OsPendingError(client) == 0;
    // Connected: no more interest in writing; send one block, then end the stream.
    loop.Unwatch(client, client_key);
    OsSend(client, "hello", 5);
    OsClose(client);
  });
  ASSERT_TRUE(loop.Watch(listener, listener_key, true, false, &on_listener));
  ASSERT_NE(OsConnectIPv4(client, "127.0.0.1", port), OsConnectResult::Failed);
  ASSERT_TRUE(loop.Watch(client, client_key, false, true, &on_client));
  // The accepted socket is watched as soon as it exists.
  std::function<void()> watch_server = [&] {
    if (server != kInvalidSocket && server_key == 0)
      loop.Watch(server, server_key, true, false, &on_server);
  };
  loop.At(Clock::now() + 30s, [&] { loop.Stop(); });
  loop.Run(watch_server);
  EXPECT_TRUE(accepted) << "the listener was not reported readable";
  EXPECT_TRUE(connected) << "the connecting socket was not reported writable";
  EXPECT_TRUE(got_data) << "the accepted socket was not reported readable";
  EXPECT_TRUE(got_end) << "the end of the stream was not reported";
  loop.Unwatch(server, server_key);
  loop.Unwatch(listener, listener_key);
  OsClose(server);
  OsClose(listener);
}

TEST(EventLoop, ASocketIsReportedOnlyInTheDirectionsWatchedNow) {
  EventLoop loop;
  NativeSocket near_end = kInvalidSocket, far_end = kInvalidSocket;
  ASSERT_TRUE(OsSocketPair(near_end, far_end)) << OsErrorText(OsLastError());
  int writable_reports = 0, readable_reports = 0;
  bool sent = false, read_before_sent = false;
  EventLoop::Key key = 0;
  Recorder watcher([&](bool readable, bool writable) {
    if (writable) {
      // Room to send at once; from now on only reading counts.
      ++writable_reports;
      loop.Watch(far_end, key, true, false, &watcher);
    }
    if (readable) {
      ++readable_reports;
      read_before_sent = !sent;
      char byte = 0;
      OsRecv(far_end, &byte, 1);
      loop.Stop();
    }
  });
  ASSERT_TRUE(loop.Watch(far_end, key, false, true, &watcher));
  // Quiet for a while in the new direction, then a byte arrives.
  loop.At(Clock::now() + 200ms, [&] { sent = OsSend(near_end, "x", 1) == 1; });
  RunFor(loop, 30s);
  EXPECT_EQ(writable_reports, 1) << "still reported writable after it was watched for reading";
  EXPECT_EQ(readable_reports, 1);
  EXPECT_FALSE(read_before_sent) << "reported readable with nothing sent";
  loop.Unwatch(far_end, key);
  OsClose(near_end);
  OsClose(far_end);
}

}  // namespace
