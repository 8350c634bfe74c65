// The socket components left running against churning terminals, to show that nothing leaks:
// descriptors, resident memory and live connection objects are printed at the start, every
// minute, and at the end, once every terminal is gone.
//
//   socket-soak [--minutes M] [--terminals N] [--report-seconds S]
//
// Defaults: 10 minutes, 200 terminals, a report a minute. The console side is the socket
// components alone (Qt Core, no window): a server whose read handler answers each block as an
// automatic reply would (a ten-byte frame; 64 KiB for a block starting "DB", so output queues
// fill), and a client link that reconnects whenever it drops. Every 30 s the read handlers fail
// before reading for 5 s, as with a terminal number field that does not convert; then the
// input left waiting is offered again, as a number edit does.
//
// The terminals run in a child process (the console's figures are then its own): each one in
// turn chats and closes, resets, connects and resets at once in a loop, floods, stops reading
// while it asks for large answers, half-closes, or vanishes without a trace. Vanishing is
// real: the soak re-runs itself in user and network namespaces of its own (unshare(1)) where a
// terminal connects from an address of its own that is then removed, so nothing it sent is
// answered any more; keepalive is shortened to 5 s + 3 x 1 s so such connections end within
// the run. Where namespaces are not allowed, the soak runs without vanishing terminals and
// says so. At the end the child is killed (every terminal gone at once) and the soak waits
// for the console to close what is left.
#include <arpa/inet.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "connections/byte_queues.h"
#include "connections/os_loopback.h"
#include "connections/socket_components.h"
#include "platform/dispatch.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kInNamespace[] = "VORN_SOAK_IN_NETWORK_NAMESPACE";

struct Options {
  int minutes = 10;
  int terminals = 200;
  int report_seconds = 60;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--minutes" && has_value) {
      o.minutes = std::atoi(argv[++i]);
    } else if (a == "--terminals" && has_value) {
      o.terminals = std::atoi(argv[++i]);
    } else if (a == "--report-seconds" && has_value) {
      o.report_seconds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--minutes M] [--terminals N] [--report-seconds S]\n",
                   argv[0]);
      std::exit(2);
    }
  }
  return o;
}

// --- Network namespace: where terminals can vanish ---------------------------------------------

bool InterfaceControl(const char* name, const char* address, bool up) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq r{};
  std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", name);
  bool ok;
  if (address != nullptr) {
    auto* a = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, address, &a->sin_addr);
    ok = ::ioctl(fd, SIOCSIFADDR, &r) == 0;  // an alias "lo:N" with this address...
    inet_pton(AF_INET, "255.255.255.255", &a->sin_addr);
    ok = ok && ::ioctl(fd, SIOCSIFNETMASK, &r) == 0;  // ...alone: no route to its neighbours
  } else {
    ok = ::ioctl(fd, SIOCGIFFLAGS, &r) == 0;
    if (ok) {
      r.ifr_flags = static_cast<short>(up ? (r.ifr_flags | IFF_UP) : (r.ifr_flags & ~IFF_UP));
      ok = ::ioctl(fd, SIOCSIFFLAGS, &r) == 0;  // an alias taken down is removed
    }
  }
  ::close(fd);
  return ok;
}

// Re-runs the program in namespaces of its own, once; returns whether terminals can vanish.
bool EnterOwnNetwork(char** argv) {
  if (std::getenv(kInNamespace) == nullptr) {
    setenv(kInNamespace, "1", 1);
    std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("--user"),
                               const_cast<char*>("--map-root-user"), const_cast<char*>("--net")};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    args.push_back(const_cast<char*>(self.c_str()));
    for (char** a = argv + 1; *a != nullptr; ++a) args.push_back(*a);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    // No unshare(1), or not allowed: carry on in the machine's own network.
    std::fprintf(stderr, "socket-soak: no network namespace (%s): no vanishing terminals\n",
                 std::strerror(errno));
    return false;
  }
  return InterfaceControl("lo", nullptr, true) && InterfaceControl("lo:1", "10.77.0.1", true) &&
         InterfaceControl("lo:1", nullptr, false);
}

// --- The terminals (child process) ------------------------------------------------------------

const char kFrame[10] = {0x02, 'x', 'y', '1', '0', '0', '0', '0', 0x3F, 0x03};
const char kBigRequest[10] = {0x02, 'D', 'B', '1', '0', '0', '0', '0', 0x3F, 0x03};

class Terminals {
 public:
  Terminals(int server_port, int link_listener, bool can_vanish)
      : server_port_(server_port), link_listener_(link_listener), can_vanish_(can_vanish) {}

  [[noreturn]] void Run(int count) {
    std::vector<std::thread> workers;
    for (int i = 0; i < count; ++i)
      workers.emplace_back([this, i] { ServerSide(static_cast<unsigned>(i)); });
    workers.emplace_back([this] { ClientLinkSide(); });
    for (std::thread& w : workers) w.join();  // never: the parent kills this process
    _exit(0);
  }

 private:
  static void SetTimeouts(int fd, int ms) {
    timeval t{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  }

  static void Reset(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
  }

  static void Drain(int fd) {
    char sink[65536];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }

  // A connected socket to the console's server, from `from` when given; -1 on failure.
  int Connect(const char* from = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
      }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server_port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return -1;
    }
    SetTimeouts(fd, 1000);
    return fd;
  }

  // What a terminal does with its link once connected; both sides share these.
  static void Chat(int fd, std::mt19937& rng) {
    const int frames = 1 + static_cast<int>(rng() % 20);
    for (int i = 0; i < frames; ++i) {
      ::send(fd, kFrame, sizeof kFrame, MSG_NOSIGNAL);
      std::this_thread::sleep_for(milliseconds(50 + rng() % 150));
      Drain(fd);
    }
    ::close(fd);
  }
  static void SendThenReset(int fd, std::mt19937& rng) {
    ::send(fd, kFrame, sizeof kFrame, MSG_NOSIGNAL);
    std::this_thread::sleep_for(milliseconds(rng() % 100));
    Reset(fd);
  }
  static void Flood(int fd, std::mt19937& rng) {
    std::string block;
    while (block.size() < (256u << 10)) block.append(kFrame, sizeof kFrame);
    const auto end = Clock::now() + milliseconds(500 + rng() % 2500);
    while (Clock::now() < end) {
      ::send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      Drain(fd);
      std::this_thread::sleep_for(milliseconds(1));
    }
    ::close(fd);
  }
  static void StopReading(int fd, std::mt19937& rng) {
    // Asks for large answers and never reads them: the console's output queue fills.
    const auto end = Clock::now() + milliseconds(2000 + rng() % 3000);
    while (Clock::now() < end) {
      ::send(fd, kBigRequest, sizeof kBigRequest, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(milliseconds(5));
    }
    if (rng() % 2) {
      Reset(fd);
    } else {
      ::close(fd);
    }
  }
  static void HalfClose(int fd, std::mt19937& rng) {
    for (int i = 0; i < 3; ++i) ::send(fd, kBigRequest, sizeof kBigRequest, MSG_NOSIGNAL);
    std::this_thread::sleep_for(milliseconds(rng() % 200));
    ::shutdown(fd, SHUT_WR);  // done sending; reads what is left until the console closes
    char sink[65536];
    SetTimeouts(fd, 10000);
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
  }

  void ServerSide(unsigned seed) {
    std::mt19937 rng(seed * 7919 + 1);
    for (;;) {
      const unsigned pick = rng() % 100;
      if (pick < 8) {  // connect, linger 0, close: again and again
        for (int i = 0; i < 10; ++i) {
          const int fd = Connect();
          if (fd >= 0) Reset(fd);
        }
        continue;
      }
      if (pick < 14 && can_vanish_) {
        Vanish(rng);
        continue;
      }
      const int fd = Connect();
      if (fd < 0) {
        std::this_thread::sleep_for(milliseconds(100));
        continue;
      }
      Behave(fd, pick, rng);
    }
  }

  static void Behave(int fd, unsigned pick, std::mt19937& rng) {
    if (pick < 40) {
      Chat(fd, rng);
    } else if (pick < 55) {
      SendThenReset(fd, rng);
    } else if (pick < 70) {
      Flood(fd, rng);
    } else if (pick < 85) {
      StopReading(fd, rng);
    } else {
      HalfClose(fd, rng);
    }
  }

  // Connects from an address of its own, talks, then the address goes: no answer any more.
  void Vanish(std::mt19937& rng) {
    unsigned n;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      n = next_alias_++ % 60000;
    }
    const std::string label = "lo:" + std::to_string(2 + n);
    const std::string address =
        "10.77." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250);
    if (!InterfaceControl(label.c_str(), address.c_str(), true)) return;
    const int fd = Connect(address.c_str());
    if (fd >= 0) {
      ::send(fd, kFrame, sizeof kFrame, MSG_NOSIGNAL);
      std::this_thread::sleep_for(milliseconds(100 + rng() % 400));
      Drain(fd);
    }
    InterfaceControl(label.c_str(), nullptr, false);
    if (fd >= 0) {
      std::this_thread::sleep_for(milliseconds(rng() % 1000));
      // Gone as with a power cut: in repair mode the system drops the connection without a
      // word (a plain close would still send its goodbye, as the console's address stays).
      const int repair = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &repair, sizeof repair);
      ::close(fd);
    }
  }

  void ClientLinkSide() {
    std::mt19937 rng(4242);
    for (;;) {
      const int fd = ::accept4(link_listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      SetTimeouts(fd, 1000);
      Behave(fd, rng() % 100, rng);
    }
  }

  int server_port_;
  int link_listener_;
  bool can_vanish_;
  std::mutex mutex_;
  unsigned next_alias_ = 0;
};

// --- The console side -------------------------------------------------------------------------

long OpenDescriptors() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
}

double ResidentMiB() {
  malloc_trim(0);  // what the heap holds free is not in use
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

struct Figures {
  long descriptors;
  double resident_mib;
  double pooled_mib;  // of it, input storage kept for reuse (at most four blocks)
  std::size_t objects;
};

Figures Measure() {
  return {OpenDescriptors(), ResidentMiB(),
          static_cast<double>(InputBuffer::PooledBytes()) / (1 << 20), LiveSocketObjects()};
}

class Console {
 public:
  Console(int server_port, int link_port) : buffer_(kMaxReadDelivery) {
    previous_display_ = SetExceptionDisplay([this](const AnsiString& m) {
      ++boxes_;
      ++shown_[m.substr(0, m.find(" ("))];
    });
    auto read = [this](TObject*, TCustomWinSocket* s) { Read(s); };
    auto error = [this](TObject*, TCustomWinSocket*, TErrorEvent e, int&) { ++errors_[e]; };
    server_.OnClientConnect = [this](TObject*, TCustomWinSocket*) { ++accepted_; };
    server_.OnClientDisconnect = [this](TObject*, TCustomWinSocket*) { ++closed_; };
    server_.OnClientRead = read;
    server_.OnClientError = error;
    client_.OnConnect = [this](TObject*, TCustomWinSocket*) { ++link_connects_; };
    client_.OnRead = read;
    client_.SetAddress("127.0.0.1");
    client_.SetPort(link_port);
    server_.SetPort(server_port);
    server_.SetActive(true);
  }
  ~Console() { SetExceptionDisplay(std::move(previous_display_)); }

  // The client link connects again whenever it is down.
  void KeepLinkUp() {
    if (!client_.Active()) Dispatch([&] { client_.SetActive(true); });
  }
  void CloseLink() { client_.SetActive(false); }

  // The handlers fail before reading for a while, then the input left is offered again.
  void SetFailing(bool failing) {
    failing_ = failing;
    if (!failing) {
      client_.OfferPendingInput();
      server_.OfferPendingInput();
    }
  }

  int Connections() const { return server_.ActiveConnections() + (client_.Active() ? 1 : 0); }

  std::string Counters() const {
    char line[512];
    std::snprintf(line, sizeof line,
                  "terminals now %d, accepted %ld, closed %ld, link connects %ld, in %.1f MiB, "
                  "out %.1f MiB, error boxes %ld",
                  Connections(), accepted_, closed_, link_connects_, bytes_in_ / 1048576.0,
                  bytes_out_ / 1048576.0, boxes_);
    std::string s = line;
    const std::pair<TErrorEvent, const char*> kinds[] = {
        {eeSend, "send"}, {eeReceive, "receive"}, {eeDisconnect, "reset"}, {eeConnect, "connect"}};
    s += "\n      error events:";
    for (const auto& [kind, name] : kinds) {
      const auto it = errors_.find(kind);
      s += " " + std::string(name) + " " + std::to_string(it == errors_.end() ? 0 : it->second);
    }
    for (const auto& [text, count] : shown_) s += "\n      " + std::to_string(count) + " x " + text;
    return s;
  }

 private:
  void Read(TCustomWinSocket* s) {
    if (failing_) throw EConvertError("'' is not a valid integer value");
    const int n = s->ReceiveBuf(buffer_.data(), s->ReceiveLength());
    bytes_in_ += n;
    const bool big = n >= 3 && buffer_[1] == 'D' && buffer_[2] == 'B';
    const std::string answer = big ? std::string(64u << 10, 'A') : std::string(kFrame, 10);
    bytes_out_ += s->SendBuf(answer.data(), static_cast<int>(answer.size()));
  }

  TServerSocket server_;
  TClientSocket client_;
  std::vector<char> buffer_;  // reused for every read: one copy, no zero-fill
  ExceptionDisplay previous_display_;
  bool failing_ = false;
  long accepted_ = 0, closed_ = 0, link_connects_ = 0, boxes_ = 0;
  double bytes_in_ = 0, bytes_out_ = 0;
  std::map<TErrorEvent, long> errors_;
  std::map<std::string, long> shown_;
};

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int ListenOnLoopback(int& port) {
  return OsListenOnLoopback(16, port, OsBlocking::Yes);
}

void Print(const char* when, const Figures& f, const std::string& counters) {
  std::printf("[%s] descriptors %ld, resident %.1f MiB (input pool %.1f), socket objects %zu; %s\n",
              when, f.descriptors, f.resident_mib, f.pooled_mib, f.objects, counters.c_str());
  std::fflush(stdout);
}

std::string Elapsed(Clock::time_point start) {
  const long s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  const bool can_vanish = EnterOwnNetwork(argv);
  const int server_port = FreePort();
  int link_port = 0;
  const int link_listener = ListenOnLoopback(link_port);
  // The terminals start once the console is ready and measured (SIGUSR1).
  sigset_t go;
  sigemptyset(&go);
  sigaddset(&go, SIGUSR1);
  sigprocmask(SIG_BLOCK, &go, nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    int signal = 0;
    sigwait(&go, &signal);
    Terminals(server_port, link_listener, can_vanish).Run(options.terminals);
  }
  sigprocmask(SIG_UNBLOCK, &go, nullptr);
  ::close(link_listener);

  QCoreApplication app(argc, argv);
  RaiseDescriptorLimit();
  SetKeepAlive({.idle_s = 5, .interval_s = 1, .probes = 3});
  std::printf("socket-soak: %d minutes, %d terminals%s, keepalive 5 s + 3 x 1 s\n", options.minutes,
              options.terminals,
              can_vanish ? ", some of them vanishing" : " (none vanishing: no namespace)");
  Console console(server_port, link_port);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  const Figures start = Measure();
  Print("start", start, console.Counters());
  const Clock::time_point began = Clock::now();
  ::kill(child, SIGUSR1);

  QTimer link;
  QObject::connect(&link, &QTimer::timeout, [&] { console.KeepLinkUp(); });
  link.start(500);
  QTimer mood;  // 5 s of failing handlers every 30 s
  int mood_tick = 0;
  QObject::connect(&mood, &QTimer::timeout, [&] { console.SetFailing(++mood_tick % 6 == 0); });
  mood.start(5000);
  QTimer report;
  QObject::connect(&report, &QTimer::timeout,
                   [&] { Print(Elapsed(began).c_str(), Measure(), console.Counters()); });
  report.start(options.report_seconds * 1000);
  QTimer::singleShot(options.minutes * 60 * 1000, [&] {
    // Every terminal goes at once; the console closes what is left as it notices.
    link.stop();
    mood.stop();
    console.SetFailing(false);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    console.CloseLink();
    auto* drain = new QTimer(&app);
    const Clock::time_point killed = Clock::now();
    QObject::connect(drain, &QTimer::timeout, [&, drain, killed] {
      console.CloseLink();  // a connect that was under way may have finished since
      if (console.Connections() == 0 || Clock::now() - killed > std::chrono::seconds(60)) {
        drain->stop();
        QCoreApplication::quit();
      }
    });
    drain->start(200);
  });
  app.exec();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();  // deferred deletes

  const Figures end = Measure();
  Print("end", end, console.Counters());
  const bool back = end.descriptors == start.descriptors && end.objects == start.objects;
  std::printf(
      "descriptors %ld -> %ld, socket objects %zu -> %zu: %s; resident %.1f -> %.1f MiB "
      "(%+.1f; without the input pool, which keeps at most four blocks: %+.1f)\n",
      start.descriptors, end.descriptors, start.objects, end.objects,
      back ? "back where they began" : "NOT back where they began", start.resident_mib,
      end.resident_mib, end.resident_mib - start.resident_mib,
      (end.resident_mib - end.pooled_mib) - (start.resident_mib - start.pooled_mib));
  return back ? 0 : 1;
}
