// The Windows console under Wine beside the Linux console, both as programs driven from outside
// over loopback in the same run, on the same display (Xvfb): each figure is measured on the Linux
// build (the reference) and on the Windows package, and printed as the ratio Windows / Linux
// beside the goal (within 1.5x):
//   startup       from the start of the program until its window is mapped on the display;
//   tenth_byte    a reply's tenth byte after the control frame was sent, against its floor
//                 (the 10 ms lead and nine pauses of 1 ms), at the median of 50 frames;
//   rate_20k      20,000 control frames a second for 2 s on the server link: from the first
//                 frame sent until the traffic log has every byte received (what the memos
//                 show, taken down from the same blocks);
//   terminals     1,000 terminals connecting at once: until the traffic log has every connect.
// tools/bench-windows.sh runs it with VORN_WINDOWS_CONSOLE (the unpacked package's program) and
// VORN_WINE_PREFIX; without them, or without a display, it says so and measures nothing.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "frames/control_frame.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;

constexpr double kGoalRatio = 1.5;

double Ms(Clock::duration d) {
  return duration<double, std::milli>(d).count();
}

// ---- Sockets (the terminal's side, plain blocking POSIX) ----

int Listen(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int FreePort() {
  int port = 0;
  const int fd = Listen(port);
  ::close(fd);
  return port;
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

int AcceptWithin(int listener, int timeout_ms) {
  return Readable(listener, timeout_ms) ? ::accept(listener, nullptr, nullptr) : -1;
}

int ConnectWithin(int port, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    const int fd = Connect(port);
    if (fd >= 0) return fd;
    QThread::msleep(50);
  }
  return -1;
}

std::string FrameBytes(const char* code, const char* number) {
  const ControlFrameBytes f = ControlFrame(code, number);
  return std::string(f.begin(), f.end());
}

// ---- The two consoles ----

struct Console {
  const char* name;
  QString program;      // the Linux program, or wine-run.sh for the Windows one
  QStringList leading;  // the runner's own arguments and the .exe, for the Windows one
  QProcessEnvironment environment;
};

QStringList WindowsPrefix() {
  return {qEnvironmentVariable("VORN_WINE_PREFIX"), QString(),
          qEnvironmentVariable("VORN_WINDOWS_CONSOLE")};
}

std::vector<Console> Consoles() {
  QProcessEnvironment linux_environment = QProcessEnvironment::systemEnvironment();
  linux_environment.insert("QT_QPA_PLATFORM", "xcb");
  QProcessEnvironment windows_environment = QProcessEnvironment::systemEnvironment();
  windows_environment.remove("QT_QPA_PLATFORM");
  return {{"linux", VORN_CONSOLE_PATH, {}, linux_environment},
          {"windows", VORN_SOURCE_DIR "/tools/windows/wine-run.sh", WindowsPrefix(),
           windows_environment}};
}

const char* WhyNot() {
  if (qEnvironmentVariableIsEmpty("VORN_WINDOWS_CONSOLE") ||
      qEnvironmentVariableIsEmpty("VORN_WINE_PREFIX"))
    return "no Windows console named (tools/bench-windows.sh runs this)";
  if (qEnvironmentVariableIsEmpty("DISPLAY"))
    return "no display (tools/bench-windows.sh runs Xvfb)";
  return nullptr;
}

class Running {
 public:
  Running(const Console& console, const QStringList& arguments) {
    process_.setProcessEnvironment(console.environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(console.program, console.leading + arguments);
    process_.waitForStarted();
  }
  ~Running() {
    process_.kill();
    process_.waitForFinished(10000);
  }

 private:
  QProcess process_;
};

bool WindowMapped(const QString& title) {
  QProcess tree;
  tree.start("xwininfo", {"-root", "-tree"});
  tree.waitForFinished(10000);
  for (const QString& line : QString::fromUtf8(tree.readAllStandardOutput()).split('\n')) {
    if (!line.contains('"' + title + '"')) continue;
    QProcess info;
    info.start("xwininfo", {"-id", line.trimmed().section(' ', 0, 0)});
    if (info.waitForFinished(10000) && info.readAllStandardOutput().contains("IsViewable"))
      return true;
  }
  return false;
}

// The log's lines of one kind (" connect", " recv ...hex=...") so far.
struct LogTally {
  int server_connects = 0;
  long long server_bytes = 0;
};
LogTally ReadLog(const QString& path) {
  QFile file(path);
  LogTally tally;
  if (!file.open(QIODevice::ReadOnly)) return tally;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine();
    if (!line.contains(" server ")) continue;
    if (line.contains(" connect")) ++tally.server_connects;
    const int hex = line.indexOf(" hex=");
    if (line.contains(" recv ") && hex >= 0) {
      int end = line.indexOf(' ', hex + 5);
      if (end < 0) end = line.size() - 1;
      tally.server_bytes += (end - hex - 5) / 2;
    }
  }
  return tally;
}

void Report(benchmark::State& state, const char* figure, double linux_ms, double windows_ms,
            const char* note) {
  const double ratio = windows_ms / linux_ms;
  state.counters["linux_ms"] = linux_ms;
  state.counters["windows_ms"] = windows_ms;
  state.counters["ratio"] = ratio;
  std::printf("%s: Linux %.1f ms, Windows under Wine %.1f ms: %.2fx (goal <= %.1fx: %s)%s\n",
              figure, linux_ms, windows_ms, ratio, kGoalRatio,
              ratio <= kGoalRatio ? "met" : "NOT MET", note);
}

// ---- Figures ----

double StartupMs(const Console& console) {
  const auto start = Clock::now();
  Running running(console, {"--server-port", QString::number(FreePort())});
  const auto end = start + std::chrono::seconds(60);
  while (Clock::now() < end) {
    if (WindowMapped("Form1")) return Ms(Clock::now() - start);
    QThread::msleep(20);
  }
  return -1;
}

void BM_StartupToMappedWindow(benchmark::State& state) {
  if (const char* why = WhyNot()) return state.SkipWithError(why);
  for (auto _ : state) {
    std::vector<double> ms[2];
    const auto consoles = Consoles();
    for (int round = 0; round < 3; ++round)
      for (int c = 0; c < 2; ++c) ms[c].push_back(StartupMs(consoles[c]));
    for (auto& m : ms) std::sort(m.begin(), m.end());
    Report(state, "start-up to a mapped window (median of 3)", ms[0][1], ms[1][1],
           "; Wine's own start-up (its server, its DLLs) is part of the Windows figure");
  }
}
BENCHMARK(BM_StartupToMappedWindow)->Iterations(1)->Unit(benchmark::kSecond);

// The medians of the first and the tenth byte's time after the frame was sent, over `frames`
// frames one at a time: the first shows the frame's way in and the lead, the rest the pauses.
struct ByteTimes {
  double first_ms = -1;
  double tenth_ms = -1;
};
ByteTimes TenthByteMs(const Console& console, int frames) {
  int client_port = 0;
  const int listener = Listen(client_port);
  const int server_port = FreePort();
  Running running(console,
                  {"--server-port", QString::number(server_port), "--start-server", "--client",
                   "127.0.0.1:" + QString::number(client_port), "--connect", "--send-delay", "1"});
  const int client_link = AcceptWithin(listener, 60000);
  const int server_link = ConnectWithin(server_port, 60000);
  std::vector<double> times, firsts;
  const std::string frame = FrameBytes("xy", "100");
  for (int f = 0; f < frames && client_link >= 0 && server_link >= 0; ++f) {
    const auto sent = Clock::now();
    if (::send(server_link, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) break;
    std::size_t got = 0;
    char buffer[64];
    while (got < 10 && Readable(client_link, 5000)) {
      const ssize_t n = ::recv(client_link, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      if (got == 0) firsts.push_back(Ms(Clock::now() - sent));
      got += static_cast<std::size_t>(n);
    }
    if (got < 10) break;
    times.push_back(Ms(Clock::now() - sent));
    QThread::msleep(30);  // the frame's tail pause
  }
  for (int fd : {listener, client_link, server_link})
    if (fd >= 0) ::close(fd);
  if (times.empty()) return {};
  std::sort(times.begin(), times.end());
  std::sort(firsts.begin(), firsts.end());
  return {firsts[firsts.size() / 2], times[times.size() / 2]};
}

void BM_TenthByte(benchmark::State& state) {
  if (const char* why = WhyNot()) return state.SkipWithError(why);
  for (auto _ : state) {
    const auto consoles = Consoles();
    const ByteTimes linux_times = TenthByteMs(consoles[0], 50);
    const ByteTimes windows_times = TenthByteMs(consoles[1], 50);
    const double linux_ms = linux_times.tenth_ms, windows_ms = windows_times.tenth_ms;
    state.counters["floor_ms"] = 19;
    Report(state, "a reply's tenth byte after its frame (floor 19 ms, median of 50)", linux_ms,
           windows_ms, "");
    std::printf("  against the floor: Linux %.3fx, Windows %.3fx\n", linux_ms / 19,
                windows_ms / 19);
    std::printf("  the first byte (floor 10 ms): Linux %.1f ms, Windows %.1f ms\n",
                linux_times.first_ms, windows_times.first_ms);
  }
}
BENCHMARK(BM_TenthByte)->Iterations(1)->Unit(benchmark::kSecond);

// From the first frame of a 20,000-a-second flood (2 s) until the log holds every byte.
double RateMs(const Console& console) {
  QTemporaryDir dir;
  const QString log = dir.filePath("rate.log");
  const int server_port = FreePort();
  Running running(console, {"--server-port", QString::number(server_port), "--start-server",
                            "--no-auto-ack", "--log", log});
  const int link = ConnectWithin(server_port, 60000);
  if (link < 0) return -1;
  constexpr int kPerSecond = 20000, kSeconds = 2, kPerTick = kPerSecond / 1000;
  std::string tick;
  for (int i = 0; i < kPerTick; ++i) tick += FrameBytes("xy", "100");
  const long long total = 10LL * kPerSecond * kSeconds;
  const auto start = Clock::now();
  for (int t = 0; t < kSeconds * 1000; ++t) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(t));
    if (::send(link, tick.data(), tick.size(), MSG_NOSIGNAL) < 0) break;
  }
  const auto end = start + std::chrono::seconds(120);
  double ms = -1;
  while (Clock::now() < end) {
    if (ReadLog(log).server_bytes >= total) {
      ms = Ms(Clock::now() - start);
      break;
    }
    QThread::msleep(50);
  }
  ::close(link);
  return ms;
}

void BM_Rate20k(benchmark::State& state) {
  if (const char* why = WhyNot()) return state.SkipWithError(why);
  for (auto _ : state) {
    const auto consoles = Consoles();
    Report(state, "20,000 frames a second for 2 s, until all are taken down (floor 2000 ms)",
           RateMs(consoles[0]), RateMs(consoles[1]), "");
  }
}
BENCHMARK(BM_Rate20k)->Iterations(1)->Unit(benchmark::kSecond);

// From the first of 1,000 terminals' connects until the log has them all.
double TerminalsMs(const Console& console) {
  QTemporaryDir dir;
  const QString log = dir.filePath("terminals.log");
  const int server_port = FreePort();
  Running running(console, {"--server-port", QString::number(server_port), "--start-server",
                            "--no-auto-ack", "--log", log});
  const int first = ConnectWithin(server_port, 60000);
  if (first < 0) return -1;
  while (ReadLog(log).server_connects < 1) QThread::msleep(20);
  constexpr int kTerminals = 1000;
  rlimit limit{};  // this side holds a descriptor per terminal too
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> terminals{first};
  const auto start = Clock::now();
  for (int i = 1; i < kTerminals; ++i) terminals.push_back(Connect(server_port));
  const auto end = start + std::chrono::seconds(120);
  double ms = -1;
  while (Clock::now() < end) {
    if (ReadLog(log).server_connects >= kTerminals) {
      ms = Ms(Clock::now() - start);
      break;
    }
    QThread::msleep(50);
  }
  for (int fd : terminals)
    if (fd >= 0) ::close(fd);
  return ms;
}

void BM_Terminals1000(benchmark::State& state) {
  if (const char* why = WhyNot()) return state.SkipWithError(why);
  for (auto _ : state) {
    const auto consoles = Consoles();
    Report(state, "1,000 terminals connecting at once, until all are taken down",
           TerminalsMs(consoles[0]), TerminalsMs(consoles[1]), "");
  }
}
BENCHMARK(BM_Terminals1000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
