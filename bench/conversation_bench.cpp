// The conversation's figures: what one read event costs from the socket to the two memo lines,
// floods on one connection, and many terminals at once.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/application.h"
#include "window/form1.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts the window's server on a free port and connects a terminal to it (a blocking
// socket); returns the terminal's descriptor once the server has accepted it, or -1.
int ConnectTerminal(TForm1& form) {
  if (!form.ServerSock->Active()) {
    form.ServerSock->SetPort(0);
    form.ServerSock->SetActive(true);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(form.ServerSock->Socket()->LocalPort()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int accepted = form.ServerSock->ActiveConnections();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  while (form.ServerSock->ActiveConnections() == accepted) QCoreApplication::processEvents();
  return fd;
}

// A terminal on the server link sends ten-byte frames; each is one read event, shown as a text
// line and a hex line (automatic replies off, so nothing is paced). Time per frame, from the
// peer's send to both lines being in the memos.
void BM_ReadEventToMemos(benchmark::State& state) {
  TForm1 form;
  form.show();
  form.m_auto_ack_flag->SetChecked(false);
  const int fd = ConnectTerminal(form);
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const char frame[10] = {0x02, '6', '0', '1', '0', '0', '0', '0', '7', 0x03};
  for (auto _ : state) {
    const int before = form.Memo_HEX->Lines.Count();
    if (::send(fd, frame, sizeof frame, 0) != sizeof frame) state.SkipWithError("send failed");
    while (form.Memo_HEX->Lines.Count() == before)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
}
BENCHMARK(BM_ReadEventToMemos)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// A terminal on the server link sends for one second at the given rate (frames of ten bytes,
// code "60", so nothing is answered and nothing is paced) from a thread of its own, while the
// console's event loop runs. Counters: the longest the event loop went without turning, and
// the bytes shown in the hex memo against the bytes sent.
void RunStream(benchmark::State& state, std::size_t bytes_per_ms) {
  for (auto _ : state) {
    TForm1 form;
    form.show();
    const int fd = ConnectTerminal(form);
    if (fd < 0) {
      state.SkipWithError("connect failed");
      return;
    }

    std::string chunk;
    const char frame[10] = {0x02, '6', '0', '1', '0', '0', '0', '0', '7', 0x03};
    while (chunk.size() < bytes_per_ms) chunk.append(frame, sizeof frame);
    std::atomic<bool> done{false};
    std::atomic<std::size_t> sent{0};
    std::thread terminal([&] {
      const auto start = Clock::now();
      for (int ms = 0; ms < 1000; ++ms) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        for (std::size_t off = 0; off < chunk.size();) {
          const ssize_t n = ::send(fd, chunk.data() + off, chunk.size() - off, 0);
          if (n <= 0) break;
          off += static_cast<std::size_t>(n);
        }
        sent += chunk.size();
      }
      done = true;
    });

    auto shown = [&] {
      std::size_t bytes = 0;
      for (int i = 1; i < form.Memo_HEX->Lines.Count(); ++i)  // line 0: the connect line
        bytes += static_cast<std::size_t>(form.Memo_HEX->Lines.Strings(i).size()) / 2;
      return bytes;
    };
    double longest_gap_ms = 0;
    auto last = Clock::now();
    std::size_t seen = 0;
    while (!done || seen < sent) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      const auto now = Clock::now();
      longest_gap_ms =
          std::max(longest_gap_ms, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      if (done) seen = shown();
    }
    terminal.join();
    ::close(fd);
    state.counters["longest_gap_ms"] = longest_gap_ms;
    state.counters["sent_bytes"] = static_cast<double>(sent.load());
    state.counters["shown_bytes"] = static_cast<double>(seen);
    state.counters["read_events"] = form.Memo_HEX->Lines.Count() - 1;
  }
}

// 20,000 frames a second.
void BM_TwentyThousandFramesPerSecond(benchmark::State& state) {
  RunStream(state, 200);
}
BENCHMARK(BM_TwentyThousandFramesPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

// 20 MB a second, back to back.
void BM_TwentyMegabytesPerSecond(benchmark::State& state) {
  RunStream(state, 20000);
}
BENCHMARK(BM_TwentyMegabytesPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

// 1,000 terminals connected to the server at once, each sending a frame a second (code "60",
// so nothing is answered), spread evenly over the second, for three seconds. Counter
// "core_share": the CPU time of the console's thread over the wall time.
void BM_ThousandTerminals(benchmark::State& state) {
  constexpr int kTerminals = 1000;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2 * kTerminals + 64) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2 * kTerminals + 64);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  for (auto _ : state) {
    TForm1 form;
    form.show();
    std::vector<int> terminals;
    for (int i = 0; i < kTerminals; ++i) {
      const int fd = ConnectTerminal(form);
      if (fd < 0) {
        state.SkipWithError(("connect failed: " + std::string(std::strerror(errno))).c_str());
        return;
      }
      terminals.push_back(fd);
    }
    const int lines_before = form.Memo_HEX->Lines.Count();

    std::atomic<bool> done{false};
    std::thread sender([&] {
      const char frame[10] = {0x02, '6', '0', '1', '0', '0', '0', '0', '7', 0x03};
      const auto start = Clock::now();
      for (int n = 0; n < 3 * kTerminals; ++n) {
        std::this_thread::sleep_until(start +
                                      std::chrono::microseconds(n * 1000000LL / kTerminals));
        ::send(terminals[static_cast<std::size_t>(n % kTerminals)], frame, sizeof frame, 0);
      }
      done = true;
    });
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    const auto wall0 = Clock::now();
    while (!done || form.Memo_HEX->Lines.Count() - lines_before < 3 * kTerminals)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) * 1e-9;
    sender.join();
    for (int fd : terminals) ::close(fd);
    state.counters["core_share"] = cpu / wall;
    state.counters["frames_shown"] = form.Memo_HEX->Lines.Count() - lines_before;
  }
}
BENCHMARK(BM_ThousandTerminals)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
