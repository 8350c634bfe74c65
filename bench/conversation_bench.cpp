// The conversation's figures: what one read event costs from the socket to the two memo lines,
// and many terminals at once. Floods on one connection are inbound_bench's.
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
#include "support/console_terminal.h"
#include "window/form1.h"

namespace {

using Clock = std::chrono::steady_clock;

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
