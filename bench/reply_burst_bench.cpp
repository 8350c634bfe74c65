// Replies that never hold the window: the real window with its server, many terminals sending a
// four-byte block each at once, every block answered over the client link (up, with a terminal
// on loopback that notes every piece that arrives, or down). Printed beside their goals: how
// soon a new terminal's block that comes right after the burst is shown, the event loop's
// longest stall, whether every reply reached the client link's terminal in the order its
// block was handled, each frame in ten pieces with no pause shorter than asked, and the event
// loop's CPU while the replies leave after the blocks were handled (no spinning through whole
// pauses).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connections/os_loopback.h"
#include "connections/socket_components.h"
#include "frames/control_frame.h"
#include "support/cpu_time.h"
#include "window/form1.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;

constexpr double kNewBlockGoalMs = 100;
constexpr double kStallGoalMs = 30;
constexpr double kCpuGoal = 0.05;

double Ms(std::chrono::nanoseconds d) {
  return duration<double, std::milli>(d).count();
}

// The largest gap between two ticks of a 5 ms timer: how long the window could not paint or
// take a click. Lighter than StallMeter (no memory sampling), so that the CPU figure is the
// sender's.
class GapMeter {
 public:
  GapMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
  }
  void Start() {
    last_ = Clock::now();
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  double LongestMs() const { return Ms(longest_); }

 private:
  QTimer timer_;
  Clock::time_point last_{};
  Clock::duration longest_{};
};

// The client link's terminal: accepts the console's connection and reads on a thread of its
// own, one byte at a time, each with the moment the system received the segment it came in
// (SO_TIMESTAMPNS): what the wire saw, however late the reading thread runs on a busy machine.
// Bytes that came in one segment share their moment.
class RecordingTerminal {
 public:
  struct Piece {
    std::string bytes;
    std::chrono::nanoseconds at;  // the system's receive time, on the real-time clock
  };
  explicit RecordingTerminal(std::size_t expected) : expected_(expected) {
    listener_ = OsListenOnLoopback(1, port_, OsBlocking::Yes);
    reader_ = std::thread([this] {
      connection_ = ::accept(listener_, nullptr, nullptr);
      const int one = 1;
      ::setsockopt(connection_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
      while (received_ < expected_) {
        char byte = 0;
        iovec io{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(connection_, &message, 0) <= 0) break;
        timespec stamp{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        }
        std::lock_guard lock(mutex_);
        pieces_.push_back({std::string(1, byte), std::chrono::seconds(stamp.tv_sec) +
                                                     std::chrono::nanoseconds(stamp.tv_nsec)});
        ++received_;
      }
    });
  }
  ~RecordingTerminal() {
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    ::shutdown(listener_, SHUT_RDWR);
    reader_.join();
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }
  int Port() const { return port_; }
  std::size_t Received() const { return received_; }
  std::vector<Piece> Pieces() {
    std::lock_guard lock(mutex_);
    return pieces_;
  }

 private:
  std::size_t expected_;
  int listener_ = -1;
  std::atomic<int> connection_{-1};
  int port_ = 0;
  std::atomic<std::size_t> received_{0};
  std::mutex mutex_;
  std::vector<Piece> pieces_;
  std::thread reader_;
};

struct BurstFigures {
  double new_block_ms = -1;     // the new terminal's send to its block shown
  double all_handled_ms = 0;    // the burst's start to the last block shown
  double longest_stall_ms = 0;  // over the whole run, replies included
  double burst_stall_ms = 0;    // until every block was shown
  double reads_total_ms = 0;    // the read handlers' own time, all blocks
  double longest_read_ms = 0;
  std::size_t replies_expected = 0;
  std::size_t replies_bytes = 0;
  bool in_order = false;
  std::size_t ten_piece_frames = 0;
  double least_gap_ms = 1e9;  // between two bytes of a frame, at the terminal
  double replies_s = 0;       // the last block shown to the last reply's last byte
  double cpu_share = 0;       // the window thread's CPU over that time
};

// `terminals` terminals on the server each send one four-byte block at once; right after them
// one more terminal sends its block. Every block is answered over the client link.
BurstFigures Burst(int terminals, bool link_up) {
  BurstFigures figures;
  TForm1 form;
  form.show();
  form.ServerSock->SetPort(0);
  form.ServerSock->SetActive(true);
  const int all = terminals + 1;
  std::unique_ptr<RecordingTerminal> client;
  if (link_up) {
    client = std::make_unique<RecordingTerminal>(10u * static_cast<std::size_t>(all));
    form.ClientSocket1->SetAddress("127.0.0.1");
    form.ClientSocket1->SetPort(client->Port());
    form.ClientSocket1->SetActive(true);
    while (!form.ClientSocket1->Active()) QCoreApplication::processEvents();
  }

  // The terminals, each known by its port; half send "lo" (answered for the sub terminal),
  // half another code (answered for the main terminal), in a scattered pattern, so the order
  // of the replies shows.
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(form.ServerSock->Socket()->LocalPort()));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fds;
  std::map<int, int> index_of_port;
  std::vector<bool> sub;
  for (int i = 0; i < all; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      std::printf("connecting terminal %d failed\n", i);
      return figures;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    index_of_port[ntohs(local.sin_port)] = i;
    fds.push_back(fd);
    sub.push_back(((static_cast<unsigned>(i) * 2654435761u) >> 13) & 1u);
    if (i % 64 == 0) QCoreApplication::processEvents();
  }
  while (form.ServerSock->ActiveConnections() < all) QCoreApplication::processEvents();
  QCoreApplication::processEvents();

  // Which block was shown when, in order.
  std::vector<int> handled;
  Clock::time_point new_shown{};
  const TSocketNotifyEvent read = form.ServerSock->OnClientRead;
  form.ServerSock->OnClientRead = [&](TObject* sender, TCustomWinSocket* socket) {
    const int index = index_of_port.at(socket->RemotePort());
    const auto began = Clock::now();
    read(sender, socket);
    const auto took = Clock::now() - began;
    figures.reads_total_ms += Ms(took);
    figures.longest_read_ms = std::max(figures.longest_read_ms, Ms(took));
    handled.push_back(index);
    if (index == terminals) new_shown = Clock::now();
  };

  GapMeter meter;
  meter.Start();
  std::atomic<bool> sent{false};
  Clock::time_point burst_start{}, new_sent{};
  std::thread sender([&] {
    burst_start = Clock::now();
    for (int i = 0; i < terminals; ++i) (void)!::send(fds[i], sub[i] ? "\x02lo1" : "\x02xy1", 4, 0);
    new_sent = Clock::now();
    (void)!::send(fds[terminals], sub[terminals] ? "\x02lo1" : "\x02xy1", 4, 0);
    sent = true;
  });
  const auto give_up = Clock::now() + std::chrono::seconds(180);
  while (!sent || handled.size() < static_cast<std::size_t>(all)) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (Clock::now() > give_up) break;
  }
  sender.join();
  const auto all_shown = Clock::now();
  figures.burst_stall_ms = meter.LongestMs();
  const double cpu0 = ThreadCpuSeconds();
  figures.all_handled_ms = Ms(all_shown - burst_start);
  if (new_shown != Clock::time_point{}) figures.new_block_ms = Ms(new_shown - new_sent);

  if (link_up) {
    figures.replies_expected = 10u * static_cast<std::size_t>(all);
    while (client->Received() < figures.replies_expected && Clock::now() < give_up)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    figures.replies_s = duration<double>(Clock::now() - all_shown).count();
    figures.cpu_share = (ThreadCpuSeconds() - cpu0) / figures.replies_s;
  } else {
    const auto until = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  meter.Stop();
  figures.longest_stall_ms = meter.LongestMs();

  if (link_up) {
    std::string expected;
    for (const int i : handled) {
      const ControlFrameBytes f = ControlFrame("51", sub[i] ? "110" : "100");
      expected.append(f.begin(), f.end());
    }
    std::string bytes;
    std::vector<std::chrono::nanoseconds> at;
    for (const auto& piece : client->Pieces()) {
      bytes += piece.bytes;
      at.push_back(piece.at);
    }
    figures.replies_bytes = bytes.size();
    figures.in_order = bytes == expected;
    for (std::size_t f = 0; f + 10 <= bytes.size(); f += 10) {
      bool own_segments = true;
      for (std::size_t b = f + 1; b < f + 10; ++b) {
        // Two bytes in one segment: the system joined a byte to the one before it, which had
        // not yet left the loopback device (TCP autocorking on a busy machine).
        own_segments = own_segments && at[b] != at[b - 1];
        if (at[b] != at[b - 1])
          figures.least_gap_ms = std::min(figures.least_gap_ms, Ms(at[b] - at[b - 1]));
      }
      figures.ten_piece_frames += own_segments;
    }
  }
  for (const int fd : fds) ::close(fd);
  return figures;
}

const char* Verdict(bool met) {
  return met ? "goal met" : "GOAL NOT MET";
}

void Report(benchmark::State& state, int terminals, bool link_up, const BurstFigures& f) {
  state.counters["new_block_ms"] = f.new_block_ms;
  state.counters["longest_stall_ms"] = f.longest_stall_ms;
  std::printf(
      "%d terminals, client link %s: all blocks shown %.0f ms after the burst began (the read "
      "handlers took %.1f ms of it, the longest %.2f ms); a new terminal's block shown %.1f ms "
      "after it was sent (goal < %.0f ms, %s); longest stall %.1f ms while the blocks came, "
      "%.1f ms over the whole run (goal < %.0f ms, %s)\n",
      terminals, link_up ? "up" : "down", f.all_handled_ms, f.reads_total_ms, f.longest_read_ms,
      f.new_block_ms, kNewBlockGoalMs,
      Verdict(f.new_block_ms >= 0 && f.new_block_ms < kNewBlockGoalMs), f.burst_stall_ms,
      f.longest_stall_ms, kStallGoalMs, Verdict(f.longest_stall_ms < kStallGoalMs));
  if (!link_up) return;
  const std::size_t frames = f.replies_expected / 10;
  state.counters["cpu_share"] = f.cpu_share;
  std::printf(
      "  replies: %zu of %zu bytes, in the order the blocks were shown: %s (%s); frames "
      "in ten segments at the terminal: %zu of %zu (%s); least gap between two segments of a "
      "frame as received %.3f ms (pause 1 ms); the replies took %.1f s after the "
      "last block was shown, at %.2f%% of a core for the event loop (goal < %.0f%%, "
      "%s)\n",
      f.replies_bytes, f.replies_expected, f.in_order ? "yes" : "no", Verdict(f.in_order),
      f.ten_piece_frames, frames, Verdict(f.ten_piece_frames == frames), f.least_gap_ms,
      f.replies_s, 100 * f.cpu_share, 100 * kCpuGoal, Verdict(f.cpu_share < kCpuGoal));
}

// Arguments: terminals, client link up (1) or down (0).
void BM_ReplyBurst(benchmark::State& state) {
  RaiseDescriptorLimit();
  const int terminals = static_cast<int>(state.range(0));
  const bool link_up = state.range(1) != 0;
  for (auto _ : state) Report(state, terminals, link_up, Burst(terminals, link_up));
}
BENCHMARK(BM_ReplyBurst)
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({200, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
