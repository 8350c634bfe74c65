// How a Windows event loop should wait on many sockets of which few are busy, measured where the
// Windows programs run here (Wine): 1,000 loopback connections, a sender thread writing a
// 16-byte message (its send time inside) to 4 of them chosen at random, then pausing 20 ms,
// over and over (200 messages a second: few enough that every way keeps up on a busy machine, so
// the lateness is the wake-up's, not a queue's); the loop under test takes every message. Each
// way of waiting is run in turn in the same process, on 1,000 fresh connections of its own:
//   os_poller    the shared socket seam's poller (connections/os_socket.h) as it is: a thread
//                of its own in WSAPoll over every socket, then WSAPoll over every socket again
//                on the loop's thread for what is ready (the reference: ratios are against it);
//   wsapoll      one WSAPoll over every socket on the loop's thread, its array kept between
//                waits;
//   iocp_zero    an I/O completion port: a zero-byte overlapped WSARecv on each socket says it
//                is readable, a non-blocking recv then reads what is there, and a new zero-byte
//                WSARecv is posted;
//   iocp_read    an I/O completion port with an overlapped WSARecv of 4 KiB on each socket,
//                posted again as each completes;
//   afd_poll     an I/O completion port with an overlapped poll of each socket alone (the
//                system's own poll request to its socket driver, the one WSAPoll makes for
//                all sockets at once), a non-blocking recv on its completion, and the poll
//                asked again: readiness, as the event loops' watchers expect it.
// For each: the CPU per message taken by the process apart from the sender thread, the CPU per
// message of Wine's server (read from /proc through Wine's Z: drive, when it runs under Wine:
// every socket call of a Windows program there goes through it; the sender's share is the same
// in every row), and how late each message was taken, median and 99th percentile.
// A Windows program only; run it with tools/windows/wine-run.sh (tools/bench-windows.sh does).
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "connections/os_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnections = 1000;
constexpr int kActiveAtOnce = 4;
constexpr int kRounds = 500;  // 10 s of traffic per way of waiting
constexpr std::size_t kMessage = 16;

double Seconds(const FILETIME& t) {
  return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                             t.dwLowDateTime) *
         1e-7;
}

double ProcessCpu() {
  FILETIME created{}, exited{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return Seconds(kernel) + Seconds(user);
}

double ThreadCpu(HANDLE thread) {
  FILETIME created{}, exited{}, kernel{}, user{};
  GetThreadTimes(thread, &created, &exited, &kernel, &user);
  return Seconds(kernel) + Seconds(user);
}

// Wine's server's CPU so far in seconds, from Linux's /proc through the Z: drive: the server of
// this program's prefix (other Wine programs may run beside it, each prefix with a server of its
// own). Negative when there is none to read (on Windows itself).
double WineServerCpu() {
  char prefix[1024] = {};
  const DWORD prefix_length = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
  if (prefix_length == 0 || prefix_length >= sizeof prefix) return -1;
  const std::string wanted = std::string("WINEPREFIX=") + prefix;
  WIN32_FIND_DATAA found{};
  const HANDLE find = FindFirstFileA("Z:\\proc\\*", &found);
  if (find == INVALID_HANDLE_VALUE) return -1;
  double seconds = -1;
  do {
    if (found.cFileName[0] < '1' || found.cFileName[0] > '9') continue;
    const std::string dir = std::string("Z:\\proc\\") + found.cFileName;
    const auto read = [&](const char* name) {
      std::string text;
      if (FILE* f = std::fopen((dir + "\\" + name).c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
          text.append(buffer, n);
        std::fclose(f);
      }
      return text;
    };
    if (read("comm").rfind("wineserver", 0) != 0) continue;
    const std::string environment = read("environ");
    bool ours = false;
    for (std::size_t at = 0; at < environment.size() && !ours;) {
      const std::size_t end = std::min(environment.find('\0', at), environment.size());
      ours = environment.compare(at, end - at, wanted) == 0;
      at = end + 1;
    }
    if (!ours) continue;
    // utime and stime are the 14th and 15th fields, counted after the name's ')'.
    const std::string stat = read("stat");
    const std::size_t name_end = stat.rfind(')');
    unsigned long long utime = 0, stime = 0;
    if (name_end != std::string::npos &&
        std::sscanf(stat.c_str() + name_end + 2,
                    "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) == 2)
      seconds = static_cast<double>(utime + stime) / 100.0;  // USER_HZ
    break;
  } while (FindNextFileA(find, &found));
  FindClose(find);
  return seconds;
}

struct Connection {
  SOCKET near_end = INVALID_SOCKET;  // the sender writes here
  SOCKET far_end = INVALID_SOCKET;   // the loop under test reads here (non-blocking)
  std::string partial;               // a message cut between two reads
};

bool Connect(std::vector<Connection>& connections) {
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  for (Connection& c : connections) {
    c.near_end = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connect(c.near_end, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return false;
    c.far_end = accept(listener, nullptr, nullptr);
    if (c.far_end == INVALID_SOCKET) return false;
    const BOOL on = TRUE;
    setsockopt(c.near_end, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    u_long non_blocking = 1;
    ioctlsocket(c.far_end, FIONBIO, &non_blocking);
  }
  closesocket(listener);
  return true;
}

// What the loop under test took: each message's lateness, and how many there were.
struct Taken {
  std::vector<double> late_ms;
  long expected = 0;
  long wakeups = 0;  // waits that returned, and for a completion port completions taken
  bool done() const { return static_cast<long>(late_ms.size()) >= expected; }

  void Bytes(Connection& c, const char* bytes, std::size_t n) {
    const auto now = Clock::now().time_since_epoch().count();
    c.partial.append(bytes, n);
    std::size_t at = 0;
    for (; c.partial.size() - at >= kMessage; at += kMessage) {
      long long sent = 0;
      std::memcpy(&sent, c.partial.data() + at, sizeof sent);
      late_ms.push_back(static_cast<double>(now - sent) * 1e-6);
    }
    c.partial.erase(0, at);
  }
  // Reads a non-blocking socket until it has nothing more.
  void ReadAll(Connection& c) {
    char buffer[4096];
    for (;;) {
      const int n = recv(c.far_end, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      Bytes(c, buffer, static_cast<std::size_t>(n));
    }
  }
};

void Send(std::vector<Connection>& connections, std::atomic<bool>& go, HANDLE& self) {
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  go = true;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, kConnections - 1);
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kActiveAtOnce; ++i) {
      char message[kMessage] = {};
      const long long now = Clock::now().time_since_epoch().count();
      std::memcpy(message, &now, sizeof now);
      send(connections[static_cast<std::size_t>(pick(random))].near_end, message, kMessage, 0);
    }
    Sleep(20);
  }
}

struct Figures {
  double cpu_us = 0, server_us = -1, median_ms = 0, p99_ms = 0, wakeups = 0;
  long messages = 0;
};

Figures Measure(std::vector<Connection>& connections,
                const std::function<void(Taken&)>& take_until_done) {
  Taken taken;
  taken.expected = static_cast<long>(kRounds) * kActiveAtOnce;
  taken.late_ms.reserve(static_cast<std::size_t>(taken.expected));
  std::atomic<bool> go{false};
  HANDLE sender = nullptr;
  const double cpu_before = ProcessCpu();
  const double server_before = WineServerCpu();
  std::thread thread([&] { Send(connections, go, sender); });
  while (!go) std::this_thread::yield();
  take_until_done(taken);
  thread.join();
  Figures f;
  f.messages = static_cast<long>(taken.late_ms.size());
  f.wakeups = static_cast<double>(taken.wakeups) / static_cast<double>(f.messages);
  const double sender_cpu = ThreadCpu(sender);
  CloseHandle(sender);
  f.cpu_us = (ProcessCpu() - cpu_before - sender_cpu) / static_cast<double>(f.messages) * 1e6;
  const double server_after = WineServerCpu();
  if (server_before >= 0 && server_after >= 0)
    f.server_us = (server_after - server_before) / static_cast<double>(f.messages) * 1e6;
  std::sort(taken.late_ms.begin(), taken.late_ms.end());
  f.median_ms = taken.late_ms[taken.late_ms.size() / 2];
  f.p99_ms = taken.late_ms[taken.late_ms.size() * 99 / 100];
  return f;
}

void WaitWithOsPoller(std::vector<Connection>& connections, Taken& taken) {
  OsPoller poller;
  std::vector<OsPoller::Key> keys(connections.size());
  for (std::size_t i = 0; i < connections.size(); ++i)
    poller.Watch(connections[i].far_end, keys[i], true, false);
  std::unordered_map<OsPoller::Key, std::size_t> index;
  for (std::size_t i = 0; i < keys.size(); ++i) index[keys[i]] = i;
  OsPollEvent events[256];
  while (!taken.done()) {
    const int n = poller.Wait(events, 256, std::nullopt);
    ++taken.wakeups;
    for (int i = 0; i < n; ++i) taken.ReadAll(connections[index.at(events[i].key)]);
  }
  for (std::size_t i = 0; i < connections.size(); ++i)
    poller.Unwatch(connections[i].far_end, keys[i]);
}

void WaitWithWsaPoll(std::vector<Connection>& connections, Taken& taken) {
  std::vector<WSAPOLLFD> fds;
  for (const Connection& c : connections) fds.push_back({c.far_end, POLLRDNORM, 0});
  while (!taken.done()) {
    const int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), -1);
    ++taken.wakeups;
    for (std::size_t i = 0; n > 0 && i < fds.size(); ++i) {
      if (fds[i].revents != 0) taken.ReadAll(connections[i]);
      fds[i].revents = 0;
    }
  }
}

// One pending receive per socket; its OVERLAPPED comes first, so a completion finds it.
struct Pending {
  OVERLAPPED overlapped{};
  std::size_t index = 0;
  char buffer[4096];
};

void WaitWithCompletionPort(std::vector<Connection>& connections, Taken& taken, bool zero_byte) {
  const HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  std::vector<Pending> pending(connections.size());
  const auto post = [&](std::size_t i) {
    Pending& p = pending[i];
    p.overlapped = OVERLAPPED{};
    WSABUF buffer{zero_byte ? 0u : static_cast<ULONG>(sizeof p.buffer), p.buffer};
    DWORD flags = 0;
    const int result =
        WSARecv(connections[i].far_end, &buffer, 1, nullptr, &flags, &p.overlapped, nullptr);
    if (result != 0 && WSAGetLastError() != WSA_IO_PENDING) {
      std::fprintf(stderr, "WSARecv: %d\n", WSAGetLastError());
      std::exit(1);
    }
  };
  for (std::size_t i = 0; i < connections.size(); ++i) {
    pending[i].index = i;
    // A socket joins a port once for its life: each way of waiting gets fresh copies.
    if (CreateIoCompletionPort(reinterpret_cast<HANDLE>(connections[i].far_end), port, 0, 0) ==
        nullptr) {
      std::fprintf(stderr, "CreateIoCompletionPort: %lu\n", GetLastError());
      std::exit(1);
    }
    post(i);
  }
  OVERLAPPED_ENTRY entries[256];
  while (!taken.done()) {
    ULONG n = 0;
    if (!GetQueuedCompletionStatusEx(port, entries, 256, &n, INFINITE, FALSE)) continue;
    taken.wakeups += static_cast<long>(n);
    for (ULONG e = 0; e < n; ++e) {
      Pending& p = *reinterpret_cast<Pending*>(entries[e].lpOverlapped);
      Connection& c = connections[p.index];
      if (zero_byte) {
        taken.ReadAll(c);
      } else {
        taken.Bytes(c, p.buffer, entries[e].dwNumberOfBytesTransferred);
      }
      post(p.index);
    }
  }
  // The receives still pending end with the sockets.
  for (Connection& c : connections) CancelIoEx(reinterpret_cast<HANDLE>(c.far_end), nullptr);
  CloseHandle(port);
}

// The socket driver's poll request: one socket, the events asked, its answer written back.
constexpr DWORD kAfdPoll = 0x00012024;
constexpr ULONG kAfdReceive = 0x0001, kAfdDisconnect = 0x0008, kAfdAbort = 0x0010;
struct AfdPoll {
  LARGE_INTEGER timeout;
  ULONG count;
  ULONG exclusive;
  struct {
    HANDLE handle;
    ULONG events;
    LONG status;
  } socket;
};

struct PendingPoll {
  OVERLAPPED overlapped{};
  std::size_t index = 0;
  AfdPoll poll{};
};

void WaitWithAfdPoll(std::vector<Connection>& connections, Taken& taken) {
  const HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  std::vector<PendingPoll> pending(connections.size());
  const auto post = [&](std::size_t i) {
    PendingPoll& p = pending[i];
    p.overlapped = OVERLAPPED{};
    p.poll = AfdPoll{};
    p.poll.timeout.QuadPart = INT64_MAX;
    p.poll.count = 1;
    p.poll.socket.handle = reinterpret_cast<HANDLE>(connections[i].far_end);
    p.poll.socket.events = kAfdReceive | kAfdDisconnect | kAfdAbort;
    if (!DeviceIoControl(p.poll.socket.handle, kAfdPoll, &p.poll, sizeof p.poll, &p.poll,
                         sizeof p.poll, nullptr, &p.overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      std::fprintf(stderr, "the socket driver's poll: %lu\n", GetLastError());
      std::exit(1);
    }
  };
  for (std::size_t i = 0; i < connections.size(); ++i) {
    pending[i].index = i;
    if (CreateIoCompletionPort(reinterpret_cast<HANDLE>(connections[i].far_end), port, 0, 0) ==
        nullptr) {
      std::fprintf(stderr, "CreateIoCompletionPort: %lu\n", GetLastError());
      std::exit(1);
    }
    post(i);
  }
  OVERLAPPED_ENTRY entries[256];
  while (!taken.done()) {
    ULONG n = 0;
    if (!GetQueuedCompletionStatusEx(port, entries, 256, &n, INFINITE, FALSE)) continue;
    taken.wakeups += static_cast<long>(n);
    for (ULONG e = 0; e < n; ++e) {
      PendingPoll& p = *reinterpret_cast<PendingPoll*>(entries[e].lpOverlapped);
      taken.ReadAll(connections[p.index]);
      post(p.index);
    }
  }
  for (Connection& c : connections) CancelIoEx(reinterpret_cast<HANDLE>(c.far_end), nullptr);
  CloseHandle(port);
}

void Close(std::vector<Connection>& connections) {
  for (Connection& c : connections) {
    closesocket(c.near_end);
    closesocket(c.far_end);
  }
}

}  // namespace

int main() {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  struct Way {
    const char* name;
    std::function<void(std::vector<Connection>&, Taken&)> wait;
  };
  const Way ways[] = {
      {"os_poller", WaitWithOsPoller},
      {"wsapoll", WaitWithWsaPoll},
      {"iocp_zero", [](auto& c, auto& t) { WaitWithCompletionPort(c, t, true); }},
      {"iocp_read", [](auto& c, auto& t) { WaitWithCompletionPort(c, t, false); }},
      {"afd_poll", WaitWithAfdPoll},
  };
  std::printf("%d loopback connections, %d busy at a time, %d messages a way\n", kConnections,
              kActiveAtOnce, kRounds * kActiveAtOnce);
  std::printf("%-10s %11s %14s %12s %12s %9s %s\n", "way", "cpu us/msg", "server us/msg",
              "late median", "late p99", "wakes/msg", "cpu ratio");
  double reference = 0, reference_total = 0;
  for (const Way& way : ways) {
    std::vector<Connection> connections(kConnections);
    if (!Connect(connections)) {
      std::fprintf(stderr, "could not connect %d loopback pairs: %d\n", kConnections,
                   WSAGetLastError());
      return 1;
    }
    const Figures f = Measure(connections, [&](Taken& t) { way.wait(connections, t); });
    Close(connections);
    const double total = f.cpu_us + std::max(f.server_us, 0.0);
    if (reference == 0) {
      reference = f.cpu_us;
      reference_total = total;
    }
    std::printf("%-10s %11.1f %14.1f %9.3f ms %9.3f ms %9.2f %5.2fx (with server %.2fx)\n",
                way.name, f.cpu_us, f.server_us, f.median_ms, f.p99_ms, f.wakeups,
                f.cpu_us / reference, total / reference_total);
    std::fflush(stdout);
  }
  return 0;
}
