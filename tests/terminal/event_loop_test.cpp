// vorn-terminal's event loop over the socket seam's poller, as each platform waits: timers run
// in order and never before their time, and a socket that turns ready ends a long wait for a
// timer at once (on Windows the wait is on a waitable timer and the poller thread's word, not
// on WSAPoll's milliseconds).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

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

}  // namespace
