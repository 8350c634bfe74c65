// The readiness dispatcher on its own: one pass of the event loop runs handlers for a short
// slice only, the rest wait for the next pass and none is lost; after a long pass the timers
// due run before any handler does again; posted deliveries.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connections/readiness.h"
#include "support/event_loop.h"
#include "support/loopback_peer.h"

namespace {

// Loopback TCP pairs: the test writes to `far`, the notifier under test watches `near`.
struct Pair {
  PeerConnection far;
  PeerConnection near;
};

std::vector<Pair> MakePairs(int count) {
  PeerListener listener;
  std::vector<Pair> pairs;
  for (int i = 0; i < count; ++i) {
    Pair p;
    p.far = PeerConnection::ConnectTo(listener.Port());
    p.near = listener.Accept();
    EXPECT_TRUE(p.near.IsOpen());
    pairs.push_back(std::move(p));
  }
  return pairs;
}

void DrainByte(NativeSocket fd) {
  char c;
  OsRecv(fd, &c, 1);
}

// Records the turns of the event loop as "t" (a zero timer fires once per pass) between the
// handlers' "h".
class LoopTurns {
 public:
  LoopTurns() {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { log.push_back('t'); });
    timer_.start();
  }
  std::string log;

  // The most handlers that ran one after the other without the loop turning.
  int LongestRunOfHandlers() const {
    int longest = 0, run = 0;
    for (char c : log) {
      run = c == 'h' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  }

 private:
  QTimer timer_;
};

// What an automatic reply holds the thread for (a ten-byte frame at the default pacing).
constexpr std::chrono::milliseconds kPacedReply{30};
static_assert(kPacedReply > kDispatchSlice);

TEST(ReadinessDispatch, SlowHandlersLetTheEventLoopTurnBetweenThemAndEachRunsOnce) {
  constexpr int kSockets = 6;
  std::vector<Pair> pairs = MakePairs(kSockets);
  LoopTurns turns;
  std::vector<int> runs(kSockets, 0);
  std::vector<std::unique_ptr<ReadinessNotifier>> notifiers;
  for (int i = 0; i < kSockets; ++i) {
    const NativeSocket fd = pairs[static_cast<std::size_t>(i)].near.Descriptor();
    notifiers.push_back(
        std::make_unique<ReadinessNotifier>(fd, ReadinessNotifier::Read, [&, i, fd] {
          DrainByte(fd);
          ++runs[static_cast<std::size_t>(i)];
          turns.log.push_back('h');
          // Longer than a slice, as a handler that paces a reply is.
          std::this_thread::sleep_for(kPacedReply);
        }));
    notifiers.back()->setEnabled(true);
  }
  for (Pair& p : pairs) p.far.Send("x");
  SpinFor(5);  // every socket ready at once, before the first dispatch
  ASSERT_TRUE(WaitUntil([&] {
    int total = 0;
    for (int r : runs) total += r;
    return total == kSockets;
  }));
  SpinFor(30);
  EXPECT_EQ(runs, std::vector<int>(kSockets, 1));
  EXPECT_EQ(turns.LongestRunOfHandlers(), 1) << turns.log.substr(0, 60);
}

// The event loop run as the window runs it (exec, not passes driven one by one): a socket that
// stays ready, served by a handler slower than kStandAsideAfter, still lets timers fire between
// its runs. Qt's GLib event loop would otherwise run timers only every other pass (timers that
// have just run wait behind ready sockets until posted events have been delivered): two runs
// between two firings.
TEST(ReadinessDispatch, TimersFireBetweenLongRunsOfASocketThatStaysReady) {
  if (!QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib"))
    GTEST_SKIP() << "the rule that timers wait behind ready sockets is the GLib event loop's";
  constexpr int kRuns = 10;
  std::vector<Pair> pairs = MakePairs(1);
  std::string log;
  QTimer timer;  // due again by the time a run ends
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(1);
  QObject::connect(&timer, &QTimer::timeout, [&] { log.push_back('t'); });
  timer.start();
  QEventLoop loop;
  int runs = 0;
  ReadinessNotifier notifier(pairs[0].near.Descriptor(), ReadinessNotifier::Read, [&] {
    log.push_back('h');  // the byte stays unread: the socket stays ready
    std::this_thread::sleep_for(kStandAsideAfter + std::chrono::milliseconds(1));
    // What a window's handler does: shows what arrived, which posts a repaint request.
    QMetaObject::invokeMethod(
        &loop, [] {}, Qt::QueuedConnection);
    if (++runs == kRuns) loop.quit();
  });
  notifier.setEnabled(true);
  pairs[0].far.Send("x");
  QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
  loop.exec();
  notifier.setEnabled(false);
  EXPECT_EQ(runs, kRuns);
  EXPECT_EQ(log.find("hh"), std::string::npos) << log;
}

TEST(ReadinessDispatch, ManyReadySocketsAreAllServedOnce) {
  constexpr int kSockets = 300;  // more than one wait on the poller returns
  std::vector<Pair> pairs = MakePairs(kSockets);
  int total = 0;
  std::vector<std::unique_ptr<ReadinessNotifier>> notifiers;
  for (Pair& p : pairs) {
    const NativeSocket fd = p.near.Descriptor();
    notifiers.push_back(std::make_unique<ReadinessNotifier>(fd, ReadinessNotifier::Read, [&, fd] {
      DrainByte(fd);
      ++total;
    }));
    notifiers.back()->setEnabled(true);
  }
  for (Pair& p : pairs) p.far.Send("x");
  ASSERT_TRUE(WaitUntil([&] { return total == kSockets; }));
  SpinFor(30);
  EXPECT_EQ(total, kSockets);
}

TEST(ReadinessDispatch, APostedDeliveryRunsOnceOnALaterPassEvenWhileDisabled) {
  std::vector<Pair> pairs = MakePairs(1);
  int runs = 0;
  ReadinessNotifier notifier(pairs[0].near.Descriptor(), ReadinessNotifier::Read, [&] { ++runs; });
  EXPECT_FALSE(notifier.isEnabled());
  notifier.PostReady();
  EXPECT_EQ(runs, 0);  // never from inside the call
  ASSERT_TRUE(WaitUntil([&] { return runs == 1; }));
  SpinFor(30);
  EXPECT_EQ(runs, 1);  // the socket is not ready: nothing more
}

TEST(ReadinessDispatch, APostedDeliveryOfANotifierDestroyedMeanwhileIsDropped) {
  std::vector<Pair> pairs = MakePairs(1);
  int runs = 0;
  auto notifier = std::make_unique<ReadinessNotifier>(pairs[0].near.Descriptor(),
                                                      ReadinessNotifier::Read, [&] { ++runs; });
  notifier->PostReady();
  notifier.reset();
  SpinFor(30);
  EXPECT_EQ(runs, 0);
}

}  // namespace
