// The conversation's figures: how close a paced reply's tenth byte comes to the pacing floor,
// and what one read event costs from the socket to the two memo lines.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <memory>

#include "conversation/paced_send.h"
#include "platform/application.h"
#include "window/form1.h"

namespace {

using Clock = std::chrono::steady_clock;

// The tenth byte of a control frame leaves after the lead pause and nine per-byte pauses:
// 19 ms at the default pacing. The counter "vs_floor" is the measured time over that floor.
void BM_PacedFrameTenthByte(benchmark::State& state) {
  const std::string frame(10, 'x');
  double worst = 0, total = 0;
  int runs = 0;
  for (auto _ : state) {
    Clock::time_point tenth;
    int n = 0;
    const auto start = Clock::now();
    SendPaced(
        frame, Pacing{}, [] { return true; },
        [&](char) {
          if (++n == 10) tenth = Clock::now();
        });
    const double ratio = std::chrono::duration<double, std::milli>(tenth - start).count() / 19.0;
    worst = std::max(worst, ratio);
    total += ratio;
    ++runs;
  }
  state.counters["vs_floor_mean"] = total / runs;
  state.counters["vs_floor_worst"] = worst;
}
BENCHMARK(BM_PacedFrameTenthByte)->Iterations(50)->Unit(benchmark::kMillisecond);

// A terminal on the server link sends ten-byte frames; each is one read event, shown as a text
// line and a hex line (automatic replies off, so nothing is paced). Time per frame, from the
// peer's send to both lines being in the memos.
void BM_ReadEventToMemos(benchmark::State& state) {
  TForm1 form;
  form.m_auto_ack_flag->SetChecked(false);
  form.ServerSock->SetPort(0);
  form.ServerSock->SetActive(true);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(form.ServerSock->Socket()->LocalPort()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  while (form.ServerSock->ActiveConnections() == 0) QCoreApplication::processEvents();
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

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
